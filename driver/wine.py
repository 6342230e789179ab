"""The command lines of the project's Wine: every program of the project runs in one Wine
prefix (wineprefix.py), in its one shared session kept by a keeper (keeper.py), which a
run holds while it uses it (lease.py). A program that needs a screen of its own (another
depth, no other window over its pixels) gets an Xvfb of its own (display.py) and still
runs in the one session. Each run ends only its own programs; interrupted (Ctrl-C, TERM)
while it waits for a lock or a keeper, it ends at once; killed outright, its Xvfb and its
Wine program end with it.

    python3 driver/wine.py run [--own-screen] PREFIX PROGRAM [ARGS...]   (scripts/wine-run)
    python3 driver/wine.py hold COMMAND [ARGS...]   a command, with the session kept ready
                                                    (scripts/with-display)
    python3 driver/wine.py prefix                   the project's prefix
    python3 driver/wine.py keep PREFIX --report FD  the keeper (a run starts it)
"""
import os
import signal
import subprocess
import sys

import children
import keeper
import wineprefix
from display import Display, die_with_parent
from failures import Failure, Stopped
from lease import Lease

INTERRUPTIONS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# After the Ctrl-C handed on, the program's time to end before it is killed.
GRACE_SECONDS = 3


class Interruption:
    """The first interruption this command got: it ends every wait at once
    (children.stop_all) and is handed to the program once there is one: to a Wine
    program's process group as a Ctrl-C at a terminal would be (Wine turns it into a
    console control event); to a command as it came."""

    def __init__(self, wine_program):
        self.number, self.child, self.wine_program = None, None, wine_program
        for number in INTERRUPTIONS:
            signal.signal(number, self._got)

    def _got(self, number, _frame):
        self.number = self.number or number
        children.stop_all()
        self.hand_on()

    def hand_on(self):
        if self.child is not None and self.number is not None:
            self._send(signal.SIGINT if self.wine_program else self.number)

    def _send(self, number):
        try:
            if self.wine_program:
                os.killpg(self.child.pid, number)
            else:
                self.child.send_signal(number)
        except ProcessLookupError:
            pass

    def watch(self, child):
        self.child = child
        self.hand_on()

    def status_of_child(self):
        """The child's status once it ended; interrupted, it gets its grace, then is
        killed (a Wine program with its process group)."""
        try:
            status = self.child.wait()
        finally:
            if self.number:
                try:
                    self.child.wait(timeout=GRACE_SECONDS)
                except subprocess.TimeoutExpired:
                    pass
                self._send(signal.SIGKILL)
                self.child.wait()
        return self.status(status)

    def status(self, status):
        return 128 + self.number if self.number else status


def run_command(arguments):
    """scripts/wine-run [--own-screen] PREFIX PROGRAM [ARGS...]: the program in the
    prefix's shared session, on the session's display, on $HUEWHIRL_DISPLAY when that is
    set (the display of the desktop you are at), or on an Xvfb of its own with
    --own-screen or $HUEWHIRL_SCREEN_DEPTH (its depth; 8 bits makes the OpenGL pixel
    format unavailable). Its status is the program's; interrupted, it ends the program (3 s
    after the Ctrl-C it hands on) and nothing else."""
    own = bool(arguments) and arguments[0] == "--own-screen"
    arguments = arguments[1:] if own else arguments
    if len(arguments) < 2:
        print("usage: wine-run [--own-screen] PREFIX PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    depth = os.environ.get("HUEWHIRL_SCREEN_DEPTH", "")
    interruption = Interruption(wine_program=True)
    display, lease = None, Lease(arguments[0])
    try:
        lease.open()
        name = os.environ.get("HUEWHIRL_DISPLAY") or lease.display
        if own or depth:
            # As large as the session's: Wine reports the session's screen to every program.
            display = Display(keeper.SCREEN, int(depth or 24))
            name = display.name
        if interruption.number:
            return interruption.status(0)
        # Killed outright, this command takes the program with it.
        child = subprocess.Popen(["wine", *arguments[1:]], env=lease.environment(display=name), process_group=0,
                                 preexec_fn=die_with_parent(signal.SIGKILL))
        interruption.watch(child)
        return interruption.status_of_child()
    except Failure as failure:
        print(f"wine-run: {failure}", file=sys.stderr)
        return 1
    except Stopped:
        return interruption.status(130)
    finally:
        if display:
            display.stop()
        lease.close()


def hold_command(arguments):
    """A command run with the project's session held, so that its programs find it ready."""
    if not arguments:
        print("usage: wine.py hold COMMAND [ARGS...]", file=sys.stderr)
        return 2
    interruption = Interruption(wine_program=False)
    try:
        with Lease(wineprefix.project_prefix()):
            if interruption.number:
                return interruption.status(0)
            # In this command's process group: a terminal's Ctrl-C reaches it too.
            child = subprocess.Popen(arguments, preexec_fn=die_with_parent(signal.SIGTERM))
            interruption.watch(child)
            return interruption.status_of_child()
    except Failure as failure:
        print(f"wine.py: {failure}", file=sys.stderr)
        return 1
    except Stopped:
        return interruption.status(130)


def main(arguments):
    command, rest = (arguments[0], arguments[1:]) if arguments else ("", [])
    if command == "run":
        return run_command(rest)
    if command == "hold":
        return hold_command(rest)
    if command == "prefix" and not rest:
        print(wineprefix.project_prefix())
        return 0
    if command == "keep" and len(rest) == 3 and rest[1] == "--report":
        return keeper.keep(rest[0], int(rest[2]))
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
