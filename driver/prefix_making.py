"""The making of the project's Wine prefix (wineprefix.py says what it is): once, by the
first command that needs it, under PREFIX.lock, marked MADE first and READY (with the
version of Wine that made it) once complete. A prefix half made, of another READY or made
by another Wine is remade: only once every run and the keeper have let its session go
(the keeper asked to end, then keeper.whole_session), moved aside first
(PREFIX.removing-N), then deleted; a folder moved aside whose delete was interrupted is
deleted by the next make. Any other folder is refused with the reason. Every step of
Wine's is bounded, and every wait longer than a second says what it waits for."""
import os
import shutil
import signal
import subprocess
import time

import children
import keeper
import locks
import wineprefix
from causes import with_cause
from failures import Failure
from wineprefix import ASIDE, MADE, session_folder

# Each step's bound: wineboot takes 10 to 15 s on a quiet machine.
STEP_SECONDS = 300
# A server a killed keeper left, told to end.
KILL_SECONDS = 30
# Without Wine's Mono and Gecko, whose installers would ask on a display nobody sees
# whether to download them.
NO_ADDONS = "mscoree,mshtml="

STEPS = [
    ("Wine's first start", ["wineboot", "-i"]), ("Wine's first start", ["wineserver", "-w"]),
    # Without a window manager (Xvfb has none), destroying a managed window waits
    # 2 s for an answer that never comes; unmanaged windows are destroyed at once.
    ("windows unmanaged", ["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t",
                           "REG_SZ", "/d", "N", "/f"]),
    # A crashing program prints its backtrace and ends, instead of waiting on a crash
    # dialog that nobody will answer.
    ("no crash dialog", ["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t",
                         "REG_DWORD", "/d", "0", "/f"]),
    # Neither add-on for any program of the prefix either.
    *[("no Mono or Gecko", ["wine", "reg", "add", r"HKCU\Software\Wine\DllOverrides", "/v", name, "/t", "REG_SZ",
                            "/d", "", "/f"]) for name in ("mscoree", "mshtml")],
    ("its files written", ["wineserver", "-w"]),
]


def _remove_aside(prefix):
    """Deletes the old prefixes moved aside, this one's and any an interrupted make left."""
    for old in prefix.parent.glob(f"{prefix.name}{ASIDE}*"):
        shutil.rmtree(old, ignore_errors=True)


def _step(arguments, environment, seconds, failed, **settings):
    """One of Wine's programs, bounded: its status, or `failed(why)` raised."""
    try:
        return children.run(arguments, env=environment, stdin=subprocess.DEVNULL, seconds=seconds,
                            **settings).returncode
    except subprocess.TimeoutExpired:
        raise failed(f"{' '.join(arguments)} did not end within {seconds} s") from None


def _make_new(prefix, on_wait):
    environment = wineprefix.wine_environment(prefix, base=wineprefix.clean_environment())
    environment["WINEDLLOVERRIDES"] = NO_ADDONS
    folder = session_folder(prefix)
    log_path = folder / "make.log"

    def failed(why):
        return Failure(with_cause(f"the Wine prefix {prefix} could not be made ({why})", log_path))
    _remove_aside(prefix)
    if prefix.exists():
        # Nobody uses it (whole_session): a server a killed keeper left goes before its files.
        _step(["wineserver", "-k"], environment, KILL_SECONDS, failed, stdout=subprocess.DEVNULL,
              stderr=subprocess.DEVNULL)
        prefix.rename(prefix.with_name(f"{prefix.name}{ASIDE}{os.getpid()}"))
    _remove_aside(prefix)
    prefix.mkdir()
    (prefix / MADE).touch()
    folder.mkdir(exist_ok=True)
    began = time.monotonic()
    with open(log_path, "wb") as log:
        for number, (what, step) in enumerate(STEPS, 1):
            if on_wait:
                on_wait(f"Making the Wine prefix {prefix} (once; about 15 s): step {number} of {len(STEPS)}, "
                        f"{what} ({' '.join(step[:2])})...")
            status = _step(step, environment, STEP_SECONDS, failed, stdout=log, stderr=log)
            if status != 0:
                raise failed(f"{step[0]} ended with status {status}")
    wineprefix.mark_ready(prefix)
    if on_wait:
        on_wait(f"Made the Wine prefix {prefix} in {time.monotonic() - began:.1f} s.")


def _keeper_ended(prefix, wait_seconds, on_wait):
    """No keeper of the prefix left, for its remaking: a running one is asked to end (once
    proven to be the keeper: the process that holds its lock) and waited for, within
    wait_seconds while other runs hold its session, within its own start's time
    (keeper.START_SECONDS) once none does."""
    folder = session_folder(prefix)
    if not folder.is_dir():
        return           # no keeper ever ran here
    lock, users = folder / keeper.LOCK, folder / keeper.USERS
    began = last = ending_since = time.monotonic()
    asked, runs_waited = None, 0.0
    while locks.held(lock):
        locks.check_stopping()
        running = keeper.state(prefix)
        if running and running[0] != asked and locks.holders(lock).get(running[0]) is False:
            try:
                os.kill(running[0], signal.SIGTERM)
            except ProcessLookupError:
                pass
            asked = running[0]
        now = time.monotonic()
        runs = sorted(pid for pid, shared in locks.holders(users).items() if shared)
        if [pid for pid in runs if pid != os.getpid()]:
            runs_waited += now - last
            ending_since = now
            if runs_waited > wait_seconds:
                raise Failure(f"runs using the Wine session (pids {', '.join(map(str, runs))}) have held {users} for "
                              f"{locks.waited_text(wait_seconds)}; the prefix {prefix} is made again once they let go")
        elif now - ending_since > keeper.START_SECONDS:
            raise Failure(f"the Wine session's keeper ({locks.holder_text(lock) or 'gone'}) did not end within "
                          f"{keeper.START_SECONDS} s, for the making of the prefix {prefix} again")
        last = now
        if on_wait and now - began >= locks.SAY_AFTER_SECONDS:
            on_wait(f"Waiting for the Wine session's keeper ({locks.holder_text(lock) or 'ending'}) to end"
                    + (f" once its runs (pids {', '.join(map(str, runs))}) let go" if runs else "")
                    + f", to make the prefix {prefix} again...")
            on_wait = None
        time.sleep(0.05)


def make(prefix, wait_seconds=locks.WAIT_SECONDS, on_wait=None):
    """Makes the prefix unless it is complete; several runs at once: the first makes it,
    the others wait. A folder that is not one made here is refused with the reason.
    on_wait(line) is told what a wait waits for, and how the making goes."""
    prefix = wineprefix.resolved(prefix)
    if wineprefix.is_ready(prefix):
        _remove_aside(prefix)
        return
    prefix.parent.mkdir(parents=True, exist_ok=True)
    lock = locks.take(f"{prefix}.lock", wait_seconds=wait_seconds, on_wait=on_wait,
                      held_by="another run making the Wine prefix", what=f"making the Wine prefix {prefix}")
    try:
        if wineprefix.is_ready(prefix):
            return
        reason = wineprefix.refusal(prefix)
        if reason:
            raise Failure(reason)
        if session_folder(prefix).parent.is_dir():      # none yet within a prefix not made yet
            session_folder(prefix).mkdir(exist_ok=True)
        _keeper_ended(prefix, wait_seconds, on_wait)
        with keeper.whole_session(prefix, wait_seconds):
            _make_new(prefix, on_wait)
    finally:
        locks.release(lock)
