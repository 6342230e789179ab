"""The encoder section's arithmetic: the SSIM read from ffmpeg, the rule against stock
veryfast, the choice over several renders and at each size, and that the bench encodes
exactly as the pieces do."""
import pytest

import preview_encoder
from preview_encoder import STOCK, Encoded, choice, choices_by_size, passes

SUMMARY = ("[Parsed_ssim_0 @ 0x55f1] SSIM Y:0.996741 (24.869011) U:0.998470 (28.154585) "
           "V:0.998006 (27.000956) All:0.997239 (25.588331)\n")


def test_the_ssim_is_that_of_all_planes_and_none_without_a_summary():
    assert preview_encoder.ssim_of("frame= 300 fps=0.0\n" + SUMMARY) == 0.997239
    assert preview_encoder.ssim_of("[Parsed_ssim_0 @ 0x55f1] SSIM Y:0.99 (20.0)\n") is None
    assert preview_encoder.ssim_of("") is None


BASE = Encoded(cpu=4.0, bytes=1_000_000, ssim=0.99700)


@pytest.mark.parametrize("result, verdict", [
    (Encoded(1.0, 1_000_000, 0.99700), True),
    (Encoded(1.0, 1_050_000, 0.99650), True),        # both at their limits
    (Encoded(1.0, 1_050_001, 0.99800), False),       # a byte too many, however good
    (Encoded(1.0, 900_000, 0.99649), False),         # a little too poor, however small
    (Encoded(9.0, 500_000, 0.99990), True),          # the rule says nothing of CPU
])
def test_the_rule_is_ssim_within_0_0005_and_bytes_within_5_percent_of_stock(result, verdict):
    assert passes(result, BASE) is verdict


def render(**settings):
    return {STOCK: BASE, **{name: Encoded(*values) for name, values in settings.items()}}


def test_the_choice_is_the_least_cpu_over_the_renders_among_settings_passing_on_every_one():
    results = {
        ("song", "320x240"): render(a=(1.0, 1_000_000, 0.997), b=(2.0, 1_000_000, 0.997), c=(1.5, 990_000, 0.997)),
        # a is the cheapest, but too large here; b and c pass; c is cheaper over both.
        ("loud", "320x240"): render(a=(1.0, 1_100_000, 0.997), b=(2.0, 1_000_000, 0.997), c=(2.4, 990_000, 0.997)),
    }
    assert choice(results, (STOCK, "a", "b", "c")) == "c"
    # Summed over the renders: c is cheaper on the first, b on the second, b over both.
    results["loud", "320x240"]["c"] = Encoded(4.5, 990_000, 0.997)
    assert choice(results, (STOCK, "a", "b", "c")) == "b"
    # A setting not measured on a render is not chosen; stock veryfast always passes.
    del results["loud", "320x240"]["b"], results["loud", "320x240"]["c"]
    assert choice(results, (STOCK, "a", "b", "c")) == STOCK
    assert choice({}, (STOCK,)) is None


def test_each_size_gets_the_choice_over_its_own_renders():
    small, large = "320x240", "3840x2160"
    candidates = (STOCK, "a", "b")
    results = {("song", small): render(a=(1.0, 1_000_000, 0.997), b=(2.0, 1_000_000, 0.997)),
               ("loud", small): render(a=(1.0, 1_000_000, 0.997), b=(2.0, 1_000_000, 0.997)),
               ("song", large): render(a=(1.0, 1_000_000, 0.990), b=(2.0, 1_000_000, 0.997))}
    assert choices_by_size(results, candidates) == {small: "a", large: "b"}


def test_the_bench_encodes_as_the_pieces_do_from_the_players_frames():
    """From rgb0: the piece command's reading, conversion and encoding, with the setting
    measured over stock veryfast; from YUV: the same encoding without the conversion."""
    size = preview_encoder.dimensions("1281x721")   # odd: padded as the pieces are
    piece = preview_encoder.ffmpeg.piece_command("/s", 0, size, 5, threads=1)
    bench = preview_encoder.encode_command("f.rgb0", "1281x721", preview_encoder.plan.piece_x264(*size), "o.mp4",
                                           converted=False)
    assert bench[bench.index("-i") + 2:-1] == piece[piece.index("-i") + 2:piece.index("/s/piece-0.mp4")]
    assert bench[:bench.index("-i")] == piece[:piece.index("-i")]
    stock = preview_encoder.encode_command("f.yuv", "1280x720", STOCK, "o.mp4")
    assert "-vf" not in stock and "-x264-params" not in stock
    assert stock[stock.index("-c:v"):stock.index("-threads")] == preview_encoder.ffmpeg.video_settings()
    assert stock[stock.index("-pix_fmt") + 1] == "yuv420p"
