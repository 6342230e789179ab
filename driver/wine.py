"""The rules of Wine here, in one place. Every program of the project runs in one Wine
prefix (build/windows/wineprefix), made once by the first command that needs it, under a
lock, and marked as made here. They share one Wine session (one wineserver) on one
virtual display, both owned by a keeper: a small process that starts them, keeps the
prefix's desktop on its own display (the desktop lives on the display of the program that
started it, and every program of the session fails once that display goes), and ends them
after a quiet spell in which no run holds the session, never while one does. A program
that needs a screen of its own (another depth, no other window over its pixels) gets an
Xvfb of its own and still runs in the one session. Each run ends only its own programs.

    python3 driver/wine.py run [--own-screen] PREFIX PROGRAM [ARGS...]   (scripts/wine-run)
    python3 driver/wine.py hold COMMAND [ARGS...]   a command, with the session kept ready
    python3 driver/wine.py prefix                   the project's prefix
    python3 driver/wine.py keep PREFIX --report FD  the keeper (a run starts it)

Beside the prefix: PREFIX.lock (making it), PREFIX.shared/ with users (a shared lock each
run holds while it uses the session), start (held while a keeper is looked for or
started), keeper (the keeper's process and display), keeper.log, xvfb.log and make.log.
"""
import ctypes
import fcntl
import hashlib
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import children
import plan
from plan import Failure, plugin_ini, windows_path

PROJECT = Path(__file__).resolve().parent.parent
MADE = ".huewhirl-prefix"          # written first into a prefix made here
READY = ".huewhirl-ready-3"        # written last, once it is complete
FRAME_FILE = ".huewhirl-window-frame"
PROBE_SIZE = (320, 240)
# The shared display holds a window of the largest video size and its frame.
SCREEN = (4096, 2304)
# The keeper ends after this long with no run holding the session (a setting for the tests).
QUIET_SECONDS = float(os.environ.get("HUEWHIRL_WINE_QUIET", "30"))
WAIT_SECONDS = 600
# What the keeper and its session get of the caller's environment: nothing of one run's own.
KEPT_VARIABLES = ("PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR", "WINEDEBUG",
                  "HUEWHIRL_WINE_QUIET")


def project_prefix(project=PROJECT):
    return Path(project) / "build" / "windows" / "wineprefix"


def session_folder(prefix):
    # Not PREFIX.session: the lock file earlier versions kept beside the prefix.
    return Path(f"{prefix}.shared")


def waited_text(seconds):
    return "ten minutes" if seconds == 600 else f"{seconds:g} s"


def last_line(source):
    """The last line that says something, of a file (a path or an open file) or of bytes."""
    try:
        if isinstance(source, (bytes, bytearray)):
            data = bytes(source)
        elif isinstance(source, (str, Path)):
            data = Path(source).read_bytes()[-8192:]
        else:
            source.flush()
            source.seek(max(0, os.fstat(source.fileno()).st_size - 8192))
            data = source.read()
    except OSError:
        return None
    for line in reversed(data.decode(errors="replace").splitlines()):
        if line.strip():
            return line.strip()
    return None


def with_cause(text, source):
    cause = last_line(source)
    return f"{text}: {cause}" if cause else text


