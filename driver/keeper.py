"""The keeper of a prefix's Wine session, and its protocol. The keeper is one small process
for each prefix (`wine.py keep PREFIX --report FD`, started by the first run that finds
none, in a process session of its own, in /, with nothing of that run's environment) that
owns the session's life: its Xvfb, its wineserver and the desktop on that display (the
desktop lives on the display of the program that started it, and every program of the
session fails once that display goes: a program of the keeper's holds it there). It ends
them after a quiet spell in which no run holds the session, never while one does. When
the session dies, it says why (ENDING) and lets no run join: with its wineserver or its
folder gone (the prefix deleted), nothing of it works, and every program of it ends at
once; with its display or desktop gone, the runs' programs fail by themselves. Either way
its runs then get LET_GO_SECONDS to let go, and the rest ends. Then the next run starts
another. Only one keeper of a prefix lives at a time, and it ends only its own session.

Every process of the session carries the session's mark in its environment (MARK, which
Wine hands on to every program it starts: services, winedevice, plugplay, svchost, rpcss,
the desktop): the keeper's programs, and each run's (a run takes the mark from STATE). The
keeper's end, however it ends, kills every process with its mark: a warden, forked first,
holding LOCK with it, does it when the keeper itself is killed outright. A process of the
session is known by its mark, never by its prefix or display, which an orphan of an
earlier session also has.

Wine's own persistence: the server is started with `wineserver -p` (and -f, as the
keeper's child), so it stays between one program and the next (a program's start finds
it ready). It does not keep a display or a desktop, does not know of runs, and does not
end when the display goes: the keeper does that. Wine finds a prefix's server by the
prefix's device and inode under $TMPDIR (Debian's Wine): every run of the session gets
the keeper's TMPDIR (from STATE), so that one prefix never has two servers.

In the prefix, in PREFIX/.huewhirl-session/ (within the prefix, so that every path to it,
a bind mount's too, finds the one folder, as Wine finds the one server):
  keeper.lock  LOCK: held exclusively by the keeper (and its warden) for its whole life,
               taken before it starts anything and let go only once every process of its
               session is gone. A keeper is alive exactly while it is held; others test it
               without waiting.
  keeper       STATE: "PID DISPLAY MARK STARTED\\nTMPDIR\\n" (STARTED: the keeper's start
               in clock ticks, the proof that PID is still the keeper before anyone signals
               it; TMPDIR empty when none is set), written whole once the starter was told
               the session is ready, removed first when the keeper begins to end. Trusted
               only while LOCK is held (a keeper killed outright leaves it; its warden or
               the next keeper removes it).
  ending       ENDING: "MARK PHASE CAUSE\\n", why the keeper ends, written before STATE is
               removed: PHASE "died" while a dead session waits for its runs to let go,
               "dead" once they did or their LET_GO_SECONDS ran out, "ends" for a quiet end.
               Trusted only while LOCK is held. A run that holds the session learns of its
               death from the kernel too, before the keeper looks (keeper.died).
  display.lock DISPLAY_LOCK: held by the keeper's Xvfb itself (it inherits the descriptor):
               the display lives exactly while it is held.
  start        START: the gate, held by a run while it looks for a keeper or starts one,
               and by the keeper while it decides to end, so that no run joins a session
               that is ending and the keeper's end is never starved by the runs.
  users        USERS: held shared by each run while it uses the session; exclusively by the
               keeper as it ends, and by the making of the prefix.
  keeper.log, xvfb.log: what the keeper and its display said (keeper.log begins with the
               previous keeper's last lines).
The keeper's one line to its starter, on the descriptor --report: READY_SAID + the display
("ready :5\\n"), or FAILED_SAID + the cause ("failed: Xvfb did not start: ...\\n"). A
starter that gave up waiting has closed its end: the keeper then ends its session
unannounced. A keeper whose folder or prefix was replaced (deleted, made anew) ends.
"""
import collections
import contextlib
import ctypes
import fcntl
import os
import secrets
import signal
import subprocess
import sys
import time
from pathlib import Path

