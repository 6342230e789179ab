"""One preview: the track probed, its place in the shared Wine session, the decoder, the
player and the encoders joined by pipes, the checks that it is complete, and the folder put
in place. Everything it starts and makes goes again on every way out.
"""
import errno
import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import children
import plan
import ranges
import tracks
import wine
from plan import Failure
from stream import FrameCounter, Output, Relay, widen

# The player's report lines; any other line it writes names what went wrong.
REPORT = re.compile(r"vishost: (plug-in |track:? |clock |\d+ frames (rendered|captured)|per frame: "
                    r"|quit called|config returned|reached frame )")
PLANNED = re.compile(r"vishost: clock offline, \d+ frames per second, (\d+) frames")
# A stream's length is known only at its end: the player then plans frames until it ends
# and says at the end how many it rendered.
RENDERED = re.compile(r"vishost: (\d+) frames rendered")
ENDING = re.compile(r"vishost: \d+ frames rendered; (.*)$")
# Once it has read the stream to its end: the sample frames that came through.
SAMPLES = re.compile(r"vishost: track: (\d+) sample frames at (\d+) Hz$")
# A range's player whose first frame is past the track's end.
BEYOND = re.compile(r"the track ends before frame \d+: it has \d+ frames$")


@dataclass
class Request:
    """What every preview of a run shares."""
    project: Path
    bin: Path
    options: object          # options.Options
    prefix: Path             # the Wine prefix every preview shares
    wait_seconds: float      # for a prefix another run is making
    progress: str            # the player's own progress ("terminal", "plain"), or None
    stall_seconds: float = 30   # for an encoder that takes nothing
    cores: int = 1           # the cores the run may use
    previews: int = 1        # the previews it makes at once, which share them


def player_failure(lines):
    """The player's own reason among its lines: its last that is no report line."""
    for line in reversed(lines):
        if (line.startswith("vishost: ") and not REPORT.match(line)) or line.startswith("wine: "):
            return line.removeprefix("vishost: ")
    return None


def planned_frames(lines):
    """The frames the player planned: as it said before the first, or, for a track it
    played until it ended, as many as it rendered."""
    for pattern in (PLANNED, RENDERED):
        for line in lines:
            found = pattern.match(line)
            if found:
                return int(found[1])
    return None


def sound_frames(lines):
    """The frames the sound that came through implies, exactly: the sample frames the
    player read to the stream's end, at their rate (the container's length the part was
    planned from only estimates it: a file cut short, a header that is wrong, chained
    streams). None when the player did not say it read the stream to its end."""
    for line in lines:
        found = SAMPLES.match(line)
        if found and int(found[2]) > 0:
            return plan.sound_frames(int(found[1]), int(found[2]))
    return None


def player_ending(lines):
    """Why the player's frame loop stopped, as it said; None if it did not say."""
    for line in lines:
        found = ENDING.match(line)
        if found:
            return found[1]
    return None


def make_work_folder(parent):
    """A folder beside the preview, where it is made; as a folder made by mkdir would be."""
    parent.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix=".preview.", dir=parent))
    mask = os.umask(0)
    os.umask(mask)
    work.chmod(0o777 & ~mask)
    return work


