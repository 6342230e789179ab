"""The command lines of the project's Wine: every program of the project runs in one Wine
prefix (wineprefix.py, made by prefix_making.py), in its one shared session kept by a
keeper (keeper.py), which a run holds while it uses it (lease.py). A program that needs a
screen of its own (another depth, no other window over its pixels) gets an Xvfb of its own
(display.py) and still runs in the one session. Each run ends only its own programs;
interrupted (Ctrl-C, TERM, HUP) while it waits for a lock or a keeper, it ends at once;
killed outright, its Xvfb and its Wine program end with it.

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
import time

import children
import keeper
import options
import wineprefix
from children import die_with_parent
from display import Display
from failures import Failure, Stopped
from lease import Lease

INTERRUPTIONS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# After the Ctrl-C handed on, the program's time to end before it is killed.
GRACE_SECONDS = 3


class Interruption:
    """The first interruption this command got. The handler notes it and asks the run to
    stop, taking no lock: every wait sees that and ends. It is handed on to the program:
    to a Wine program's process group as a Ctrl-C at a terminal would be (Wine turns it
    into a console control event); to a command as it came. The handler hands it on at
    once to a program already running (one kill, no lock: the player stops its sound as
    it stops, where 50 ms later it let a live run's sound play on for 0.3 s); the main
    thread hands it to one started after it."""

    def __init__(self, wine_program):
        self.number, self.wine_program = None, wine_program
        self.child = self.handed = None      # the program, and when it was handed the interruption
        for number in INTERRUPTIONS:
            signal.signal(number, self._got)

    def _got(self, number, _frame):
        if self.number is None:
            self.number = number
            if self.child is not None:
                self._send(self.child, signal.SIGINT if self.wine_program else number)
                self.handed = time.monotonic()
        children.ask_to_stop()

    def _send(self, child, number):
        try:
            if self.wine_program:
                os.killpg(child.pid, number)
            else:
                child.send_signal(number)
        except ProcessLookupError:
            pass

    def status_of(self, child):
        """The child's status once it ended. Interrupted, it is handed the interruption,
        and killed GRACE_SECONDS later if it still runs (a Wine program with its process
        group, whatever of it is left)."""
        self.child = child
        while True:
            try:
                status = child.wait(timeout=children.POLL_SECONDS)
                break
            except subprocess.TimeoutExpired:
                pass
            if self.number and self.handed is None:
                self._send(child, signal.SIGINT if self.wine_program else self.number)
                self.handed = time.monotonic()
            elif self.handed is not None and time.monotonic() - self.handed >= GRACE_SECONDS:
                self._send(child, signal.SIGKILL)
        if self.number and self.wine_program:
            self._send(child, signal.SIGKILL)
        return self.status(status)

    def status(self, status):
        return 128 + self.number if self.number else status


def say_as(name):
    return lambda line: print(f"{name}: {line}", file=sys.stderr, flush=True)


def quiet_seconds():
    """The quiet spell of a keeper (HUEWHIRL_WINE_QUIET), read as the driver's settings
    are: these commands check it before anything starts, as the keeper they may start
    reads it."""
    return options.setting(os.environ, "quiet_seconds")


def guarded(name, interruption, body):
    """A command's body: its failures, the system's among them (a read-only checkout), on
    one line, status 1; interrupted, the interruption's status; every program it started
    ended either way."""
    try:
        if interruption.number:
            return interruption.status(0)
        return body()
    except (Failure, OSError) as failure:
        print(f"{name}: {failure}", file=sys.stderr)
        return interruption.status(1)
    except Stopped:
        return interruption.status(130)
    finally:
        children.stop_all()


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
    try:
        depth = options.setting(os.environ, "screen_depth")
        quiet_seconds()
    except options.UsageError as error:
        print(f"wine-run: {error}", file=sys.stderr)
        return 2
    interruption = Interruption(wine_program=True)
    display, lease = None, Lease(arguments[0], on_wait=say_as("wine-run"))

    def body():
        nonlocal display
        lease.open()
        name = os.environ.get("HUEWHIRL_DISPLAY") or lease.display
        if own or depth:
            # As large as the session's: Wine reports the session's screen to every program.
            display = Display(keeper.SCREEN, depth or 24)
            name = display.name
        if interruption.number:
            return interruption.status(0)
        # Killed outright, this command takes the program with it.
        child = subprocess.Popen(["wine", *arguments[1:]], env=lease.environment(display=name), process_group=0,
                                 preexec_fn=die_with_parent(signal.SIGKILL))
        status = interruption.status_of(child)
        # A program the keeper ended with its dead session: the session's death is the cause.
        died = lease.died()
        if died and not interruption.number:
            raise Failure(died)
        return status

    try:
        return guarded("wine-run", interruption, body)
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
        quiet_seconds()
    except options.UsageError as error:
        print(f"wine.py: {error}", file=sys.stderr)
        return 2
    interruption = Interruption(wine_program=False)

    def body():
        with Lease(wineprefix.project_prefix(), on_wait=say_as("wine.py")):
            if interruption.number:
                return interruption.status(0)
            # In this command's process group: a terminal's Ctrl-C reaches it too.
            child = subprocess.Popen(arguments, preexec_fn=die_with_parent(signal.SIGTERM))
            return interruption.status_of(child)

    return guarded("wine.py", interruption, body)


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
        return keeper.keep(rest[0], int(rest[2]), quiet=quiet_seconds())
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
