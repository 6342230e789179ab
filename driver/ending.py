"""The first failure of a part being made, and the programs it ends: every program a part
starts is recorded under its source (a range, the sound, the GIF), and the first source to
fail ends every other source's programs at once; its own end as its stream does.
"""
import threading
import time

import children


class Ending:
    def __init__(self, ranges_count):
        self.first_failed = None       # the Source that failed first
        self._programs = {}            # Source -> the programs it started
        self._lock = threading.Lock()
        self._ranges = ranges_count
        self._played = set()
        self.all_played = threading.Event()   # every range's player has ended: the frames made are known

    def add(self, source, child):
        with self._lock:
            self._programs.setdefault(source, []).append(child)
            if self.first_failed is not None and source != self.first_failed:
                children.kill(child)

    def fail(self, source):
        with self._lock:
            if self.first_failed is not None:
                return
            self.first_failed = source
            for other, programs in self._programs.items():
                if other != source:
                    for child in programs:
                        children.kill(child)

    def end_everything(self, source):
        """A failure that ends every program started so far, waited for (so that nothing
        writes in the work folder as it goes)."""
        self.fail(source)
        with self._lock:
            programs = [child for started in self._programs.values() for child in started]
        for child in programs:
            children.kill(child)
            children.wait(child)

    def over(self):
        """Whether nothing more is to be made: a part failed, or the run is stopping."""
        return self.first_failed is not None or children.stopping()

    @staticmethod
    def pause():
        time.sleep(0.01)

    def played(self, run):
        """A range's run has ended."""
        with self._lock:
            self._played.add(run.index)
            if len([index for index in self._played if index < self._ranges]) == self._ranges:
                self.all_played.set()
