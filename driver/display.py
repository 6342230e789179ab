"""An Xvfb: a virtual X display. The server picks a free number itself and reports it
(-displayfd), so displays started side by side never race for one. Its own messages go
to a log, whose last line is the cause when it does not start."""
import os
import select
import signal
import subprocess
import tempfile
import time

import children
import locks
from children import die_with_parent
from causes import with_cause
from failures import Failure

START_SECONDS = 10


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


class Display:
    """One Xvfb of `size` and `depth`, gone with the process that started it even when
    that one is killed outright. Its messages go to `log` (a file of its own when None).
    With `lock`, the Xvfb itself holds that lock file for its whole life (it inherits
    the locked descriptor): the display lives exactly while the lock is held, whatever
    other server takes its number after it."""

    def __init__(self, size, depth=24, log=None, lock=None):
        self.server, self.name = None, None
        self._log = open(log, "w+b") if log else tempfile.TemporaryFile()
        reader, writer = os.pipe()
        held = None
        try:
            if lock:
                held = locks.take(lock, wait_seconds=5, held_by="a run testing the display")
            # Recorded as clean-up: a stopped run ends it after its Wine programs.
            self.server = children.start(
                ["Xvfb", "-displayfd", str(writer), "-nolisten", "tcp", "-screen", "0",
                 f"{size[0]}x{size[1]}x{depth}"],
                cleanup=True, pass_fds=[writer] + ([held] if held is not None else []), stdin=subprocess.DEVNULL,
                stdout=self._log, stderr=self._log,
                preexec_fn=die_with_parent(signal.SIGTERM))
            os.close(writer)
            writer = None
            number = read_line(reader, START_SECONDS)
            if not number.strip().isdigit():
                try:
                    self.server.wait(timeout=5)    # one that gave up is ending
                except subprocess.TimeoutExpired:
                    raise Failure(f"Xvfb did not start within {START_SECONDS} s") from None
                raise Failure(with_cause("Xvfb did not start", self._log))
            self.name = f":{number.strip().decode()}"
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
            if held is not None:
                os.close(held)     # the Xvfb's copy holds it now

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
