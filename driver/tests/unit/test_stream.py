"""The frame stream between the player and the encoders: bare frames counted wherever the
player's writes split them, the GIF's copy cut exactly after its clip, the rest still read
when no encoder takes it, a stream that ends within a frame refused, and an encoder that
goes, or stops reading, stopping the stream at once. Over real pipes, as the player and ffmpeg use them."""
import os
import threading
import time

import pytest

from plan import PIXEL_BYTES
from stream import FrameCounter, Output, Relay

WIDTH, HEIGHT = 3, 2
FRAME = WIDTH * HEIGHT * PIXEL_BYTES


def frames(count):
    # Each frame's bytes say which frame it is, so a frame out of place shows.
    return b"".join(bytes([n % 251, *range(FRAME - 1)]) for n in range(count))


def relay_of(data, outputs, write=1000):
    """Runs a relay from a pipe holding data, written by a thread of its own in pieces of
    `write` bytes as the player writes; returns the relay and whether the writer saw its
    reader go."""
    source, player = os.pipe()
    refused = []

    def play():
        try:
            for at in range(0, len(data), write):
                os.write(player, data[at:at + write])
        except BrokenPipeError:
            refused.append(True)
        os.close(player)

    writer = threading.Thread(target=play)
    writer.start()
    relay = Relay(source, outputs, FrameCounter(WIDTH, HEIGHT))
    relay.run()
    writer.join()
    return relay, bool(refused)


def pipe_output(name, frames=None):
    reader, writer = os.pipe()
    return Output(name, writer, frames), reader


def read_all(descriptor, into, key, most=None):
    """Reads a pipe to its end (or `most` bytes, then leaves) into into[key]."""
    data = b""
    while most is None or len(data) < most:
        chunk = os.read(descriptor, 65536 if most is None else most - len(data))
        if not chunk:
            break
        data += chunk
    os.close(descriptor)
    into[key] = data


def run_with_readers(data, outputs, readers, write=1000):
    threads = [threading.Thread(target=reader) for reader in readers]
    for thread in threads:
        thread.start()
    relay, refused = relay_of(data, outputs, write)
    for thread in threads:
        thread.join()
    return relay, refused


@pytest.mark.parametrize("write", [1, 7, FRAME, FRAME + 1, 4096, 200_000])
def test_every_output_gets_the_stream_and_the_gif_its_clip_exactly(write):
    data = frames(4000)     # more than a pipe holds
    encoder, encoded = pipe_output("encoder")
    gif, clip = pipe_output("gif", frames=7)
    got = {}
    relay, refused = run_with_readers(data, [encoder, gif], [lambda: read_all(encoded, got, "encoded"),
                                                             lambda: read_all(clip, got, "clip")], write)
    assert (relay.counter.frames, relay.broken, relay.error, refused) == (4000, None, None, False)
    assert got["encoded"] == data
    assert got["clip"] == data[:7 * FRAME]


def test_the_gif_alone_gets_its_clip_and_the_player_plays_to_the_end():
    data = frames(3000)
    gif, clip = pipe_output("gif", frames=100)
    got = {}
    relay, refused = run_with_readers(data, [gif], [lambda: read_all(clip, got, "clip")])
    assert (relay.counter.frames, relay.broken, relay.error, refused) == (3000, None, None, False)
    assert got["clip"] == data[:100 * FRAME]


@pytest.mark.parametrize("leaving", ["encoder", "gif"])
def test_an_encoder_that_goes_stops_the_stream_at_once(leaving):
    # Three seconds' worth of frames; one reader leaves after its first 100 bytes.
    data = frames(75 * 400)
    encoder, encoded = pipe_output("encoder")
    gif, clip = pipe_output("gif", frames=75 * 300)
    got = {}
    readers = [lambda: read_all(encoded, got, "encoded", 100 if leaving == "encoder" else None),
               lambda: read_all(clip, got, "clip", 100 if leaving == "gif" else None)]
    relay, refused = run_with_readers(data, [encoder, gif], readers)
    assert relay.broken == leaving
    assert refused, "the player could go on writing"
    assert relay.counter.frames < 75 * 300


@pytest.mark.parametrize("data, message", [
    (frames(5)[:-1], f"the frame stream ends within frame 4 ({FRAME - 1} of its {FRAME} bytes)"),
    (frames(2) + b"P6\n", f"the frame stream ends within frame 2 (3 of its {FRAME} bytes)"),
])
def test_a_stream_that_ends_within_a_frame_is_refused(data, message):
    encoder, encoded = pipe_output("encoder")
    got = {}
    relay, _ = run_with_readers(data, [encoder], [lambda: read_all(encoded, got, "encoded")])
    assert relay.error == message
    assert relay.counter.frames == len(data) // FRAME


@pytest.mark.parametrize("whole", [True, False])
def test_the_strip_gets_its_frames_from_within_the_stream(whole):
    data = frames(3000)
    outputs, readers, got = [], [], {}
    if whole:
        encoder, encoded = pipe_output("encoder")
        outputs.append(encoder)
        readers.append(lambda: read_all(encoded, got, "encoded"))
    gif, clip = pipe_output("gif", frames=100)
    stills, descriptor = os.pipe()
    outputs += [gif, Output("strip", descriptor, frames=8, first=540)]
    readers += [lambda: read_all(clip, got, "clip"), lambda: read_all(stills, got, "strip")]
    relay, refused = run_with_readers(data, outputs, readers, write=4096)
    assert (relay.counter.frames, relay.broken, relay.error, refused) == (3000, None, None, False)
    assert got["clip"] == data[:100 * FRAME]
    assert got["strip"] == data[540 * FRAME:548 * FRAME]
    assert got.get("encoded", data) == data


