"""One track's frames made by several players at once and joined: the whole driver makes a
preview natively, with a stand-in player that needs no Wine (range_player.py), over real
pipes, real decoders and real encoders. Encoded losslessly, the joined MP4's frames are
read back and must be the track's frames, each once, in order; a range that fails ends
the others with its cause on one line, and an interrupted run leaves nothing behind."""
import os
import subprocess
import sys
import threading
import time
import uuid
from pathlib import Path

import pytest

import children
import cpu_account
import job
import keeper
import options as command_line
import plan
import pool
import ranges
import session as wine_session
from job import Preview, Request
from preview import run_previews

PLAYER = Path(__file__).resolve().parent / "range_player.py"
GIF_MAKER = Path(__file__).resolve().parents[3] / "build" / "native" / "gifmaker" / "gifmaker"


class Session:
    """Where the stand-in plays: no Wine, no display, nothing shared."""

    def __init__(self, prefix, bin_folder, size, wait_seconds=None, on_wait=None):
        self.environment = dict(os.environ)

    def start(self):
        pass

    def end(self):
        pass

    def died(self):
        return None

    def player_command(self, arguments):
        return [sys.executable, str(PLAYER), *arguments]

    def gif_maker_command(self, arguments):
        return [str(GIF_MAKER), *arguments]     # the native build's

    def window_frame(self, dll, scratch):
        return 0, 0


@pytest.fixture
def native(monkeypatch, tmp_path):
    """The driver's Wine session and display replaced by the stand-in's; every program it
    starts carries a marker in its environment, so the test can tell what outlived it."""
    marker = f"split-test-{uuid.uuid4()}"
    monkeypatch.setenv("RANGE_TEST_MARKER", marker)
    monkeypatch.setattr(wine_session, "Session", Session)
    built = tmp_path / "bin"
    built.mkdir()
    (built / "vis_hwb3.dll").write_bytes(b"MZ")
    yield built, marker
    children._stopping.clear()


def marked(marker):
    """The processes still running with the marker."""
    return [pid for pid in keeper.carrying(f"RANGE_TEST_MARKER={marker}") if keeper.started(pid) is not None]


def make_track(folder, seconds, rate=44100):
    track = folder / f"tone-{seconds}-{rate}.wav"
    if not track.exists():
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", f"sine=d={seconds}:r={rate}",
                        "-ac", "2", "-c:a", "pcm_s16le", str(track)], check=True)
    return track


def preview(built, track, out, size, make="mp4,gif,strip", clip=3, cores=15):
    options = command_line.parse(["--make", make, "--clip", str(clip), str(track)])
    options.width, options.height = size     # smaller than a window can be: no window here
    request = Request(built.parent, built, options, built.parent / "prefix", 1, None, cores=cores)
    return Preview(request, str(track), out)


def frames_of(path, size):
    """The frames of a video or picture file as bare RGB."""
    return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(path), "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout


def solid(number, size):
    return bytes([number % 256, number // 256 % 256, 0x5A]) * (size[0] * size[1])


def gif_size(path):
    """A picture's width and height, as ffprobe reads them."""
    shown = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0",
                            str(path)], capture_output=True, text=True, check=True).stdout
    return tuple(int(side) for side in shown.split(",")[:2])


def padded(size):
    return size[0] + size[0] % 2, size[1] + size[1] % 2


@pytest.mark.parametrize("size", [(64, 48), (65, 49), (642, 20)])   # the last scaled for the GIF
@pytest.mark.parametrize("starts", ["", "1", "37,100", "74,75,180", "299"])
def test_the_ranges_joined_are_the_tracks_frames_each_once_in_order(native, tmp_path, monkeypatch, size, starts):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_VIDEO_LOSSLESS", "1")
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", starts)
    track = make_track(tmp_path, 12)    # 300 frames; the strip's are 52 to 59, the clip 0 to 74
    copied = cpu_account.account().get("gif clip", 0)
    made = preview(built, track, tmp_path / "out", size).make()
    assert made.phase == "done", made.failure
    # Frames scaled for the GIF are scaled by the pieces' encoders: no copier reads them again.
    assert (cpu_account.account().get("gif clip", 0) == copied) == (size[0] > plan.GIF_BOX)
    expected = [(0, 300)]
    for start in (int(value) for value in starts.split(",") if value):
        first, _ = expected.pop()
        expected += [(first, start - first), (start, 300 - start)]
    assert made.ranges == expected
    assert made.frames_done == 300
    out = tmp_path / "out"
    # Each frame once, in order, as the ranges' players wrote them (padded to even sizes).
    video = frames_of(out / "preview.mp4", padded(size))
    frame_bytes = padded(size)[0] * padded(size)[1] * 3
    assert len(video) == 300 * frame_bytes
    colours = [video[at:at + 3] for at in range(0, len(video), frame_bytes)]
    assert colours == [solid(number, (1, 1)) for number in range(300)]
    assert frames_of(out / "strip.png", size) == frames_of(stills(tmp_path, size), size)
    # The clip's frames, in order: each of one colour, which the GIF keeps exactly, at most
    # 480 pixels wide.
    shown = gif_size(out / "preview.gif")
    assert shown == (size if size[0] <= plan.GIF_BOX else (plan.GIF_BOX, round(size[1] * plan.GIF_BOX / size[0])))
    assert frames_of(out / "preview.gif", shown) == b"".join(solid(number, shown) for number in range(75))
    duration = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of",
                               "csv=p=0", str(out / "preview.mp4")], capture_output=True, text=True).stdout
    lengths = dict(line.split(",") for line in duration.split())
    assert abs(float(lengths["video"]) - 12) <= 0.04 and abs(float(lengths["audio"]) - 12) <= 0.03
    assert sorted(path.name for path in out.iterdir()) == [".huewhirl-preview", "preview.gif", "preview.mp4",
                                                           "strip.png"]
    assert marked(marker) == []


