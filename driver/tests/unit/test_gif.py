"""GIFs joined block by block into one animation that any decoder reads: one screen, one
loop extension, every frame in order with the colours it had, one trailer."""
import subprocess

import pytest

import gif


def one_pixel_gif(colour, local=False, loop=False):
    """A 1 x 1 GIF of one frame of `colour`, from a global colour table or a local one."""
    table = bytes(colour) + b"\x00\x00\x00"
    screen = b"GIF89a\x01\x00\x01\x00" + (b"\x00" if local else b"\x80") + b"\x00\x00"
    frame = b"\x21\xf9\x04\x00\x04\x00\x00\x00"                       # 4/100 s
    descriptor = b"\x2c\x00\x00\x00\x00\x01\x00\x01\x00" + (b"\x80" if local else b"\x00")
    pixels = b"\x02\x02\x44\x01\x00"                                    # index 0, LZW
    return (screen + (b"" if local else table) + (gif.LOOP_FOREVER if loop else b"") + frame + descriptor +
            (table if local else b"") + pixels + b"\x3b")


def colours(data, tmp_path):
    path = tmp_path / "joined.gif"
    path.write_bytes(data)
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], capture_output=True, check=True).stdout
    return [tuple(raw[at:at + 3]) for at in range(0, len(raw), 3)]


@pytest.mark.parametrize("local", [False, True])
def test_frames_keep_their_own_files_colours(tmp_path, local):
    parts = [one_pixel_gif((255, 0, 0), local, loop=True), one_pixel_gif((0, 0, 255), local),
             one_pixel_gif((0, 255, 0), local)]
    joined = gif.join(parts)
    assert colours(joined, tmp_path) == [(255, 0, 0), (0, 0, 255), (0, 255, 0)]
    screen, _, blocks = gif.parse(joined)
    assert [block[0] for block in blocks] == ["extension", "extension", "image", "extension", "image",
                                              "extension", "image"]
    assert blocks[0][1] == gif.LOOP_FOREVER and joined.count(b"NETSCAPE2.0") == 1
    assert joined.endswith(b"\x3b") and joined.count(b"GIF89a") == 1


@pytest.mark.parametrize("data, message", [
    (b"PNG", "no GIF header"),
    (one_pixel_gif((1, 2, 3))[:-1], "no trailer"),
    (one_pixel_gif((1, 2, 3))[:-3], "the file ends within a block"),
    (one_pixel_gif((1, 2, 3))[:-1] + b"GIF89a", "an unknown block 0x47"),
])
def test_what_is_not_a_gif_is_refused(data, message):
    with pytest.raises(gif.GifError, match=message):
        gif.parse(data)


def test_gifs_of_other_sizes_are_refused():
    other = one_pixel_gif((1, 2, 3)).replace(b"GIF89a\x01\x00", b"GIF89a\x02\x00", 1)
    with pytest.raises(gif.GifError, match="not of one size"):
        gif.join([one_pixel_gif((1, 2, 3)), other])


@pytest.mark.parametrize("local", [False, True])
def test_a_gif_cut_short_anywhere_is_refused_as_a_gif(local):
    """A chunk cut short (a full disk, a maker killed) is the GIF's own failure, named as
    such, wherever the cut falls: never another error from deep in the parser."""
    whole = one_pixel_gif((1, 2, 3), local, loop=True)
    for length in range(len(whole)):
        with pytest.raises(gif.GifError):
            gif.parse(whole[:length])