import locks
import wineprefix
from causes import with_cause
from children import die_with_parent
from display import Display, read_line
from failures import Failure

LOCK, STATE, ENDING, DISPLAY_LOCK, START, USERS = "keeper.lock", "keeper", "ending", "display.lock", "start", "users"
READY_SAID, FAILED_SAID = "ready ", "failed: "
MARK = "HUEWHIRL_WINE_SESSION"
# A keeper's own time to start (whatever the run's wait for other runs) and to end.
START_SECONDS = 120
# A dead session's runs' time to let go; then its keeper ends whatever they do.
LET_GO_SECONDS = 10
# The new wineserver's time to take its prefix's lock and socket.
SERVER_SECONDS = 10
# The shared display holds a window of the largest video size and its frame.
SCREEN = (4096, 2304)
# The keeper ends after this long with no run holding the session (HUEWHIRL_WINE_QUIET,
# which wine.py's keep reads when it starts).
QUIET_SECONDS = 30
COMMAND = Path(__file__).resolve().parent / "wine.py"
PR_SET_PDEATHSIG = 1
_prctl = ctypes.CDLL(None, use_errno=True).prctl
# What the previous keeper's log gives the next one.
KEPT_LINES = 20

# Without these nothing of the session works: it ends at once. Without its display or its
# desktop, its runs' programs fail by themselves.
SERVER_ENDED = "its wineserver ended"
DISPLAY_ENDED = "its display ended"
FOLDER_REPLACED = "its folder was removed or replaced (its prefix deleted, say)"
KEEPER_ENDED = "its keeper ended"
FATAL = (SERVER_ENDED, FOLDER_REPLACED)

Running = collections.namedtuple("Running", "pid display mark tmpdir")
Ending = collections.namedtuple("Ending", "mark phase cause")


def started(pid):
    """When a process started (clock ticks since boot), or None when there is none."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    except OSError:
        return None
    # After the name: the state is field 3, the start field 22.
    return None if fields[0] in ("Z", "X") else int(fields[19])


def state(prefix):
    """The prefix's running keeper, Running(pid, display, mark, tmpdir), or None (none
    runs, or it is starting or ending)."""
    folder = wineprefix.session_folder(wineprefix.resolved(prefix))
    try:
        first, _, rest = (folder / STATE).read_text().partition("\n")
        pid, display, mark, since = first.split()
        pid, since = int(pid), int(since)
    except (OSError, ValueError):
        return None
    if not locks.held(folder / LOCK) or started(pid) != since:
        return None
    return Running(pid, display, mark, rest.rstrip("\n"))


def ending(folder):
    """Why the keeper of the session folder is ending, Ending(mark, phase, cause), or None."""
    try:
        mark, phase, cause = (Path(folder) / ENDING).read_text().strip().split(" ", 2)
    except (OSError, ValueError):
        return None
    return Ending(mark, phase, cause) if locks.held(Path(folder) / LOCK) else None


def died(prefix, running):
    """Why the running session is dead, or None while it works: the keeper's word once it
    has said it, and before it has looked (it looks five times a second, and a busy Wine
    program may end at once with its server) the kernel's: no process holds Wine's server
    lock for the prefix, or the display's."""
    folder = wineprefix.session_folder(prefix)
    said = ending(folder)
    if said and said.mark == running.mark and said.phase in ("died", "dead"):
        return said.cause
    if not display_alive(folder):
        return DISPLAY_ENDED
    server = _server_folder(prefix, running.tmpdir)
    if server is None or _server_holder(server) is None:
        return SERVER_ENDED
    return None


def display_alive(folder):
    """Whether the session's Xvfb still holds its lock (it ends, the kernel lets it go)."""
    return locks.held(Path(folder) / DISPLAY_LOCK)


