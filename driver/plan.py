"""What one preview is made of: the part of the track played, the frames it implies, the
folder names, and every command line, built in one place from plain values so that the
plan can be read (and tested) without running anything.
"""
import re
from dataclasses import dataclass
from pathlib import Path

FPS = 25
MARKER = ".huewhirl-preview"     # in every folder this program made as a preview
PLAYER_RATES = (4000, 192000)    # the sample rates the stand-in player takes
GIF_BOX = 480                    # the GIF fits within this many pixels each way


class Failure(Exception):
    """A preview that cannot be made; the message is its cause, on one line."""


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
    # Eight frames in a row from a little way in (on the demo: a beat and the quads' return).
    first = (frames - 8) * 18 // 100 if frames > 8 else 0
    return Part(start_us, length_us, frames, clip_frames, first, seconds_us)


def played_format(track):
    """The rate and channels the stand-in player gets: resampled only outside the rates it
    takes, and at most two channels."""
    rate = track.rate or 44100
    return min(max(rate, PLAYER_RATES[0]), PLAYER_RATES[1]), min(track.channels or 2, 2)


def part_range(part):
    """Where the part starts, and its length only when one was asked for: a container's
    length can be short of the sound it holds (chained Ogg streams, a header written
    early), and the part then goes to the end of the sound."""
    cut = ["-t", seconds_text(part.cut_us, 6)] if part.cut_us is not None else []
    return ["-ss", seconds_text(part.start_us, 6), *cut]


def decoder_command(track, part=None):
    """The part (None: the whole track) as a 16-bit WAV stream on standard output, in a
    format the player takes. The player counts the sample frames it reads to the stream's
    end, which gives the frames of a complete preview exactly. Every range's player gets
    the whole part: one that stops at its range's end leaves its decoder waiting on a full
    pipe, which then loses its reader."""
    options = ["-map", "0:a:0", "-af", SAMPLE_TIMES, "-c:a", "pcm_s16le"]
    if track.rate is not None:
        rate, channels = played_format(track)
        if rate != track.rate:
            options += ["-ar", str(rate)]
        if channels != track.channels:
            options += ["-ac", str(channels)]
    return ["ffmpeg", "-nostdin", "-v", "error", *(part_range(part) if part else []), *track.reading,
            "-i", track.path, *options, "-f", "wav", "-"]


# Time stamps from the samples themselves: chained Ogg streams carry stamps that overlap
# where one stream meets the next, which would cut the sound short of what it holds.
SAMPLE_TIMES = "asetpts=N/SR/TB"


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


# The player's own bound on a frame stream that takes nothing is the relay's bound on the
# encoders plus this, so that an encoder that stops reading is named by the relay first.
PLAYER_STALL_MARGIN = 10


def player_arguments(dll, progress, size, first=0, frames=None, stall_seconds=None):
    """The stand-in player's arguments for a preview: the WAV stream on standard input,
    offline at 25 frames a second, every frame on standard output as bare RGB of the size
    asked for (the player refuses a frame of any other size); progress "terminal", "plain"
    or None (the driver counts the frames itself). For a range: frames 0 to first-1 played
    unseen (the plug-in's state then is frame first's), then `frames` frames written (None:
    to the end of the track). With stall_seconds, the relay's bound on the encoders: the
    player's own bound lies beyond it."""
    arguments = ["--plugin", windows_path(dll), "--offline", "--fps", str(FPS), "--stream", "-",
                 "--raw-size", f"{size[0]}x{size[1]}"]
    if stall_seconds is not None:
        arguments += ["--stall-timeout", f"{stall_seconds + PLAYER_STALL_MARGIN:g}"]
    if first:
        arguments += ["--first-frame", str(first)]
    if frames is not None:
        arguments += ["--frames", str(frames)]
    if progress:
        arguments += ["--progress", progress]
    return arguments + ["-"]


def save_demo_arguments(dll, path):
    """The stand-in player's arguments to write the demo track as a WAV file and play no
    frame, with the DLL given (a private copy: the plug-in saves its settings beside it)."""
    return ["--plugin", windows_path(dll), "--frames", "0", "--save-track", windows_path(path)]