def put_in_place(work, out):
    """The complete preview replaces the last one: each file it made takes the place of
    the last one's (whose files not made this time go too, so the folder holds one preview),
    and everything else in the folder (previews of other tracks, a user's notes or copies,
    work folders of previews still being made) stays where it is, untouched."""
    (work / plan.MARKER).touch()
    parent = os.open(out.parent, os.O_RDONLY | os.O_CLOEXEC)
    try:
        fcntl.flock(parent, fcntl.LOCK_EX)   # one replacement at a time in a folder
        try:
            work.rename(out)                 # the first preview there (or an empty folder)
            return
        except OSError as error:
            if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
                raise
        for name in plan.OUTPUTS.values():
            if (work / name).exists():
                os.replace(work / name, out / name)
            elif (out / name).is_file():
                (out / name).unlink()
        (out / plan.MARKER).touch()
        shutil.rmtree(work)
    finally:
        os.close(parent)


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
        self.played = False     # every player has ended: the frames made are known
        self.part = None
        self.failure = None
        self.seconds = None
        self.track = None
        self._probed = False
        self._work = None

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
        except children.Stopped:
            self.phase = "stopped"
        return self

    def _make(self):
        options = self.request.options
        if self.out.exists() and not (self.out / plan.MARKER).exists():
            raise Failure(f"{self.out} exists and is not a preview made here; it is left alone")
        session = None
        try:
            self._work = make_work_folder(self.out.parent)
            scratch = self._work / ".scratch"
            scratch.mkdir()
            self.phase = "making"
            session = wine.Session(self.request.prefix, self.request.bin,
                                   plan.display_size(options.width, options.height), self.request.wait_seconds,
                                   on_wait=lambda: self.report("Waiting for another run to make the Wine prefix "
                                                               f"{self.request.prefix}..."))
            session.start()
            track = self.track
            if track is None:
                # The demo track, written once, then taken like any other track.
                demo = scratch / "demo.wav"
                session.write_demo(demo)
                track = plan.Track(self.name, str(demo), length_us=tracks.wav_length_us(str(demo)))
                if not track.length_us:
                    raise Failure("the stand-in player could not write the demo track")
            part = plan.plan_part(track, options.start, options.start_us, options.seconds_us,
                                  options.clip_frames)
            self.part = part
            # A private copy of the DLL for each range's player, configured as the plug-in
            # is, through its plugin.ini; the built DLL and its own settings are not
            # touched, and no player reads the settings another is writing as it quits.
            built = self.request.bin / "vis_hwb3.dll"
            frame = session.window_frame(built, scratch)
            self.ranges = choose_ranges(part, options, self.request)
            dlls = [wine.private_copy(built, scratch / f"plugin-{index}",
                                      plan.outer_size(options.width, options.height, frame))
                    for index in range(len(self.ranges))]
            self.report(f"Making the preview of {self.name} ({plan.seconds_text(part.length_us, 1)} s, "
                        f"{part.frames} frames at {options.width} x {options.height})...")
            began = time.monotonic()
            playing = Playing(self, session, track, part, dlls, scratch, self.ranges)
            try:
                playing.run()
                playing.check()
            finally:
                playing.close()
            self.seconds = time.monotonic() - began
            shutil.rmtree(scratch)
            put_in_place(self._work, self.out)
            self._work = None
        except OSError as error:
            raise Failure(f"{error.filename or self.out}: {error.strerror}") from error
        finally:
            if session:
                session.end()
            if self._work:
                shutil.rmtree(self._work, ignore_errors=True)


def choose_ranges(part, options, request):
    """The part's ranges: from the cost model for its frames, size and cores, or where
    HUEWHIRL_RANGE_STARTS puts them (a test's choice: the first frames of the ranges after
    the first, comma-separated). No range boundary splits the strip's eight frames."""
    given = os.environ.get("HUEWHIRL_RANGE_STARTS")
    try:
        starts = ranges.parse_starts(given) if given is not None else None
    except ValueError as error:
        raise Failure(f"HUEWHIRL_RANGE_STARTS: {error}") from error
    strip = (part.strip_first, 8) if "strip" in options.make else None
    return ranges.plan_ranges(part.frames, options.width, options.height, request.cores, request.previews,
                              strip, starts)


def log_file():
    """A file for a program's messages, away from the preview's folder (which may be the
    full one), gone when closed."""
    return tempfile.TemporaryFile()


class Range:
    """One player's share of the part: frames first .. first+frames-1 (frames None: to
    the end of the track), with its decoder, player, relay and the encoders it feeds, and
    what each of them came to."""

    def __init__(self, index, first, frames, counter):
        self.index, self.first, self.frames, self.counter = index, first, frames, counter
        self.statuses = {}
        self.player_lines = []
        self.processes = []
        self.readers = {}          # the program reading each output of its relay
        self.clip_output = None    # its relay's output of the GIF clip's frames it holds
        self.relay = None
        self.encoded = None        # frames its piece's encoder took, as it said last; None: no video
        self.beyond = False        # the track ended before its first frame
        self.logs = {name: log_file() for name in ("decoder", "encoder", "gif", "strip")}

    @property
    def last(self):
        return self.frames is None

    def reason(self, name):
        log = self.logs[name]
        log.seek(0)
        return plan.ffmpeg_reason(log.read().decode(errors="replace"))

    def close(self):
        for log in self.logs.values():
            log.close()


