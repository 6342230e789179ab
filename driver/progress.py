"""Progress for one track, on standard error: the frames of every range as one count while
they play (one player's own progress line says it, so nothing is shown then), then the
pieces' frames encoded. On a terminal one line rewritten in place; otherwise a few whole
lines.
"""
import sys
import threading
import time

import children
import plan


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
