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
import tracks
import wine
from plan import Failure
from stream import FrameCounter, Output, Relay, widen

# The player's report lines; any other line it writes names what went wrong.
REPORT = re.compile(r"vishost: (plug-in |track:? |clock |\d+ frames (rendered|captured)|per frame: "
                    r"|quit called|config returned)")
PLANNED = re.compile(r"vishost: clock offline, \d+ frames per second, (\d+) frames")
# A stream's length is known only at its end: the player then plans frames until it ends
# and says at the end how many it rendered.
RENDERED = re.compile(r"vishost: (\d+) frames rendered")
ENDING = re.compile(r"vishost: \d+ frames rendered; (.*)$")
# Once it has read the stream to its end: the sample frames that came through.
SAMPLES = re.compile(r"vishost: track: (\d+) sample frames at (\d+) Hz$")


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
        self.counter = None
        self.played = False     # the player has ended: the frames made are known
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
        return self.counter.frames if self.counter else 0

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
            # A private copy of the DLL, configured as the plug-in is, through its
            # plugin.ini; the built DLL and its own settings are not touched.
            built = self.request.bin / "vis_hwb3.dll"
            frame = session.window_frame(built, scratch)
            dll = wine.private_copy(built, scratch / "plugin",
                                    plan.outer_size(options.width, options.height, frame))
            self.report(f"Making the preview of {self.name} ({plan.seconds_text(part.length_us, 1)} s, "
                        f"{part.frames} frames at {options.width} x {options.height})...")
            began = time.monotonic()
            playing = Playing(self, session, track, part, dll, scratch)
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


def log_file():
    """A file for a program's messages, away from the preview's folder (which may be the
    full one), gone when closed."""
    return tempfile.TemporaryFile()