def relay_with_stall(data, outputs, readers, stall_seconds):
    """As run_with_readers, with the relay's bound on waiting for an output; returns the
    relay, whether the player saw its reader go, and the outputs on_stall named."""
    source, player = os.pipe()
    refused, told = [], []

    def play():
        try:
            for at in range(0, len(data), 4096):
                os.write(player, data[at:at + 4096])
        except BrokenPipeError:
            refused.append(True)
        os.close(player)

    threads = [threading.Thread(target=play), *(threading.Thread(target=reader) for reader in readers)]
    for thread in threads:
        thread.start()
    relay = Relay(source, outputs, FrameCounter(WIDTH, HEIGHT), stall_seconds, told.append)
    running = threading.Thread(target=relay.run, daemon=True)
    running.start()
    running.join(timeout=30)
    assert not running.is_alive(), "the relay still waits"
    return relay, refused, told, threads


@pytest.mark.parametrize("stalling", [
    "encoder",     # the whole stream, moved by splice
    "gif",         # a clip, written from what was read
])
def test_an_encoder_that_stops_reading_without_closing_ends_the_stream_after_the_stall_time(stalling):
    data = frames(200_000)   # far more than the pipes hold
    outputs, readers, got, held = [], [], {}, []
    for name, count in (("encoder", None), ("gif", 100_000)):
        output, descriptor = pipe_output(name, count)
        outputs.append(output)
        if name == stalling:
            # Reads a little, then nothing, its end of the pipe still open.
            readers.append(lambda d=descriptor: held.append(os.read(d, 100)))
            held.append(descriptor)
        else:
            readers.append(lambda d=descriptor, n=name: read_all(d, got, n))
    began = time.monotonic()
    relay, refused, told, threads = relay_with_stall(data, outputs, readers, 0.3)
    waited = time.monotonic() - began
    assert (relay.stalled, relay.broken, relay.error, told) == (stalling, None, None, [stalling])
    assert 0.3 <= waited < 30
    # Everything it held is closed: the player's next write fails, the others see their end.
    for thread in threads:
        thread.join(timeout=30)
        assert not thread.is_alive()
    assert refused and not any(output.open for output in outputs)
    assert relay.counter.frames < 200_000
    os.close(held[0])


def test_an_encoder_that_reads_slowly_is_waited_for():
    data = frames(20_000)
    encoder, encoded = pipe_output("encoder")
    got = {}

    def slow():
        data_read = b""
        while chunk := os.read(encoded, 65536):
            data_read += chunk
            time.sleep(0.05)
        os.close(encoded)
        got["encoded"] = data_read

    relay, refused, told, threads = relay_with_stall(data, [encoder], [slow], 0.5)
    for thread in threads:
        thread.join()
    assert (relay.stalled, relay.counter.frames, refused, told) == (None, 20_000, [], [])
    assert got["encoded"] == data


@pytest.mark.parametrize("allowance, sent, bound_at_end", [
    (0, 0, 0.3), (0, 3, 0.3),
    (0.5, 0, 0.8),      # nothing yet: the allowance counts
    (0.5, 3, 0.3),      # frames came: the bound is asked anew, without it
])
def test_a_player_that_sends_nothing_ends_the_stream_after_its_bound(allowance, sent, bound_at_end):
    """A player whose render or decoder stalls: the stream's end waits as long as the bound
    asked at each wait (its warm-up allowance, ended once it is past it), then it is told."""
    source, player = os.pipe()
    os.write(player, frames(sent))
    encoder, encoded = pipe_output("encoder")
    got, told, asked = {}, [], []
    reader = threading.Thread(target=read_all, args=(encoded, got, "encoder"))
    reader.start()

    def bound():
        asked.append(time.monotonic())
        return 0.3 + (allowance if len(asked) == 1 else 0)
    relay = Relay(source, [encoder], FrameCounter(WIDTH, HEIGHT), 30, silence_seconds=bound, on_silent=told.append)
    began = time.monotonic()
    running = threading.Thread(target=relay.run, daemon=True)
    running.start()
    running.join(timeout=30)
    waited = time.monotonic() - began
    assert not running.is_alive(), "the relay still waits for a silent player"
    reader.join()
    assert (relay.silent, told, relay.counter.frames, relay.error) == (bound_at_end, [bound_at_end], sent, None)
    assert bound_at_end <= waited < 30
    assert got["encoder"] == frames(sent)
    with pytest.raises(BrokenPipeError):
        os.write(player, b"x")
    os.close(player)


def test_a_relay_that_cannot_hand_the_stream_on_says_so_itself():
    """An error of the relay's own (here an output it cannot write) is the stream's, named
    as such, and the stream ends as for an encoder that refused it."""
    path = os.path.join(os.path.dirname(__file__), "test_stream.py")
    unwritable = os.open(path, os.O_RDONLY)
    relay, refused = relay_of(frames(10), [Output("encoder", unwritable)])
    assert relay.error == "the frame stream could not be handed on: Bad file descriptor"
    assert (relay.broken, relay.stalled, relay.counter.frames) == (None, None, 0)
