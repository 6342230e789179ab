"""One preview, from the top: the track probed, its folders and its place in the shared
Wine session, the part's frames shared into ranges, the part made (its ranges' runs,
range_run.py; their assembly, assembly.py; the progress, progress.py), judged complete or
not (verdict.py), and put in place (folders.py). Everything it starts and makes goes again
on every way out.
"""
import itertools
import os
import shutil
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import children
import folders
import plan
import pool
import ranges
import session as wine_session
import tracks
from assembly import Assembly
from ending import Ending
from failures import Failure, Stopped
from progress import Progress
from range_run import RangeRun, Setting
from verdict import Source, verdict


@dataclass
class Request:
    """What every preview of a run shares."""
    project: Path
    bin: Path
    options: object          # options.Options
    prefix: Path             # the Wine prefix every preview shares
    wait_seconds: float      # for a prefix another run is making
    progress: str            # the player's own progress ("terminal", "plain"), or None
    stall_seconds: float = 30   # for an encoder that takes nothing, and a player that sends nothing
    cores: int = 1           # the cores the run may use
    pool: object = None      # pool.Pool: the cores every range of the run claims from (None: one of its own)


class Preview:
    """The preview of one track (None: the demo track) in the folder `out`."""

    def __init__(self, request, given, out, report=None):
        self.request, self.given, self.out = request, given, Path(out)
        self.report = report or (lambda text: None)   # single track: lines as they come
        # As messages name it: by its absolute path once it is known to be there.
        self.name = (os.path.realpath(given) if os.path.exists(given) else given) if given else "the demo track"
        self.phase = "waiting"
        self.counters = []       # one for each range's frames
        self.ranges = None       # (first frame, frames) of each range
        self.range_count = None  # as many ranges as a batch's plan gives it (None: as the track alone)
        self.piece_threads = None   # x264's threads for each piece, from the batch's plan (None: as alone)
        self.waiting = False     # for the cores of its ranges, which other tracks hold
        self.played = False     # every player has ended: the frames made are known
        self.part = None
        self.failure = None
        self.seconds = None
        self.track = None
        self._probed = False

    def cause(self):
        """The failure as one line that names the track."""
        for name in (self.name, self.given):
            if name and self.failure.startswith(f"{name}: "):
                return self.failure
        return f"{self.name}: {self.failure}"

    @property
    def frames_done(self):
        return sum(counter.frames for counter in self.counters)

    def probe(self):
        """The track as ffmpeg reads it (said before anything else starts)."""
        self.track = tracks.probe(self.given) if self.given else None
        if self.track:
            self.name = self.track.name
        self._probed = True

    def check_track(self):
        """Probes the track; a track ffmpeg cannot read fails the preview at once."""
        try:
            self.probe()
        except Failure as failure:
            self.failure, self.phase = str(failure), "failed"
        return self

    def make(self):
        """Makes the preview; its failure, if any, is in .failure."""
        try:
            if not self._probed:
                self.probe()
            self._make()
            self.phase = "done"
        except Failure as failure:
            self.failure, self.phase = str(failure), "failed"
        except Stopped:
            self.phase = "stopped"
        return self

    def _make(self):
        options = self.request.options
        if self.out.exists() and not (self.out / plan.MARKER).exists():
            raise Failure(f"{self.out} exists and is not a preview made here; it is left alone")
        session = work = plain = None
        try:
            # The outputs and the big work files beside the output; the files the player
            # opens by name where their path is plain.
            work = folders.work_folder(self.out)
            plain = folders.player_folder(self.request.prefix)
            scratch = work.path / ".scratch"
            scratch.mkdir()
            self.phase = "making"
            session = wine_session.Session(self.request.prefix, self.request.bin,
                                   plan.display_size(options.width, options.height), self.request.wait_seconds,
                                   on_wait=self.report)
            track = self.track
            if track is None:
                # The demo track, written once, then taken like any other track.
                session.start()
                demo = plain.path / "demo.wav"
                session.write_demo(demo)
                track = plan.Track(self.name, str(demo), length_us=tracks.wav_length_us(str(demo)))
                if not track.length_us:
                    raise Failure("the stand-in player could not write the demo track")
            part = plan.plan_part(track, options.start, options.start_us, options.seconds_us,
                                  options.clip_frames)
            self.part = part
            self.ranges = choose_ranges(part, options, self.request, self.range_count)
            making = Making(self, session, track, part, scratch, self.ranges)
            try:
                try:
                    # The sound needs no Wine: it is encoded while the session starts,
                    # on cores that have nothing else to do until the players run.
                    making.start_sound()
                    if self.track is not None:
                        session.start()
                    # A private copy of the DLL for each player, configured as the plug-in
                    # is, through its plugin.ini; the built DLL and its own settings are not
                    # touched, and no player reads the settings another is writing as it quits.
                    built = self.request.bin / "vis_hwb3.dll"
                    frame = session.window_frame(built, plain.path)
                except BaseException:
                    making.ending.end_everything(Source("start"))
                    raise
                outer = plan.outer_size(options.width, options.height, frame)
                copies = (wine_session.private_copy(built, plain.path / f"plugin-{index}", outer)
                          for index in itertools.count())
                self.report(f"Making the preview of {self.name} ({plan.seconds_text(part.length_us, 1)} s, "
                            f"{part.frames} frames at {options.width} x {options.height})...")
                began = time.monotonic()
                making.run(copies)
                making.check()
            finally:
                making.close()
            self.seconds = time.monotonic() - began
            shutil.rmtree(scratch)
            work.disown()
            folders.put_in_place(work.path, self.out)
            work.release()
        except Failure as failure:
            # A program ended with its dead Wine session: the session's death is the cause.
            died = session.died() if session else None
            if died and died not in str(failure):
                raise Failure(died) from failure
            raise
        except OSError as error:
            raise Failure(f"{error.filename or self.out}: {error.strerror}") from error
        finally:
            if session:
                session.end()
            for folder in (work, plain):
                if folder:
                    folder.remove()


