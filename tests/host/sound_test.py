#!/usr/bin/env python3
"""The stand-in player's sound, heard for real.

Each test starts a private PulseAudio server with a null sink (in a folder of its own,
reached through PULSE_SERVER) and records the sink's monitor with parec while vishost.exe
plays a track generated here under Wine, with the sound server's latency live play asks
for. What was recorded must be the track, whole, in order and once (a dropout is named
where it is, and how long), even with the player stopped for a moment; the frames a
probe plug-in draws, timed as its log lines appear, must show what is being heard; a
missing or failing sound server is said on one line and the frames go on in real time;
closing the window or Ctrl-C stops the sound at once. The server, the recorder and every
program started here end on every way out of a test.

    sound_test.py BIN PREFIX    (the built programs; the Wine prefix to run them in)
"""
import array
import ctypes
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(PROJECT, "driver"))
import keeper  # noqa: E402  (the driver's own: the processes carrying a mark)
from display import Display  # noqa: E402  (the driver's own: an Xvfb that ends with this test)
from plan import windows_path  # noqa: E402
from preview import LIVE_SOUND_LATENCY_MSEC  # noqa: E402
WINE_RUN = os.path.join(PROJECT, "scripts", "wine-run")
BIN = PREFIX = None   # from the command line
RATE = 44100          # the null sink's rate, and the recording's
SINK = "huewhirl"
SYNC = 0.045          # how far picture and sound may be apart, in seconds
# What the sound server holds of live play's stream before it plays (half the latency
# asked for), in seconds.
SERVER_HOLDS = int(LIVE_SOUND_LATENCY_MSEC) / 2000
# How far apart they may be just after the sound server itself got no time for longer
# than it holds: its stream runs dry, and Wine's position comes out of it off what is
# heard by up to what the server held, either way (measured: 0.19 s ahead when Wine's
# count catches up with the server's, which ran on through the stream; a tenth of a
# second either way with the server holding 10 ms).
AFTER_STALL = max(0.15, SERVER_HOLDS)
WINDOW = 512 / RATE   # the spectrum's window, which starts at the frame being heard


def dies_with_this_test():
    """Run in a child before it starts: it gets SIGTERM should this test die first."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)   # PR_SET_PDEATHSIG


def write_wav(path, rate, channels, samples):
    """A 16-bit WAV file from interleaved samples."""
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(array.array("h", samples).tobytes())


def tone(frequency, seconds, amplitude, rate=RATE):
    return [int(amplitude * math.sin(2 * math.pi * frequency * i / rate))
            for i in range(int(seconds * rate))]


def hiss(samples, seed):
    """The samples with a little noise added, so that no stretch of them repeats."""
    noisy = []
    for value in samples:
        seed = (seed * 1103515245 + 12345) % 2 ** 31
        noisy.append(value + seed % 64 - 32)
    return noisy


def interleave(left, right):
    samples = []
    for pair in zip(left, right):
        samples.extend(pair)
    return samples


def loud_spans(samples, threshold, gap):
    """The (first, last) indexes of each run of samples above threshold, runs closer than
    gap samples joined."""
    spans = []
    for i, value in enumerate(samples):
        if abs(value) > threshold:
            if spans and i - spans[-1][1] <= gap:
                spans[-1][1] = i
            else:
                spans.append([i, i])
    return [tuple(span) for span in spans]


def frequency(samples):
    """A pure tone's frequency, from its rising zero crossings."""
    crossings = [i for i in range(1, len(samples)) if samples[i - 1] < 0 <= samples[i]]
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])


def rms(samples):
    return math.sqrt(sum(v * v for v in samples) / len(samples)) if samples else 0.0


def follow_track(recorded, expected, key=16):
    """Follows the track through a stereo recording, frame by frame: where its first frame
    heard falls, each place where what was heard departs from it and where the track
    comes back (later in the recording, at the same frame or further on), and where it
    was last heard. Returns (first, gaps, end): first = (track frame, recorded frame) of
    the first frame heard, or None; each gap is (track frame, frames heard in its place,
    whether those were silent, frames of the track lost); end = (track frame, recorded
    frame) one past the last frame heard. The track's noise makes every `key` frames of
    it unlike any others."""
    heard, track = recorded.tobytes(), expected.tobytes()
    frames, length = len(track) // 4, len(heard) // 4
    places = {}
    for i in range(frames - key + 1):
        places.setdefault(track[4 * i:4 * (i + key)], i)

    def resumes(j, i):
        for at in range(j, length - key + 1):
            found = places.get(heard[4 * at:4 * (at + key)])
            if found is not None and found >= i:
                return found, at
        return None

    first = resumes(0, 0)
    if first is None:
        return None, [], (0, 0)
    (i, j), gaps = first, []
    while i < frames and j < length:
        if heard[4 * j:4 * j + 4] == track[4 * i:4 * i + 4]:
            i, j = i + 1, j + 1
            continue
        back = resumes(j, i)
        if back is None:
            break
        put_in = heard[4 * j:4 * back[1]]
        gaps.append((i, back[1] - j, put_in == bytes(len(put_in)), back[0] - i))
        i, j = back
    return first, gaps, (i, j)


