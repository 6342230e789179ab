"""What ffprobe says of a track: its length from the container, without a pass that decodes
it (the player counts the sound that came through as it plays), and how a WAV whose sound
goes on past its stated size is read to its end."""
import struct
import subprocess

import pytest

import children
import tracks


@pytest.mark.parametrize("text, length_us", [
    ("sample_rate=44100\nchannels=2\nduration=1920.000000\nduration=1920.010000\n", 1_920_000_000),
    ("sample_rate=44100\nchannels=2\nduration=N/A\nduration=7200.5\n", 7_200_500_000),   # the file's
    ("sample_rate=44100\nchannels=2\nduration=N/A\nduration=N/A\n", None),
    ("sample_rate=44100\nchannels=2\nduration=0.000000\n", None),
])
def test_the_length_is_the_streams_or_else_the_files(text, length_us):
    assert tracks.container_length_us(text) == length_us


def test_a_track_is_probed_without_being_decoded(tmp_path, monkeypatch):
    track = tmp_path / "tone.ogg"
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=d=3", "-ac", "2",
                    str(track)], check=True)
    ran, run = [], children.run
    monkeypatch.setattr(children, "run", lambda arguments, **rest: ran.append(arguments[0]) or run(arguments, **rest))
    probed = tracks.probe(str(track))
    assert (probed.rate, probed.channels, probed.length_us) == (44100, 2, 3_000_000)
    assert ran == ["ffprobe"]


def wav(path, samples, declared=None, after=b""):
    """A 16-bit mono WAV at 8000 Hz of `samples` frames whose RIFF and data sizes say
    `declared` bytes of sound (None: as many as there are), with `after` following the
    sound."""
    data = bytes(range(256)) * (2 * samples // 256) + bytes(2 * samples % 256)
    size = len(data) if declared is None else declared
    header = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", min(36 + size, 0xFFFFFFFF), b"WAVE", b"fmt ", 16, 1, 1,
                         8000, 16000, 2, 16, b"data", size)
    path.write_bytes(header + data + after)
    return str(path)


@pytest.mark.parametrize("declared, after, beyond_us", [
    (None, b"", None),                                   # as it says
    (0xFFFFFFFF, b"", None),                             # written to a pipe: ffmpeg reads to the end
    (0, b"", None),
    (8000, b"", 1_000_000),                              # says half a second of a whole one
    (15998, b"", 1_000_000),                             # one sample short
    (None, b"LIST\x04\x00\x00\x00INFO", None),           # a chunk after the sound is no sound
])
def test_a_wav_whose_sound_goes_on_past_its_stated_size_is_read_to_its_end(tmp_path, declared, after,
                                                                          beyond_us):
    path = wav(tmp_path / "t.wav", 8000, declared, after)
    assert tracks.wav_beyond_us(path) == beyond_us
    probed = tracks.probe(path)
    assert probed.reading == (tracks.WHOLE_WAV if beyond_us else ())
    # ffmpeg then decodes every sample there is, and the plan starts from that length.
    decoded = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", *probed.reading, "-i", path, "-f", "s16le", "-"],
                             capture_output=True, check=True).stdout
    assert len(decoded) == 16000
    assert probed.length_us == 1_000_000


def test_only_a_riff_wave_file_is_looked_into(tmp_path):
    flac = tmp_path / "t.flac"
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "sine=d=1", str(flac)], check=True)
    assert tracks.wav_beyond_us(str(flac)) is None
    for name, content in (("cut.wav", b"RIFF\x00\x00"), ("no-fmt.wav", b"RIFF\x10\x00\x00\x00WAVEdata\x02\x00\x00\x00\x00\x00\x01")):
        (tmp_path / name).write_bytes(content)
        assert tracks.wav_beyond_us(str(tmp_path / name)) is None