def carrying(entry):
    """The processes whose environment holds `entry` ("NAME=VALUE"), whoever started them."""
    wanted = entry.encode()
    found = []
    for process in Path("/proc").iterdir():
        if not process.name.isdigit():
            continue
        try:
            if wanted in (process / "environ").read_bytes().split(b"\0"):
                found.append(int(process.name))
        except OSError:
            continue
    return found


def marked(mark):
    """The processes that carry the session's mark, whoever started them."""
    return carrying(f"{MARK}={mark}")


def _command(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""


def _signal(pids, number):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, number)


def _is_server(pid):
    return Path(os.fsdecode(_command(pid).split(b"\0")[0])).name.startswith("wineserver")


def end_marked(mark, seconds=5):
    """Ends every process of the session: its Wine programs at once, then its wineserver
    (TERM: it saves the registry first), and whatever is still there after `seconds`.
    True once none is left."""
    until = time.monotonic() + seconds
    asked = set()
    while time.monotonic() < until + 5:
        found = marked(mark)
        if not found:
            return True
        servers = {pid for pid in found if _is_server(pid)}
        others = [pid for pid in found if pid not in servers]
        _signal(others, signal.SIGKILL)
        if time.monotonic() >= until:
            _signal(servers, signal.SIGKILL)
        elif not others:
            _signal(servers - asked, signal.SIGTERM)
            asked |= servers
        time.sleep(0.02)
    return False


def _kept_log(path):
    """The new keeper's log, its first lines the previous keeper's last, and where the new
    keeper's own words begin."""
    try:
        previous = Path(path).read_bytes()[-8192:].splitlines()[-KEPT_LINES:]
    except OSError:
        previous = []
    log = open(path, "wb")
    if previous:
        log.write(b"(the previous keeper's last lines)\n" + b"\n".join(previous) + b"\n(a new keeper)\n")
        log.flush()
    return log, log.tell()


def start(prefix):
    """Starts the prefix's keeper (with START held, no other running) and waits for its
    line: the running keeper, or its cause as a Failure."""
    folder = wineprefix.session_folder(prefix)
    reader, writer = os.pipe()
    try:
        log, begun = _kept_log(folder / "keeper.log")
        with log:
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
        try:
            said = (folder / "keeper.log").read_bytes()[begun:]
        except OSError:
            said = b""
        raise Failure(with_cause("the Wine session's keeper did not start", said))
    finally:
        os.close(reader)
        if writer is not None:
            os.close(writer)


def _published(prefix, display):
    """The running keeper, once the keeper that said it is ready has written its STATE
    (which it does only after its starter heard it): no run that comes next finds it
    unannounced."""
    until = time.monotonic() + START_SECONDS
    while time.monotonic() < until:
        running = state(prefix)
        if running and running.display == display:
            return running
        locks.check_stopping()
        time.sleep(0.01)
    raise Failure(f"the Wine session's keeper said it was ready on {display} but did not say so in its state")


@contextlib.contextmanager
def whole_session(prefix, wait_seconds):
    """The prefix with nobody in its session: no keeper (one running is asked to end, and
    does once its runs let go), no run, and none able to start while this is held. A
    prefix not there has no session."""
    folder = wineprefix.session_folder(prefix)
    if not Path(prefix).is_dir():
        yield
        return
    folder.mkdir(exist_ok=True)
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
                os.kill(running.pid, signal.SIGTERM)
        locks.wait_until_free(folder / LOCK, max(0, until - time.monotonic()),
                              held_by="the Wine session's keeper (it ends once no run holds the session)")
    try:
        (folder / STATE).unlink(missing_ok=True)
        (folder / ENDING).unlink(missing_ok=True)
        users = locks.take(folder / USERS, wait_seconds=max(0, until - time.monotonic()),
                           held_by="a run using the Wine session")
        try:
            yield
        finally:
            os.close(users)
    finally:
        os.close(no_keeper)
        os.close(gate)


