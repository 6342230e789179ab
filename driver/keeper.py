"""The keeper of a prefix's Wine session, and its protocol. The keeper is one small process
for each prefix (`wine.py keep PREFIX --report FD`, started by the first run that finds
none, in a process session of its own, with nothing of that run's environment) that owns
the session's life: its Xvfb, its wineserver and the desktop on that display (the desktop
lives on the display of the program that started it, and every program of the session
fails once that display goes: a program of the keeper's holds it there). It ends them
after a quiet spell in which no run holds the session, never while one does, and at once
(once the runs let go) when its display or its wineserver dies; then the next run starts
another. Only one keeper of a prefix lives at a time, and it ends only its own session.

Wine's own persistence: the server is started with `wineserver -p` (and -f, as the
keeper's child), so it stays between one program and the next (a program's start finds
it ready). It does not keep a display or a desktop, does not know of runs, and does not
end when the display goes: the keeper does that.

Beside the prefix, in PREFIX.shared/:
  keeper.lock  LOCK: held exclusively by the keeper for its whole life, taken before it
               starts anything and let go only once its display and wineserver are gone.
               A keeper is alive exactly while it is held; others test it without waiting.
  keeper       STATE: "PID DISPLAY\\n", written whole once the starter was told the
               session is ready, removed first when the keeper begins to end. Trusted only
               while LOCK is held (a keeper killed outright leaves it; the next removes it),
               and by a run only while DISPLAY takes a connection.
  start        START: the gate, held by a run while it looks for a keeper or starts one,
               and by the keeper while it decides to end, so that no run joins a session
               that is ending and the keeper's end is never starved by the runs.
  users        USERS: held shared by each run while it uses the session; exclusively by the
               keeper as it ends, and by the making of the prefix.
  keeper.log, xvfb.log: what the keeper and its display said.
The keeper's one line to its starter, on the descriptor --report: READY_SAID + the display
("ready :5\\n"), or FAILED_SAID + the cause ("failed: Xvfb did not start: ...\\n"). A
starter that gave up waiting has closed its end: the keeper then ends its session
unannounced.
"""
import contextlib
import fcntl
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import locks
import wineprefix
from causes import with_cause
from display import Display, read_line
from failures import Failure

LOCK, STATE, START, USERS = "keeper.lock", "keeper", "start", "users"
READY_SAID, FAILED_SAID = "ready ", "failed: "
# A keeper's own time to start (whatever the run's wait for other runs) and to end.
START_SECONDS = 120
# The shared display holds a window of the largest video size and its frame.
SCREEN = (4096, 2304)
# The keeper ends after this long with no run holding the session (a setting for the tests).
QUIET_SECONDS = float(os.environ.get("HUEWHIRL_WINE_QUIET", "30"))
COMMAND = Path(__file__).resolve().parent / "wine.py"


def state(prefix):
    """The prefix's running keeper, (process, display), or None (none runs, or it is
    starting or ending)."""
    folder = wineprefix.session_folder(wineprefix.resolved(prefix))
    try:
        pid, display = (folder / STATE).read_text().split()[:2]
        pid = int(pid)
    except (OSError, ValueError):
        return None
    return (pid, display) if locks.held(folder / LOCK) else None


