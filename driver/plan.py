"""What one preview is made of: the part of the track played, the frames it implies, the
window's size and settings, the folder and file names, and the arguments of the player's
and the GIF maker's runs, from plain values, so that the plan can be read (and tested)
without running anything. ffmpeg's command lines are in ffmpeg.py, the player's in
player.py, the ranges in ranges.py.
"""
from dataclasses import dataclass
from pathlib import Path

from failures import Failure

FPS = 25
MARKER = ".huewhirl-preview"     # in every folder this program made as a preview
PLAYER_RATES = (4000, 192000)    # the sample rates the stand-in player takes
GIF_BOX = 480                    # the GIF fits within this many pixels each way
# The player's frames as they cross the pipes: four bytes a pixel in the order the graphics
# driver reads the plug-in's window back fastest (RGBA here: its window has no alpha bits,
# and every other order costs a swap), as ffmpeg names it; ffmpeg takes it at rgb24's cost.
RAW_PIXELS = "rgb0"
PIXEL_BYTES = 4

# The video's encoding: x264's veryfast preset at CRF 23, what a user running ffmpeg by
# hand would choose (showcqt's in the bench keeps it as it is). The pieces' own settings go
# over it, chosen for the plug-in's frames by `scripts/bench encoder` (docs/performance.md,
# "The pieces' encoder"): the ground's tint steps every frame, so B-frames predict from
# frames of the other two tints and cost a fifth of x264's time for no smaller video, and
# the quads turn too far for a wider motion search to find more than the diamond does.
VIDEO_PRESET = "veryfast"
VIDEO_CRF = 23
PIECE_X264 = "bframes=0:me=dia:rc-lookahead=5"


def piece_x264(width, height):
    """x264's settings for the pieces of a video of width x height, over the preset."""
    return PIECE_X264


# Frames of at most this many pixels (320 x 240 and about as large) are small: llvmpipe gains
# nothing past two rasteriser threads on them, nor x264 past two threads.
SMALL_FRAME_PIXELS = 120_000


@dataclass
class Track:
    """A track as ffmpeg reads it. `path` is absolute; None for the demo track until the
    player has written it."""
    name: str            # as messages name it
    path: str
    rate: int = None     # None: the demo track's, which the player writes as it plays it
    channels: int = None
    length_us: int = None   # as the container gives it: an estimate, for the plan and progress
    reading: tuple = ()  # ffmpeg's options for reading it (before its -i)


@dataclass
class Part:
    start_us: int
    length_us: int       # from the container's length: an estimate, as is `frames`
    frames: int          # one per 1/25 s of the part, the last one partial
    clip_frames: int     # the GIF's
    strip_first: int     # the first of the strip's eight frames
    cut_us: int = None   # the length asked for; None: to the end of the sound, however long


def seconds_text(microseconds, digits):
    return f"{microseconds / 1e6:.{digits}f}"


def clock(seconds):
    seconds = int(seconds)
    return f"{seconds // 60}:{seconds % 60:02d}"


def plan_part(track, start, start_us, seconds_us, clip_frames):
    """The part of the track to play (`start` as the user wrote it); a start at or after
    the end is refused."""
    if start_us >= track.length_us:
        raise Failure(f"{track.name}: --start {start} is at or after its end "
                      f"({seconds_text(track.length_us, 2)} s)")
    length_us = track.length_us - start_us
    if seconds_us is not None and seconds_us < length_us:
        length_us = seconds_us
    frames = decoded_frames(length_us)
    return Part(start_us, length_us, frames, clip_frames, strip_first(frames), seconds_us)


def strip_first(frames):
    """The first of the strip's eight frames in a row, a little way into `frames` frames
    (on the demo: a beat and the quads' return)."""
    return (frames - 8) * 18 // 100 if frames > 8 else 0


def played_format(track):
    """The rate and channels the stand-in player gets: resampled only outside the rates it
    takes, and at most two channels."""
    rate = track.rate or 44100
    return min(max(rate, PLAYER_RATES[0]), PLAYER_RATES[1]), min(track.channels or 2, 2)


def decoded_frames(length_us):
    """The frames a part of this length implies: one per 1/25 s, the last one partial."""
    return (length_us * FPS + 999999) // 1000000