class Playing:
    """The part made by its ranges at once, each a decoder, a player and the encoders it
    feeds, joined by pipes; the sound encoded beside them; then the pieces joined into the
    MP4 and the GIF made from its clip's copies. The first part to fail, in any range,
    ends the others."""

    def __init__(self, preview, session, track, part, dlls, scratch, ranges):
        self.preview, self.session, self.track, self.part = preview, session, track, part
        self.dlls, self.scratch = dlls, scratch
        self.options = preview.request.options
        self.progress = preview.request.progress
        self.work = scratch.parent
        self.size = (self.options.width, self.options.height)
        self.lossless = os.environ.get("HUEWHIRL_VIDEO_LOSSLESS") == "1"   # for tests that compare frames
        self.ranges = [Range(index, first, None if index == len(ranges) - 1 else frames,
                             FrameCounter(*self.size, first))
                       for index, (first, frames) in enumerate(ranges)]
        preview.counters = [item.counter for item in self.ranges]
        self.statuses = {}       # the sound's, the join's and the GIF's
        self.logs = {name: log_file() for name in ("sound", "join", "gif")}
        self.globals = []        # the processes of no range: the sound's encoder, the GIF's
        self.first_failed = None  # the range (its index) or the part ("sound", "gif") that failed first
        self._lock = threading.Lock()
        self._messages = threading.Lock()
        self.played = threading.Event()
        self.finished = threading.Event()

    @property
    def split(self):
        return len(self.ranges) > 1

    def fail(self, source):
        """The first part to fail ends every other range and the sound's encoder; those of
        the failing range end as its stream does."""
        with self._lock:
            if self.first_failed is not None:
                return
            self.first_failed = source
            for item in self.ranges:
                if item.index != source:
                    for child in item.processes:
                        children.kill(child)
            for child in self.globals:
                children.kill(child)

    def run(self):
        options, part = self.options, self.part
        threads = []
        if "mp4" in options.make:
            sound = children.start(plan.sound_command(self.track, part, self.scratch), stage="sound",
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.logs["sound"])
            self.globals.append(sound)
            threads.append(threading.Thread(target=self._wait_global, args=("sound", sound)))
            (self.scratch / "pieces.txt").write_text(plan.pieces_list(len(self.ranges)))
        copies = []
        try:
            for item in self.ranges:
                threads += self._start_range(item, copies)
        except BaseException:
            self.fail("start")
            raise
        # The GIF goes on beside the pieces' join.
        making_gif = [threading.Thread(target=self._gif, args=(copies,))] if copies else []
        shown = threading.Thread(target=self._show_progress)
        for thread in threads + making_gif + [shown]:
            thread.start()
        for thread in threads:
            thread.join()
        if "mp4" in options.make and self.first_failed is None and not children.stopping():
            self.statuses["join"] = children.run(plan.join_command(self.scratch, self.work), stage="join",
                                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                                 stderr=self.logs["join"]).returncode
        for thread in making_gif:
            thread.join()
        self.finished.set()
        shown.join()

    def _start_range(self, item, copies):
        """Starts a range's programs; the threads that follow them, not yet started."""
        options, part = self.options, self.part
        threads = []
        decoder = children.start(plan.decoder_command(self.track, part), stage="decoders", stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=item.logs["decoder"])
        item.processes.append(decoder)
        frames_out, frames_in = os.pipe()
        widen(frames_out)
        progress = self.progress if not self.split else None
        player = children.start(
            self.session.player_command(plan.player_arguments(self.dlls[item.index], progress, self.size,
                                                              item.first, item.frames,
                                                              self.preview.request.stall_seconds)),
            env=plan.player_environment(self.session.environment, *self.size), stage="players",
            stdin=decoder.stdout, stdout=frames_in, stderr=subprocess.PIPE)
        item.processes.append(player)
        os.close(frames_in)
        decoder.stdout.close()
        messages = threading.Thread(target=self._player_messages, args=(item, player.stderr))

        outputs, encoder, strip = [], None, None
        if "mp4" in options.make:
            progress_out, progress_in = os.pipe()
            encoder_in, feed = os.pipe()
            widen(feed)
            threads_each = plan.encoder_threads(*self.size, self.preview.request.cores, len(self.ranges))
            encoder = children.start(plan.piece_command(self.scratch, item.index, self.size, progress_in,
                                                        threads_each, self.lossless),
                                     stage="pieces", stdin=encoder_in, pass_fds=[progress_in],
                                     stdout=subprocess.DEVNULL, stderr=item.logs["encoder"])
            item.processes.append(encoder)
            os.close(encoder_in)
            os.close(progress_in)
            outputs.append(Output("encoder", feed))
            item.readers["encoder"] = encoder
            threads.append(threading.Thread(target=self._encoding_progress, args=(item, progress_out)))
        strip_first = part.strip_first - item.first
        if "strip" in options.make and 0 <= strip_first and (item.last or strip_first < item.frames):
            strip_in, feed = os.pipe()
            strip = children.start(plan.strip_command(self.work, self.size), stage="strip", stdin=strip_in,
                                   stdout=subprocess.DEVNULL, stderr=item.logs["strip"])
            item.processes.append(strip)
            os.close(strip_in)
            outputs.append(Output("strip", feed, frames=8, first=strip_first))
            item.readers["strip"] = strip
        clip = part.clip_frames - item.first if item.last else min(part.clip_frames - item.first, item.frames)
        if "gif" in options.make and clip > 0:
            copy_in, feed = os.pipe()
            widen(feed)
            copier = children.start(plan.clip_copy_command(self.scratch, item.first, clip, self.size),
                                    stage="gif clip", stdin=copy_in, stdout=subprocess.DEVNULL, stderr=item.logs["gif"])
            item.processes.append(copier)
            os.close(copy_in)
            item.clip_output = Output("gif", feed, frames=clip)
            outputs.append(item.clip_output)
            item.readers["gif"] = copier
            copies.append((item, copier))
        # An encoder that stopped reading is ended: its status is then no cause of its own.
        item.relay = Relay(frames_out, outputs, item.counter, self.preview.request.stall_seconds,
                           on_stall=lambda name: children.kill(item.readers[name]))
        relay = threading.Thread(target=item.relay.run)
        threads.append(threading.Thread(target=self._wait_range, args=(item, player, decoder, encoder, strip,
                                                                       relay, messages)))
        return threads

    def _wait_range(self, item, player, decoder, encoder, strip, relay, messages):
        """Follows a range's programs to their end; the first to fail ends the rest."""
        relay.start()
        messages.start()
        item.statuses["player"] = children.wait(player)
        messages.join()
        if item.statuses["player"] != 0 and BEYOND.match(player_failure(item.player_lines) or ""):
            # The track ended before this range (its container said more): no frames here,
            # and those before are checked against the sound that came through.
            item.beyond, item.statuses["player"] = True, 0
        if item.statuses["player"] != 0:
            self.fail(item.index)
        item.statuses["decoder"] = children.wait(decoder)
        if item.statuses["decoder"] != 0:
            # A range's decoder gives more than its player reads, and may lose its reader.
            if not item.last and item.statuses["player"] == 0 and "Broken pipe" in item.reason("decoder"):
                item.statuses["decoder"] = 0
            else:
                self.fail(item.index)
        relay.join()
        if item.relay.broken or item.relay.error:
            self.fail(item.index)
        for name, child in (("encoder", encoder), ("strip", strip)):
            if child:
                item.statuses[name] = children.wait(child)
                if item.statuses[name] != 0:
                    self.fail(item.index)
        if all(other.statuses.get("player") is not None for other in self.ranges):
            self.played.set()
            self.preview.played = True

    def _wait_global(self, name, child):
        status = children.wait(child)
        if self.statuses.get(name, 0) == 0:       # the first of several to fail is kept
            self.statuses[name] = status
        if status != 0:
            self.fail(name)

    def _gif(self, copies):
        """The GIF, once every range holding a part of its clip has copied it out."""
        frames = 0
        for item, copier in copies:
            item.statuses["gif"] = children.wait(copier)
            if item.statuses["gif"] != 0:
                self.fail(item.index)
            # The frames it was handed, known once the relay has closed its output (the
            # sound may end before the clip does).
            while item.clip_output.open and self.first_failed is None and not children.stopping():
                time.sleep(0.01)
            frames += min(item.clip_output.frames, item.counter.frames)
        with self._lock:
            if self.first_failed is not None or children.stopping() or not frames:
                return
            with open(self.work / "preview.gif", "wb") as target:
                maker = children.start(self.session.gif_maker_command(plan.gif_arguments(frames, self.preview.request.cores)),
                                       cwd=self.scratch, env=self.session.environment, stage="gif",
                                       stdin=subprocess.DEVNULL, stdout=target, stderr=self.logs["gif"])
            self.globals.append(maker)
        self._wait_global("gif", maker)

    def _player_messages(self, item, pipe):
        """A player's messages: on to standard error for one track (through a pipe: writing
        to a terminal itself, Wine would draw them as a console), and kept. One player's
        chunks go on as they come (its progress line is rewritten in place); several
        players' go on by whole lines."""
        kept = b""
        reader = os.fdopen(pipe.fileno(), "rb", closefd=False)
        for chunk in (iter(lambda: os.read(pipe.fileno(), 65536), b"") if not self.split else reader):
            if self.progress:
                with self._messages:
                    if self.split and self.progress == "terminal":
                        sys.stderr.buffer.write(b"\r\033[K")
                    sys.stderr.buffer.write(chunk)
                    sys.stderr.buffer.flush()
            kept += chunk
        reader.close()
        pipe.close()
        item.player_lines = kept.decode(errors="replace").replace("\r", "\n").splitlines()

    def _encoding_progress(self, item, descriptor):
        """A piece encoder's frames so far (ffmpeg's key=value lines), kept."""
        with os.fdopen(descriptor, "rb") as lines:
            for line in lines:
                key, _, value = line.decode(errors="replace").strip().partition("=")
                if key == "frame" and value.isdigit():
                    item.encoded = int(value)

    def _show_progress(self):
        """Progress for one track: the frames of every range as one count while they play
        (one player's own progress says it), then the encoders' frames."""
        if not self.progress:
            return
        began, total = time.monotonic(), self.part.frames
        shown = {"playing": -1, "encoding": -1}
        encoding_began = None

        def show(what, done, final=False):
            spent = time.monotonic() - (began if what == "playing" else encoding_began)
            # Once played, the frames made are known: the plan only estimated them.
            total = self.part.frames if what == "playing" else self.preview.frames_done or self.part.frames
            left = f", {plan.clock(spent * (total - done) / done)} left" if 0 < done <= total else ""
            line = (f"{what}: {done} of {total} frames ({done * 100 // max(total, 1)}%), "
                    f"{plan.clock(spent)} elapsed{left}")
            with self._messages:
                if self.progress == "terminal":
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
            if self.split and shown["playing"] < total and not self.played.is_set():
                done = self.preview.frames_done
                if done != shown["playing"] and done > 0:
                    show("playing", done)
                continue
            if self.split and 0 <= shown["playing"] < total and self.played.is_set():
                show("playing", self.preview.frames_done, final=True)
            if not self.played.is_set() or "mp4" not in self.options.make:
                if ended:
                    break
                continue
            encoding_began = encoding_began or began
            encoded = sum(item.encoded or 0 for item in self.ranges)
            if encoded != shown["encoding"] and not ended:
                show("encoding", encoded)
            if ended:
                break
        if children.stopping() or self.first_failed is not None:
            return
        encoded = sum(item.encoded or 0 for item in self.ranges)
        with self._messages:
            if self.progress == "terminal" and shown["encoding"] >= 0:
                sys.stderr.write("\n")
            if encoded:
                sys.stderr.write(f"encoding: {encoded} frames done in {plan.clock(time.monotonic() - began)}\n")
            sys.stderr.flush()

    def close(self):
        for item in self.ranges:
            item.close()
        for log in self.logs.values():
            log.close()

    def reason(self, name):
        log = self.logs[name]
        log.seek(0)
        return plan.ffmpeg_reason(log.read().decode(errors="replace"))

    def outcome(self, item):
        return Outcome(
            statuses=item.statuses,
            reasons={name: item.reason(name) for name, status in item.statuses.items()
                     if name != "player" and status != 0},
            player_lines=item.player_lines, broken=item.relay.broken if item.relay else None,
            stalled=item.relay.stalled if item.relay else None, stall_seconds=self.preview.request.stall_seconds,
            stream_error=item.relay.error if item.relay else None, delivered=item.counter.frames)

    def check(self):
        """Fails the preview unless it is complete: the cause from the part that failed
        first, in whichever range; otherwise every range's frames, in order, and the files."""
        if children.stopping():
            raise children.Stopped()
        folder = self.work.parent
        failed = self.first_failed
        where = f" (writing in {folder})"
        if isinstance(failed, int):
            found = cause(self.outcome(self.ranges[failed]), self.preview.name, folder, frames=False)
            if found:
                raise Failure(found)
        for name, what in (("sound", "encoding"), ("gif", "making the GIF"), ("join", "joining the video")):
            if self.statuses.get(name, 0) != 0:
                raise Failure(f"{what} failed: {self.reason(name)}{where}")
        for item in self.ranges:
            found = cause(self.outcome(item), self.preview.name, folder, frames=False)
            if found:
                raise Failure(found)
        found = frames_cause([Share(item.first, item.frames, item.counter.frames,
                                    (item.frames or 0) if item.beyond else planned_frames(item.player_lines),
                                    sound_frames(item.player_lines), player_ending(item.player_lines), item.encoded)
                              for item in self.ranges])
        if found:
            raise Failure(found)
        missing = [name for name in plan.output_files(self.options.make)
                   if not (self.work / name).exists() or (self.work / name).stat().st_size == 0]
        if missing:
            raise Failure(f"{missing[0]} was not made; no preview made")


