"""The frame stream between the player and the encoders: whole frames counted wherever the
chunks split them, their size checked, the GIF's copy cut after its clip, and an encoder
that goes stopping the stream at once."""
import os
import threading

import pytest

from stream import FrameCounter, Output, Relay, StreamError


def frame(width, height, value):
    return b"P6\n%d %d\n255\n" % (width, height) + bytes([value]) * (width * height * 3)


STREAM = b"".join(frame(3, 2, n) for n in range(5))
FRAME_LENGTH = len(frame(3, 2, 0))


@pytest.mark.parametrize("size", [1, 2, 7, 11, FRAME_LENGTH, FRAME_LENGTH + 1, len(STREAM)])
def test_whole_frames_are_counted_wherever_the_chunks_split(size):
    counter = FrameCounter(3, 2)
    ends = []
    for at in range(0, len(STREAM), size):
        ends += [at + end for end in counter.feed(STREAM[at:at + size])]
    assert counter.frames == 5
    assert ends == [FRAME_LENGTH * n for n in range(1, 6)]


def test_a_frame_in_part_is_not_counted():
    counter = FrameCounter(3, 2)
    counter.feed(STREAM[:FRAME_LENGTH * 2 - 1])
    assert counter.frames == 1


@pytest.mark.parametrize("data, message", [
    (frame(3, 2, 0) + frame(4, 2, 0), "frame 1 is 4 x 2, not 3 x 2"),
    (frame(2, 3, 0), "frame 0 is 2 x 3, not 3 x 2"),
    (b"P6\n3 2\n65535\n" + bytes(36), "frame 0 is not an 8-bit picture"),
    (frame(3, 2, 0) + b"RIFF" + bytes(40), "something other than PPM pictures after frame 1"),
    (b"P6\n" + b"1" * 40, "something other than PPM pictures after frame 0"),
])
def test_a_stream_of_other_pictures_is_refused(data, message):
    counter = FrameCounter(3, 2)
    with pytest.raises(StreamError, match=message):
        for at in range(0, len(data), 5):
            counter.feed(data[at:at + 5])


def relay_of(data, outputs, counter=None):
    """Runs a relay from a pipe holding data, written by a thread of its own as the player
    writes; returns the relay and whether the writer saw its reader go."""
    source, player = os.pipe()
    refused = []

    def play():
        try:
            for at in range(0, len(data), 1000):
                os.write(player, data[at:at + 1000])
        except BrokenPipeError:
            refused.append(True)
        os.close(player)

    writer = threading.Thread(target=play)
    writer.start()
    relay = Relay(source, outputs, counter or FrameCounter(3, 2))
    relay.run()
    writer.join()
    return relay, bool(refused)


def pipe_output(name, frames=None):
    reader, writer = os.pipe()
    return Output(name, writer, frames), reader


def read_all(descriptor):
    data = b""
    for chunk in iter(lambda: os.read(descriptor, 65536), b""):
        data += chunk
    os.close(descriptor)
    return data


def test_every_output_gets_the_stream_and_the_gif_its_clip_exactly():
    data = b"".join(frame(3, 2, n) for n in range(40))
    encoder, encoded = pipe_output("encoder")
    gif, clip = pipe_output("gif", frames=7)
    results = {}
    readers = [threading.Thread(target=lambda: results.update(encoded=read_all(encoded))),
               threading.Thread(target=lambda: results.update(clip=read_all(clip)))]
    for reader in readers:
        reader.start()
    relay, refused = relay_of(data, [encoder, gif])
    for reader in readers:
        reader.join()
    assert (relay.counter.frames, relay.broken, relay.error, refused) == (40, None, None, False)
    assert results["encoded"] == data
    assert results["clip"] == data[:7 * FRAME_LENGTH]


def test_an_encoder_that_goes_stops_the_stream_at_once():
    # Three seconds' worth of frames; the encoder leaves after reading one chunk.
    data = b"".join(frame(3, 2, n % 200) for n in range(75 * 40))
    encoder, encoded = pipe_output("encoder")
    gif, clip = pipe_output("gif", frames=1000)

    def leave_early():
        os.read(encoded, 100)
        os.close(encoded)

    def drain():
        read_all(clip)

    readers = [threading.Thread(target=leave_early), threading.Thread(target=drain)]
    for reader in readers:
        reader.start()
    relay, refused = relay_of(data, [encoder, gif])
    for reader in readers:
        reader.join()
    assert relay.broken == "encoder"
    assert refused, "the player could go on writing"
    assert relay.counter.frames < 75 * 40


def test_a_frame_of_another_size_stops_the_stream():
    data = frame(3, 2, 0) + frame(8, 8, 0) * 2000   # more than a pipe holds
    encoder, encoded = pipe_output("encoder")
    reader = threading.Thread(target=read_all, args=(encoded,))
    reader.start()
    relay, refused = relay_of(data, [encoder])
    reader.join()
    assert relay.error == "frame 1 is 8 x 8, not 3 x 2"
    assert refused and relay.counter.frames == 1