def render_threads(width, height):
    """llvmpipe's rasteriser threads for frames of width x height, as scripts/render-threads
    chooses them (measured with the encoder beside the player): small frames gain nothing
    past two and leave the cores to the encoder; large ones need eight. Measured again
    beside the encoders' new thread counts (docs/performance.md): 8, 4 or 2 threads at
    1280 x 720 spent the same CPU within the noise, on 15 cores and on two."""
    pixels = width * height
    return 2 if pixels <= 120_000 else 4 if pixels <= 480_000 else 8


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


RAW_PIXELS = "rgb24"    # the player's frame stream's pixel layout, as ffmpeg names it


def raw_frames_in(size, pixels=RAW_PIXELS):
    """The player's frames as they come: bare pixels of the layout given, each of the size
    asked for (nothing to parse: it saves a millisecond or two a frame at video sizes)."""
    return ["-thread_queue_size", "64", "-f", "rawvideo", "-pix_fmt", pixels, "-s", f"{size[0]}x{size[1]}",
            "-framerate", str(FPS)]


# The video's colours: BT.709 at limited range, at every size, and said in the stream's
# tags. Players that find no tags take HD video as BT.709 (browsers, mpv), SD as either;
# BT.709 is what web video is, so a player that ignores the tags still shows the frames as
# drawn at HD sizes, and one matrix at every size keeps a preview's colours the same at
# any size. The primaries are the plug-in's own (sRGB's are BT.709's); the transfer is
# tagged BT.709 as web video is, which players show as drawn.
COLOUR_TAGS = ["-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"]
# The conversion to YUV is ffmpeg's (x264 takes no RGB), with the matrix and range chosen
# rather than its default BT.601: the same 1.5 ms a frame at 1280 x 720 either way.
TO_YUV = "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"
EVEN = "pad=ceil(iw/2)*2:ceil(ih/2)*2"


# One thread for each encoder's filters: ffmpeg's default, a thread a core, only adds CPU
# (the conversion to YUV at 3840 x 2160, 100 frames with x264 on 3 threads: 8.5 s of CPU
# and 3.5 s of wall time on one, against 9.2 to 10.2 s and 4.3 to 4.9 s by default).
FILTER_THREADS = ["-filter_threads", "1"]


