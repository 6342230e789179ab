"""The frame stream between the player and the encoders: the player writes its frames as
bare pixels of the size asked for (plan.RAW_PIXELS, four bytes each); this hands them on to
each encoder (outside the frames a copier of the GIF's clip and the strip's encoder take,
without copying them through this program: the kernel moves them from pipe to pipe),
counts the whole frames that went through and checks that the stream ends at a frame's
end. The first write an encoder refuses ends the stream at once, which stops the player at
its next frame, and so does an encoder that takes nothing for the stall time (it stopped
reading without closing), and a player that sends nothing for as long as it may (its
render or its decoder stalled).
"""
import errno
import fcntl
import os
import select
import time

import cpu_account
from plan import PIXEL_BYTES

PIPE_SIZE = 1 << 20      # a frame or more per hop, where the system allows it
MOST = 1 << 30           # as much as a pipe holds, in one call


class StreamError(Exception):
    """The stream is not what the player writes: whole frames of the size asked for."""


class FrameCounter:
    """The whole frames of width x height in the bytes gone through so far, of a stream
    whose first frame is the part's frame `first`."""

    def __init__(self, width, height, first=0):
        self.frame_bytes = width * height * PIXEL_BYTES
        self.bytes = 0
        self.first = first

    @property
    def frames(self):
        return self.bytes // self.frame_bytes

    def check_end(self):
        if self.bytes % self.frame_bytes:
            raise StreamError(f"the frame stream ends within frame {self.first + self.frames} "
                              f"({self.bytes % self.frame_bytes} of its {self.frame_bytes} bytes)")


class Output:
    """One encoder's standard input: all frames, or `frames` of them from frame `first`."""

    def __init__(self, name, descriptor, frames=None, first=0):
        self.name, self.descriptor, self.frames, self.first = name, descriptor, frames, first
        self.open = True

    def close(self):
        if self.open:
            os.close(self.descriptor)
            self.open = False


def widen(descriptor):
    try:
        fcntl.fcntl(descriptor, fcntl.F_SETPIPE_SZ, PIPE_SIZE)
    except OSError:
        pass   # a smaller pipe only costs more hops


class Broken(Exception):
    """An output refused the stream (its reader has gone)."""

    def __init__(self, output):
        super().__init__(output.name)
        self.output = output


class Silent(Exception):
    """The source sent nothing for as long as it may."""


class Stalled(Exception):
    """An output took nothing for the stall time (its reader is there but does not read)."""

    def __init__(self, output):
        super().__init__(output.name)
        self.output = output


def wait_for(descriptor, event, seconds=None):
    """Whether the descriptor is ready for the event (or has an error or hang-up to
    report) within `seconds`; None: as long as it takes."""
    poller = select.poll()
    poller.register(descriptor, event)
    until = None if seconds is None else time.monotonic() + seconds
    while True:
        left = None if until is None else max(0.0, until - time.monotonic())
        # In steps of at most an hour: poll takes milliseconds in a C int.
        if poller.poll(None if left is None else min(left, 3600) * 1000):
            return True
        if left is not None and time.monotonic() >= until:
            return False


class Relay:
    """Hands the stream on from `source` (a pipe) to the outputs (pipes) until it ends, an
    output refuses it or it ends within a frame. Then every descriptor is closed: the
    player's next write fails, and each encoder sees the end of its input. The frames of an
    output with a range (the GIF's clip, the strip's eight frames) are read once and written
    to it and to the output of the whole stream; the rest goes straight from pipe to pipe
    (splice), or, when no output takes it, is read and dropped, so the player still plays
    to the end. Waiting on an output is bounded: one that takes nothing for
    `stall_seconds` ends the stream as one that refuses it does, and on_stall(name) is
    told, so that whoever started its reader can end it. Waiting on the source is bounded
    too, by silence_seconds() (None: not bounded), asked anew at each wait: a source that
    sends nothing for that long ends the stream, and on_silent(seconds) is told, so that
    whoever started the player can end it."""

    def __init__(self, source, outputs, counter, stall_seconds=30, on_stall=None, silence_seconds=None,
                 on_silent=None):
        self.source, self.outputs, self.counter = source, outputs, counter
        self.stall_seconds, self.on_stall = stall_seconds, on_stall
        self.silence_seconds, self.on_silent = silence_seconds, on_silent
        self.broken = None       # the output that refused a write first
        self.stalled = None      # the output that took nothing for stall_seconds
        self.silent = None       # the seconds the source sent nothing for, when that ended it
        self.error = None        # what was wrong with the stream

    def run(self):
        began = time.thread_time()
        whole = next((o for o in self.outputs if o.frames is None), None)
        ranged = [o for o in self.outputs if o.frames is not None]
        try:
            for output in self.outputs:
                # Writes that never block: each wait for room is a poll with a bound.
                flags = fcntl.fcntl(output.descriptor, fcntl.F_GETFL)
                fcntl.fcntl(output.descriptor, fcntl.F_SETFL, flags | os.O_NONBLOCK)
            while self._step(whole, ranged):
                pass
            self.counter.check_end()
        except Broken as broken:
            self.broken = broken.output.name
        except Stalled as stalled:
            self.stalled = stalled.output.name
            if self.on_stall:
                self.on_stall(self.stalled)
        except Silent as silent:
            self.silent = silent.args[0]
            if self.on_silent:
                self.on_silent(self.silent)
        except StreamError as error:
            self.error = str(error)
        except OSError as error:
            # Its own fault, not the player's it stops (nor an encoder's).
            self.error = f"the frame stream could not be handed on: {error.strerror or error}"
        finally:
            os.close(self.source)
            for output in self.outputs:
                output.close()
            cpu_account.add("relay", time.thread_time() - began)   # this thread's CPU, for the account

    def _step(self, whole, ranged):
        """Moves the next piece of the stream on, up to the next start or end of a range;
        False at the stream's end."""
        at, size = self.counter.bytes, self.counter.frame_bytes
        taking = [o for o in ranged if o.open and o.first * size <= at]
        bounds = [(o.first + o.frames) * size for o in taking]
        bounds += [o.first * size for o in ranged if o.open and o.first * size > at]
        length = min(bounds) - at if bounds else MOST
        silence = self.silence_seconds() if self.silence_seconds else None
        if silence is not None and not wait_for(self.source, select.POLLIN, silence):
            raise Silent(silence)
        if taking:
            data = os.read(self.source, min(PIPE_SIZE, length))
            for output in (*taking, whole):
                if output and output.open:
                    view = memoryview(data)
                    while view:
                        view = view[self._move(output, os.write, output.descriptor, view):]
            moved = len(data)
        elif whole and whole.open:
            moved = self._move(whole, os.splice, self.source, whole.descriptor, length, source=self.source)
        else:
            moved = len(os.read(self.source, min(PIPE_SIZE, length)))
        self.counter.bytes += moved
        for output in taking:
            if self.counter.bytes >= (output.first + output.frames) * size:
                output.close()
        return moved > 0

    def _move(self, output, call, *arguments, source=None):
        """call(*arguments), the bytes it moved to the output, once the output has room;
        Broken if it has gone, Stalled if it has had no room for the stall time. A splice
        from `source` (not blocking either side, as the output does not block) waits for
        the source's data too."""
        while True:
            if not wait_for(output.descriptor, select.POLLOUT, self.stall_seconds):
                raise Stalled(output)
            try:
                return call(*arguments)
            except BlockingIOError:
                if source is not None:
                    wait_for(source, select.POLLIN)
            except OSError as error:
                if error.errno != errno.EPIPE:
                    raise
                raise Broken(output) from error