def describe_gaps(gaps, rate):
    return "; ".join("at frame %d (%.0f ms into the track): %.1f ms of %s heard, %d frames of the "
                     "track lost" % (at, at * 1000 / rate, put_in * 1000 / rate,
                                     "silence" if silent else "other sound", lost)
                     for at, put_in, silent, lost in gaps)


class SoundServer:
    """A private PulseAudio server with one null sink, and a recorder on its monitor."""

    def __init__(self, folder):
        self.folder = folder
        self.socket = os.path.join(folder, "pulse", "native")
        os.makedirs(os.path.join(folder, "pulse"))
        os.makedirs(os.path.join(folder, "home"))
        # Every client finds this server, and keeps its cookie and runtime files here
        # rather than at home.
        self.client_env = {"PULSE_SERVER": "unix:" + self.socket,
                           "PULSE_COOKIE": os.path.join(folder, "cookie"),
                           "PULSE_RUNTIME_PATH": os.path.join(folder, "pulse")}
        self.env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(folder, "pulse"),
                        HOME=os.path.join(folder, "home"), **self.client_env)
        # The recorder's blocks date the sound: its own latency is the one it asks for.
        self.env.pop("PULSE_LATENCY_MSEC", None)
        self.server = self.recorder = None
        self.chunks = []   # (arrival time, bytes) from the recorder

    def start(self):
        self.log = open(os.path.join(self.folder, "pulseaudio.log"), "wb")
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--load=module-null-sink sink_name=" + SINK,
             "--load=module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
            preexec_fn=dies_with_this_test)
        deadline = time.monotonic() + 10
        while subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if self.server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("pulseaudio did not start: " + self.read_log())
            time.sleep(0.05)
        # The recorder's small latency keeps the sink in small blocks, and the arrival of
        # each block dates the sound in it.
        self.recorder = subprocess.Popen(
            ["parec", "--device=%s.monitor" % SINK, "--raw", "--format=s16le",
             "--rate=%d" % RATE, "--channels=2", "--latency-msec=5"],
            env=self.env, stdout=subprocess.PIPE, stderr=self.log,
            preexec_fn=dies_with_this_test)
        threading.Thread(target=self._record, daemon=True).start()
        deadline = time.monotonic() + 10
        while sum(len(c) for _, c in self.chunks) < RATE * 4 // 5:   # 200 ms recorded
            if time.monotonic() > deadline:
                raise RuntimeError("parec records nothing")
            time.sleep(0.01)

    def _record(self):
        while True:
            data = self.recorder.stdout.read1(65536)
            if not data:
                return
            self.chunks.append((time.monotonic(), data))

    def read_log(self):
        with open(os.path.join(self.folder, "pulseaudio.log"), "rb") as log:
            return log.read().decode(errors="replace")

    def sink_inputs(self):
        result = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=self.env,
                                capture_output=True, text=True)
        return result.stdout.strip()

    def kill(self):
        self.server.kill()
        self.server.wait()

    def stop(self):
        for process in (self.recorder, self.server):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.recorder:
            self.recorder.stdout.close()
        if self.server:
            self.log.close()

    def recording(self):
        """The left channel so far, and the time its first sample was heard: no block can
        arrive before its last sample was played, so the earliest any block allows."""
        chunks = list(self.chunks)
        data = b"".join(c for _, c in chunks)
        samples = array.array("h", data[:len(data) // 4 * 4])
        start, frames = None, 0
        for arrived, chunk in chunks:
            frames += len(chunk) // 4
            candidate = arrived - frames / RATE
            start = candidate if start is None else min(start, candidate)
        return samples, start


class LogWatcher:
    """Dates each line of a log file as it appears."""

    def __init__(self, path):
        self.path = path
        self.lines = []   # (time seen, line)
        self.stopping = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        offset, partial = 0, b""
        while not self.stopping:
            try:
                with open(self.path, "rb") as log:
                    log.seek(offset)
                    data = log.read()
            except FileNotFoundError:
                data = b""
            if data:
                seen = time.monotonic()
                offset += len(data)
                *complete, partial = (partial + data).split(b"\n")
                self.lines.extend((seen, line.decode().strip()) for line in complete)
            time.sleep(0.001)

    def stop(self):
        self.stopping = True
        self.thread.join()

    def renders(self):
        """(time drawn, spectrum peak) of each frame."""
        found = []
        for seen, line in self.lines:
            if line.startswith("render "):
                fields = dict(f.split("=", 1) for f in line.split()[1:] if "=" in f)
                found.append((seen, int(fields["peak"])))
        return found


class FollowTrackTest(unittest.TestCase):
    """How a recording departs from the track is found and named: the sound test's own
    reading of what was heard, on recordings made up here."""

    def test_each_departure_is_found_where_it_is(self):
        track = array.array("h", interleave(hiss(tone(440, 0.1, 9000), 5), hiss(tone(660, 0.1, 5000), 6)))
        frames = len(track) // 2

        def part(first, last):
            return track[2 * first:2 * last]

        quiet = array.array("h", [0] * 2 * 100)
        noise = array.array("h", hiss([0] * 2 * 50, 7))
        cases = [
            ("heard whole", quiet + track + quiet, (0, 100), [], (frames, 100 + frames)),
            ("its start missed", quiet + part(30, frames) + quiet, (30, 100), [], (frames, 100 + frames - 30)),
            ("a dropout", quiet + part(0, 1000) + quiet + part(1200, frames), (0, 100),
             [(1000, 100, True, 200)], (frames, frames - 100 + 100)),
            ("a pause, nothing lost", part(0, 2000) + quiet + part(2000, frames), (0, 0),
             [(2000, 100, True, 0)], (frames, frames + 100)),
            ("other sound in its place", part(0, 2000) + noise + part(2000, frames), (0, 0),
             [(2000, 50, False, 0)], (frames, frames + 50)),
            ("a stretch heard twice", part(0, 2000) + part(1500, frames), (0, 0),
             [(2000, 500, False, 0)], (frames, frames + 500)),
            ("its end lost", part(0, 3000) + quiet, (0, 0), [], (3000, 3000)),
            ("not heard", quiet + quiet, None, [], (0, 0)),
        ]
        for name, recorded, first, gaps, end in cases:
            with self.subTest(name):
                self.assertEqual((first, gaps, end), follow_track(recorded, track))

    def test_a_dropout_is_named_with_its_place_and_length(self):
        self.assertEqual("at frame 44100 (1000 ms into the track): 10.0 ms of silence heard, 217 frames "
                         "of the track lost; at frame 88200 (2000 ms into the track): 1.0 ms of other "
                         "sound heard, 0 frames of the track lost",
                         describe_gaps([(44100, 441, True, 217), (88200, 44, False, 0)], RATE))


class SoundTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="huewhirl_sound_")
        self.marker = os.path.basename(self.folder)   # in the environment of all started here
        self.sound = SoundServer(self.folder)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.addCleanup(self.sound.stop)
        self.sound.start()
        self.log = os.path.join(self.folder, "probe.log")

    def plugin_copy(self):
        """A copy of the built DLL in the test's folder: its settings land there, not
        beside the build's."""
        copy = os.path.join(self.folder, "plugin", "vis_hwb3.dll")
        if not os.path.exists(copy):
            os.makedirs(os.path.dirname(copy))
            shutil.copyfile(os.path.join(BIN, "vis_hwb3.dll"), copy)
        return copy

    def track(self, name, rate, channels, samples):
        path = os.path.join(self.folder, name)
        write_wav(path, rate, channels, samples)
        return path

    def start_player(self, arguments, probe=True, env=None, stdin=None):
        """Starts vishost.exe under Wine, as its own process group (a terminal's Ctrl-C
        reaches them all), with the sound server's latency live play asks for."""
        if probe:
            arguments = ["--plugin", windows_path(os.path.join(BIN, "probe_vis.dll"))] + arguments
            self.watcher = LogWatcher(self.log)
            self.addCleanup(self.watcher.stop)
        environment = dict(os.environ, HUEWHIRL_PROBE_LOG=windows_path(self.log),
                           HUEWHIRL_PROBE_DELAY="40,0", HUEWHIRL_SOUND_TEST=self.marker,
                           PULSE_LATENCY_MSEC=LIVE_SOUND_LATENCY_MSEC, **self.sound.client_env)
        environment.update(env or {})
        player = subprocess.Popen([WINE_RUN, PREFIX, os.path.join(BIN, "vishost.exe")] + arguments,
                                  env=environment, stdin=stdin or subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  start_new_session=True)

        self.addCleanup(self.end, player)
        return player

    def end(self, player):
        """Ends a player still running as an interrupted run ends: TERM to its group
        (scripts/wine-run then closes its display once the program is gone), then KILL."""
        for kind, wait in ((signal.SIGTERM, 20), (signal.SIGKILL, 5)):
            if player.poll() is not None:
                return
            try:
                os.killpg(player.pid, kind)
                player.wait(wait)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass

    def finish(self, player, timeout=60):
        try:
            out, errors = player.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.end(player)
            self.fail("vishost did not end within %d s" % timeout)
        time.sleep(0.2)   # the recorder's last blocks
        return player.returncode, out.decode(errors="replace"), errors.decode(errors="replace")

    def play(self, arguments, **options):
        return self.finish(self.start_player(arguments, **options))

    def player_lines(self, errors):
        """Standard error without the lines Wine's ALSA library prints of its own while it
        looks for a sound card that is not there."""
        return [line for line in errors.splitlines() if not line.startswith("ALSA lib ")]

    def expect_played_in_real_time(self, seconds):
        """Frames were drawn from the start of the track to its end, at the wall clock's
        pace, each asking for 40 ms."""
        renders = self.watcher.renders()
        self.assertGreater(len(renders), seconds * 25 * 0.8, "too few frames")
        span = renders[-1][0] - renders[0][0]
        self.assertAlmostEqual(seconds, span, delta=0.25, msg="frames drawn over %.2f s" % span)

    def test_what_is_heard_is_the_track(self):
        # Both channels their own tone; at the sink's own format the server passes every
        # sample through, so the recording holds the track itself. At other rates and in
        # mono the tone keeps its pitch, level and length.
        cases = [
            ("stereo at the sink's rate", RATE, 2, True),
            ("mono at 22050 Hz", 22050, 1, False),
            ("stereo at 48000 Hz", 48000, 2, False),
        ]
        for name, rate, channels, exact in cases:
            with self.subTest(name):
                self.sound.chunks.clear()
                seconds = 1.5
                left = hiss(tone(440, seconds, 9000, rate), 1)
                right = hiss(tone(660, seconds, 5000, rate), 2)
                samples = interleave(left, right) if channels == 2 else left
                path = self.track("track%d.wav" % rate, rate, channels, samples)
                status, out, errors = self.play(["--plugin", windows_path(self.plugin_copy()),
                                                 windows_path(path)], probe=False)
                self.assertEqual(0, status, errors)
                self.assertEqual([], self.player_lines(errors))
                self.assertIn("clock real time, following the sound output", out)
                self.assertIn("the track ended", out)

                recorded, _ = self.sound.recording()
                if exact:
                    self.expect_whole_track_heard(recorded, array.array("h", samples))
                spans = loud_spans(recorded[0::2], 500, RATE // 100)
                self.assertEqual(1, len(spans), "one stretch of sound: %s" % spans)
                first, last = spans[0]
                heard = recorded[2 * first:2 * (last + 1)]
                self.assertAlmostEqual(seconds, (last - first + 1) / RATE, delta=0.01)
                self.assertAlmostEqual(440, frequency(heard[0::2]), delta=2)
                self.assertAlmostEqual(9000 / math.sqrt(2), rms(heard[0::2]), delta=200)
                if channels == 2:
                    self.assertAlmostEqual(660, frequency(heard[1::2]), delta=3)
                    self.assertAlmostEqual(5000 / math.sqrt(2), rms(heard[1::2]), delta=200)
                else:
                    self.assertEqual(heard[0::2], heard[1::2], "mono on both channels")

    def expect_whole_track_heard(self, recorded, expected):
        """The recording holds the track sample for sample, in order and once, from its
        first few milliseconds on (the server may take up a stream a little way in), and
        nothing else around it; a dropout is reported where it is, and how long."""
        frames = len(expected) // 2
        first, gaps, end = follow_track(recorded, expected)
        self.assertIsNotNone(first, "the track was not heard")
        if gaps:
            self.fail("dropouts: " + describe_gaps(gaps, RATE))
        self.assertEqual(frames, end[0], "the track is heard to frame %d of %d" % (end[0], frames))
        self.assertLessEqual(first[0], RATE // 100, "the track is heard only from frame %d on" % first[0])
        self.assertEqual(bytes(4 * first[1]), recorded[:2 * first[1]].tobytes(),
                         "sound before the track")
        self.assertGreaterEqual(len(recorded) // 2 - end[1], RATE // 10, "the recording ends with the track")
        self.assertEqual(bytes(len(recorded) * 2 - 4 * end[1]), recorded[2 * end[1]:].tobytes(),
                         "sound after the track")

    def test_frames_show_what_is_heard_when_it_is_heard(self):
        # Silence with two loud bursts; between them the sound server gets no time for
        # 0.6 s, as on a badly loaded machine: the sound pauses and so must the picture,
        # where a clock of its own would run 0.6 s ahead.
        seconds, bursts = 4.0, (1.0, 3.0)
        left = [0] * int(seconds * RATE)
        for at in bursts:
            left[int(at * RATE):int(at * RATE) + 4410] = tone(2000, 0.1, 20000)
        # A frame every few milliseconds dates the picture's rise closely.
        player = self.start_player([windows_path(self.track("bursts.wav", RATE, 1, left))],
                                   env={"HUEWHIRL_PROBE_DELAY": "5,0"})
        while not any(peak > 50 for _, peak in self.watcher.renders()):
            self.assertIsNone(player.poll(), "vishost ended before the first burst")
            time.sleep(0.005)
        time.sleep(0.5)
        self.sound.server.send_signal(signal.SIGSTOP)
        time.sleep(0.6)
        self.sound.server.send_signal(signal.SIGCONT)
        status, out, errors = self.finish(player)
        self.assertEqual(0, status, errors)
        self.assertEqual("", errors)

        recorded, start = self.sound.recording()
        spans = loud_spans(recorded[0::2], 1000, RATE // 10)
        self.assertEqual(2, len(spans), "two bursts heard: %s" % spans)
        renders = self.watcher.renders()
        loud = [i for i in range(1, len(renders)) if renders[i][1] > 50 and renders[i - 1][1] <= 50]
        self.assertEqual(2, len(loud), "the picture rose twice: %s" % renders)
        for (first, _), rise, within in zip(spans, loud, (SYNC, AFTER_STALL)):
            # The frame that first shows the burst is drawn as it is heard (its spectrum
            # looks a window's length ahead).
            shown = renders[rise][0] - (start + first / RATE)
            print("\nburst first shown %+.0f ms from when it was heard" % (shown * 1000),
                  file=sys.stderr)
            self.assertGreater(shown, -within - WINDOW, "burst shown before it was heard")
            self.assertLess(shown, within, "burst shown after it was heard")

    def test_a_part_cut_from_a_stream_plays_to_the_part_s_end(self):
        # As the driver plays a part of any track: ffmpeg cuts it and pipes it in as a WAV
        # stream. Five seconds, each its own pitch; the part is seconds 1 to 3.
        pitches = [300, 500, 700, 900, 1100]
        left = sum((tone(f, 1.0, 8000) for f in pitches), [])
        path = self.track("steps.wav", RATE, 2, interleave(left, left))
        cut = subprocess.Popen(["ffmpeg", "-v", "error", "-nostdin", "-ss", "1", "-t", "2", "-i", path,
                                "-c:a", "pcm_s16le", "-f", "wav", "-"], stdout=subprocess.PIPE)
        self.addCleanup(cut.wait)
        began = time.monotonic()
        status, out, errors = self.play(["--plugin", windows_path(self.plugin_copy()), "-"],
                                        probe=False, stdin=cut.stdout)
        took = time.monotonic() - began
        cut.stdout.close()
        self.assertEqual(0, status, errors)
        self.assertEqual([], self.player_lines(errors))
        self.assertIn("(standard input): 44100 Hz, 2 channels", out)
        self.assertIn("the track ended", out)
        self.assertIn("quit called on the vis thread", out)
        self.assertLess(took, 2.0 + 8, "ran %.1f s for a 2 s part" % took)

        recorded, _ = self.sound.recording()
        spans = loud_spans(recorded[0::2], 500, RATE // 100)
        self.assertEqual(1, len(spans), spans)
        first, last = spans[0]
        self.assertAlmostEqual(2.0, (last - first + 1) / RATE, delta=0.02)
        middle = RATE // 2
        self.assertAlmostEqual(500, frequency(recorded[2 * (first + middle - 2000):2 * (first + middle + 2000):2]), delta=5)
        self.assertAlmostEqual(700, frequency(recorded[2 * (first + 3 * middle - 2000):2 * (first + 3 * middle + 2000):2]), delta=5)

    def test_no_sound_server_plays_silently_in_real_time(self):
        path = self.track("tone.wav", RATE, 2, interleave(tone(440, 1.5, 8000), tone(440, 1.5, 8000)))
        missing = "unix:" + os.path.join(self.folder, "no-such-socket")
        status, out, errors = self.play([windows_path(path)], env={"PULSE_SERVER": missing})
        self.assertEqual(0, status, errors)
        lines = self.player_lines(errors)
        self.assertEqual(1, len(lines), errors)
        self.assertRegex(lines[0], r"^vishost: no sound: .+; playing silently in real time$")
        self.assertIn("the track ended", out)
        self.expect_played_in_real_time(1.5)
        recorded, _ = self.sound.recording()
        self.assertEqual([], loud_spans(recorded, 0, 1))

    def test_a_sound_server_that_dies_mid_play_is_said_and_the_frames_go_on(self):
        seconds = 3.0
        left = tone(440, seconds, 8000)
        player = self.start_player([windows_path(self.track("tone.wav", RATE, 1, left))])
        while len(self.watcher.renders()) < 20:
            self.assertIsNone(player.poll(), "vishost ended early")
            time.sleep(0.01)
        self.sound.kill()
        killed = time.monotonic()
        status, out, errors = self.finish(player)
        self.assertEqual(0, status, errors)
        lines = self.player_lines(errors)
        self.assertEqual(["vishost: the sound stopped: its position has not moved for 1.5 s; "
                          "playing on silently in real time"], lines)
        self.assertIn("the track ended", out)
        # The picture stood still while the device did, then went on from there to the end.
        renders = self.watcher.renders()
        self.assertGreater(renders[-1][0], killed + 1.5)
        self.assertLess(renders[-1][0] - renders[0][0], seconds + 1.5 + 0.5)
        self.assertGreater(renders[-1][0] - renders[0][0], seconds - 0.25)

    def test_silent_offline_and_frameless_play_open_no_sound_device(self):
        # --frames 0 is how the track alone is saved: there is nothing to hear.
        path = self.track("tone.wav", RATE, 2, interleave(tone(440, 1.0, 8000), tone(440, 1.0, 8000)))
        for options in (["--silent"], ["--offline"], ["--frames", "0"]):
            with self.subTest(" ".join(options)):
                self.sound.chunks.clear()
                events = subprocess.Popen(["pactl", "subscribe"], env=self.sound.env,
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                          text=True, preexec_fn=dies_with_this_test)
                status, out, errors = self.play(options + [windows_path(path)])
                events.terminate()
                seen = events.communicate()[0]
                self.assertEqual(0, status, errors)
                self.assertEqual("", errors)
                self.assertNotIn("sink-input", seen)
                recorded, _ = self.sound.recording()
                self.assertEqual([], loud_spans(recorded, 0, 1))
                if options == ["--silent"]:
                    self.assertIn("clock real time, silent", out)
                    self.expect_played_in_real_time(1.0)

    def test_closing_the_window_or_ctrl_c_stops_the_sound_at_once(self):
        # Four seconds of tone; the window closes, or Ctrl-C comes, a second in. Half a
        # second of sound is queued: it must not play out. Ctrl-C on a display of the
        # caller's (HUEWHIRL_DISPLAY) is how a live run on a desktop ends.
        path = self.track("tone.wav", RATE, 2, interleave(tone(440, 4.0, 8000), tone(440, 4.0, 8000)))
        closed, interrupted = (0, "the plug-in's window closed"), (130, "interrupted")
        cases = [
            ("window closed", {"HUEWHIRL_PROBE_CLOSE_AT": "25"}, closed),
            ("Ctrl-C", {}, interrupted),
            ("Ctrl-C on the caller's display", {"HUEWHIRL_DISPLAY": self.display()}, interrupted),
        ]
        for name, env, (expected_status, ending) in cases:
            with self.subTest(name):
                self.sound.chunks.clear()
                if os.path.exists(self.log):
                    os.remove(self.log)
                player = self.start_player([windows_path(path)], env=env)
                while len(self.watcher.renders()) < 26:
                    self.assertIsNone(player.poll(), "vishost ended early")
                    time.sleep(0.002)
                stopped = self.watcher.renders()[25][0]
                if ending == "interrupted":
                    os.killpg(player.pid, signal.SIGINT)   # as a terminal does
                    stopped = time.monotonic()
                status, out, errors = self.finish(player, timeout=20)
                ended = time.monotonic()
                self.assertEqual(expected_status, status, out + errors)
                self.assertIn(ending, out)
                self.assertIn("quit called on the vis thread", out)
                self.assertLess(ended - stopped, 5, "the run went on")

                recorded, start = self.sound.recording()
                spans = loud_spans(recorded[0::2], 500, RATE // 100)
                self.assertEqual(1, len(spans), spans)
                silent_from = start + (spans[0][1] + 1) / RATE
                self.assertLess(silent_from - stopped, 0.1,
                                "sound went on %.0f ms" % ((silent_from - stopped) * 1000))
                self.assertEqual("", self.sound.sink_inputs())
                self.expect_nothing_left_running()

    def test_a_decoder_that_stalls_leaves_the_picture_going_and_ctrl_c_ends_it(self):
        # A WAV stream on standard input, as a live run's decoder sends it: the header and
        # a fifth of a second of tone, and then nothing, the pipe left open. The frames must
        # go on (drawing silence), and Ctrl-C must end the run at once, with the track's
        # reader still in its read.
        tone_bytes = array.array("h", interleave(tone(440, 0.2, 8000), tone(440, 0.2, 8000))).tobytes()
        header = (b"RIFF" + (0xFFFFFFFF).to_bytes(4, "little") + b"WAVEfmt " +
                  (16).to_bytes(4, "little") + (1).to_bytes(2, "little") + (2).to_bytes(2, "little") +
                  RATE.to_bytes(4, "little") + (RATE * 4).to_bytes(4, "little") +
                  (4).to_bytes(2, "little") + (16).to_bytes(2, "little") +
                  b"data" + (0xFFFFFFFF).to_bytes(4, "little"))
        for name, options in (("with sound", []), ("silent", ["--silent"])):
            with self.subTest(name):
                if os.path.exists(self.log):
                    os.remove(self.log)
                reading, writing = os.pipe()
                self.addCleanup(os.close, writing)
                os.write(writing, header + tone_bytes)
                player = self.start_player(options + ["-"], stdin=reading)
                os.close(reading)
                deadline = time.monotonic() + 30
                while len(self.watcher.renders()) < 40:
                    self.assertIsNone(player.poll(), "vishost ended early")
                    self.assertLess(time.monotonic(), deadline,
                                    "%d frames in 30 s while the decoder sends nothing"
                                    % len(self.watcher.renders()))
                    time.sleep(0.01)
                os.killpg(player.pid, signal.SIGINT)   # as a terminal does
                stopped = time.monotonic()
                status, out, errors = self.finish(player, timeout=20)
                self.assertEqual(130, status, out + errors)
                self.assertLess(time.monotonic() - stopped, 5, "the run went on")
                self.assertIn("(standard input): 44100 Hz, 2 channels", out)
                self.assertIn("interrupted", out)
                self.assertIn("quit called on the vis thread", out)
                self.assertEqual([], self.player_lines(errors))
                self.assertEqual("", self.sound.sink_inputs())
                self.expect_nothing_left_running()

    def start_live_run(self, arguments, display):
        """scripts/run --live on a display, as a desktop user starts it, with this test's
        sound server; its own process group, as a terminal gives it."""
        environment = dict(os.environ, DISPLAY=display, HUEWHIRL_SOUND_TEST=self.marker,
                           **self.sound.client_env)
        for name in ("HUEWHIRL_DISPLAY", "PULSE_LATENCY_MSEC"):   # the sound live play sets
            environment.pop(name, None)
        run = subprocess.Popen([os.path.join(PROJECT, "scripts", "run"), "--bin", BIN, "--live"] + arguments,
                               env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(self.end, run)
        return run

    def test_a_live_run_plays_the_part_chosen_with_its_sound(self):
        # One second of 440 Hz, two of 880 Hz, one of 440 Hz: --start 1 --seconds 2 must
        # be heard as the 880 Hz part alone, and end with it. The DLL played is a private
        # copy: nothing is left beside the build's.
        path = self.track("parts.wav", RATE, 2, interleave(
            tone(440, 1, 8000) + tone(880, 2, 8000) + tone(440, 1, 8000),
            tone(440, 1, 8000) + tone(880, 2, 8000) + tone(440, 1, 8000)))
        settings = os.path.join(BIN, "plugin.ini")
        had_settings = os.path.exists(settings)
        began = time.monotonic()
        status, out, errors = self.finish(self.start_live_run(["--start", "1", "--seconds", "2", path],
                                                              self.display()))
        self.assertEqual(0, status, out + errors)
        self.assertIn("Playing %s live on" % path, out)
        self.assertLess(time.monotonic() - began, 30)
        recorded, _ = self.sound.recording()
        spans = loud_spans(recorded[0::2], 500, RATE // 100)
        self.assertEqual(1, len(spans), out + errors)
        heard = recorded[0::2][spans[0][0]:spans[0][1] + 1]
        self.assertAlmostEqual(2.0, len(heard) / RATE, delta=0.1)
        self.assertAlmostEqual(880, frequency(heard), delta=5)
        self.assertEqual(had_settings, os.path.exists(settings), "plugin.ini beside the build's DLL")
        self.expect_nothing_left_running()

    def test_a_live_run_whose_player_gets_no_cpu_for_a_while_is_heard_whole(self):
        # As on a loaded machine, only longer: the player's Wine process is stopped for
        # 0.2 s mid-track. What the sound server holds must carry the sound over it.
        seconds = 3.0
        samples = interleave(hiss(tone(440, seconds, 9000), 3), hiss(tone(660, seconds, 5000), 4))
        run = self.start_live_run([self.track("starved.wav", RATE, 2, samples)], self.display())
        deadline = time.monotonic() + 30
        while not loud_spans(self.sound.recording()[0][-2 * RATE // 10:], 500, RATE // 100):
            self.assertIsNone(run.poll(), "the live run ended early")
            self.assertLess(time.monotonic(), deadline, "nothing was heard")
            time.sleep(0.02)
        time.sleep(0.5)
        players = self.player_processes()
        self.assertEqual(1, len(players), "the player's Wine process: %s" % players)
        os.kill(players[0], signal.SIGSTOP)
        time.sleep(0.2)
        os.kill(players[0], signal.SIGCONT)
        status, out, errors = self.finish(run)
        self.assertEqual(0, status, out + errors)
        recorded, _ = self.sound.recording()
        self.expect_whole_track_heard(recorded, array.array("h", samples))
        self.expect_nothing_left_running()

    def marked_processes(self):
        """(pid, command line's words) of each process started with this test's marker in
        its environment."""
        found = []
        for pid in keeper.carrying("HUEWHIRL_SOUND_TEST=" + self.marker):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                    found.append((pid, cmdline.read().split(b"\0")))
            except OSError:
                pass
        return found

    def player_processes(self):
        """The pids of the player's own Wine processes."""
        return [pid for pid, words in self.marked_processes() if words[0].endswith(b"vishost.exe")]

    def test_a_live_run_stopped_with_ctrl_c_stops_its_sound_and_leaves_nothing(self):
        path = self.track("long.wav", RATE, 2, interleave(tone(440, 8, 8000), tone(440, 8, 8000)))
        run = self.start_live_run([path], self.display())
        deadline = time.monotonic() + 30
        while sum(len(c) for _, c in self.sound.chunks) < RATE * 4 * 2 or \
                not loud_spans(self.sound.recording()[0][-RATE:], 500, RATE // 100):
            self.assertIsNone(run.poll(), "the live run ended early")
            self.assertLess(time.monotonic(), deadline, "nothing was heard")
            time.sleep(0.05)
        os.killpg(run.pid, signal.SIGINT)   # as a terminal's Ctrl-C
        stopped = time.monotonic()
        status, out, errors = self.finish(run, timeout=20)
        self.assertEqual(130, status, out + errors)
        recorded, start = self.sound.recording()
        spans = loud_spans(recorded[0::2], 500, RATE // 100)
        silent_from = start + (spans[-1][1] + 1) / RATE
        self.assertLess(silent_from - stopped, 0.3, "sound went on %.0f ms" % ((silent_from - stopped) * 1000))
        self.expect_nothing_left_running()

    def display(self):
        """A virtual display of this test's own, for the length of the test."""
        screen = Display((1024, 768))
        self.addCleanup(screen.stop)
        return screen.name

    def expect_nothing_left_running(self):
        """No process started with this test's marker in its environment is still there,
        a moment after the run (the Wine session ends with its last program)."""
        deadline = time.monotonic() + 10
        while True:
            left = [b" ".join(words).decode(errors="replace") for _, words in self.marked_processes()]
            if not left:
                return
            if time.monotonic() > deadline:
                self.fail("still running: %s" % left)
            time.sleep(0.1)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BIN, PREFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
