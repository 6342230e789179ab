"""One range's run: its decoder, its player, the relay between the player and the encoders
it feeds (the range's piece of video, which also scales the GIF clip's frames the range
holds when they are larger than the GIF; the strip's encoder when the strip's frames are
its own; a copier of its share of the clip otherwise), each a Program, and what each came
to (the range's outcome). The first of its programs to fail tells the part
(`ending.fail`), which ends every other range; the range's own programs then end as its
stream does.
"""
import os
import subprocess
import sys
import threading
from dataclasses import dataclass

import children
import ffmpeg
import player
import plan
import ranges
from program import Program
from stream import FrameCounter, Output, Relay, widen
from verdict import RangeOutcome, Source


@dataclass
class Setting:
    """What every range's run of one part shares."""
    session: object          # wine.Session: the player's command and environment
    track: plan.Track
    part: plan.Part
    size: tuple              # the frames' width and height
    scratch: object          # the work files' folder (pieces, the GIF clip's copies)
    work: object             # the folder the outputs are made in
    stall_seconds: float     # for an encoder that takes nothing, and a player that sends nothing
    progress: str            # "terminal", "plain" or None: the players' messages shown
    several: bool            # the part has several ranges (their messages go on by whole lines)
    threads: int = None      # x264's threads for each piece; None: its own choice
    lossless: bool = False   # for tests that compare frames exactly
    messages: threading.Lock = None   # one writer at a time on standard error


