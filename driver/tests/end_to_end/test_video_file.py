"""The MP4 as viewers meet it: decoded by the colour tags it carries, its frames have the
colours the plug-in drew (the lossless render of the same frames) at an SD and an HD size,
and its index comes before its data, so that it plays while it downloads."""
import os
import struct
import subprocess
from pathlib import Path

import pytest

PROJECT = Path(__file__).resolve().parents[3]

# Tags a stream may lack, read as the players that find none read HD video (browsers,
# mpv): BT.709 at limited range.
UNTAGGED = {"color_space": "bt709", "color_range": "tv"}
# The mean error per channel (levels of 255) of frames decoded with the matrix they were
# made with, from chroma at half resolution and x264's CRF 23: 0.5 / 0.25 / 0.6 (R G B) at
# 1280 x 720, up to 0.9 / 0.5 / 1.2 at 320 x 240, where edges are more of the picture. The
# wrong matrix (BT.601 frames taken as BT.709) gives 3.4 to 4.9 / 5.9 to 8.4 / 1.8 to 2.8.
BOUND = 2.0


def make(bin_folder, out, size, track, lossless):
    # Two ranges, so that the MP4 is the join of two pieces (a stream copy).
    environment = dict(os.environ, HUEWHIRL_VIDEO_LOSSLESS="1" if lossless else "0", HUEWHIRL_RANGE_STARTS="40")
    done = subprocess.run([str(PROJECT / "scripts" / "run"), "--bin", str(bin_folder), "--out", str(out),
                           "--size", size, "--make", "mp4", str(track)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=environment)
    assert done.returncode == 0, done.stderr
    return out / "preview.mp4"


def colour_tags(video):
    entries = "stream=color_space,color_primaries,color_transfer,color_range"
    done = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries,
                           "-of", "default=noprint_wrappers=1", str(video)], capture_output=True, text=True, check=True)
    return dict(line.split("=", 1) for line in done.stdout.split())


def channel_errors(reference, video):
    """The mean absolute difference per channel (R, G, B) of the video's frames, decoded by
    its tags, from the reference's (lossless RGB), frame by frame."""
    tags = colour_tags(video)
    matrix, range_ = (tags.get(key) if tags.get(key) not in (None, "unknown") else UNTAGGED[key]
                      for key in ("color_space", "color_range"))
    graph = (f"[0:v]format=gbrp[a];[1:v]scale=in_color_matrix={matrix}:in_range={range_},format=gbrp[b];"
             "[a][b]blend=all_mode=difference,format=rgb24")
    difference = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(reference), "-i", str(video),
                                 "-filter_complex", graph, "-f", "rawvideo", "-"],
                                capture_output=True, check=True).stdout
    pixels = len(difference) // 3
    return [sum(difference[channel::3]) / pixels for channel in range(3)]


def atoms(path):
    """The MP4's top-level atoms, in order."""
    data, at, found = Path(path).read_bytes(), 0, []
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        found.append(kind.decode("latin-1"))
        if size < 8:
            break
        at += size
    return found


@pytest.fixture(scope="module")
def short_track(scratch, demo):
    path = scratch / "colours.wav"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(demo), "-t", "4", "-c:a", "pcm_s16le",
                    str(path)], check=True)
    return path


@pytest.mark.parametrize("size", ["320x240", "1280x720"])
def test_the_mp4_decoded_by_its_tags_has_the_colours_drawn_and_its_index_first(bin_folder, scratch, short_track,
                                                                               size):
    folder = scratch / "previews" / f"colours-{size}"
    drawn = make(bin_folder, folder / "lossless", size, short_track, lossless=True)
    video = make(bin_folder, folder / "video", size, short_track, lossless=False)
    errors = channel_errors(drawn, video)
    assert max(errors) < BOUND, f"mean error per channel (R G B) {errors}"
    # Every player then shows them so, whatever it takes untagged video to be.
    assert colour_tags(video) == {"color_space": "bt709", "color_primaries": "bt709", "color_transfer": "bt709",
                                  "color_range": "tv"}
    found = atoms(video)
    assert "moov" in found and "mdat" in found and found.index("moov") < found.index("mdat"), found