class Playing:
    """The decoder, the player and the encoders of one preview, joined by pipes, and what
    each of them came to."""

    def __init__(self, preview, session, track, part, dll, scratch):
        self.preview, self.session, self.track, self.part = preview, session, track, part
        self.dll, self.scratch = dll, scratch
        self.options = preview.request.options
        self.progress = preview.request.progress
        self.work = scratch.parent
        self.player_lines = []
        self.encoded = None      # the frames the video's encoder took, as it said last
        self.played = threading.Event()
        self.statuses = {}
        self.readers = {}        # the program reading each output of the relay
        self.logs = {name: log_file() for name in ("decoder", "encoder", "gif", "strip")}

    def run(self):
        options, part = self.options, self.part
        counter = FrameCounter(options.width, options.height)
        self.preview.counter = counter
        threads, outputs = [], []
        decoder = children.start(plan.decoder_command(self.track, part), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=self.logs["decoder"])
        frames_out, frames_in = os.pipe()
        widen(frames_out)
        player = children.start(
            self.session.player_command(plan.player_arguments(self.dll, self.progress, (options.width, options.height))),
            env=plan.player_environment(self.session.environment, options.width, options.height),
            stdin=decoder.stdout, stdout=frames_in,
            stderr=subprocess.PIPE)
        os.close(frames_in)
        decoder.stdout.close()
        threads.append(threading.Thread(target=self._player_messages, args=(player.stderr,)))

        encoder = None
        progress_out, progress_in = os.pipe()
        command = plan.encoder_command(self.track, part, self.work, options.make, progress_in,
                                      (options.width, options.height))
        if command:
            encoder_in, feed = os.pipe()
            widen(feed)
            encoder = children.start(command, stdin=encoder_in, pass_fds=[progress_in],
                                     stdout=subprocess.DEVNULL,
                                     stderr=self.logs["encoder"])
            os.close(encoder_in)
            outputs.append(Output("encoder", feed))
            self.readers["encoder"] = encoder
        os.close(progress_in)
        threads.append(threading.Thread(target=self._encoding_progress, args=(progress_out,)))

        strip = None
        if "strip" in options.make:
            strip_in, feed = os.pipe()
            strip = children.start(plan.strip_command(self.work, (options.width, options.height)),
                                   stdin=strip_in, stdout=subprocess.DEVNULL, stderr=self.logs["strip"])
            os.close(strip_in)
            outputs.append(Output("strip", feed, frames=8, first=part.strip_first))
            self.readers["strip"] = strip

        if "gif" in options.make:
            copy_in, feed = os.pipe()
            widen(feed)
            copy, make = plan.gif_commands(part, self.scratch, self.work, (options.width, options.height))
            copier = children.start(copy, stdin=copy_in, stdout=subprocess.DEVNULL,
                                    stderr=self.logs["gif"])
            os.close(copy_in)
            outputs.append(Output("gif", feed, frames=part.clip_frames))
            self.readers["gif"] = copier
            threads.append(threading.Thread(target=self._gif, args=(copier, make)))

        # An encoder that stopped reading is ended: its status is then no cause of its own.
        self.relay = Relay(frames_out, outputs, counter, self.preview.request.stall_seconds,
                           on_stall=lambda name: children.kill(self.readers[name]))
        threads.append(threading.Thread(target=self.relay.run))
        for thread in threads:
            thread.start()
        self.statuses["player"] = children.wait(player)
        self.played.set()
        self.preview.played = True
        self.statuses["decoder"] = children.wait(decoder)
        if encoder:
            self.statuses["encoder"] = children.wait(encoder)
        if strip:
            self.statuses["strip"] = children.wait(strip)
        for thread in threads:
            thread.join()

    def _player_messages(self, pipe):
        """The player's messages: on to standard error for one track (through a pipe:
        writing to a terminal itself, Wine would draw them as a console), and kept."""
        kept = b""
        for chunk in iter(lambda: os.read(pipe.fileno(), 65536), b""):
            if self.progress:
                sys.stderr.buffer.write(chunk)
                sys.stderr.buffer.flush()
            kept += chunk
        pipe.close()
        self.player_lines = kept.decode(errors="replace").replace("\r", "\n").splitlines()

    def _encoding_progress(self, descriptor):
        """The encoder's progress (ffmpeg's key=value lines), shown once the player is
        done, for one track."""
        began, frame, shown = time.monotonic(), 0, False
        total = self.part.frames
        with os.fdopen(descriptor, "rb") as lines:
            for line in lines:
                key, _, value = line.decode(errors="replace").strip().partition("=")
                if key != "frame" or not value.isdigit():
                    continue
                frame = self.encoded = int(value)
                if not self.progress or not self.played.is_set():
                    continue
                # Once played, the frames made are known: the plan only estimated them.
                total = self.preview.frames_done or total
                if self.progress == "terminal":
                    spent = time.monotonic() - began
                    left = f", {plan.clock(spent * (total - frame) / frame)} left" if frame > 0 else ""
                    sys.stderr.write(f"\rencoding: {frame} of {total} frames "
                                     f"({frame * 100 // max(total, 1)}%), {plan.clock(spent)} elapsed{left}\033[K")
                    shown = True
                elif not shown:
                    sys.stderr.write(f"encoding: {frame} of {total} frames\n")
                    shown = True
                sys.stderr.flush()
        if children.stopping():
            return
        if self.progress == "terminal" and shown:
            sys.stderr.write("\n")
        if self.progress and frame:
            sys.stderr.write(f"encoding: {frame} frames done in {plan.clock(time.monotonic() - began)}\n")
        sys.stderr.flush()

    def _gif(self, copier, make):
        status = children.wait(copier)
        if status == 0:
            status = children.run(make, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=self.logs["gif"]).returncode
        self.statuses["gif"] = status

    def close(self):
        for log in self.logs.values():
            log.close()

    def reason(self, name):
        log = self.logs[name]
        log.seek(0)
        return plan.ffmpeg_reason(log.read().decode(errors="replace"))

    def check(self):
        """Fails the preview unless it is complete."""
        if children.stopping():
            raise children.Stopped()
        outcome = Outcome(
            statuses=self.statuses,
            reasons={name: self.reason(name) for name, status in self.statuses.items()
                     if name != "player" and status != 0},
            player_lines=self.player_lines, broken=self.relay.broken,
            stalled=self.relay.stalled, stall_seconds=self.relay.stall_seconds,
            stream_error=self.relay.error, delivered=self.relay.counter.frames,
            expected=sound_frames(self.player_lines), encoded=self.encoded,
            missing=[name for name in plan.output_files(self.options.make)
                     if not (self.work / name).exists() or (self.work / name).stat().st_size == 0])
        failure = cause(outcome, self.preview.name, self.work.parent)
        if failure:
            raise Failure(failure)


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


def cause(outcome, track, folder):
    """None for a complete preview: every part ended cleanly, the player read the sound to
    its end, and exactly the frames that sound implies were made, went to the encoders and
    were encoded. Otherwise the cause, from the part that failed first: an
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