def stills(folder, size, first=52):
    """The strip the track's frames first to first+7 make, tiled as the driver tiles them."""
    path = folder / f"stills-{size[0]}x{size[1]}-{first}.png"
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                    f"{size[0]}x{size[1]}", "-i", "-", "-vf", "tile=4x2", "-frames:v", "1", str(path)],
                   input=b"".join(solid(number, size) for number in range(first, first + 8)), check=True)
    return path


def test_the_cost_models_ranges_make_the_same_frames(native, tmp_path, monkeypatch):
    built, _ = native
    monkeypatch.setenv("HUEWHIRL_VIDEO_LOSSLESS", "1")
    monkeypatch.delenv("HUEWHIRL_RANGE_STARTS", raising=False)
    track = make_track(tmp_path, 100)
    made = preview(built, track, tmp_path / "out", (64, 48), make="mp4").make()
    assert made.phase == "done", made.failure
    assert len(made.ranges) > 1
    video = frames_of(tmp_path / "out" / "preview.mp4", (64, 48))
    colours = [video[at:at + 3] for at in range(0, len(video), 64 * 48 * 3)]
    assert colours == [solid(number, (1, 1)) for number in range(2500)]


def old_preview(out):
    out.mkdir()
    (out / ".huewhirl-preview").touch()
    (out / "preview.mp4").write_text("the last preview")


@pytest.mark.parametrize("failing, cause", [
    ("150:status", "the stand-in player failed (status 1: cannot capture frame 155); no preview made"),
    ("0:status", "the stand-in player failed (status 1: cannot capture frame 5); no preview made"),
    ("75:cut", "the frame stream ends within frame 80 (7 of its 12288 bytes); no preview made"),
])
def test_a_range_that_fails_ends_the_others_and_names_its_cause(native, tmp_path, monkeypatch, failing, cause):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", "75,150,225")
    # The others would take a minute.
    monkeypatch.setenv("RANGE_PLAYER_SLOW", "0.8")
    monkeypatch.setenv("RANGE_PLAYER_FAIL", failing)
    out = tmp_path / "out"
    old_preview(out)
    began = time.monotonic()
    made = preview(built, make_track(tmp_path, 12), out, (64, 48)).make()
    assert made.phase == "failed"
    assert made.failure == cause
    assert time.monotonic() - began < 20
    assert marked(marker) == []
    assert (out / "preview.mp4").read_text() == "the last preview"
    assert [path.name for path in tmp_path.iterdir() if path.name.startswith(".preview.")] == []


@pytest.mark.parametrize("starts, failing, cause", [
    ("75,150,225", "75:hang", "the stand-in player of frames 75 to 149 made no frame for 1 s"),
    ("", "0:hang", "the stand-in player made no frame for 1 s"),
])
def test_a_player_that_stops_rendering_is_ended_with_its_cause(native, tmp_path, monkeypatch, starts, failing,
                                                              cause):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", starts)
    monkeypatch.setenv("RANGE_PLAYER_FAIL", failing)
    out = tmp_path / "out"
    old_preview(out)
    making = preview(built, make_track(tmp_path, 12), out, (64, 48))
    making.request.stall_seconds = 1
    began = time.monotonic()
    made = making.make()
    assert made.phase == "failed"
    assert made.failure == f"{cause} (its rendering or its decoder stalled); it was ended; no preview made"
    assert time.monotonic() - began < 20
    assert marked(marker) == []
    assert (out / "preview.mp4").read_text() == "the last preview"
    assert [path.name for path in tmp_path.iterdir() if path.name.startswith(".preview.")] == []


