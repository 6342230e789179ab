"""A stand-in for the stand-in player in the driver's tests, without Wine: it takes the
player's arguments for a preview, reads the WAV stream on standard input as the player
does (as far as its frames need, then it leaves), and writes frames first .. of its range
as bare RGB, each a solid colour that says which frame of the track it is. Its report
lines are the player's, written through player.py as the driver reads them.

RANGE_PLAYER_SLOW=SECONDS waits that long before each frame, RANGE_PLAYER_START=SECONDS
before the first (Wine starting on a busy machine, the frames before it played unseen);
RANGE_PLAYER_FAIL=K:HOW makes
the player whose range starts at K, after five frames, fail ("status": status 1 with a
reason), write part of a frame and end ("cut"), or send nothing more, its stream still
open, as a render that never returns does ("hang"). A track that ends before its range is
an error, as the player's; one read to its end is counted, as the player counts it.
"""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
import player  # noqa: E402  (the driver's own module, beside this folder's parent)

FPS = 25
WINDOW = 576      # sample frames each frame reads from its time on
BYTES = {"rgb24": 3, "rgb0": 4, "bgr0": 4}   # a pixel of each raw layout


def frame(number, width, height, pixels):
    return bytes([number % 256, number // 256 % 256, 0x5A, 0][:BYTES[pixels]]) * (width * height)


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        chunk = stream.read(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def wav_format(stream):
    """The rate and bytes per sample frame, read up to the data chunk."""
    header = read_exactly(stream, 12)
    assert header[:4] == b"RIFF" and header[8:12] == b"WAVE", header
    rate = block = None
    while True:
        kind, size = struct.unpack("<4sI", read_exactly(stream, 8))
        if kind == b"data":
            return rate, block
        body = read_exactly(stream, size + (size & 1))
        if kind == b"fmt ":
            _, _, rate, _, block = struct.unpack("<HHIIH", body[:14])


def main(arguments):
    options = dict(zip(arguments[:-1:], arguments[1:]))
    first = int(options.get("--first-frame", 0))
    frames = int(options["--frames"]) if "--frames" in options else None
    width, height = map(int, options["--raw-size"].split("x"))
    pixels = options.get("--raw-pixels", "rgb24")
    failing = os.environ.get("RANGE_PLAYER_FAIL", "").split(":")
    fails = failing[0] == str(first)
    slow = float(os.environ.get("RANGE_PLAYER_SLOW", "0")) if not fails else 0
    report = sys.stderr
    stream = sys.stdin.buffer
    rate, block = wav_format(stream)
    print(player.TRACK.text(source="(standard input)", rate=rate, channels=2, length="length known when it ends"),
          file=report)
    if frames is None:
        print(player.UNTIL_THE_END.text(fps=FPS), file=report)
    else:
        print(player.PLANNED.text(fps=FPS, frames=frames), file=report)
    report.flush()
    time.sleep(float(os.environ.get("RANGE_PLAYER_START", "0")))
    held, ended, written, number = 0, False, 0, 0
    out = sys.stdout.buffer
    while frames is None or written < frames:
        position = number * rate // FPS
        while not ended and held < position + WINDOW:
            got = len(stream.read(min(65536, (position + WINDOW - held) * block)))
            ended = got == 0
            held += got // block
        if position >= held:
            if number < first:
                print("vishost: " + player.BEYOND.text(first=first, frames=number), file=report)
                return 1
            break
        if number == first and first:
            print(player.REACHED.text(frame=first, seconds="0.00"), file=report, flush=True)
        if number >= first:
            if fails and written == 5:
                if failing[1] == "cut":
                    out.write(frame(number, width, height, pixels)[:7])
                    out.flush()
                    break
                if failing[1] == "hang":
                    time.sleep(600)
                print(f"vishost: cannot capture frame {number}", file=report)
                return 1
            time.sleep(slow)
            try:
                out.write(frame(number, width, height, pixels))
                out.flush()
            except BrokenPipeError:
                print(player.RENDERED.text(frames=written, ending="the frame stream was closed"), file=report)
                return 1
            written += 1
        number += 1
    ending = "the track ended" if frames is None or written < frames else "the frame limit was reached"
    print(player.RENDERED.text(frames=written, ending=ending), file=report)
    if ended:
        print(player.SAMPLES.text(samples=held, rate=rate), file=report)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
