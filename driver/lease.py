"""A run's hold on its prefix's shared Wine session: the prefix made if need be, a keeper
found or started, and USERS held shared for as long as the run uses the session (the
keeper ends only once nobody holds it). Its Wine programs get the session's mark and the
keeper's TMPDIR. The rules of the keeper's files are keeper.py's."""
import os
import sys
import threading
import time

import keeper
import locks
import prefix_making
import wineprefix
from failures import Failure


# The previews of one run (threads of one process) look for the keeper one at a time, and
# wait for one another without bound: wait_seconds is for other runs.
_looking = threading.Lock()


class Lease:
    """wait_seconds bounds the waits for other runs (making the prefix, starting the
    session, a dead session's runs letting go); the keeper's own start and end get
    keeper.START_SECONDS whatever it is. on_wait(line) is told what a wait is for."""

    def __init__(self, prefix, wait_seconds=locks.WAIT_SECONDS, on_wait=None):
        self.prefix = wineprefix.resolved(prefix)
        self.folder = wineprefix.session_folder(self.prefix)
        self.wait_seconds, self.on_wait = wait_seconds, on_wait
        self.users, self.running = None, None

    @property
    def display(self):
        return self.running.display if self.running else None

    def open(self):
        prefix_making.make(self.prefix, self.wait_seconds, self.on_wait)
        self.folder.mkdir(exist_ok=True)
        try:
            while self.users is None:
                self._join()
        except BaseException:
            self.close()
            raise
        return self

    def _join(self):
        """One look under START: the running keeper's session joined, or a new keeper's;
        with a keeper starting or ending unseen, waits for it to let go."""
        while not _looking.acquire(timeout=0.1):
            locks.check_stopping()
        try:
            self._look()
        finally:
            _looking.release()
        if self.users is None:
            self._wait_for_keeper()

    def _look(self):
        gate = locks.take(self.folder / keeper.START, wait_seconds=self.wait_seconds, on_wait=self.on_wait,
                          held_by="another run starting the Wine session")
        try:
            if locks.held(self.folder / keeper.LOCK):
                running = keeper.state(self.prefix)
                # A display that died an instant ago: its keeper is about to end.
                running = running if running and keeper.display_alive(self.folder) else None
            else:
                running = keeper.start(self.prefix)
            if running:
                # The keeper tests USERS for an instant as it counts its quiet spell.
                self.users = locks.take(self.folder / keeper.USERS, shared=True, wait_seconds=keeper.START_SECONDS,
                                        held_by="the Wine session's keeper")
                self.running = running
        finally:
            os.close(gate)

    def _wait_for_keeper(self, poll=0.05):
        """Until the keeper that holds LOCK unseen lets it go: its own start and end get
        keeper.START_SECONDS; a dead session's runs, this run's wait for other runs."""
        began = time.monotonic()
        said = set()      # each line once
        lock = self.folder / keeper.LOCK
        while locks.held(lock):
            locks.check_stopping()
            waited = time.monotonic() - began
            ending = keeper.ending(self.folder)
            if ending and ending.phase == "died":
                died = f"the Wine session died ({ending.cause})"
                self._say_once(said, f"{died}; waiting for its runs to let go")
                if waited >= self.wait_seconds:
                    raise Failure(f"{died}; its runs have not let go within {locks.waited_text(self.wait_seconds)}")
            else:
                doing = f"ending: {ending.cause}" if ending else "starting or ending"
                held_by = locks.named(f"the Wine session's keeper ({doing})", lock)
                if waited >= keeper.START_SECONDS:
                    raise Failure(f"{held_by} has held {lock} for {locks.waited_text(keeper.START_SECONDS)}")
                if waited >= locks.SAY_AFTER_SECONDS:
                    self._say_once(said, f"Waiting for {held_by} to let {lock} go...")
            time.sleep(poll)

    def _say_once(self, said, line):
        if line not in said:
            said.add(line)
            self._say(line)

    def _say(self, line):
        if self.on_wait:
            self.on_wait(line)
        else:
            print(line, file=sys.stderr, flush=True)

    def died(self):
        """Why the session this run holds died ("the Wine session died (its wineserver
        ended)"), or None while it lives: a program of the run that failed meanwhile failed
        with it (the keeper ends every program of a session whose server is gone)."""
        cause = keeper.died(self.prefix, self.running) if self.running else None
        return f"the Wine session died ({cause})" if cause else None

    def environment(self, base=None, display=None):
        """A Wine program's of the session: its mark, the keeper's TMPDIR (where Wine finds
        the session's server; another would start a second server on the prefix)."""
        environment = wineprefix.wine_environment(self.prefix, display or self.display, base)
        if self.running:
            environment[keeper.MARK] = self.running.mark
            if self.running.tmpdir:
                environment["TMPDIR"] = self.running.tmpdir
            else:
                environment.pop("TMPDIR", None)
        return environment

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