def start(prefix):
    """Starts the prefix's keeper (with START held, no other running) and waits for its
    line: the session's display, or its cause as a Failure."""
    folder = wineprefix.session_folder(prefix)
    reader, writer = os.pipe()
    try:
        with open(folder / "keeper.log", "wb") as log:
            first = subprocess.Popen([sys.executable, str(COMMAND), "keep", str(prefix), "--report", str(writer)],
                                     env=wineprefix.clean_environment(), pass_fds=[writer],
                                     stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        os.close(writer)
        writer = None
        first.wait()
        line = read_line(reader, START_SECONDS, on_poll=locks.check_stopping).decode(errors="replace").strip()
        if line.startswith(READY_SAID):
            return _published(prefix, line.removeprefix(READY_SAID))
        if line.startswith(FAILED_SAID):
            raise Failure(line.removeprefix(FAILED_SAID))
        raise Failure(with_cause("the Wine session's keeper did not start", folder / "keeper.log"))
    finally:
        os.close(reader)
        if writer is not None:
            os.close(writer)


def _published(prefix, display):
    """The display, once the keeper that said it is ready has written its STATE (which it
    does only after its starter heard it): no run that comes next finds it unannounced."""
    until = time.monotonic() + START_SECONDS
    while time.monotonic() < until:
        running = state(prefix)
        if running and running[1] == display:
            return display
        locks.check_stopping()
        time.sleep(0.01)
    raise Failure(f"the Wine session's keeper said it was ready on {display} but did not say so in its state")


@contextlib.contextmanager
def whole_session(prefix, wait_seconds):
    """The prefix with nobody in its session: no keeper (one running is asked to end, and
    does once its runs let go), no run, and none able to start while this is held."""
    folder = wineprefix.session_folder(prefix)
    until = time.monotonic() + wait_seconds
    while True:
        gate = locks.take(folder / START, wait_seconds=max(0, until - time.monotonic()),
                          held_by="another run starting the Wine session")
        no_keeper = locks.try_take(folder / LOCK)
        if no_keeper is not None:
            break
        os.close(gate)
        running = state(prefix)
        if running:
            with contextlib.suppress(ProcessLookupError):
                os.kill(running[0], signal.SIGTERM)
        locks.wait_until_free(folder / LOCK, max(0, until - time.monotonic()),
                              held_by="the Wine session's keeper (it ends once no run holds the session)")
    try:
        (folder / STATE).unlink(missing_ok=True)
        users = locks.take(folder / USERS, wait_seconds=max(0, until - time.monotonic()),
                           held_by="a run using the Wine session")
        try:
            yield
        finally:
            os.close(users)
    finally:
        os.close(no_keeper)
        os.close(gate)


def _wait_for_desktop(prefix, display, anchor, seconds=60):
    """Until the prefix's desktop process runs on the display."""
    wanted = (f"WINEPREFIX={prefix}".encode(), f"DISPLAY={display}".encode())
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for process in Path("/proc").iterdir():
            try:
                if not (process / "cmdline").read_bytes().lower().startswith(b"c:\\windows\\system32\\explorer.exe"):
                    continue
                environment = (process / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if all(entry in environment for entry in wanted):
                return
        if anchor.poll() is not None:
            raise Failure(f"Wine's session does not start (its first program ended with status {anchor.returncode})")
        time.sleep(0.05)
    raise Failure(f"Wine's desktop did not start within {seconds} s")


class _Session:
    """The keeper's display, its wineserver (a child of the keeper's, in the foreground,
    so that its end is seen at once: Wine's programs may outlive a server killed under
    them) and the program that holds the desktop on the display."""

    def __init__(self, prefix, folder):
        self.display = Display(SCREEN, log=folder / "xvfb.log")
        self.server = self.anchor = None
        self.environment = wineprefix.wine_environment(prefix, self.display.name,
                                                       base=wineprefix.clean_environment())
        try:
            # A server a keeper killed outright left: no keeper owns it (LOCK is this one's).
            self._server("-k")
            self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.environment,
                                           stdin=subprocess.DEVNULL)
            # Minimized, the desktop is a small box in a corner no window of a preview reaches.
            self.anchor = subprocess.Popen(["wine", "start", "/min", "/wait", "notepad.exe"], env=self.environment,
                                           stdin=subprocess.DEVNULL, process_group=0)
            _wait_for_desktop(prefix, self.display.name, self.anchor)
        except BaseException:
            self.end()
            raise

    def _server(self, *arguments):
        subprocess.run(["wineserver", *arguments], env=self.environment, stdin=subprocess.DEVNULL)

    def alive(self):
        return self.display.alive() and self.server.poll() is None and self.anchor.poll() is None

    def end(self):
        if self.anchor and self.anchor.poll() is None:
            os.killpg(self.anchor.pid, signal.SIGKILL)
        self._server("-k")
        subprocess.run(["timeout", "10", "wineserver", "-w"], env=self.environment, stdin=subprocess.DEVNULL)
        if self.server:
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        if self.anchor:
            self.anchor.wait()
        self.display.stop()


def _quiet_for(users, busy_since):
    """How long no run has held the session, or None while one does."""
    if not _took(users):
        return None
    fcntl.flock(users, fcntl.LOCK_UN)
    last_left = os.fstat(users).st_mtime
    return time.time() - max(busy_since, last_left)


def _took(users):
    try:
        fcntl.flock(users, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False


def _say(report, line):
    """The keeper's one line to its starter; False when the starter no longer listens."""
    try:
        os.write(report, f"{line}\n".encode())
        return True
    except OSError:
        return False
    finally:
        os.close(report)


def _serve(prefix, folder, report, quiet, poll, asked_to_end):
    users = locks.open_file(folder / USERS)
    session = None
    try:
        (folder / STATE).unlink(missing_ok=True)
        try:
            session = _Session(prefix, folder)
        except (Failure, OSError, subprocess.CalledProcessError) as error:
            print(f"{error}", file=sys.stderr, flush=True)
            _say(report, f"{FAILED_SAID}{error}")
            return 1
        if not _say(report, f"{READY_SAID}{session.display.name}"):
            print("the run that started this keeper stopped waiting for it; its session ends unused",
                  file=sys.stderr, flush=True)
            return 1
        written = folder / f"{STATE}.new"
        written.write_text(f"{os.getpid()} {session.display.name}\n")
        written.replace(folder / STATE)
        busy_since = time.time()
        while True:
            time.sleep(poll)
            if not session.alive():
                print("the session's display or wineserver ended by itself", file=sys.stderr, flush=True)
                (folder / STATE).unlink(missing_ok=True)
                # Its runs fail and let go; no run joins meanwhile (no STATE).
                os.close(locks.take(folder / START, wait_seconds=float("inf")))
                fcntl.flock(users, fcntl.LOCK_EX)
                return 0
            quiet_for = _quiet_for(users, busy_since)
            if quiet_for is None:
                busy_since = time.time()
            elif quiet_for >= (0 if asked_to_end else quiet):
                gate = locks.try_take(folder / START)
                if gate is None:
                    continue
                try:
                    if _took(users):
                        (folder / STATE).unlink(missing_ok=True)
                        return 0
                    busy_since = time.time()
                finally:
                    os.close(gate)
    finally:
        if session:
            session.end()
        os.close(users)


def keep(prefix, report, quiet=QUIET_SECONDS, poll=0.2):
    """The keeper's life, detached from the run that started it (which waits only for
    this first process): LOCK first and for good, then the session, its line to the
    starter, and the wait for its end. A TERM shortens the quiet spell to nothing."""
    prefix = wineprefix.resolved(prefix)
    folder = wineprefix.session_folder(prefix)
    if os.fork():
        os._exit(0)
    os.setsid()
    asked_to_end = []
    signal.signal(signal.SIGTERM, lambda *_: asked_to_end.append(True))
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:
        # Another run's momentary test of the lock may hold it for an instant.
        lock = locks.take(folder / LOCK, wait_seconds=5, held_by="another keeper")
    except Failure as failure:
        _say(report, f"{FAILED_SAID}{failure}")
        return 1
    try:
        return _serve(prefix, folder, report, quiet, poll, asked_to_end)
    finally:
        os.close(lock)
