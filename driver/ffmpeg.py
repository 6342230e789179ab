"""ffmpeg (and ffprobe), the outside program that reads the tracks, decodes them and
encodes every output: each of its command lines for a preview, and its reason for a failure
on one line. Built from plain values, so that they can be read (and tested) without running
anything.
"""
import re
from pathlib import Path

from plan import (CLIP_FRAMES, FPS, GIF_BOX, RAW_PIXELS, VIDEO_CRF, VIDEO_PRESET, piece_name, piece_x264,
                  played_format, seconds_text)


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
# rather than its default BT.601. Its chroma from every pixel's, halved by the scaler's
# own filter (full_chroma_inp): by default swscale averages each pair of pixels first in
# plain C, half the conversion's time; this way takes its SIMD paths, a third to two
# fifths less CPU at every size. The same luma bit for bit and the same chroma siting;
# chroma within one or two levels of the pairs' average on smooth frames, up to seven at
# the hardest edges (docs/performance.md, "The conversion to YUV").
TO_YUV = "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+full_chroma_inp,format=yuv420p"
EVEN = "pad=ceil(iw/2)*2:ceil(ih/2)*2"


# One thread for each encoder's filters: ffmpeg's default, a thread a core, only adds CPU
# (the conversion to YUV at 3840 x 2160, 100 frames with x264 on 3 threads: 8.5 s of CPU
# and 3.5 s of wall time on one, against 9.2 to 10.2 s and 4.3 to 4.9 s by default).
FILTER_THREADS = ["-filter_threads", "1"]


def video_filter(size, lossless=False):
    """The frames made fit for H.264: even sizes (a pixel of padding where needed: the pad
    filter copies every frame it is given, padded or not), then YUV in the video's colours;
    lossless frames stay RGB, exactly as drawn."""
    steps = [EVEN] if size[0] % 2 or size[1] % 2 else []
    if not lossless:
        steps.append(TO_YUV)
    return ",".join(steps) or "null"


def video_settings(lossless=False, x264=None):
    """The video's encoding: H.264 for speed (the video is a preview, and x264's fast
    presets keep up with the player), with x264's settings `x264` over the preset, if any,
    tagged with its colours; lossless RGB where a test compares frames exactly."""
    if lossless:
        return ["-c:v", "libx264rgb", "-qp", "0", "-pix_fmt", "rgb24"]
    return ["-c:v", "libx264", "-preset", VIDEO_PRESET, "-crf", str(VIDEO_CRF),
            *(["-x264-params", x264] if x264 else []), *COLOUR_TAGS]


def piece_encoding(size, threads=None, lossless=False, x264=None):
    """A piece's frames from the player's layout to H.264, on `threads` x264 threads
    (None: x264's own count), with x264's settings `x264` over the preset (None: the
    pieces' own at this size; "": the preset's alone)."""
    return ["-vf", video_filter(size, lossless), *piece_settings(size, threads, lossless, x264)]


def piece_settings(size, threads=None, lossless=False, x264=None):
    """piece_encoding's settings after its filter."""
    x264 = piece_x264(*size) if x264 is None else x264
    return [*video_settings(lossless, x264), *(["-threads", str(threads)] if threads else []), "-an"]


def piece_command(scratch, index, size, progress_fd, threads=None, lossless=False, pixels=RAW_PIXELS, clip=None):
    """The encoder of one range's frames, read on standard input, into a piece of video of
    its own (starting with a key frame, as every x264 run does). Progress as key=value
    lines on the descriptor given. With clip=(first, frames), it also writes the GIF clip's
    frames that the range holds, scaled, as clip_copy_command does, from the frames it
    already reads: large frames are then read once, not copied to a second encoder."""
    video = ["-vf", video_filter(size, lossless)]
    copy = []
    if clip:
        first, frames = clip
        # One thread for the graph's filters, as FILTER_THREADS gives a simple one.
        video = ["-filter_complex_threads", "1",
                 "-filter_complex", f"[0:v]split=2[v][c];[v]{video_filter(size, lossless)}[video];"
                 f"[c]trim=end_frame={frames},{CLIP_SCALE}[clip]", "-map", "[video]"]
        copy = ["-map", "[clip]", *clip_files(scratch, first, frames)]
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *FILTER_THREADS, *raw_frames_in(size, pixels), "-i", "-",
            *video, *piece_settings(size, threads, lossless), str(Path(scratch) / piece_name(index)), *copy,
            "-stats_period", "0.2", "-progress", f"pipe:{progress_fd}"]


def sound_settings():
    """The sound's encoding: AAC, with ffmpeg's fast coder."""
    return ["-c:a", "aac", "-aac_coder", "fast", "-b:a", "160k"]


def sound_command(track, part, scratch):
    """The track's sound for the part, encoded once, beside the frames from the start."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *part_range(part), *track.reading, "-i", track.path,
            "-map", "0:a:0", "-vn", "-af", SAMPLE_TIMES, *sound_settings(), str(Path(scratch) / "sound.m4a")]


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


# The GIF clip's frames scaled once to fit a README (GIF_BOX each way), by area.
CLIP_SCALE = (f"scale=w='min(iw,{GIF_BOX})':h='min(ih,{GIF_BOX})'"
              ":force_original_aspect_ratio=decrease:flags=area")


def clip_scaled(size):
    """Whether frames of this size are scaled for the GIF (larger than its box)."""
    return size[0] > GIF_BOX or size[1] > GIF_BOX


def clip_files(scratch, first, frames):
    """The output of the GIF clip's frames from the clip's frame `first` on: a file each,
    which the GIF's maker reads in order."""
    return ["-frames:v", str(frames), "-c:v", "ppm", "-f", "image2", "-start_number", str(first),
            str(Path(scratch) / CLIP_FRAMES)]


def clip_copy_command(scratch, first, frames, size, pixels=RAW_PIXELS):
    """The GIF clip's frames that one range holds (from the clip's frame `first` on),
    copied out of its stream as fast as they come (the palettes would hold the player back
    otherwise), scaled once to a size fit for a README, a file each, which the GIF's maker
    reads in order."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *FILTER_THREADS, *raw_frames_in(size, pixels), "-i", "-",
            "-vf", CLIP_SCALE, *clip_files(scratch, first, frames)]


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


def probe_command(path):
    """ffprobe's account of a track: its first audio stream's rate, channels and duration,
    and the file's duration, as key=value lines."""
    return ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
            "stream=sample_rate,channels,duration:format=duration", "-of", "default=noprint_wrappers=1", "--", path]


def duration_command(path):
    """ffprobe's duration of a file, from its header, as a key=value line."""
    return ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1", "--",
            path]


def decoded_length_command(path):
    """The first audio stream decoded to nothing, its progress (out_time_us=) on standard
    output: its length as decoded."""
    return ["ffmpeg", "-v", "quiet", "-nostdin", "-i", path, "-map", "0:a:0", "-f", "null", "-progress", "pipe:1",
            "-"]
