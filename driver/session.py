"""A preview's place in the shared Wine session: the stand-in player (vishost.exe) on the
keeper's display, the DLL's private copy with its plugin.ini, the demo track, and the
measurement of the plug-in's window (kept in the prefix, for each build of the DLL under
each version of Wine). Ending it ends nothing shared."""
import hashlib
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import children
import keeper
import locks
import plan
import wineprefix
from causes import last_line
from failures import Failure
from lease import Lease
from plan import plugin_ini, windows_path

FRAME_FILE = ".huewhirl-window-frame"
PROBE_SIZE = (320, 240)
# The bound of each of the session's checks (the player's --help, the demo track, the
# window's measurement): a few seconds each, unless Wine's session is stuck.
CHECK_SECONDS = 120


def private_copy(dll, folder, outer=None):
    """A copy of the DLL in a folder of its own, where the plug-in keeps its settings,
    not beside the built one; with `outer`, a plugin.ini that opens its window at that
    outer size. Returns the copy's path."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / "vis_hwb3.dll"
    shutil.copyfile(dll, copy)
    if outer:
        (folder / "plugin.ini").write_bytes(plugin_ini(outer).encode())
    return copy


class Session:
    """On the keeper's display: Wine reports the session's screen to every program, so
    the window must fit there. on_wait(line) is told what a long wait waits for, and how
    the prefix's making goes."""

    def __init__(self, prefix, bin_folder, size, wait_seconds=locks.WAIT_SECONDS, on_wait=None):
        self.bin, self.size = Path(bin_folder), size
        self.lease = Lease(prefix, wait_seconds, on_wait)
        self.prefix = self.lease.prefix
        self.environment = None
        self.player = self.bin / "vishost.exe"

    def quiet(self, arguments, what):
        """Runs a program of the session away from every pipe of the preview: its status
        and its last line; a Failure that names `what` it was to do when it does not end
        within CHECK_SECONDS."""
        with tempfile.TemporaryFile() as log:
            try:
                done = children.run(arguments, env=self.environment, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log, seconds=CHECK_SECONDS)
            except subprocess.TimeoutExpired:
                line = last_line(log)
                raise Failure(f"the stand-in player did not {what} within {CHECK_SECONDS} s under Wine (its session "
                              "may be stuck)" + (f": {line}" if line else "")) from None
            return done.returncode, last_line(log)

    def start(self):
        if self.size[0] > keeper.SCREEN[0] or self.size[1] > keeper.SCREEN[1]:
            raise Failure(f"a screen of {self.size[0]} x {self.size[1]} is larger than the Wine session's "
                          f"{keeper.SCREEN[0]} x {keeper.SCREEN[1]}")
        self.lease.open()
        self.environment = self.lease.environment()
        status, line = self.quiet(self.player_command(["--help"]), "answer --help")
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

    def died(self):
        """Why the shared session died under this preview, or None (Lease.died)."""
        return self.lease.died()

    def write_demo(self, path):
        """The demo track as a WAV file, written by the player with a copy of the DLL beside
        it, so that the built DLL's folder gets no settings file."""
        copy = private_copy(self.bin / "vis_hwb3.dll", Path(path).parent / "demo-plugin")
        status, line = self.quiet(self.player_command(plan.save_demo_arguments(copy, path)),
                                  "write the demo track")
        if status != 0:
            raise Failure("the stand-in player could not write the demo track" + (f": {line}" if line else ""))

    def _frame_key(self, dll):
        """What the window's frame depends on: the DLL and the Wine that draws it."""
        return hashlib.sha256(Path(dll).read_bytes() + b"\0" + wineprefix.wine_version().encode()).hexdigest()

    def window_frame(self, dll, scratch):
        """What the plug-in's window adds to its client area each way: measured once for
        each build of the DLL and version of Wine (one frame at a known size), then kept
        in the prefix."""
        key = self._frame_key(dll)
        kept = self.prefix / FRAME_FILE
        if kept.exists():
            fields = kept.read_text().split()
            if len(fields) == 3 and fields[0] == key:
                return int(fields[1]), int(fields[2])
        copy = private_copy(dll, Path(scratch) / "measure", PROBE_SIZE)
        frame_file = copy.parent / "frame.ppm"
        status, line = self.quiet(self.player_command(["--plugin", windows_path(copy), "--offline", "--frames",
                                                       "1", "--stream", windows_path(frame_file)]),
                                  "show the plug-in's window to measure it")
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
        written.write_text(f"{key} {frame[0]} {frame[1]}\n")
        written.replace(kept)
        return frame
