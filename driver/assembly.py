"""The part's assembly, beside and after its ranges: the sound encoded once from the start,
the pieces of the ranges that got frames joined into the MP4 with it, and the GIF made
from the clip's copies by the project's own maker (gifmaker/).
"""
import subprocess
import threading

import ffmpeg
import plan
from program import Program
from verdict import PartOutcome, Source


class Assembly:
    def __init__(self, setting, ending, pool):
        self.setting, self.ending = setting, ending
        self.pool = pool         # the run's cores, which the GIF's maker counts against
        self.claims = {}         # the cores each took, by its name
        self._claiming = threading.Lock()
        self.statuses = {}       # the sound's, the join's and the GIF's
        self.errors = {}         # a part's own failure here, by its name
        self.programs = {name: Program(name, name, ending, Source(name)) for name in ("sound", "join", "gif")}

    def start_sound(self):
        """The sound's encoder (one thread), started; the caller follows it with
        wait_program. It takes no core from the pool: it starts before the Wine session and
        is mostly done while the session and the players start, on cores nothing uses then
        (counted against the pool, it held back the last claim of a batch of four for as
        long as the sounds ran, 0.5 s of the batch's 3.5)."""
        setting = self.setting
        self.programs["sound"].start(ffmpeg.sound_command(setting.track, setting.part, setting.scratch),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def wait_program(self, name):
        status = self.programs[name].wait()
        with self._claiming:
            if name in self.claims:
                self.claims.pop(name).release()
        if self.statuses.get(name, 0) == 0:       # the first of several to fail is kept
            self.statuses[name] = status
        if status != 0:
            self.ending.fail(Source(name))

    def join(self, runs):
        """The pieces of the ranges that got frames (the sound may end before a range's
        first), in order, with the sound, into the MP4."""
        scratch = self.setting.scratch
        made = [run.index for run in runs if run.counter.frames]
        (scratch / "pieces.txt").write_text(plan.pieces_list(made))
        self.statuses["join"] = self.programs["join"].run(ffmpeg.join_command(scratch, self.setting.work),
                                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def make_gif(self, holders):
        """The GIF, once every range holding a part of its clip has copied it out."""
        guarded = self._guarded("gif")
        guarded(self._make_gif, holders)

    def _make_gif(self, holders):
        setting = self.setting
        frames = 0
        for run in holders:
            copied = run.wait_clip()
            if copied is None:
                return
            frames += copied
        if not frames or self.ending.over():
            return
        # Its threads are the cores free now, at least one, counted against the pool.
        self.claims["gif"] = self.pool.take_free(plan.GIF_THREADS)
        threads = max(1, int(self.claims["gif"].cores))
        with open(setting.work / "preview.gif", "wb") as target:
            self.programs["gif"].start(setting.session.gif_maker_command(plan.gif_arguments(frames, threads)),
                                       cwd=setting.scratch, env=setting.session.environment,
                                       stdin=subprocess.DEVNULL, stdout=target)
        self.wait_program("gif")

    def _guarded(self, name):
        """A part's thread: an error of its own is that part's cause, not another's."""
        def run(target, *arguments):
            try:
                target(*arguments)
            except Exception as error:
                self.errors[name] = f"{type(error).__name__}: {error}"
                self.ending.fail(Source(name))
        return run

    def reason(self, name):
        return self.programs[name].reason()

    def outcome(self):
        return PartOutcome(dict(self.statuses), {name: self.reason(name) for name, status in self.statuses.items()
                                                 if status != 0}, dict(self.errors))

    def close(self):
        for claim in self.claims.values():
            claim.release()
        for program in self.programs.values():
            program.close()