def take_lock(path, shared=False, wait_seconds=WAIT_SECONDS, poll=0.05, on_wait=None, held_by="another run"):
    """A lock on a file (created if need be) on a descriptor of this process alone (no
    program it starts inherits it, so none that outlives it can hold it). Waits while
    others hold it (on_wait is called once then), gives up after wait_seconds or when the
    run stops; waiting touches nothing of the holders."""
    given_up = time.monotonic() + wait_seconds
    descriptor = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    try:
        while True:
            try:
                fcntl.flock(descriptor, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
                return descriptor
            except BlockingIOError:
                pass
            if on_wait:
                on_wait()
                on_wait = None
            if children.stopping():
                raise children.Stopped()
            if time.monotonic() >= given_up:
                raise Failure(f"{held_by} has held {path} for {waited_text(wait_seconds)}")
            time.sleep(poll)
    except BaseException:
        os.close(descriptor)
        raise


def refusal(prefix):
    """Why a folder may not be made into a prefix (replacing what is there), or None: only
    a missing or empty folder, or a prefix made here, may be."""
    prefix = Path(prefix)
    if not prefix.exists() and not prefix.is_symlink():
        return None
    why = None
    if not prefix.is_dir():
        why = "it is not a folder"
    elif any(prefix.iterdir()) and not (prefix / MADE).is_file() and not any(prefix.glob(".huewhirl-ready-*")):
        why = f"it holds files and no {MADE}"
    if why is None:
        return None
    return (f"{prefix} is not a Wine prefix made by this script ({why}); not replacing it "
            "(give another folder, or remove it yourself)")


def wine_environment(prefix, display=None, base=None):
    """The variables a Wine program of the prefix runs with, over `base`."""
    environment = dict(os.environ if base is None else base, WINEPREFIX=str(prefix), WINEARCH="win32")
    environment.setdefault("WINEDEBUG", "-all")
    if display:
        environment["DISPLAY"] = display
    else:
        environment.pop("DISPLAY", None)
    return environment


def clean_environment():
    return {name: os.environ[name] for name in KEPT_VARIABLES if name in os.environ}


def make_prefix(prefix, wait_seconds=WAIT_SECONDS, on_wait=None):
    """Makes the prefix unless it is complete; several runs at once: the first makes it,
    the others wait. A folder that is not one made here is refused with the reason."""
    prefix = Path(prefix)
    if (prefix / READY).is_file():
        return
    prefix.parent.mkdir(parents=True, exist_ok=True)
    lock = take_lock(f"{prefix}.lock", wait_seconds=wait_seconds, on_wait=on_wait,
                     held_by="another run making the Wine prefix")
    try:
        if (prefix / READY).is_file():
            return
        reason = refusal(prefix)
        if reason:
            raise Failure(reason)
        environment = wine_environment(prefix, base=clean_environment())
        if prefix.is_dir():
            # Half made by a run that was stopped: its server goes before its files.
            children.run(["wineserver", "-k"], env=environment, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(prefix)
        prefix.mkdir()
        (prefix / MADE).touch()
        folder = session_folder(prefix)
        folder.mkdir(exist_ok=True)
        steps = [
            ["wineboot", "-i"], ["wineserver", "-w"],
            # Without a window manager (Xvfb has none), destroying a managed window waits
            # 2 s for an answer that never comes; unmanaged windows are destroyed at once.
            ["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
             "/d", "N", "/f"],
            # A crashing program prints its backtrace and ends, instead of waiting on a crash
            # dialog that nobody will answer.
            ["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t",
             "REG_DWORD", "/d", "0", "/f"],
            ["wineserver", "-w"],
        ]
        with open(folder / "make.log", "wb") as log:
            for step in steps:
                status = children.run(step, env=environment, stdin=subprocess.DEVNULL, stdout=log,
                                      stderr=log).returncode
                if status != 0:
                    raise Failure(with_cause(f"the Wine prefix {prefix} could not be made "
                                             f"({step[0]} ended with status {status})", folder / "make.log"))
        (prefix / READY).touch()
    finally:
        os.close(lock)


def _die_with_parent():
    """In a child: ends when the process that started it does (Linux's PR_SET_PDEATHSIG)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)


def read_line(reader, seconds, on_poll=None):
    """What a child writes to `reader` up to its first newline, its end or `seconds`,
    whichever comes first; on_poll is called between waits of a tenth of a second."""
    said = b""
    until = time.monotonic() + seconds
    while not said.endswith(b"\n") and time.monotonic() < until:
        ready, _, _ = select.select([reader], [], [], 0.1)
        if ready:
            got = os.read(reader, 256)
            if not got:
                break
            said += got
        if on_poll:
            on_poll()
    return said


def _stop_if_stopping():
    if children.stopping():
        raise children.Stopped()


class Display:
    """A virtual X display; the server picks a free number itself and reports it, so
    displays started side by side never race for one. Its own messages go to `log` (a
    file of its own when None), and its last line is the cause when it does not start."""

    def __init__(self, size, depth=24, log=None, keep_with=None):
        self.server, self.name = None, None
        self._log = open(log, "w+b") if log else tempfile.TemporaryFile()
        reader, writer = os.pipe()
        try:
            arguments = ["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-screen", "0",
                         f"{size[0]}x{size[1]}x{depth}"]
            settings = dict(pass_fds=[writer], stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
            if keep_with is None:
                # Ended by its run after the run's programs, so not with them.
                self.server = children.start(arguments, cleanup=True, **settings)
            else:
                # The keeper's: gone with the keeper, however it ends.
                self.server = subprocess.Popen(arguments, preexec_fn=_die_with_parent, **settings)
            os.close(writer)
            writer = None
            number = read_line(reader, 10)
            if not number.strip().isdigit():
                try:
                    self.server.wait(timeout=5)    # one that gave up is ending
                except subprocess.TimeoutExpired:
                    raise Failure("Xvfb did not start within 10 s") from None
                raise Failure(with_cause("Xvfb did not start", self._log))
            self.name = f":{number.strip().decode()}"
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)

    def alive(self):
        return self.server is not None and self.server.poll() is None

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.terminate()
        if self.server:
            children.wait(self.server)
        self.server = None
        if self._log:
            self._log.close()
            self._log = None


# The keeper -------------------------------------------------------------------------------

def _read_state(folder):
    """The keeper's process and display as it recorded them, if that keeper still runs."""
    try:
        pid_text, display = (folder / "keeper").read_text().split()[:2]
        pid = int(pid_text)
        command = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except (OSError, ValueError):
        return None
    if b"keep" not in command or str(folder)[:-len(".shared")].encode() not in command:
        return None
    if not Path(f"/tmp/.X11-unix/X{display.lstrip(':')}").exists():
        return None
    return pid, display


def keeper_state(prefix):
    """The running keeper of the prefix's session, (process, display), or None."""
    return _read_state(session_folder(Path(prefix)))


def _quiet_for(users, busy_since):
    """How long no run has held the session, or None while one does."""
    try:
        fcntl.flock(users, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return None
    fcntl.flock(users, fcntl.LOCK_UN)
    last_left = os.fstat(users).st_mtime
    return time.time() - max(busy_since, last_left)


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


def keep(prefix, report, quiet=QUIET_SECONDS, poll=0.2):
    """The keeper's life: its display, the session and the desktop on that display; ready
    is said on `report`; then it waits for a quiet spell (or a TERM, which shortens the
    spell to nothing) and ends them all, holding the users' lock so that no run joins
    meanwhile."""
    prefix = Path(prefix)
    folder = session_folder(prefix)
    # Detached from the run that started it, which waits only for this first process.
    if os.fork():
        os._exit(0)
    os.setsid()
    asked_to_end = []
    signal.signal(signal.SIGTERM, lambda *_: asked_to_end.append(True))
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    display = anchor = None
    users = os.open(folder / "users", os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
    environment = None
    try:
        try:
            display = Display(SCREEN, log=folder / "xvfb.log", keep_with=True)
            environment = wine_environment(prefix, display.name, base=clean_environment())
            # A server of a keeper that was killed outright, with nobody left using it.
            subprocess.run(["wineserver", "-k"], env=environment, stdin=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-p"], env=environment, stdin=subprocess.DEVNULL, check=True)
            # The desktop lives as long as a program holds it, on the display of the one that
            # started it: a program of the keeper's holds it here, on this display, so that
            # programs on displays of their own leave it where it is. Minimized, it is a
            # small box in a corner no window of a preview reaches.
            anchor = subprocess.Popen(["wine", "start", "/min", "/wait", "notepad.exe"], env=environment,
                                      stdin=subprocess.DEVNULL, process_group=0)
            _wait_for_desktop(prefix, display.name, anchor)
        except (Failure, OSError, subprocess.CalledProcessError) as error:
            print(f"{error}", file=sys.stderr, flush=True)
            os.write(report, f"failed: {error}\n".encode())
            return 1
        state = folder / "keeper.new"
        state.write_text(f"{os.getpid()} {display.name}\n")
        state.replace(folder / "keeper")
        os.write(report, f"ready {display.name}\n".encode())
        os.close(report)
        report = None
        busy_since = time.time()
        while True:
            time.sleep(poll)
            if not display.alive() or anchor.poll() is not None:
                print("the session's display or desktop ended by itself", file=sys.stderr, flush=True)
                fcntl.flock(users, fcntl.LOCK_EX)
                break
            quiet_for = _quiet_for(users, busy_since)
            if quiet_for is None:
                busy_since = time.time()
            elif quiet_for >= (0 if asked_to_end else quiet):
                try:
                    fcntl.flock(users, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    break
                except BlockingIOError:
                    busy_since = time.time()
        return 0
    finally:
        # Only with the users' lock held, or before any run could have used the session.
        try:
            (folder / "keeper").unlink()
        except FileNotFoundError:
            pass
        if environment:
            if anchor and anchor.poll() is None:
                os.killpg(anchor.pid, signal.SIGKILL)
            subprocess.run(["wineserver", "-k"], env=environment, stdin=subprocess.DEVNULL)
            subprocess.run(["timeout", "10", "wineserver", "-w"], env=environment, stdin=subprocess.DEVNULL)
            if anchor:
                anchor.wait()
        if display:
            display.stop()
        os.close(users)
        if report is not None:
            os.close(report)


def _start_keeper(prefix, wait_seconds):
    folder = session_folder(prefix)
    reader, writer = os.pipe()
    try:
        with open(folder / "keeper.log", "wb") as log:
            first = subprocess.Popen([sys.executable, str(Path(__file__).resolve()), "keep", str(prefix),
                                      "--report", str(writer)],
                                     env=clean_environment(), pass_fds=[writer], stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log, start_new_session=True)
        os.close(writer)
        writer = None
        first.wait()
        said = read_line(reader, min(wait_seconds, 120), on_poll=_stop_if_stopping)
        line = said.decode(errors="replace").strip()
        if line.startswith("ready "):
            return line.split()[1]
        if line.startswith("failed: "):
            raise Failure(line.removeprefix("failed: "))
        raise Failure(with_cause("the Wine session's keeper did not start", folder / "keeper.log"))
    finally:
        os.close(reader)
        if writer is not None:
            os.close(writer)


class Lease:
    """This run's hold on the prefix's shared session: the prefix made if need be, the
    users' lock held shared (the keeper ends only once nobody holds it), and the keeper's
    display, with a keeper started when none runs."""

    def __init__(self, prefix, wait_seconds=WAIT_SECONDS, on_wait=None):
        self.prefix = Path(os.path.abspath(prefix))
        self.wait_seconds, self.on_wait = wait_seconds, on_wait
        self.users, self.display = None, None

    def open(self):
        make_prefix(self.prefix, self.wait_seconds, self.on_wait)
        folder = session_folder(self.prefix)
        folder.mkdir(exist_ok=True)
        self.users = take_lock(folder / "users", shared=True, wait_seconds=self.wait_seconds,
                               held_by="the Wine session's keeper")
        try:
            start = take_lock(folder / "start", wait_seconds=self.wait_seconds,
                              held_by="another run starting the Wine session")
            try:
                state = _read_state(folder)
                self.display = state[1] if state else _start_keeper(self.prefix, self.wait_seconds)
            finally:
                os.close(start)
        except BaseException:
            self.close()
            raise
        return self

    def environment(self, base=None, display=None):
        return wine_environment(self.prefix, display or self.display, base)

    def close(self):
        if self.users is not None:
            # The keeper counts its quiet spell from the last run that left.
            os.utime(self.users)
            os.close(self.users)
            self.users = None

    def __enter__(self):
        return self.open()

    def __exit__(self, *_):
        self.close()


# A preview's session ---------------------------------------------------------------------

def private_copy(dll, folder, outer=None):
    """A copy of the DLL in a new folder of its own, where the plug-in keeps its settings,
    not beside the built one; with `outer`, a plugin.ini that opens its window at that
    outer size. Returns the copy's path."""
    folder = Path(folder)
    folder.mkdir()
    copy = folder / "vis_hwb3.dll"
    shutil.copyfile(dll, copy)
    if outer:
        (folder / "plugin.ini").write_bytes(plugin_ini(outer).encode())
    return copy


class Session:
    """A preview's place in the shared session, on the keeper's display (Wine reports the
    session's screen to every program: the window must fit there). Ending it ends nothing
    shared."""

    def __init__(self, prefix, bin_folder, size, wait_seconds=WAIT_SECONDS, on_wait=None):
        self.prefix, self.bin, self.size = Path(prefix), Path(bin_folder), size
        self.lease = Lease(prefix, wait_seconds, on_wait)
        self.environment = None
        self.player = self.bin / "vishost.exe"

    def quiet(self, arguments, cleanup=False):
        """Runs a program of the session away from every pipe of the preview: its status
        and its last line."""
        with tempfile.TemporaryFile() as log:
            status = children.run(arguments, cleanup=cleanup, env=self.environment, stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log).returncode
            return status, last_line(log)

    def start(self):
        if self.size[0] > SCREEN[0] or self.size[1] > SCREEN[1]:
            raise Failure(f"a screen of {self.size[0]} x {self.size[1]} is larger than the Wine session's "
                          f"{SCREEN[0]} x {SCREEN[1]}")
        self.lease.open()
        self.environment = self.lease.environment(display=self.lease.display)
        self.environment["HUEWHIRL_DISPLAY"] = self.lease.display
        status, line = self.quiet(self.player_command(["--help"]))
        if status != 0:
            raise Failure("the stand-in player does not start under Wine" + (f": {line}" if line else ""))

    def player_command(self, arguments):
        return ["wine", str(self.player), *arguments]

    def gif_maker_command(self, arguments):
        return ["wine", str(self.bin / "gifmaker.exe"), *arguments]

    def end(self):
        """Lets the session go: the programs this run started have ended (or were ended
        with its process groups); the session and its display stay for others."""
        self.lease.close()

    def write_demo(self, path):
        """The demo track as a WAV file, written by the player with a copy of the DLL beside
        it, so that the built DLL's folder gets no settings file."""
        copy = private_copy(self.bin / "vis_hwb3.dll", Path(path).parent / "demo-plugin")
        status, line = self.quiet(self.player_command(plan.save_demo_arguments(copy, path)))
        if status != 0:
            raise Failure("the stand-in player could not write the demo track" + (f": {line}" if line else ""))

    def window_frame(self, dll, scratch):
        """What the plug-in's window adds to its client area each way, under this prefix's
        Wine: measured once for each build of the DLL (one frame at a known size), then
        kept in the prefix."""
        digest = hashlib.sha256(Path(dll).read_bytes()).hexdigest()
        kept = self.prefix / FRAME_FILE
        if kept.exists():
            fields = kept.read_text().split()
            if len(fields) == 3 and fields[0] == digest:
                return int(fields[1]), int(fields[2])
        copy = private_copy(dll, Path(scratch) / "measure", PROBE_SIZE)
        frame_file = copy.parent / "frame.ppm"
        status, line = self.quiet(self.player_command(["--plugin", windows_path(copy), "--offline", "--frames",
                                                       "1", "--stream", windows_path(frame_file)]))
        header = frame_file.read_bytes()[:32].split() if frame_file.exists() else []
        if status != 0 or len(header) < 3 or header[0] != b"P6":
            raise Failure("the stand-in player could not show the plug-in's window to measure it"
                          + (f": {line}" if line and status != 0 else ""))
        frame = PROBE_SIZE[0] - int(header[1]), PROBE_SIZE[1] - int(header[2])
        if not all(0 <= side < 64 for side in frame):
            raise Failure(f"the plug-in's window at {PROBE_SIZE[0]} x {PROBE_SIZE[1]} has a client "
                          f"area of {int(header[1])} x {int(header[2])}")
        # Previews at once may measure together: each writes a whole file.
        written = kept.with_name(f"{FRAME_FILE}.{os.getpid()}.{id(self)}")
        written.write_text(f"{digest} {frame[0]} {frame[1]}\n")
        written.replace(kept)
        return frame


# The command line -----------------------------------------------------------------------

def _forward(child):
    """Hands an interruption to the program as a Ctrl-C at a terminal would (Wine turns it
    into a console control event), and lets this script end only after it."""
    def handler(number, _frame):
        handler.signal = handler.signal or number
        try:
            os.killpg(child.pid, signal.SIGINT)
        except ProcessLookupError:
            pass
    handler.signal = None
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, handler)
    return handler


def run_command(arguments):
    """scripts/wine-run [--own-screen] PREFIX PROGRAM [ARGS...]: the program in the
    prefix's shared session, on the session's display, on $HUEWHIRL_DISPLAY when that is
    set (a desktop's, say), or on an Xvfb of its own with --own-screen or
    $HUEWHIRL_SCREEN_DEPTH (its depth; 8 bits makes the OpenGL pixel format unavailable).
    Its status is the program's; interrupted, it ends the program (3 s after the Ctrl-C
    it hands on) and nothing else."""
    own = bool(arguments) and arguments[0] == "--own-screen"
    arguments = arguments[1:] if own else arguments
    if len(arguments) < 2:
        print("usage: wine-run [--own-screen] PREFIX PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    depth = os.environ.get("HUEWHIRL_SCREEN_DEPTH", "")
    display, lease = None, Lease(arguments[0])
    stopped = []
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, _frame: stopped.append(number))
    try:
        lease.open()
        name = os.environ.get("HUEWHIRL_DISPLAY") or lease.display
        if own or depth:
            # As large as the session's: Wine reports the session's screen to every program.
            display = Display(SCREEN, int(depth or 24))
            name = display.name
        if stopped:
            return 128 + stopped[0]
        child = subprocess.Popen(["wine", *arguments[1:]], env=lease.environment(display=name), process_group=0)
        forwarded = _forward(child)
        if stopped:
            forwarded(stopped[0], None)
        try:
            status = child.wait()
        finally:
            if forwarded.signal:
                try:
                    child.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    pass
                try:
                    os.killpg(child.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                child.wait()
        return 128 + forwarded.signal if forwarded.signal else status
    except Failure as failure:
        print(f"wine-run: {failure}", file=sys.stderr)
        return 1
    except children.Stopped:
        return 130
    finally:
        if display:
            display.stop()
        lease.close()


def hold_command(arguments):
    """A command run with the project's session held, so that its programs find it ready."""
    if not arguments:
        print("usage: wine.py hold COMMAND [ARGS...]", file=sys.stderr)
        return 2
    try:
        with Lease(project_prefix()):
            return subprocess.run(arguments).returncode
    except Failure as failure:
        print(f"wine.py: {failure}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


def main(arguments):
    command, rest = (arguments[0], arguments[1:]) if arguments else ("", [])
    if command == "run":
        return run_command(rest)
    if command == "hold":
        return hold_command(rest)
    if command == "prefix" and not rest:
        print(project_prefix())
        return 0
    if command == "keep" and len(rest) == 3 and rest[1] == "--report":
        return keep(rest[0], int(rest[2]))
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
