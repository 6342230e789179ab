"""The frame stream between the player and the encoders: the player writes its frames as
bare RGB bytes of the size asked for; this hands them on to each encoder (outside the GIF's
clip and the strip's frames without copying them through this program: the kernel moves
them from pipe to pipe),
counts the whole frames that went through and checks that the stream ends at a frame's end. The first write an
encoder refuses ends the stream at once, which stops the player at its next frame.
"""
import errno
import fcntl
import os

PIPE_SIZE = 1 << 20      # a frame or more per hop, where the system allows it
MOST = 1 << 30           # as much as a pipe holds, in one call


class StreamError(Exception):
    """The stream is not what the player writes: whole frames of the size asked for."""


class FrameCounter:
    """The whole frames of width x height in the bytes gone through so far, of a stream
    whose first frame is the part's frame `first`."""

    def __init__(self, width, height, first=0):
        self.frame_bytes = width * height * 3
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


class Relay:
    """Hands the stream on from `source` (a pipe) to the outputs (pipes) until it ends, an
    output refuses it or it ends within a frame. Then every descriptor is closed: the
    player's next write fails, and each encoder sees the end of its input. The frames of an
    output with a range (the GIF's clip, the strip's eight frames) are read once and written
    to it and to the output of the whole stream; the rest goes straight from pipe to pipe
    (splice), or, when no output takes it, is read and dropped, so the player still plays
    to the end."""

    def __init__(self, source, outputs, counter):
        self.source, self.outputs, self.counter = source, outputs, counter
        self.broken = None       # the output that refused a write first
        self.error = None        # what was wrong with the stream

    def run(self):
        whole = next((o for o in self.outputs if o.frames is None), None)
        ranged = [o for o in self.outputs if o.frames is not None]
        try:
            while self._step(whole, ranged):
                pass
            self.counter.check_end()
        except Broken as broken:
            self.broken = broken.output.name
        except StreamError as error:
            self.error = str(error)
        finally:
            os.close(self.source)
            for output in self.outputs:
                output.close()

    def _step(self, whole, ranged):
        """Moves the next piece of the stream on, up to the next start or end of a range;
        False at the stream's end."""
        at, size = self.counter.bytes, self.counter.frame_bytes
        taking = [o for o in ranged if o.open and o.first * size <= at]
        bounds = [(o.first + o.frames) * size for o in taking]
        bounds += [o.first * size for o in ranged if o.open and o.first * size > at]
        length = min(bounds) - at if bounds else MOST
        if taking:
            data = os.read(self.source, min(PIPE_SIZE, length))
            for output in (*taking, whole):
                if output and output.open:
                    view = memoryview(data)
                    while view:
                        view = view[self._move(output, os.write, output.descriptor, view):]
            moved = len(data)
        elif whole and whole.open:
            moved = self._move(whole, os.splice, self.source, whole.descriptor, length)
        else:
            moved = len(os.read(self.source, min(PIPE_SIZE, length)))
        self.counter.bytes += moved
        for output in taking:
            if self.counter.bytes >= (output.first + output.frames) * size:
                output.close()
        return moved > 0

    @staticmethod
    def _move(output, call, *arguments):
        """call(*arguments), the bytes it moved to the output; Broken if it has gone."""
        try:
            return call(*arguments)
        except OSError as error:
            if error.errno != errno.EPIPE:
                raise
            raise Broken(output) from error
