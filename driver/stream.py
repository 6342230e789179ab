"""The frame stream between the player and the encoders: the player writes one stream of
PPM pictures; this hands it on to each encoder, counts the whole frames that went through
and checks their size. The first write an encoder refuses ends the stream at once, which
stops the player at its next frame.
"""
import errno
import fcntl
import os
import re

HEADER = re.compile(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s")
LONGEST_HEADER = 32
PIPE_SIZE = 1 << 20      # a frame or more per hop, where the system allows it


class StreamError(Exception):
    """The stream is not what the player writes: whole P6 pictures of the size asked for."""


class FrameCounter:
    """Follows a stream of PPM pictures chunk by chunk: the whole frames so far, each
    checked to be width x height."""

    def __init__(self, width, height):
        self.width, self.height = width, height
        self.frames = 0
        self._header = b""       # a header read in part
        self._left = 0           # bytes of the current picture still to come

    def feed(self, chunk):
        """Takes the next chunk; returns the offsets in it just past each frame it ends."""
        ends, at = [], 0
        while at < len(chunk):
            if self._left:
                step = min(self._left, len(chunk) - at)
                at += step
                self._left -= step
                if not self._left:
                    self.frames += 1
                    ends.append(at)
                continue
            held = len(self._header)
            self._header += chunk[at:at + LONGEST_HEADER - held]
            match = HEADER.match(self._header)
            if not match:
                if len(self._header) >= LONGEST_HEADER or not b"P6".startswith(self._header[:2]):
                    raise StreamError(f"the frame stream holds something other than PPM pictures "
                                      f"after frame {self.frames}")
                at += len(self._header) - held
                continue
            width, height, maxval = (int(value) for value in match.groups())
            if maxval != 255:
                raise StreamError(f"frame {self.frames} is not an 8-bit picture")
            if (width, height) != (self.width, self.height):
                raise StreamError(f"frame {self.frames} is {width} x {height}, "
                                  f"not {self.width} x {self.height}")
            at += match.end() - held
            self._header = b""
            self._left = width * height * 3
        return ends


class Output:
    """One encoder's standard input: all frames, or the first `frames` of them."""

    def __init__(self, name, descriptor, frames=None):
        self.name, self.descriptor, self.frames = name, descriptor, frames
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


def write_all(descriptor, data):
    view = memoryview(data)
    while view:
        view = view[os.write(descriptor, view):]


class Relay:
    """Hands the stream on from `source` to the outputs until it ends, an output refuses it
    or it is not what it should be. Then every descriptor is closed: the player's next
    write fails, and each encoder sees the end of its input."""

    def __init__(self, source, outputs, counter):
        self.source, self.outputs, self.counter = source, outputs, counter
        self.broken = None       # the output that refused a write first
        self.error = None        # what was wrong with the stream

    def run(self):
        try:
            while True:
                chunk = os.read(self.source, PIPE_SIZE)
                if not chunk:
                    break
                before = self.counter.frames
                ends = self.counter.feed(chunk)
                if not self._hand_on(chunk, before, ends):
                    break
        except StreamError as error:
            self.error = str(error)
        finally:
            os.close(self.source)
            for output in self.outputs:
                output.close()

    def _hand_on(self, chunk, before, ends):
        for output in self.outputs:
            if not output.open:
                continue
            data, last = chunk, False
            if output.frames is not None and before + len(ends) >= output.frames:
                data, last = chunk[:ends[output.frames - before - 1]], True
            try:
                write_all(output.descriptor, data)
            except OSError as error:
                if error.errno != errno.EPIPE:
                    raise
                self.broken = output.name
                return False
            if last:
                output.close()
        return True
