"""Where a preview's player runs: a private Wine prefix of its own among a few kept in the
build (each made once, each with its own lock), a virtual display of its own, and one Wine
session kept for the whole preview.
"""
import fcntl
import hashlib
import os
import select
import shutil
import subprocess
import time
from pathlib import Path

import children
import plan
from plan import Failure, plugin_ini, windows_path

READY = ".huewhirl-ready-3"        # what scripts/wine-run leaves in a prefix it has made
FRAME_FILE = ".huewhirl-window-frame"
PROBE_SIZE = (320, 240)


def slot_prefixes(project, count):
    """The private prefixes a run of `count` previews at once may use."""
    base = Path(project) / "build" / "windows"
    return [base / f"wineprefix-preview-{number}" for number in range(1, count + 1)]


def waited_text(seconds):
    return "ten minutes" if seconds == 600 else f"{seconds:g} s"


def take_slot(prefixes, wait_seconds, poll=0.2, on_wait=None):
    """The first of the prefixes no other preview holds, with its lock held (a descriptor
    this program alone has: no Wine program is given it, so none that outlives the run can
    hold it). Waits while every one is held (on_wait is called once then); gives up after
    wait_seconds, or when the run stops. Waiting touches nothing of the previews that hold
    them."""
    given_up = time.monotonic() + wait_seconds
    for prefix in prefixes:
        prefix.parent.mkdir(parents=True, exist_ok=True)
    while True:
        for prefix in prefixes:
            lock = os.open(f"{prefix}.run", os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return prefix, lock
            except BlockingIOError:
                os.close(lock)
        if on_wait:
            on_wait()
            on_wait = None
        if children.stopping():
            raise children.Stopped()
        if time.monotonic() >= given_up:
            if len(prefixes) == 1:
                raise Failure(f"another preview has held {prefixes[0]} for {waited_text(wait_seconds)}")
            raise Failure(f"other previews have held {prefixes[0]} to -{len(prefixes)} "
                          f"for {waited_text(wait_seconds)}")
        time.sleep(poll)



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

class Display:
    """A virtual X display of the given size; the server picks a free number itself and
    reports it, so displays started side by side never race for one."""

    def __init__(self, size):
        self.server, self.name = None, None
        reader, writer = os.pipe()
        try:
            # Not ended with the run's programs: the Wine session ends before its display.
            self.server = children.start(
                ["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-screen", "0",
                 f"{size[0]}x{size[1]}x24"],
                cleanup=True, pass_fds=[writer], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            os.close(writer)
            writer = None
            number = b""
            until = time.monotonic() + 10
            while not number.endswith(b"\n") and time.monotonic() < until:
                ready, _, _ = select.select([reader], [], [], 0.1)
                if ready:
                    got = os.read(reader, 16)
                    if not got:
                        break
                    number += got
            if not number.strip().isdigit():
                raise Failure("Xvfb did not start")
            self.name = f":{number.strip().decode()}"
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.terminate()
        if self.server:
            children.wait(self.server)
        self.server = None


class Session:
    """One Wine session in a prefix this run holds, on a display of its own, kept from
    start to end (the server persists): scripts/wine-run would end it after each program.
    """

    def __init__(self, project, prefix, display, bin_folder):
        self.project, self.prefix, self.bin = Path(project), Path(prefix), Path(bin_folder)
        self.environment = dict(os.environ, WINEPREFIX=str(prefix), WINEARCH="win32",
                                WINEDEBUG=os.environ.get("WINEDEBUG", "-all"), DISPLAY=display.name,
                                HUEWHIRL_DISPLAY=display.name)
        self.started = False
        self.player = self.bin / "vishost.exe"

    def quiet(self, arguments, cleanup=False):
        """Runs a program of the session away from every pipe of the preview; its status."""
        return children.run(arguments, cleanup=cleanup, env=self.environment,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode

    def start(self):
        # scripts/wine-run makes the prefix once (or refuses a folder that is not one).
        if not (self.prefix / READY).exists():
            made = self.quiet([str(self.project / "scripts" / "wine-run"), str(self.prefix),
                               str(self.player), "--help"])
            if made != 0:
                raise Failure("the stand-in player does not start under Wine")
        # Whatever server is left in the prefix is a stopped run's: this run holds the lock.
        self.started = True
        self.quiet(["wineserver", "-k"])
        self.quiet(["wineserver", "-p"])
        # The programs Wine starts with a session inherit the first program's output, and
        # would hold a frame stream open until the session ends: this one has none.
        if self.quiet(["wine", str(self.player), "--help"]) != 0:
            raise Failure("the stand-in player does not start under Wine")

    def player_command(self, arguments):
        return ["wine", str(self.player), *arguments]

    def end(self):
        """Ends the session before its display goes."""
        if self.started:
            self.quiet(["wineserver", "-k"], cleanup=True)
            self.started = False

    def write_demo(self, path):
        """The demo track as a WAV file, written by the player with a copy of the DLL beside
        it, so that the built DLL's folder gets no settings file."""
        copy = private_copy(self.bin / "vis_hwb3.dll", Path(path).parent / "demo-plugin")
        if self.quiet(self.player_command(plan.save_demo_arguments(copy, path))) != 0:
            raise Failure("the stand-in player could not write the demo track")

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
        status = self.quiet(self.player_command(["--plugin", windows_path(copy), "--offline",
                                                 "--frames", "1", "--stream", windows_path(frame_file)]))
        header = frame_file.read_bytes()[:32].split() if frame_file.exists() else []
        if status != 0 or len(header) < 3 or header[0] != b"P6":
            raise Failure("the stand-in player could not show the plug-in's window to measure it")
        frame = PROBE_SIZE[0] - int(header[1]), PROBE_SIZE[1] - int(header[2])
        if not all(0 <= side < 64 for side in frame):
            raise Failure(f"the plug-in's window at {PROBE_SIZE[0]} x {PROBE_SIZE[1]} has a client "
                          f"area of {int(header[1])} x {int(header[2])}")
        kept.write_text(f"{digest} {frame[0]} {frame[1]}\n")
        return frame