@dataclass
class Share:
    """What one range was to make and made."""
    first: int
    frames: int               # None: to the end of the sound
    delivered: int            # whole frames its relay handed on
    planned: int = None       # as its player said
    sound: int = None         # the frames the sound implies, if its player read it to its end
    ending: str = None        # why its player's frame loop stopped, as it said
    encoded: int = None       # the frames its piece's encoder took; None: no video


def frames_cause(shares):
    """None when the ranges' frames, one after another, are the part's frames, each once:
    exactly the frames the sound implies (as the player that read it to its end counted
    it), every range but the last delivering the frames it was given up to the end of the
    sound (the ranges after that none), the last what its player planned, and each piece's
    encoder taking every frame of its range. Otherwise the cause, on one line."""
    total = sum(share.delivered for share in shares)
    expected = next((share.sound for share in shares if share.sound is not None), None)
    if expected is None:
        ending = next((share.ending for share in reversed(shares) if share.ending), None)
        return (f"the stand-in player stopped before the end of the sound"
                f"{f' ({ending})' if ending else ''}; no preview made")
    for share in shares:
        due = max(0, total - share.first)
        if share.frames is not None:
            due = min(due, share.frames)
        planned = share.delivered if share.frames is None else share.frames
        if share.planned is None or share.planned != planned or share.delivered != due:
            if len(shares) == 1:
                break
            span = (f"frames {share.first} to {share.first + share.frames - 1}" if share.frames is not None
                    else f"frames {share.first} to the end")
            if share.frames is None:
                given = share.planned if share.planned is not None else max(0, expected - share.first)
            elif share.planned != share.frames:
                return (f"the stand-in player of {span} planned {share.planned or 'no'} of {share.frames} frames; "
                        f"no preview made")
            else:
                given = share.frames
            return f"the stand-in player of {span} delivered {share.delivered} of {given} frames; no preview made"
    if total != expected or (len(shares) == 1 and shares[0].planned != total):
        return f"the stand-in player delivered {total} of {expected} frames; no preview made"
    for share in shares:
        if share.encoded is not None and share.encoded != share.delivered:
            return f"the video's encoder took {share.encoded} of {share.delivered} frames; no preview made"
    return None


