"""The programs this run starts, each recorded as it starts: an interrupted run ends exactly
those, and no other. Each runs in a session of its own, so a Ctrl-C at the terminal
reaches this program alone, which then ends them in the order the clean-up needs (the Wine
session before its display).
"""
import os
import signal
import subprocess
import threading

_lock = threading.Lock()
_running = set()
_stopping = threading.Event()


class Stopped(Exception):
    """The run is being interrupted: nothing new starts."""


def start(arguments, cleanup=False, own_session=True, stage=None, **settings):
    """Starts a program as subprocess.Popen does. Refused once the run is stopping, unless
    it is part of the clean-up (which is not ended with the others either). A program not
    in a session of its own gets the terminal's Ctrl-C itself. (`stage` names what it is
    for, for an account of the CPU each stage takes; not kept here.)"""
    with _lock:
        if _stopping.is_set() and not cleanup:
            raise Stopped()
        child = subprocess.Popen(arguments, start_new_session=own_session, **settings)
        if not cleanup:
            _running.add(child)
        return child


def wait(child):
    status = child.wait()
    with _lock:
        _running.discard(child)
    return status


def run(arguments, cleanup=False, stage=None, **settings):
    """Runs a program to its end; its output as subprocess.run gives it."""
    child = start(arguments, cleanup=cleanup, stage=stage, **settings)
    try:
        output, errors = child.communicate()
    finally:
        wait(child)
    return subprocess.CompletedProcess(arguments, child.returncode, output, errors)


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


def stop_all():
    """Ends every program still running that this run started (each with the programs it
    started in its own session), and lets none start after."""
    with _lock:
        _stopping.set()
        for child in _running:
            _kill(child)


def stopping():
    return _stopping.is_set()
