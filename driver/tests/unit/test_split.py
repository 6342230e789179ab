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
import job
import options as command_line
import wine
from job import Preview, Request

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
    monkeypatch.setattr(wine, "Session", Session)
    built = tmp_path / "bin"
    built.mkdir()
    (built / "vis_hwb3.dll").write_bytes(b"MZ")
    yield built, marker
    children._stopping.clear()


def marked(marker):
    """The processes still running with the marker."""
    found = []
    for process in Path("/proc").iterdir():
        try:
            if f"RANGE_TEST_MARKER={marker}\0".encode() in (process / "environ").read_bytes():
                state = (process / "stat").read_text().rpartition(")")[2].split()[0]
                if state != "Z":
                    found.append(int(process.name))
        except (OSError, ValueError):
            continue
    return found


def make_track(folder, seconds, rate=44100):
    track = folder / f"tone-{seconds}-{rate}.wav"
    if not track.exists():
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", f"sine=d={seconds}:r={rate}",
                        "-ac", "2", "-c:a", "pcm_s16le", str(track)], check=True)
    return track


def preview(built, track, out, size, make="mp4,gif,strip", clip=3, cores=15, previews=1):
    options = command_line.parse(["--make", make, "--clip", str(clip), str(track)])
    options.width, options.height = size     # smaller than a window can be: no window here
    request = Request(built.parent, built, options, built.parent / "prefix", 1, None, cores=cores, previews=previews)
    return Preview(request, str(track), out)


def frames_of(path, size):
    """The frames of a video or picture file as bare RGB."""
    return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(path), "-f", "rawvideo",
                           "-pix_fmt", "rgb24", "-"], capture_output=True, check=True).stdout


def solid(number, size):
    return bytes([number % 256, number // 256 % 256, 0x5A]) * (size[0] * size[1])


def padded(size):
    return size[0] + size[0] % 2, size[1] + size[1] % 2


@pytest.mark.parametrize("size", [(64, 48), (65, 49)])
@pytest.mark.parametrize("starts", ["", "1", "37,100", "74,75,180", "299"])
def test_the_ranges_joined_are_the_tracks_frames_each_once_in_order(native, tmp_path, monkeypatch, size, starts):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_VIDEO_LOSSLESS", "1")
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", starts)
    track = make_track(tmp_path, 12)    # 300 frames; the strip's are 52 to 59, the clip 0 to 74
    made = preview(built, track, tmp_path / "out", size).make()
    assert made.phase == "done", made.failure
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
    # The clip's frames, in order: each of one colour, which the GIF keeps exactly.
    assert frames_of(out / "preview.gif", size) == b"".join(solid(number, size) for number in range(75))
    duration = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of",
                               "csv=p=0", str(out / "preview.mp4")], capture_output=True, text=True).stdout
    lengths = dict(line.split(",") for line in duration.split())
    assert abs(float(lengths["video"]) - 12) <= 0.04 and abs(float(lengths["audio"]) - 12) <= 0.03
    assert sorted(path.name for path in out.iterdir()) == [".huewhirl-preview", "preview.gif", "preview.mp4",
                                                           "strip.png"]
    assert marked(marker) == []


def stills(folder, size):
    """The strip the track's frames 52 to 59 make, tiled as the driver tiles them."""
    path = folder / f"stills-{size[0]}x{size[1]}.png"
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                    f"{size[0]}x{size[1]}", "-i", "-", "-vf", "tile=4x2", "-frames:v", "1", str(path)],
                   input=b"".join(solid(number, size) for number in range(52, 60)), check=True)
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
    ("75:cut", "the frame stream ends within frame 80 (7 of its 9216 bytes); no preview made"),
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


def test_ranges_past_the_end_of_a_sound_its_header_overstates_have_no_frames(native, tmp_path, monkeypatch):
    built, marker = native
    monkeypatch.setenv("HUEWHIRL_VIDEO_LOSSLESS", "1")
    monkeypatch.setenv("HUEWHIRL_RANGE_STARTS", "75,150,225")
    # A FLAC whose header says 12 s (300 frames), cut to about a third of that.
    whole = tmp_path / "whole.flac"
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(make_track(tmp_path, 12)), str(whole)], check=True)
    track = tmp_path / "cut.flac"
    track.write_bytes(whole.read_bytes()[:whole.stat().st_size // 3])
    samples = len(subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(track), "-f", "s16le", "-ac", "1", "-"],
                                 capture_output=True).stdout) // 2
    frames = (samples * 25 + 44099) // 44100
    assert 80 < frames < 140
    made = preview(built, track, tmp_path / "out", (64, 48), make="mp4").make()
    assert made.phase == "done", made.failure
    assert made.ranges == [(0, 75), (75, 75), (150, 75), (225, 75)]
    assert made.frames_done == frames
    video = frames_of(tmp_path / "out" / "preview.mp4", (64, 48))
    assert [video[at:at + 3] for at in range(0, len(video), 64 * 48 * 3)] == [solid(n, (1, 1)) for n in range(frames)]
    assert marked(marker) == []
