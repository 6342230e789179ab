"""Progress for one track, on standard error: the frames of every range as one count while
they play (one player's own progress line says it, so nothing is shown then), then the
pieces' frames encoded. On a terminal one line rewritten in place; otherwise a few whole
lines. Standard output and standard error never fail the run (unfailing_standard_streams).
"""
import io
import os
import sys
import threading
import time

import children
import plan


class _Unfailing(io.RawIOBase):
    """A standard stream's descriptor whose writes never fail: a message that cannot be
    written is lost, not the run. Once its reader is gone (EPIPE: `| head` has read its
    lines), /dev/null takes the descriptor's place, so everything written after, by the
    driver and by the programs it starts, goes nowhere at once."""

    def __init__(self, descriptor):
        super().__init__()
        self.descriptor = descriptor

    def writable(self):
        return True

    def fileno(self):
        return self.descriptor

    def isatty(self):
        # The progress is one line rewritten in place on a terminal.
        return os.isatty(self.descriptor)

    def write(self, data):
        try:
            return os.write(self.descriptor, data)
        except BrokenPipeError:
            _to_null(self.descriptor)
        except OSError:
            pass
        return len(data)


def _to_null(descriptor):
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, descriptor)
    os.close(null)


def unfailing_standard_streams():
    """Standard output and standard error as the driver's own messages need them: a reader
    that went away (or a descriptor closed before the start, `2>&-`) never stops the
    draining of the players' messages, the progress, or the run; the preview ends made or
    with its own cause. A descriptor closed at the start is /dev/null at once, so no pipe
    of the run's can take its number."""
    for name, descriptor in (("stdout", 1), ("stderr", 2)):
        try:
            os.fstat(descriptor)
        except OSError:
            _to_null(descriptor)
        old = getattr(sys, name)
        setattr(sys, name, io.TextIOWrapper(
            io.BufferedWriter(_Unfailing(descriptor)), encoding=getattr(old, "encoding", None) or "utf-8",
            errors=getattr(old, "errors", None) or "backslashreplace",
            line_buffering=getattr(old, "line_buffering", True), write_through=getattr(old, "write_through", False)))


class Progress:
    def __init__(self, mode, planned, runs, ending, video, messages):
        self.mode = mode               # "terminal", "plain" or None: nothing shown
        self.planned = planned         # the frames the part was planned at
        self.runs, self.ending, self.video = runs, ending, video
        self.messages = messages       # one writer at a time on standard error
        self.finished = threading.Event()
        self.several = len(runs) > 1

    def made(self):
        return sum(run.counter.frames for run in self.runs)

    def encoded(self):
        return sum(run.encoded or 0 for run in self.runs)

    def show(self):
        """Shows the progress until `finished` is set."""
        if not self.mode:
            return
        began, total = time.monotonic(), self.planned
        played = self.ending.all_played
        shown = {"playing": -1, "encoding": -1}

        def show(what, done, final=False):
            spent = time.monotonic() - began
            # Once played, the frames made are known: the plan only estimated them.
            total = self.planned if what == "playing" else self.made() or self.planned
            left = f", {plan.clock(spent * (total - done) / done)} left" if 0 < done <= total else ""
            line = (f"{what}: {done} of {total} frames ({done * 100 // max(total, 1)}%), "
                    f"{plan.clock(spent)} elapsed{left}")
            with self.messages:
                if self.mode == "terminal":
                    sys.stderr.write(f"\r{line}\033[K" + ("\n" if final else ""))
                elif done == 1 or final or done * 4 // max(total, 1) != shown[what] * 4 // max(total, 1):
                    if shown[what] < 0 or done > shown[what]:
                        sys.stderr.write(line + "\n")
                sys.stderr.flush()
            shown[what] = done

        while True:
            ended = self.finished.wait(0.2)
            if children.stopping():
                return
            if self.several and shown["playing"] < total and not played.is_set():
                done = self.made()
                if done != shown["playing"] and done > 0:
                    show("playing", done)
                continue
            if self.several and 0 <= shown["playing"] < total and played.is_set():
                show("playing", self.made(), final=True)
            if not played.is_set() or not self.video:
                if ended:
                    break
                continue
            encoded = self.encoded()
            if encoded != shown["encoding"] and not ended:
                show("encoding", encoded)
            if ended:
                break
        if self.ending.over():
            return
        encoded = self.encoded()
        with self.messages:
            if self.mode == "terminal" and shown["encoding"] >= 0:
                sys.stderr.write("\n")
            if encoded:
                sys.stderr.write(f"encoding: {encoded} frames done in {plan.clock(time.monotonic() - began)}\n")
            sys.stderr.flush()