def choose_ranges(part, options, request, count=None):
    """The part's ranges: `count` of them (None: from the cost model for its frames, size
    and cores, as the track made alone), or where
    HUEWHIRL_RANGE_STARTS puts them (a test's choice: the first frames of the ranges after
    the first, comma-separated). No range boundary splits the strip's eight frames."""
    given = os.environ.get("HUEWHIRL_RANGE_STARTS")
    try:
        starts = ranges.parse_starts(given) if given is not None else None
    except ValueError as error:
        raise Failure(f"HUEWHIRL_RANGE_STARTS: {error}") from error
    strip = (part.strip_first, 8) if "strip" in options.make else None
    return ranges.plan_ranges(part.frames, options.width, options.height, request.cores, strip, starts, count)


class Making:
    """The part made: the sound encoded from before the ranges start (start_sound), its
    ranges' runs at once (each a decoder, a player and the encoders it feeds); then the
    pieces joined into the MP4 and the GIF made from its clip's copies; the strip made again
    from the frames made when the sound ended before its planned frames; then the verdict.
    The first part to fail ends the others."""

    def __init__(self, preview, session, track, part, scratch, spans):
        request = preview.request
        self.preview, self.part, self.options = preview, part, request.options
        self.dlls = None          # a new private copy of the DLL at each next(), once run
        several = len(spans) > 1
        size = self.options.width, self.options.height
        threads = preview.piece_threads or ranges.batch_threads([part.frames], [len(spans)], *size, request.cores)
        self.setting = Setting(
            session, track, part, (self.options.width, self.options.height), scratch, scratch.parent,
            request.stall_seconds, request.progress, several,
            threads=threads,
            lossless=os.environ.get("HUEWHIRL_VIDEO_LOSSLESS") == "1", messages=threading.Lock())
        # The cores its ranges keep busy, claimed from the run's pool before any starts.
        self.pool = request.pool or pool.Pool(request.cores)
        self.cores = len(spans) * ranges.costs(*size).cores
        self.ending = Ending(len(spans))
        self.runs = [RangeRun(index, first, None if index == len(spans) - 1 else frames, set(self.options.make),
                              part.strip_first, self.setting, self.ending)
                     for index, (first, frames) in enumerate(spans)]
        preview.counters = [run.counter for run in self.runs]
        self.assembly = Assembly(self.setting, self.ending, self.pool)
        self.sound = None         # the thread following the sound's encoder
        self.strip_run = None     # the strip made again, when the sound ended before it
        self.strip_claim = None   # the cores it took from the pool
        self.progress = Progress(request.progress, part.frames, self.runs, self.ending, "mp4" in self.options.make,
                                 self.setting.messages)

    def start_sound(self):
        """The sound's encoder, before anything else of the part: it needs neither the Wine
        session nor the cores of the ranges, and is followed from its start."""
        if "mp4" in self.options.make:
            self.assembly.start_sound()
            self.sound = threading.Thread(target=self.assembly.wait_program, args=("sound",))
            self.sound.start()

    def run(self, dlls):
        self.dlls = dlls
        self.preview.waiting = True
        try:
            claim = self.pool.claim(self.cores)
        except BaseException:
            self.ending.end_everything(Source("start"))     # the sound's encoder, started already
            raise
        finally:
            self.preview.waiting = False
        followers = [self.sound] if self.sound else []
        begun = list(followers)
        try:
            try:
                try:
                    for run in self.runs:
                        run.start(next(self.dlls))
                except BaseException:
                    self.ending.end_everything(Source("start"))
                    raise
                # The GIF goes on beside the pieces' join.
                holders = [run for run in self.runs if run.copier]
                making = [threading.Thread(target=self.assembly.make_gif, args=(holders,))] if holders else []
                for thread in making + [threading.Thread(target=self.progress.show)]:
                    thread.start()
                    begun.append(thread)
                for run in self.runs:
                    run.begin()
                    begun.append(run)
                for run in self.runs:
                    run.join()
            finally:
                # Played: the next track's ranges may start while this one is put together.
                claim.release()
            self.preview.played = True
            for thread in followers:
                thread.join()
            self._make_strip_again()
            if self.strip_run:
                begun.append(self.strip_run)
            if "mp4" in self.options.make and not self.ending.over():
                self.assembly.join(self.runs)
        except BaseException:
            # Whatever failed here (a full disk writing the join's list), the GIF's maker
            # and the strip's player write in the work folder: ended and waited for
            # before it goes.
            self.ending.end_everything(Source("join"))
            raise
        finally:
            self.progress.finished.set()
            for each in begun:
                each.join()
            if self.strip_claim:
                self.strip_claim.release()

    def _make_strip_again(self):
        """When the sound ended before the strip's planned frames (a header that says more
        than the file holds), the strip again, placed by the frames made: one more player,
        over its eight frames alone. Nothing is paid for it otherwise."""
        made = self.progress.made()
        if "strip" not in self.options.make or made >= self.part.strip_first + 8 or not made or self.ending.over():
            return
        first = plan.strip_first(made)
        self.strip_run = RangeRun(len(self.runs), first, min(8, made), {"strip"}, first, self.setting, self.ending,
                                  shown=False)
        # Its cores are counted against the pool while it plays, as far as they are free.
        self.strip_claim = self.pool.take_free(ranges.costs(*self.setting.size).cores)
        try:
            self.strip_run.start(next(self.dlls))
        except BaseException:
            self.ending.end_everything(Source("start"))
            raise
        self.strip_run.begin()

    def check(self):
        """Fails the preview unless it is complete (verdict.py): the cause from the part
        that failed first, in whichever range; otherwise every range's frames, in order,
        and the files."""
        if children.stopping():
            raise Stopped()
        work = self.setting.work
        missing = [name for name in plan.output_files(self.options.make)
                   if not (work / name).exists() or (work / name).stat().st_size == 0]
        found = verdict(self.ending.first_failed, [run.outcome() for run in self.runs], self.assembly.outcome(),
                        self.strip_run.outcome() if self.strip_run else None, missing, self.preview.name,
                        work.parent)
        if found:
            raise Failure(found)

    def close(self):
        if self.sound:
            self.sound.join()     # ended with everything else on a way out before the ranges
        for run in self.runs + ([self.strip_run] if self.strip_run else []):
            run.close()
        self.assembly.close()
