"""GIF files joined one after another into one animation, block by block: ffmpeg's concat
demuxer with -c copy keeps each file's own header inside the frames' data, which ffmpeg
reads past and other decoders do not. Here the first file's header and screen come first,
then one loop extension, then every file's frames in order (a frame that used its file's
global colour table gets that table as its own), then one trailer.
"""

HEADERS = (b"GIF87a", b"GIF89a")
LOOP_FOREVER = b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"


class GifError(Exception):
    """A file that is not a GIF as ffmpeg writes one."""


def _table_bytes(packed):
    return 3 * 2 ** ((packed & 7) + 1) if packed & 0x80 else 0


def _sub_blocks_end(data, at):
    """Where the data sub-blocks starting at `at` end (after their terminator)."""
    while True:
        if at >= len(data):
            raise GifError("the file ends within a block")
        size = data[at]
        at += 1 + size
        if size == 0:
            return at


def parse(data):
    """A GIF's screen (header and logical screen descriptor), its global colour table
    (b"" if none) and its blocks up to the trailer: ("extension", bytes) or ("image",
    descriptor, local table, data) in order."""
    if data[:6] not in HEADERS or len(data) < 13:
        raise GifError("no GIF header")
    packed = data[10]
    table_end = 13 + _table_bytes(packed)
    screen, table = data[:13], data[13:table_end]
    blocks, at = [], table_end
    while True:
        if at >= len(data):
            raise GifError("no trailer")
        kind = data[at]
        if kind == 0x3B:
            return screen, table, blocks
        if kind == 0x21:
            end = _sub_blocks_end(data, at + 2)
            blocks.append(("extension", data[at:end]))
        elif kind == 0x2C:
            descriptor = data[at:at + 10]
            if len(descriptor) < 10:
                raise GifError("the file ends within a frame's descriptor")
            table_start = at + 10
            data_start = table_start + _table_bytes(descriptor[9])
            end = _sub_blocks_end(data, data_start + 1)
            blocks.append(("image", descriptor, data[table_start:data_start], data[data_start:end]))
        else:
            raise GifError(f"an unknown block 0x{kind:02x} at byte {at}")
        at = end


def join(parts):
    """The GIFs (bytes each) as one looping animation (bytes)."""
    screen, first_table, _ = parse(parts[0])
    out = [screen, first_table, LOOP_FOREVER]
    for part in parts:
        part_screen, table, blocks = parse(part)
        if part_screen[6:10] != screen[6:10]:
            raise GifError("the GIFs are not of one size")
        for block in blocks:
            if block[0] == "extension":
                if block[1][1] != 0xFF:      # loop extensions: the joined file has its own
                    out.append(block[1])
                continue
            _, descriptor, local, pixels = block
            if not local and table and table != first_table:
                # The frame used its own file's global table: it becomes the frame's own.
                size_bits = part_screen[10] & 7
                descriptor = descriptor[:9] + bytes([(descriptor[9] & 0x78) | 0x80 | size_bits])
                local = table
            out += [descriptor, local, pixels]
    out.append(b"\x3b")
    return b"".join(out)


def join_files(paths, target):
    with open(target, "wb") as file:
        file.write(join([open(path, "rb").read() for path in paths]))