def _server_folder(prefix, tmpdir):
    """Where Wine keeps the prefix's server (its lock and socket): by the prefix's device
    and inode, under a folder named in the prefix (Debian's Wine) or Wine's own; None when
    the prefix is gone."""
    try:
        name = (Path(prefix) / "wineserver").read_text().strip()
    except OSError:
        name = f".wine-{os.getuid()}"
    try:
        status = os.stat(prefix)
    except OSError:
        return None
    return Path(tmpdir or "/tmp") / name / f"server-{status.st_dev:x}-{status.st_ino:x}"


def _server_holder(folder):
    """The process that holds Wine's server lock in its folder, or None."""
    return next(iter(locks.holders(folder / "lock", kind="POSIX")), None)


def _wait_for_server(prefix, server, tmpdir, seconds=SERVER_SECONDS):
    """Until the keeper's own wineserver holds the prefix's server lock and listens."""
    until = time.monotonic() + seconds
    holder = None
    while time.monotonic() < until:
        if server.poll() is not None:
            raise Failure(f"Wine's server did not start (wineserver ended with status {server.returncode})")
        folder = _server_folder(prefix, tmpdir)
        holder = _server_holder(folder) if folder else None
        if holder == server.pid and (folder / "socket").exists():
            return
        time.sleep(0.02)
    if holder is not None and holder != server.pid:
        raise Failure(f"another wineserver (process {holder}) serves the prefix {prefix}")
    raise Failure(f"Wine's server did not start within {seconds} s")


