"""The pieces' x264 settings, as scripts/bench encoder chose them at each size, are the ones
the pieces' command lines carry, and x264 takes them; the yardstick (what a user would run,
showcqt's in the bench) keeps stock veryfast."""
import subprocess

import pytest

import ffmpeg
import plan

# The choice by size, as measured (docs/performance.md, "The pieces' encoder").
CHOSEN = {
    (320, 240): "bframes=0:me=dia:rc-lookahead=5",
    (201, 151): "bframes=0:me=dia:rc-lookahead=5",
    (640, 360): "bframes=0:me=dia:rc-lookahead=5",
    (1280, 720): "bframes=0:me=dia:rc-lookahead=5",
    (1920, 1080): "bframes=0:me=dia:rc-lookahead=5",
    (3840, 2160): "bframes=0:me=dia:rc-lookahead=5",
}
STOCK = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23"]
# BT.709 at limited range, the chroma from every pixel's (docs/performance.md, "The
# conversion to YUV").
TO_YUV = "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+full_chroma_inp,format=yuv420p"
TAGS = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"]


def after(command, word, count):
    at = command.index(word)
    return command[at + 1:at + 1 + count]


@pytest.mark.parametrize("size, settings", CHOSEN.items())
def test_each_piece_gets_the_settings_chosen_for_its_size_over_stock_veryfast(size, settings):
    command = ffmpeg.piece_command("/w/.s", 0, size, 5, threads=2)
    assert command[command.index("-c:v"):command.index("-x264-params")] == STOCK
    assert after(command, "-x264-params", 1) == [settings]
    assert command.count("-x264-params") == 1
    # Converted and tagged as before, whatever the settings; padded only where a side is odd.
    at = command.index("-x264-params") + 2
    assert command[at:at + len(TAGS)] == TAGS
    pad = ["pad=ceil(iw/2)*2:ceil(ih/2)*2"] if size[0] % 2 or size[1] % 2 else []
    assert after(command, "-vf", 1) == [",".join([*pad, TO_YUV])]
    assert after(command, "-threads", 1) == ["2"]


def test_the_yardstick_and_the_lossless_pieces_keep_their_own_settings():
    assert ffmpeg.video_settings() == [*STOCK, *TAGS]
    lossless = ffmpeg.piece_command("/w/.s", 0, (320, 240), 5, lossless=True)
    assert "-x264-params" not in lossless and after(lossless, "-c:v", 1) == ["libx264rgb"]
    assert after(lossless, "-vf", 1) == ["null"]
    assert after(ffmpeg.piece_command("/w/.s", 0, (321, 240), 5, lossless=True), "-vf", 1) == [
        "pad=ceil(iw/2)*2:ceil(ih/2)*2"]


@pytest.mark.parametrize("size", [(64, 48), (65, 49)])
def test_x264_takes_the_pieces_settings(tmp_path, size):
    """x264 writes the settings it encoded with into the stream: those asked for reached it."""
    frames = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                             f"testsrc2=size={size[0]}x{size[1]}:rate=25", "-frames:v", "10", "-f", "rawvideo",
                             "-pix_fmt", plan.RAW_PIXELS, "-"], capture_output=True, check=True).stdout
    command = ffmpeg.piece_command(tmp_path, 0, size, 2, threads=1)
    subprocess.run(command, input=frames, capture_output=True, check=True)
    written = (tmp_path / plan.piece_name(0)).read_bytes()
    options = written[written.index(b"x264 - core"):].split(b"\0", 1)[0].decode().split()
    for setting in CHOSEN[(320, 240)].split(":"):
        name, value = setting.split("=")
        assert f"{name.replace('-', '_')}={value}" in options   # x264 names them with underscores
    assert "crf=23.0" in options
