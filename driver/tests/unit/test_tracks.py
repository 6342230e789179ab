"""What ffprobe says of a track: its length from the container, without a pass that decodes
it (the preview's own decoder tells the decoded length as it plays)."""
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
