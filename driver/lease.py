"""A run's hold on its prefix's shared Wine session: the prefix made if need be, a keeper
found or started, and USERS held shared for as long as the run uses the session (the
keeper ends only once nobody holds it). The rules of the keeper's files are keeper.py's."""
import os
import threading

import keeper
import locks
import prefix_making
import wineprefix
from display import answers


# The previews of one run (threads of one process) look for the keeper one at a time, and
# wait for one another without bound: wait_seconds is for other runs.
_looking = threading.Lock()


class Lease:
    """wait_seconds bounds the waits for other runs (making the prefix, starting the
    session); the keeper's own start and end get keeper.START_SECONDS whatever it is."""

    def __init__(self, prefix, wait_seconds=locks.WAIT_SECONDS, on_wait=None):
        self.prefix = wineprefix.resolved(prefix)
        self.wait_seconds, self.on_wait = wait_seconds, on_wait
        self.users, self.display = None, None

    def open(self):
        prefix_making.make(self.prefix, self.wait_seconds, self.on_wait)
        folder = wineprefix.session_folder(self.prefix)
        folder.mkdir(exist_ok=True)
        try:
            while self.users is None:
                self._join(folder)
        except BaseException:
            self.close()
            raise
        return self

    def _join(self, folder):
        """One look under START: the running keeper's session joined, or a new keeper's;
        with a keeper starting or ending unseen, waits for it to let go."""
        while not _looking.acquire(timeout=0.1):
            locks.check_stopping()
        try:
            self._look(folder)
        finally:
            _looking.release()
        if self.users is None:
            locks.wait_until_free(folder / keeper.LOCK, keeper.START_SECONDS,
                                  held_by="the Wine session's keeper (starting or ending)")

    def _look(self, folder):
        gate = locks.take(folder / keeper.START, wait_seconds=self.wait_seconds,
                          held_by="another run starting the Wine session")
        try:
            if locks.held(folder / keeper.LOCK):
                running = keeper.state(self.prefix)
                # A display that died an instant ago: its keeper is about to end.
                display = running[1] if running and answers(running[1]) else None
            else:
                display = keeper.start(self.prefix)
            if display:
                # The keeper tests USERS for an instant as it counts its quiet spell.
                self.users = locks.take(folder / keeper.USERS, shared=True, wait_seconds=keeper.START_SECONDS,
                                        held_by="the Wine session's keeper")
                self.display = display
        finally:
            os.close(gate)

    def environment(self, base=None, display=None):
        return wineprefix.wine_environment(self.prefix, display or self.display, base)

    def close(self):
        if self.users is not None:
            # The keeper counts its quiet spell from the last run that left.
            os.utime(self.users)
            os.close(self.users)
            self.users = None

    def __enter__(self):
        return self.open()

    def __exit__(self, *_):
        self.close()