def _wait_for_desktop(mark, anchor, seconds=60):
    """The session's own desktop process, (pid, its start), once it runs."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        for pid in marked(mark):
            if _command(pid).lower().startswith(b"c:\\windows\\system32\\explorer.exe"):
                return pid, started(pid)
        if anchor.poll() is not None:
            raise Failure(f"Wine's session does not start (its first program ended with status {anchor.returncode})")
        time.sleep(0.05)
    raise Failure(f"Wine's desktop did not start within {seconds} s")


class _Session:
    """The keeper's display, its wineserver (a child of the keeper's, in the foreground,
    so that its end is seen at once: Wine's programs outlive a server killed under them,
    blocked, so the keeper ends them) and the program that holds the desktop on the
    display; every process of it marked."""

    def __init__(self, prefix, folder, mark):
        self.mark = mark
        self.server = self.anchor = self.desktop = None
        self.display = Display(SCREEN, log=folder / "xvfb.log", lock=folder / DISPLAY_LOCK)
        self.environment = wineprefix.wine_environment(prefix, self.display.name,
                                                       base=wineprefix.clean_environment())
        self.environment[MARK] = mark
        self.tmpdir = self.environment.get("TMPDIR", "")
        try:
            # A server no keeper owns (LOCK is this one's): an earlier version's, or a
            # program's run by hand.
            try:
                subprocess.run(["wineserver", "-k"], env=self.environment, stdin=subprocess.DEVNULL,
                               timeout=SERVER_SECONDS)
            except subprocess.TimeoutExpired:
                raise Failure(f"an earlier wineserver of the prefix did not end within {SERVER_SECONDS} s "
                              "(wineserver -k)") from None
            # Killed outright, the keeper takes its server with it (TERM: it saves the registry).
            self.server = subprocess.Popen(["wineserver", "-f", "-p"], env=self.environment,
                                           stdin=subprocess.DEVNULL, preexec_fn=die_with_parent(signal.SIGTERM))
            _wait_for_server(prefix, self.server, self.tmpdir)
            # Minimized, the desktop is a small box in a corner no window of a preview reaches.
            self.anchor = subprocess.Popen(["wine", "start", "/min", "/wait", "notepad.exe"], env=self.environment,
                                           stdin=subprocess.DEVNULL, process_group=0)
            self.desktop = _wait_for_desktop(mark, self.anchor)
        except BaseException:
            self.end()
            raise

    def died(self):
        """Why the session no longer works, or None while it does."""
        if not self.display.alive():
            return DISPLAY_ENDED
        if self.server.poll() is not None:
            return SERVER_ENDED
        if started(self.desktop[0]) != self.desktop[1]:
            return "its desktop ended"
        if self.anchor.poll() is not None:
            return "the program that holds its desktop ended"
        return None

    def end(self):
        end_marked(self.mark)
        for child in (self.server, self.anchor):
            if child:
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        self.display.stop()


class _Folder:
    """The keeper's session folder, as it was when the keeper took its LOCK: its files
    written there even once the path names another folder (removed and made anew)."""

    def __init__(self, path, lock):
        self.path, self.lock = Path(path), lock
        self.descriptor = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)

    def write(self, name, text):
        written = f"{name}.new"
        descriptor = os.open(written, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=self.descriptor)
        with open(descriptor, "w") as file:
            file.write(text)
        os.replace(written, name, src_dir_fd=self.descriptor, dst_dir_fd=self.descriptor)

    def remove(self, name):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(name, dir_fd=self.descriptor)

    def replaced(self):
        """Whether the folder's path no longer leads to this keeper's LOCK."""
        try:
            now, held = os.stat(self.path / LOCK), os.fstat(self.lock)
        except OSError:
            return True
        return (now.st_dev, now.st_ino) != (held.st_dev, held.st_ino)


def _warden(keeper, mark, folder):
    """The warden's life, forked from the keeper before it starts anything, holding LOCK
    with it: when the keeper is killed outright (an orderly end kills the warden first), it
    ends every process of the session still there, waits for its runs to let go as a dead
    session's keeper does, removes the keeper's files, then lets LOCK go by ending."""
    try:
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        _prctl(PR_SET_PDEATHSIG, signal.SIGUSR1)
        if os.getppid() == keeper:
            signal.sigwait({signal.SIGUSR1})
        folder.write(ENDING, f"{mark} died {KEEPER_ENDED}\n")
        folder.remove(STATE)
        end_marked(mark)
        # Its runs, whose programs ended, learn why as they let go.
        users = locks.open_file(folder.path / USERS)
        _took(users, LET_GO_SECONDS)
        folder.remove(ENDING)
    finally:
        os._exit(0)


def _quiet_for(users, busy_since):
    """How long no run has held the session, or None while one does."""
    if not _took(users):
        return None
    fcntl.flock(users, fcntl.LOCK_UN)
    last_left = os.fstat(users).st_mtime
    return time.time() - max(busy_since, last_left)


def _took(users, wait_seconds=0):
    until = time.monotonic() + wait_seconds
    while True:
        try:
            fcntl.flock(users, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            if time.monotonic() >= until:
                return False
        time.sleep(0.05)


def _say(report, line):
    """The keeper's one line to its starter; False when the starter no longer listens."""
    try:
        os.write(report, f"{line}\n".encode())
        return True
    except OSError:
        return False
    finally:
        os.close(report)


def _log(text):
    print(f"{time.strftime('%Y-%m-%d %H:%M:%S')} keeper {os.getpid()}: {text}", file=sys.stderr, flush=True)


