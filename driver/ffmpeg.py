"""ffmpeg (and ffprobe), the outside program that reads the tracks, decodes them and
encodes every output: each of its command lines for a preview, and its reason for a failure
on one line. Built from plain values, so that they can be read (and tested) without running
anything.
"""
import re
from pathlib import Path

from plan import FPS, GIF_BOX, clip_name, piece_name, played_format, seconds_text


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


FRAMES_IN = ["-thread_queue_size", "64", "-f", "image2pipe", "-c:v", "ppm", "-framerate", str(FPS)]


def raw_frames_in(size):
    """The player's frames as they come: bare RGB, each of the size asked for (nothing to
    parse: it saves a millisecond or two a frame at video sizes)."""
    return ["-thread_queue_size", "64", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{size[0]}x{size[1]}",
            "-framerate", str(FPS)]


def video_settings(lossless=False):
    """The video's encoding: H.264 for speed (the video is a preview, and x264's fast
    presets keep up with the player); lossless RGB where a test compares frames exactly."""
    if lossless:
        return ["-c:v", "libx264rgb", "-qp", "0", "-pix_fmt", "rgb24"]
    return ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"]


def piece_command(scratch, index, size, progress_fd, threads=None, lossless=False):
    """The encoder of one range's frames, read on standard input, into a piece of video of
    its own (starting with a key frame, as every x264 run does). H.264 needs even sizes:
    pad by a pixel where needed. Progress as key=value lines on the descriptor given."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *raw_frames_in(size), "-i", "-",
            "-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", *video_settings(lossless),
            *(["-threads", str(threads)] if threads else []), "-an",
            str(Path(scratch) / piece_name(index)), "-stats_period", "0.2", "-progress", f"pipe:{progress_fd}"]


def sound_command(track, part, scratch):
    """The track's sound for the part, encoded once, beside the frames from the start."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *part_range(part), *track.reading, "-i", track.path,
            "-map", "0:a:0", "-vn", "-af", SAMPLE_TIMES, "-c:a", "aac", "-aac_coder", "fast", "-b:a", "160k",
            str(Path(scratch) / "sound.m4a")]


def join_command(scratch, work):
    """The pieces joined, as they are (no video encoded again), with the sound, into the MP4."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0",
            "-i", str(Path(scratch) / "pieces.txt"), "-i", str(Path(scratch) / "sound.m4a"),
            "-map", "0:v", "-map", "1:a", "-c", "copy", str(Path(work) / "preview.mp4")]


def strip_command(work, size):
    """The strip from its eight frames alone (the relay hands it just those), beside the
    video's encoder, which then has nothing to select from every frame."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *raw_frames_in(size), "-i", "-",
            "-vf", "tile=4x2", "-frames:v", "1", "-update", "1", str(Path(work) / "strip.png")]


def clip_copy_command(scratch, index, frames, size):
    """The GIF clip's frames that one range holds, copied out of its stream as fast as they
    come (the palettes would hold the player back otherwise), within a size fit for a
    README."""
    scale = (f"scale=w='min(iw,{GIF_BOX})':h='min(ih,{GIF_BOX})'"
             ":force_original_aspect_ratio=decrease:flags=area")
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *raw_frames_in(size), "-i", "-",
            "-frames:v", str(frames), "-vf", scale, "-c:v", "ppm", "-f", "image2pipe",
            str(Path(scratch) / clip_name(index))]


def gif_command(copies, chunk, target):
    """A GIF of the clip's frames chunk=(first, end), read from the clip's copies in order
    (run in the folder that holds them). A palette for each frame (the tint changes every
    frame, and one palette for all of them bands the quads' gradients badly), from colours
    cut to five bits, which halves the palettes' cost and shows no difference to the eye;
    so each frame's GIF stands alone, and chunks join as they are (gif.join)."""
    clip = "concat:" + "|".join(clip_name(index) for index in range(copies))
    palette = (f"[0:v]trim=start_frame={chunk[0]}:end_frame={chunk[1]},setpts=PTS-STARTPTS,"
               "lutrgb=r=bitand(val\\,248):g=bitand(val\\,248):b=bitand(val\\,248),split[a][b];"
               "[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=bayer:bayer_scale=3")
    # A chunk joined into a GIF says nothing of looping: the whole GIF says it once.
    loop = "0" if Path(target).name == "preview.gif" else "-1"
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *FRAMES_IN, "-i", clip,
            "-filter_complex", palette, "-loop", loop, str(target)]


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
