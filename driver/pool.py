"""The machine's cores as one pool for all the work of every track a run makes.

A part claims the cores its ranges keep busy (their players, the players' rasteriser
threads, their decoders and their pieces' encoders) before any of them starts, and gives
them back once they have played. Claims are served in the order they were made, so the
first track's ranges go first and a batch's tracks come out in turn rather than all late
together; a claim larger than the machine is served alone. The work beside the ranges (the
sound's encoder, the GIF's maker, the strip made again) takes what is free at its start,
never waiting (take_free): it is counted against the claims that follow without holding
back the part it belongs to. A run that is being interrupted serves no claim: the waiting
part starts nothing.
"""
import collections
import threading

import children
from failures import Stopped


class Pool:
    def __init__(self, cores):
        self.cores = max(1, cores)
        self.free = self.cores
        self._changed = threading.Condition()
        self._waiting = collections.deque()

    def claim(self, cores):
        """Waits until `cores` (at most the machine's) are free and this claim is the
        oldest; takes them. Returns a Claim to give back, or raises Stopped."""
        wanted = min(max(cores, 0), self.cores)
        ticket = object()
        with self._changed:
            self._waiting.append(ticket)
            try:
                while self._waiting[0] is not ticket or self.free < wanted:
                    if children.stopping():
                        raise Stopped()
                    self._changed.wait(0.1)
                self.free -= wanted
            finally:
                self._waiting.remove(ticket)
                self._changed.notify_all()
        return Claim(self, wanted)

    def take_free(self, most):
        """Takes up to `most` of the cores free now, without waiting (none when none are
        free): a Claim to give back, whose cores may be 0."""
        with self._changed:
            taken = max(0, min(most, self.free))
            self.free -= taken
        return Claim(self, taken)

    def _give_back(self, cores):
        with self._changed:
            self.free += cores
            self._changed.notify_all()


class Claim:
    """Cores taken from a pool, given back once (as a context or by release)."""

    def __init__(self, pool, cores):
        self._pool, self.cores = pool, cores

    def release(self):
        if self._pool:
            self._pool._give_back(self.cores)
            self._pool = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.release()