class _Keeper:
    def __init__(self, prefix, folder, mark, asked_to_end):
        self.prefix, self.folder, self.mark, self.asked_to_end = prefix, folder, mark, asked_to_end

    def died(self, session):
        # Within the prefix: a prefix deleted or moved aside takes its folder with it.
        if self.folder.replaced():
            return FOLDER_REPLACED
        return session.died()

    def serve(self, report, quiet, poll, users):
        self.folder.remove(STATE)
        self.folder.remove(ENDING)
        try:
            session = _Session(self.prefix, self.folder.path, self.mark)
        except (Failure, OSError, subprocess.CalledProcessError) as error:
            _log(f"{error}")
            _say(report, f"{FAILED_SAID}{error}")
            return 1
        try:
            if not _say(report, f"{READY_SAID}{session.display.name}"):
                _log("the run that started this keeper stopped waiting for it; its session ends unused")
                return 1
            self.folder.write(STATE, f"{os.getpid()} {session.display.name} {self.mark} {started(os.getpid())}\n"
                                     f"{session.tmpdir}\n")
            _log(f"the Wine session is ready on {session.display.name}")
            self._wait_for_end(session, quiet, poll, users)
            return 0
        finally:
            session.end()

    def _wait_for_end(self, session, quiet, poll, users):
        busy_since = time.time()
        while True:
            time.sleep(poll)
            cause = self.died(session)
            if cause:
                self._die(session, cause, users)
                return
            quiet_for = _quiet_for(users, busy_since)
            if quiet_for is None:
                busy_since = time.time()
            elif quiet_for >= (0 if self.asked_to_end else quiet):
                gate = locks.try_take(self.folder.path / START)
                if gate is None:
                    continue
                try:
                    if _took(users):
                        self._ending("ends", "asked to end" if self.asked_to_end else "its quiet spell ended")
                        return
                    busy_since = time.time()
                finally:
                    os.close(gate)

    def _ending(self, phase, cause):
        self.folder.write(ENDING, f"{self.mark} {phase} {cause}\n")
        self.folder.remove(STATE)
        _log({"ends": f"the Wine session ends: {cause}", "died": f"the Wine session died ({cause})",
              "dead": "its runs let go (or were given up); the dead session ends"}[phase])

    def _die(self, session, cause, users):
        """A dead session's end: no run joins it (no STATE); nothing of it works without its
        server, prefix or folder, so its programs end at once, and its runs, whose programs
        fail, are given LET_GO_SECONDS to let go (a TERM ends the wait)."""
        self._ending("died", cause)
        if cause in FATAL:
            end_marked(self.mark)
        if cause == FOLDER_REPLACED:
            return       # no run finds this session any more
        until = time.monotonic() + LET_GO_SECONDS
        # A run in the middle of its look (it read STATE before it went) joins first.
        with contextlib.suppress(Failure):
            os.close(locks.take(self.folder.path / START, wait_seconds=LET_GO_SECONDS,
                                held_by="a run looking for the Wine session"))
        while not self.asked_to_end and time.monotonic() < until and not _took(users):
            time.sleep(0.05)
        self._ending("dead", cause)


def keep(prefix, report, quiet=QUIET_SECONDS, poll=0.2):
    """The keeper's life, detached from the run that started it (which waits only for
    this first process): LOCK first and for good, its warden, then the session, its line
    to the starter, and the wait for its end. A TERM shortens the quiet spell to nothing."""
    prefix = wineprefix.resolved(prefix)
    path = wineprefix.session_folder(prefix)
    if os.fork():
        os._exit(0)
    os.setsid()
    os.chdir("/")
    asked_to_end = []
    signal.signal(signal.SIGTERM, lambda *_: asked_to_end.append(True))
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    try:
        # Another run's momentary test of the lock may hold it for an instant.
        lock = locks.take(path / LOCK, wait_seconds=5, held_by="another keeper", what="keeping the Wine session")
        folder = _Folder(path, lock)
    except (Failure, OSError) as failure:
        _say(report, f"{FAILED_SAID}{failure}")
        return 1
    mark = f"{os.getpid()}-{secrets.token_hex(8)}"
    keeper = os.getpid()
    warden = os.fork()
    if warden == 0:
        os.close(report)
        _warden(keeper, mark, folder)
    users = locks.open_file(path / USERS)
    try:
        return _Keeper(prefix, folder, mark, asked_to_end).serve(report, quiet, poll, users)
    finally:
        # The session is gone: the warden has nothing left to end.
        with contextlib.suppress(ProcessLookupError):
            os.kill(warden, signal.SIGKILL)
        os.waitpid(warden, 0)
        folder.remove(STATE)
        folder.remove(ENDING)
        os.close(users)
        locks.release(lock)
