"""The programs this run starts, each recorded as it starts: a stopped run ends exactly
those, and no other. Each runs in a process session of its own, so a Ctrl-C at the
terminal reaches the driver alone; and each dies with the run however it ends: killed
outright, the kernel sends it SIGKILL as the thread that started it ends
(PR_SET_PDEATHSIG), so a program is waited for by its starter's thread or one it waits
for. A signal handler only asks the run to stop (ask_to_stop sets a flag and takes no
lock: a handler that waits for a lock can wait forever for the very thread it
interrupted); the threads that wait see it and end their programs, and nothing new
starts. Each program's CPU goes to the run's account (cpu_account.py)."""
import ctypes
import os
import signal
import subprocess
import threading
import time

from cpu_account import Child
from failures import Stopped

PR_SET_PDEATHSIG = 1
# Looked up before any fork: a child between fork and exec loads nothing.
_prctl = ctypes.CDLL(None, use_errno=True).prctl
# How often a wait for a program looks whether the run is stopping.
POLL_SECONDS = 0.05

_lock = threading.Lock()
_running = set()


class _Flag:
    """threading.Event's is_set, set and clear, without its lock: a signal handler sets it."""

    def __init__(self):
        self.on = False

    def is_set(self):
        return self.on

    def set(self):
        self.on = True

    def clear(self):
        self.on = False


_stopping = _Flag()


def die_with_parent(number=signal.SIGKILL):
    """For a child, before its exec: ends with `number` when the thread that started it
    ends, however the process ends (Linux's PR_SET_PDEATHSIG, kept across exec); at once
    if that already happened."""
    parent = os.getpid()

    def set_it():
        _prctl(PR_SET_PDEATHSIG, number)
        if os.getppid() != parent:
            os.kill(os.getpid(), number)
    return set_it


def start(arguments, cleanup=False, own_session=True, stage=None, **settings):
    """Starts a program as subprocess.Popen does, its CPU counted to `stage` (None: "other")
    once reaped, dying with this process unless `preexec_fn` says otherwise. Refused once
    the run is stopping, unless it is part of the clean-up (which is not ended with the
    others either). A program not in a session of its own gets the terminal's Ctrl-C
    itself."""
    settings.setdefault("preexec_fn", die_with_parent())
    with _lock:
        if _stopping.is_set() and not cleanup:
            raise Stopped()
        child = Child(arguments, stage=stage or "other", start_new_session=own_session, **settings)
        if not cleanup:
            _running.add(child)
        return child


def wait(child):
    status = child.wait()
    with _lock:
        _running.discard(child)
    return status


def run(arguments, cleanup=False, stage=None, seconds=None, **settings):
    """Runs a program to its end; its output as subprocess.run gives it. Ended (with its
    process group) when the run stops (Stopped), unless it is part of the clean-up, or
    after `seconds` (subprocess.TimeoutExpired)."""
    child = start(arguments, cleanup=cleanup, stage=stage, **settings)
    until = None if seconds is None else time.monotonic() + seconds
    try:
        while True:
            try:
                output, errors = child.communicate(timeout=POLL_SECONDS)
                break
            except subprocess.TimeoutExpired:
                pass
            stopped = stopping() and not cleanup
            if stopped or (until is not None and time.monotonic() >= until):
                _kill(child)
                child.wait()
                if stopped:
                    raise Stopped()
                raise subprocess.TimeoutExpired(arguments, seconds)
    except BaseException:
        _kill(child)     # whatever ended the wait ends the program too
        raise
    finally:
        wait(child)
    return subprocess.CompletedProcess(arguments, child.returncode, output, errors)


def interrupt(processes):
    """Hands an interruption on to each program still running, as a Ctrl-C at the
    terminal would: SIGINT to its process group (each was started in a session of its
    own), so that it ends as it would interrupted, cleaning up after itself."""
    for process in processes:
        if process.poll() is None:
            try:
                os.killpg(process.pid, signal.SIGINT)
            except ProcessLookupError:
                pass


def _kill(child):
    if child.poll() is None:
        try:
            if os.getpgid(child.pid) == child.pid:
                os.killpg(child.pid, signal.SIGKILL)
            else:
                child.kill()
        except ProcessLookupError:
            pass


def kill(child):
    """Ends one program this run started, with the programs it started in its own
    session (its status then tells it was killed)."""
    with _lock:
        if child in _running:
            _kill(child)


def ask_to_stop():
    """From a signal handler: the run is to stop. Its waits see it and end."""
    _stopping.set()


def stop_all():
    """Ends every program still running that this run started (each with the programs it
    started in its own session), and lets none start after. Not for a signal handler."""
    with _lock:
        _stopping.set()
        for child in _running:
            _kill(child)


def stopping():
    return _stopping.is_set()