class RangeRun:
    """Frames first .. first+frames-1 of the part (frames None: to the end of the track),
    made by a player of its own into the outputs in `feeds` ("mp4", "gif", "strip"), with
    the strip's eight frames from the part's frame strip_first when they are the range's."""

    def __init__(self, index, first, frames, feeds, strip_first, setting, ending, shown=True):
        self.index, self.first, self.frames = index, first, frames
        self.shown = shown            # its player's messages go on to standard error
        self.feeds, self.strip_first = feeds, strip_first
        self.setting, self.ending = setting, ending
        self.source = Source("range", index)
        self.counter = FrameCounter(*setting.size, first)
        self.statuses = {}
        self.player_lines = []
        self.report = player.Report()
        self.reached = False          # its player said it is past the frames it plays unseen
        self.beyond = False           # the track ended before its first frame
        self.encoded = None           # frames its piece's encoder took, as it said last; None: no video
        self.relay = None
        self.clip_output = None       # its relay's output of the GIF clip's frames it holds (None: none,
                                      # or the piece's encoder writes them)
        self.copier = None            # the program copying them out: a copier, or the piece's encoder
        self.clip_frames = 0          # the clip's frames the piece's encoder writes
        # Its programs, by name, with the stage each one's CPU is counted to.
        self.programs = {name: Program(name, stage, ending, self.source) for name, stage in (
            ("decoder", "decoders"), ("player", "players"), ("encoder", "pieces"), ("strip", "strip"),
            ("gif", "gif clip"))}
        self._threads = []

    @property
    def last(self):
        return self.frames is None

    def reason(self, name):
        return self.programs[name].reason()

    def close(self):
        for program in self.programs.values():
            program.close()

    def start(self, dll):
        """Starts the range's programs, with a private copy of the DLL; the threads that
        follow them start with `begin`."""
        setting, part = self.setting, self.setting.part
        decoder = self.programs["decoder"].start(ffmpeg.decoder_command(setting.track, part),
                                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        frames_out, frames_in = os.pipe()
        widen(frames_out)
        progress = setting.progress if self.shown and not setting.several else None
        playing = self.programs["player"].start(
            setting.session.player_command(player.arguments(dll, progress, setting.size, self.first, self.frames,
                                                            setting.stall_seconds)),
            env=plan.player_environment(setting.session.environment, *setting.size),
            stdin=decoder.stdout, stdout=frames_in, stderr=subprocess.PIPE)
        os.close(frames_in)
        decoder.stdout.close()
        outputs, readers = [], {}
        encoder = strip = None
        clip = part.clip_frames - self.first if self.last else min(part.clip_frames - self.first, self.frames)
        clip = clip if "gif" in self.feeds else 0
        # Frames scaled for the GIF are scaled by the piece's encoder, which reads them anyway.
        in_piece = clip > 0 and "mp4" in self.feeds and ffmpeg.clip_scaled(setting.size)
        if "mp4" in self.feeds:
            progress_out, progress_in = os.pipe()
            encoder_in, feed = os.pipe()
            widen(feed)
            encoder = self.programs["encoder"].start(
                ffmpeg.piece_command(setting.scratch, self.index, setting.size, progress_in, setting.threads,
                                     setting.lossless, clip=(self.first, clip) if in_piece else None),
                stdin=encoder_in, pass_fds=[progress_in], stdout=subprocess.DEVNULL)
            os.close(encoder_in)
            os.close(progress_in)
            outputs.append(Output("encoder", feed))
            readers["encoder"] = encoder
            self._threads.append(threading.Thread(target=self._encoding_progress, args=(progress_out,)))
            if in_piece:
                self.copier, self.clip_frames = encoder, clip
        strip_first = self.strip_first - self.first
        if "strip" in self.feeds and 0 <= strip_first and (self.last or strip_first < self.frames):
            strip_in, feed = os.pipe()
            strip = self.programs["strip"].start(ffmpeg.strip_command(setting.work, setting.size), stdin=strip_in,
                                                 stdout=subprocess.DEVNULL)
            os.close(strip_in)
            outputs.append(Output("strip", feed, frames=8, first=strip_first))
            readers["strip"] = strip
        if clip > 0 and not in_piece:
            copy_in, feed = os.pipe()
            widen(feed)
            self.copier = self.programs["gif"].start(
                ffmpeg.clip_copy_command(setting.scratch, self.first, clip, setting.size), stdin=copy_in,
                stdout=subprocess.DEVNULL)
            os.close(copy_in)
            self.clip_output = Output("gif", feed, frames=clip)
            outputs.append(self.clip_output)
            readers["gif"] = self.copier
        # An encoder that stopped reading is ended, and so are a player that sends nothing
        # and its decoder: their statuses are then no cause of their own. Until its first
        # frame (or its word that it reached it) the player also has its warm-up's time.
        allowance = ranges.warm_up_allowance(self.first)
        self.relay = Relay(frames_out, outputs, self.counter, setting.stall_seconds,
                           on_stall=lambda name: children.kill(readers[name]),
                           silence_seconds=lambda: setting.stall_seconds + (
                               0 if self.counter.bytes or self.reached else allowance),
                           on_silent=lambda _: [children.kill(child) for child in (playing, decoder)])
        relay = threading.Thread(target=self.relay.run)
        messages = threading.Thread(target=self._player_messages, args=(playing.stderr,))
        self._threads.append(threading.Thread(target=self._follow,
                                              args=(playing, decoder, encoder, strip, relay, messages)))

    def begin(self):
        for thread in self._threads:
            thread.start()

    def join(self):
        for thread in self._threads:
            thread.join()

    def _follow(self, playing, decoder, encoder, strip, relay, messages):
        """Follows the range's programs to their end; the first to fail ends the rest."""
        relay.start()
        messages.start()
        self.statuses["player"] = self.programs["player"].wait()
        messages.join()
        self.report = player.parse(self.player_lines)
        if self.statuses["player"] != 0 and self.report.beyond:
            # The track ended before this range (its container said more): no frames here,
            # and those before are checked against the sound that came through.
            self.beyond, self.statuses["player"] = True, 0
        if self.statuses["player"] != 0:
            self.ending.fail(self.source)
        self.statuses["decoder"] = self.programs["decoder"].wait()
        if self.statuses["decoder"] != 0:
            # A range's decoder gives more than its player reads, and may lose its reader.
            if not self.last and self.statuses["player"] == 0 and "Broken pipe" in self.reason("decoder"):
                self.statuses["decoder"] = 0
            else:
                self.ending.fail(self.source)
        relay.join()
        if self.relay.broken or self.relay.error or self.relay.silent is not None:
            self.ending.fail(self.source)
        for name, child in (("encoder", encoder), ("strip", strip)):
            if child:
                self.statuses[name] = self.programs[name].wait()
                if self.statuses[name] != 0:
                    self.ending.fail(self.source)
        self.ending.played(self)

    def wait_clip(self):
        """The GIF clip's frames this range copied out, once its copier has ended and its
        relay has closed that output (the sound may end before the clip does); None if the
        part failed meanwhile."""
        if self.clip_output is None:
            # The piece's encoder, which ends once the relay has closed its input (its
            # status is the range's own, followed with its frames).
            children.wait(self.copier)
            return None if self.ending.over() else min(self.clip_frames, self.counter.frames)
        self.statuses["gif"] = self.programs["gif"].wait()
        if self.statuses["gif"] != 0:
            self.ending.fail(self.source)
        while self.clip_output.open and not self.ending.over():
            self.ending.pause()
        if self.ending.over():
            return None
        return min(self.clip_output.frames, self.counter.frames)

    def _player_messages(self, pipe):
        """The player's messages: on to standard error for one track (through a pipe: writing
        to a terminal itself, Wine would draw them as a console), and kept. One player's
        chunks go on as they come (its progress line is rewritten in place); several
        players' go on by whole lines."""
        setting = self.setting
        kept = b""
        reader = os.fdopen(pipe.fileno(), "rb", closefd=False)
        for chunk in (iter(lambda: os.read(pipe.fileno(), 65536), b"") if not setting.several else reader):
            if setting.progress and self.shown:
                with setting.messages:
                    if setting.several and setting.progress == "terminal":
                        sys.stderr.buffer.write(b"\r\033[K")
                    sys.stderr.buffer.write(chunk)
                    sys.stderr.buffer.flush()
            kept += chunk
            if not self.reached:
                self.reached = any(player.REACHED.finditer(kept.decode(errors="replace").replace("\r", "\n")))
        reader.close()
        pipe.close()
        self.player_lines = kept.decode(errors="replace").replace("\r", "\n").splitlines()

    def _encoding_progress(self, descriptor):
        """The piece encoder's frames so far (ffmpeg's key=value lines), kept."""
        with os.fdopen(descriptor, "rb") as lines:
            for line in lines:
                key, _, value = line.decode(errors="replace").strip().partition("=")
                if key == "frame" and value.isdigit():
                    self.encoded = int(value)

    def outcome(self):
        relay = self.relay
        return RangeOutcome(
            self.first, self.frames, dict(self.statuses),
            reasons={name: self.reason(name) for name, status in self.statuses.items()
                     if name != "player" and status != 0},
            report=self.report, delivered=self.counter.frames, encoded=self.encoded, beyond=self.beyond,
            broken=relay.broken if relay else None, stalled=relay.stalled if relay else None,
            silent=relay.silent if relay else None, stall_seconds=self.setting.stall_seconds,
            stream_error=relay.error if relay else None)