def sound_frames(samples, rate):
    """The frames the player renders for `samples` sample frames at `rate`: one per 1/25 s,
    the last one partial (its offline clock's count)."""
    return (samples * FPS + rate - 1) // rate


def windows_path(path):
    """A Linux path as Wine's Z: drive names it."""
    return "Z:" + str(path).replace("/", "\\")


def save_demo_arguments(dll, path):
    """The stand-in player's arguments to write the demo track as a WAV file and play no
    frame, with the DLL given (a private copy: the plug-in saves its settings beside it)."""
    return ["--plugin", windows_path(dll), "--frames", "0", "--save-track", windows_path(path)]


def render_threads(width, height):
    """llvmpipe's rasteriser threads for frames of width x height, as scripts/render-threads
    chooses them (measured with the encoder beside the player): small frames gain nothing
    past two and leave the cores to the encoder; large ones need eight."""
    pixels = width * height
    return 2 if pixels <= SMALL_FRAME_PIXELS else 4 if pixels <= 480_000 else 8


def player_environment(session_environment, width, height):
    """The player's environment: the Wine session's, with the rasteriser threads for its
    frame size (Mesa reads them when OpenGL loads, in the player's process)."""
    return dict(session_environment, LP_NUM_THREADS=str(render_threads(width, height)))


def outer_size(width, height, frame):
    """The window's outer size whose client area is width x height, for a frame (what the
    window's border and caption take, each way) measured under the same Wine."""
    return width + frame[0], height + frame[1]


def plugin_ini(outer):
    return ("[Huewhirl Build 3]\r\nscreen_x=0\r\nscreen_y=0\r\n"
            f"screen_w={outer[0]}\r\nscreen_h={outer[1]}\r\n")


def display_size(width, height):
    """A virtual screen that holds the whole window, frame and all, at least 1024 x 768."""
    return max(width + 128, 1024), max(height + 128, 768)


def piece_name(index):
    return f"piece-{index}.mp4"


def pieces_list(indices):
    """The concat demuxer's list of the pieces of these ranges, in order, by names relative
    to the list."""
    return "".join(f"file '{piece_name(index)}'\n" for index in indices)


CLIP_FRAMES = "clip-%05d.ppm"     # the GIF clip's frames, a file each, numbered from 0 across the ranges


# The GIF's own maker (gifmaker/, beside the player): a palette a frame (the tint changes
# every frame, and one palette for all of them bands the quads' gradients) from colours
# cut to five bits through an ordered dither, about 1 ms a frame at 320 x 240 where
# ffmpeg's palette filters took 8 ms, nearly all of it clearing their tables. Its threads
# each make whole frames; past four, its start under Wine and the reading of the frames
# are most of its time.
GIF_THREADS = 4


def gif_arguments(frames, cores=GIF_THREADS):
    """The GIF maker's arguments: the GIF of the clip's first `frames` frames, read from
    their copies (it runs in the folder that holds them), on at most one thread a core,
    written to its standard output."""
    threads = max(1, min(GIF_THREADS, cores))
    return ["--threads", str(threads), "--frames", str(frames), CLIP_FRAMES, "-"]


OUTPUTS = {"mp4": "preview.mp4", "gif": "preview.gif", "strip": "strip.png"}


def output_files(make):
    return [OUTPUTS[item] for item in make]


def folder_name(track):
    """A track's own folder name: the file's name without its extension and without
    leading dots, so that no name is the folder itself (".." gives "."), its parent or a
    hidden folder (".mp3", and the work folders beside the previews start with a dot);
    "track" when nothing is left."""
    name = Path(track).name
    stem = Path(name).stem.lstrip(".") or name.lstrip(".")
    return stem or "track"


def folder_names(tracks):
    """One folder name for each of several tracks: the file's name without its extension;
    a name an earlier track has (or another track's own name) gets -2, -3, ..."""
    stems = [folder_name(track) for track in tracks]
    taken, names = set(), []
    for index, stem in enumerate(stems):
        name, number = stem, 1
        # Another track's own name is kept for that track.
        while name in taken or (name != stem and name in stems):
            number += 1
            name = f"{stem}-{number}"
        taken.add(name)
        names.append(name)
    return names