def test_a_player_slow_to_reach_its_first_frame_is_waited_for(native, tmp_path, monkeypatch):
    built, _ = native
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", "150")
    monkeypatch.setenv("RANGE_PLAYER_START", "2.5")
    making = preview(built, make_track(tmp_path, 12), tmp_path / "out", (64, 48), make="mp4")
    making.request.stall_seconds = 1
    made = making.make()
    assert made.phase == "done", made.failure
    assert made.frames_done == 300


def test_an_interrupted_split_run_ends_every_range_and_leaves_nothing(native, tmp_path, monkeypatch):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", "100,200")
    monkeypatch.setenv("RANGE_PLAYER_SLOW", "0.2")
    out = tmp_path / "out"
    old_preview(out)
    making = preview(built, make_track(tmp_path, 12), out, (64, 48))
    thread = threading.Thread(target=making.make)
    thread.start()
    until = time.monotonic() + 30
    while making.frames_done < 6 and time.monotonic() < until:
        time.sleep(0.05)
    running = marked(marker)
    assert len(running) >= 9, "three decoders, players and encoders at least"
    children.stop_all()
    thread.join(30)
    assert not thread.is_alive()
    assert making.phase == "stopped"
    assert marked(marker) == []
    assert (out / "preview.mp4").read_text() == "the last preview"
    assert [path.name for path in tmp_path.iterdir() if path.name.startswith(".preview.")] == []


@pytest.mark.parametrize("make, share, least, most", [
    ("mp4", 3, 80, 140),             # the sound ends within the second range
    ("mp4,gif,strip", 6, 30, 59),    # and before the strip's planned frames (52 to 59)
])
def test_ranges_past_the_end_of_a_sound_its_header_overstates_have_no_frames(native, tmp_path, monkeypatch, make,
                                                                              share, least, most):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_VIDEO_LOSSLESS", "1")
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", "75,150,225")
    # A FLAC whose header says 12 s (300 frames), cut to a share of that.
    whole = tmp_path / "whole.flac"
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(make_track(tmp_path, 12)), str(whole)], check=True)
    track = tmp_path / "cut.flac"
    track.write_bytes(whole.read_bytes()[:whole.stat().st_size // share])
    samples = len(subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(track), "-f", "s16le", "-ac", "1", "-"],
                                 capture_output=True).stdout) // 2
    frames = (samples * 25 + 44099) // 44100
    assert least < frames < most
    made = preview(built, track, tmp_path / "out", (64, 48), make=make, clip=8).make()
    assert made.phase == "done", made.failure
    assert made.ranges == [(0, 75), (75, 75), (150, 75), (225, 75)]
    assert made.frames_done == frames
    out = tmp_path / "out"
    video = frames_of(out / "preview.mp4", (64, 48))
    assert [video[at:at + 3] for at in range(0, len(video), 64 * 48 * 3)] == [solid(n, (1, 1)) for n in range(frames)]
    assert sorted(path.name for path in out.iterdir()) == sorted(
        [".huewhirl-preview", *(plan.OUTPUTS[item] for item in make.split(","))])
    if "strip" in make:
        # Placed by the frames made, as the strip of a track that long is.
        first = (frames - 8) * 18 // 100
        assert frames_of(out / "strip.png", (64, 48)) == frames_of(stills(tmp_path, (64, 48), first), (64, 48))
        # The GIF's clip of 8 s is as long as what is there.
        assert len(frames_of(out / "preview.gif", (64, 48))) == frames * 64 * 48 * 3
    assert marked(marker) == []


class WatchedPool(pool.Pool):
    """The run's pool, with the cores out after each claim and each give-back kept."""

    def __init__(self, cores):
        super().__init__(cores)
        self.claims, self.out = [], []

    def claim(self, cores):
        claim = super().claim(cores)
        self.claims.append(claim.cores)
        self.out.append(self.cores - self.free)
        return claim

    def _give_back(self, cores):
        super()._give_back(cores)
        self.out.append(self.cores - self.free)


def batch(built, tracks, folder, cores):
    """Previews of several tracks made at once from one pool of `cores` cores."""
    shared = WatchedPool(cores)
    previews = [preview(built, track, folder / track.stem, (64, 48), make="mp4,gif,strip", cores=cores)
                for track in tracks]
    for made in previews:
        made.request.pool = shared
    run_previews(previews, len(previews))
    return previews, shared