@dataclass
class Outcome:
    """What each part of a preview came to."""
    statuses: dict            # exit status of the player, decoder, encoder, strip and gif
    reasons: dict             # ffmpeg's reason, on one line, for each that failed
    player_lines: list        # the player's messages
    broken: str = None        # the output that refused the stream first
    stalled: str = None       # the output that took nothing for stall_seconds
    stall_seconds: float = 30
    stream_error: str = None  # what was wrong with the stream
    delivered: int = 0        # whole frames handed on to the encoders
    expected: int = None      # the frames the sound implies; None: the player did not read it to its end
    encoded: int = None       # the frames the video's encoder took; None: no video
    missing: list = ()        # files not made, or empty


STALLED = {"encoder": "the video's encoder (ffmpeg)", "gif": "the GIF's encoder (ffmpeg)",
           "strip": "the strip's encoder (ffmpeg)"}


def cause(outcome, track, folder, frames=True):
    """None for a complete preview: every part ended cleanly, the player read the sound to
    its end, and exactly the frames that sound implies were made, went to the encoders and
    were encoded (without `frames`: only that every part ended cleanly). Otherwise the
    cause, from the part that failed first: an
    encoder that refused the stream, before the player it stopped; a decoder, unless it
    only lost its reader."""
    failed = {name for name, status in outcome.statuses.items() if status != 0}
    where = f" (writing in {folder})"
    encoding = f"encoding failed: {outcome.reasons.get('encoder')}{where}"
    gif = f"making the GIF failed: {outcome.reasons.get('gif')}{where}"
    strip = f"making the strip failed: {outcome.reasons.get('strip')}{where}"
    decoded = outcome.reasons.get("decoder")
    planned = planned_frames(outcome.player_lines)
    if outcome.stalled:
        return (f"{STALLED[outcome.stalled]} took nothing for {outcome.stall_seconds:g} s "
                f"(it stopped reading); no preview made")
    if outcome.stream_error:
        return f"{outcome.stream_error}; no preview made"
    if outcome.broken == "encoder" and "encoder" in failed:
        return encoding
    if outcome.broken == "gif" and "gif" in failed:
        return gif
    if outcome.broken == "strip" and "strip" in failed:
        return strip
    if decoded and "Broken pipe" not in decoded:
        return f"{track}: ffmpeg could not decode it: {decoded}"
    if "player" in failed:
        reason = player_failure(outcome.player_lines)
        return (f"the stand-in player failed (status {outcome.statuses['player']}"
                f"{': ' + reason if reason else ''}); no preview made")
    if "encoder" in failed:
        return encoding
    if "gif" in failed:
        return gif
    if "strip" in failed:
        return strip
    if decoded:
        return f"{track}: ffmpeg could not decode it: {decoded}"
    if not frames:
        return None
    if outcome.expected is None:
        ending = player_ending(outcome.player_lines)
        return (f"the stand-in player stopped before the end of the sound"
                f"{f' ({ending})' if ending else ''}; no preview made")
    if planned != outcome.expected or outcome.delivered != outcome.expected:
        return f"the stand-in player delivered {outcome.delivered} of {outcome.expected} frames; no preview made"
    if outcome.encoded is not None and outcome.encoded != outcome.delivered:
        return f"the video's encoder took {outcome.encoded} of {outcome.delivered} frames; no preview made"
    if outcome.missing:
        return f"{outcome.missing[0]} was not made; no preview made"
    return None
