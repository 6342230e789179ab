"""What ffmpeg makes of a track: that it is there, its rate and channels, and its length as
the container gives it (decoded only where the container has none), and how ffmpeg is to
read it so that it reads all of its sound. That length plans the preview and its progress;
the player counts the sound that came through, and the check of a complete preview is
against that."""
import os
import re
import struct
import subprocess

import children
import ffmpeg
from failures import Failure
from plan import Track


def check_file(given):
    """The absolute path of a track that is there to be read."""
    if not os.path.exists(given):
        raise Failure(f"{given}: no such file")
    if not os.path.isfile(given):
        raise Failure(f"{given}: not a file")
    if not os.access(given, os.R_OK):
        raise Failure(f"{given}: cannot be read (permission denied)")
    return os.path.realpath(given)


def decoded_length_us(path):
    """The length of the file's first audio stream in microseconds, as decoded; None when
    nothing decodes."""
    done = children.run(ffmpeg.decoded_length_command(path), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stage="probe")
    lengths = re.findall(r"^out_time_us=(\d+)$", done.stdout.decode(errors="replace"), re.MULTILINE)
    return int(lengths[-1]) if lengths else None


def container_length_us(text):
    """The audio stream's duration in ffprobe's lines (they come first), else the file's;
    None if neither gives one."""
    for value in re.findall(r"^duration=(.*)$", text, re.MULTILINE):
        if re.fullmatch(r"[0-9]+(\.[0-9]+)?", value) and float(value) > 0:
            return round(float(value) * 1e6)
    return None


def wav_length_us(path):
    """The length of a WAV file the player wrote, from its header; None if none."""
    done = children.run(ffmpeg.duration_command(path), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stage="probe")
    return container_length_us(done.stdout.decode(errors="replace"))


# ffmpeg's WAV reader takes the data chunk's stated size; this makes it read to the end.
WHOLE_WAV = ("-ignore_length", "1")


def _chunk_follows(header, at, size):
    """Whether 8 bytes at `at` of a file of `size` bytes start a RIFF chunk: a four-letter
    name and a size within the file."""
    if len(header) < 8 or not all(0x20 <= byte < 0x7F for byte in header[:4]):
        return False
    return at + 8 + struct.unpack("<I", header[4:8])[0] <= size


def wav_beyond_us(path):
    """For a WAV file whose sound goes on past its data chunk's stated size (sizes
    written before the recording ended, or patched), the length of all of it in
    microseconds; None for any other file, or a WAV whose data chunk is followed by other
    chunks or by nothing. (A size of 0 or 0xFFFFFFFF ffmpeg reads to the end itself.)"""
    with open(path, "rb") as file:
        size = os.fstat(file.fileno()).st_size
        head = file.read(12)
        if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
            return None
        at, fmt = 12, None
        while at + 8 <= size:
            file.seek(at)
            name, length = struct.unpack("<4sI", file.read(8))
            if name == b"fmt ":
                fmt = file.read(16)
            elif name == b"data":
                end = at + 8 + length + (length & 1)
                if fmt is None or len(fmt) < 16 or length in (0, 0xFFFFFFFF) or end >= size:
                    return None
                file.seek(end)
                if _chunk_follows(file.read(8), end, size):
                    return None
                rate, block = struct.unpack("<I", fmt[4:8])[0], struct.unpack("<H", fmt[12:14])[0]
                if not rate or not block:
                    return None
                return (size - at - 8) // block * 1_000_000 // rate
            at += 8 + length + (length & 1)
    return None


def probe(given):
    """The track as ffmpeg reads it, or the reason it cannot."""
    path = check_file(given)
    done = children.run(ffmpeg.probe_command(path), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stage="probe")
    text = done.stdout.decode(errors="replace")
    if done.returncode != 0:
        raise Failure(f"{path}: ffmpeg cannot read it: {ffmpeg.ffmpeg_reason(text)}")
    rate = re.search(r"^sample_rate=(.*)$", text, re.MULTILINE)
    channels = re.search(r"^channels=(.*)$", text, re.MULTILINE)
    if not rate or not rate[1]:
        raise Failure(f"{path}: no audio stream")
    if not rate[1].isdigit() or not channels or not channels[1].isdigit() or int(channels[1]) == 0:
        raise Failure(f"{path}: ffmpeg cannot tell the audio's rate and channels")
    try:
        beyond = wav_beyond_us(path)
    except OSError as error:
        raise Failure(f"{path}: cannot be read ({error.strerror})") from error
    length = beyond or container_length_us(text) or decoded_length_us(path)
    if not length:
        raise Failure(f"{path}: ffmpeg decodes no audio from it")
    return Track(path, path, int(rate[1]), int(channels[1]), length, WHOLE_WAV if beyond else ())