def test_a_batchs_tracks_take_their_ranges_from_one_pool_each_whole(native, tmp_path, monkeypatch):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_VIDEO_LOSSLESS", "1")
    # Every track split at the same frames: the shortest (50 frames) in two, the longest in three.
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", "20,200")
    tracks = [make_track(tmp_path, seconds) for seconds in (2, 6, 12)]
    previews, shared = batch(built, tracks, tmp_path / "batch", cores=5)
    assert [made.phase for made in previews] == ["done"] * 3, [made.failure for made in previews]
    assert [len(made.ranges) for made in previews] == [2, 2, 3]
    # Two ranges of 64 x 48 take more than half of five cores: a track's ranges are claimed
    # together (at most the pool), so the tracks took turns, never more cores out than the
    # machine has, the sound's encoder and the GIF's maker counted among them.
    per_range = ranges.costs(64, 48).cores
    assert sorted(shared.claims) == [pytest.approx(min(5, count * per_range)) for count in (2, 2, 3)]
    assert max(shared.out) <= 5 + 1e-9 and shared.free == pytest.approx(5)
    for track, made in zip(tracks, previews):
        frames = made.frames_done
        assert frames == {2: 50, 6: 150, 12: 300}[int(track.stem.split("-")[1])]
        video = frames_of(made.out / "preview.mp4", (64, 48))
        assert [video[at:at + 3] for at in range(0, len(video), 64 * 48 * 3)] == [solid(n, (1, 1)) for n in range(frames)]
        assert frames_of(made.out / "strip.png", (64, 48)) == frames_of(stills(tmp_path, (64, 48),
                                                                              plan.strip_first(frames)), (64, 48))
        assert len(frames_of(made.out / "preview.gif", (64, 48))) == min(frames, 75) * 64 * 48 * 3
    assert marked(marker) == []


def test_a_batchs_failing_track_ends_only_itself_with_its_cause(native, tmp_path, monkeypatch):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", "20,200")
    monkeypatch.setenv("RANGE_PLAYER_FAIL", "200:status")     # the range from frame 200: the longest track's
    tracks = [make_track(tmp_path, seconds) for seconds in (2, 12, 6)]
    previews, shared = batch(built, tracks, tmp_path / "batch", cores=15)
    assert [made.phase for made in previews] == ["done", "failed", "done"]
    assert previews[1].failure == "the stand-in player failed (status 1: cannot capture frame 205); no preview made"
    assert not previews[1].out.exists()
    for made in (previews[0], previews[2]):
        assert sorted(path.name for path in made.out.iterdir()) == [".huewhirl-preview", "preview.gif", "preview.mp4",
                                                                    "strip.png"]
    assert shared.free == pytest.approx(15)
    assert marked(marker) == []


class SlowMakerSession(Session):
    """A GIF maker that is still at work when the pieces are joined."""

    def gif_maker_command(self, arguments):
        return ["sh", "-c", "sleep 30"]


def test_a_join_that_fails_ends_the_gifs_maker_before_its_folder_goes(native, tmp_path, monkeypatch):
    built, marker = native
    monkeypatch.setattr(wine_session, "Session", SlowMakerSession)
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", "100")
    write_text = Path.write_text

    def full_disk(path, *arguments, **settings):
        if path.name == "pieces.txt":
            raise OSError(28, "No space left on device", str(path))
        return write_text(path, *arguments, **settings)

    monkeypatch.setattr(Path, "write_text", full_disk)
    made = preview(built, make_track(tmp_path, 12), tmp_path / "out", (64, 48)).make()
    assert made.phase == "failed" and made.failure.endswith("pieces.txt: No space left on device")
    # Nothing of the preview outlives it: the maker was ended, not left writing in a
    # folder that is gone.
    assert marked(marker) == []
    assert not (tmp_path / "out").exists() and [p.name for p in tmp_path.iterdir() if p.name.startswith(".")] == []


class SoundFirstSession(Session):
    """A session that takes its time to start, and sees what runs meanwhile."""
    seen = []

    def start(self):
        time.sleep(0.2)
        SoundFirstSession.seen.append(sorted(child.stage for child in children._running))


class FailingSession(Session):
    def start(self):
        time.sleep(0.2)
        raise job.Failure("the stand-in player does not start under Wine: no display")


def test_the_sound_is_encoded_while_the_session_starts_and_ended_if_it_fails(native, tmp_path, monkeypatch):
    built, marker = native
    monkeypatch.setattr(wine_session, "Session", SoundFirstSession)
    SoundFirstSession.seen.clear()
    made = preview(built, make_track(tmp_path, 12), tmp_path / "out", (64, 48)).make()
    assert made.phase == "done", made.failure
    assert ["sound" in running for running in SoundFirstSession.seen] == [True]
    # A session that fails: the sound's encoder ended and waited for, nothing left.
    monkeypatch.setattr(wine_session, "Session", FailingSession)
    made = preview(built, make_track(tmp_path, 60), tmp_path / "failed", (64, 48)).make()
    assert made.phase == "failed" and made.failure == "the stand-in player does not start under Wine: no display"
    assert marked(marker) == [] and not (tmp_path / "failed").exists()
    assert [path.name for path in tmp_path.iterdir() if path.name.startswith(".preview.")] == []