def encoder_threads(width, height, cores, ranges):
    """x264's threads for each of `ranges` pieces made at once on `cores` cores: their share
    of the cores, and never more than x264 uses without spending more CPU for the same
    frames. Measured alone (CPU seconds for the same frames, threads 1 / 2 / 3 / 4 / 6 /
    x264's own count, on 15 cores): 1280 x 720, 300 frames, 4.18 / 4.16 / 4.08 / 4.03 /
    4.52 / 4.91; 1920 x 1080, 200 frames, 5.24 / 5.17 / 5.43 / 5.44 / 5.90 / 6.66;
    3840 x 2160, 100 frames, 8.96 / 8.94 / 8.70 / 9.30 / 8.97 / 12.03; 320 x 240, 250
    frames, 0.37 / 0.44 / 0.45 / 0.47 (5) / 0.55, where two threads already encode a frame
    in 0.9 ms, faster than a player draws one (1.4 ms). Four threads encode 1280 x 720 in
    4.2 ms a frame, 3840 x 2160 in 31 ms, against a player's 9 and 66 ms."""
    most = 2 if width * height <= 120_000 else 4
    return max(1, min(most, -(-cores // max(ranges, 1))))


def video_filter(lossless=False):
    """The frames made fit for H.264: even sizes (a pixel of padding where needed), then
    YUV in the video's colours; lossless frames stay RGB, exactly as drawn."""
    return EVEN if lossless else f"{EVEN},{TO_YUV}"


def video_settings(lossless=False):
    """The video's encoding: H.264 for speed (the video is a preview, and x264's fast
    presets keep up with the player), tagged with its colours; lossless RGB where a test
    compares frames exactly."""
    if lossless:
        return ["-c:v", "libx264rgb", "-qp", "0", "-pix_fmt", "rgb24"]
    return ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23", *COLOUR_TAGS]


def piece_name(index):
    return f"piece-{index}.mp4"


def piece_command(scratch, index, size, progress_fd, threads=None, lossless=False, pixels=RAW_PIXELS):
    """The encoder of one range's frames, read on standard input, into a piece of video of
    its own (starting with a key frame, as every x264 run does). Progress as key=value
    lines on the descriptor given."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *FILTER_THREADS, *raw_frames_in(size, pixels), "-i", "-",
            "-vf", video_filter(lossless), *video_settings(lossless),
            *(["-threads", str(threads)] if threads else []), "-an",
            str(Path(scratch) / piece_name(index)), "-stats_period", "0.2", "-progress", f"pipe:{progress_fd}"]


def sound_settings():
    """The sound's encoding: AAC, with ffmpeg's fast coder."""
    return ["-c:a", "aac", "-aac_coder", "fast", "-b:a", "160k"]


def sound_command(track, part, scratch):
    """The track's sound for the part, encoded once, beside the frames from the start."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *part_range(part), *track.reading, "-i", track.path,
            "-map", "0:a:0", "-vn", "-af", SAMPLE_TIMES, *sound_settings(), str(Path(scratch) / "sound.m4a")]


def pieces_list(count):
    """The concat demuxer's list of the pieces, in order, by names relative to the list."""
    return "".join(f"file '{piece_name(index)}'\n" for index in range(count))


def join_command(scratch, work):
    """The pieces joined, as they are (no video encoded again), with the sound, into the
    MP4, its index first, so that it plays while it downloads."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0",
            "-i", str(Path(scratch) / "pieces.txt"), "-i", str(Path(scratch) / "sound.m4a"),
            "-map", "0:v", "-map", "1:a", "-c", "copy", "-movflags", "+faststart", str(Path(work) / "preview.mp4")]


def strip_command(work, size, pixels=RAW_PIXELS):
    """The strip from its eight frames alone (the relay hands it just those), beside the
    video's encoder, which then has nothing to select from every frame."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *raw_frames_in(size, pixels), "-i", "-",
            "-vf", "tile=4x2", "-frames:v", "1", "-update", "1", str(Path(work) / "strip.png")]


CLIP_FRAMES = "clip-%05d.ppm"     # the GIF clip's frames, a file each, numbered from 0 across the ranges


def clip_copy_command(scratch, first, frames, size, pixels=RAW_PIXELS):
    """The GIF clip's frames that one range holds (from the clip's frame `first` on),
    copied out of its stream as fast as they come (the palettes would hold the player back
    otherwise), scaled once to a size fit for a README, a file each: each of the GIF's
    makers then reads only its own chunk's."""
    scale = (f"scale=w='min(iw,{GIF_BOX})':h='min(ih,{GIF_BOX})'"
             ":force_original_aspect_ratio=decrease:flags=area")
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *FILTER_THREADS, *raw_frames_in(size, pixels), "-i", "-",
            "-frames:v", str(frames), "-vf", scale, "-c:v", "ppm", "-f", "image2", "-start_number", str(first),
            str(Path(scratch) / CLIP_FRAMES)]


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


def ffmpeg_reason(text):
    """ffmpeg's reason for a failure, on one line: its verdict (the last line, without the
    file's name), with the first detail a demuxer or decoder gave, if any and if it says
    more than the verdict."""
    lines = [line for line in text.splitlines()
             if "Invalid maxval" not in line and "Last message repeated" not in line]
    if not lines:
        return "no reason given"
    verdict = re.sub(r"^.*: ([^:]*)$", r"\1", lines[-1])
    detail = re.sub(r"^\[[^]]* @ 0x[0-9a-f]*\] ", "", lines[0])
    if len(lines) > 1 and detail and verdict not in detail:
        return f"{verdict} ({detail})"
    return verdict or "no reason given"

