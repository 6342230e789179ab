"""What a preview came to: complete only when every frame went to the encoders and each
part ended cleanly, and otherwise the cause from the part that failed first."""
import pytest

import job

REPORT = ["vishost: plug-in Z:\\w\\vis_hwb3.dll, module 0: Huewhirl Build 3",
          "vishost: track (standard input): 44100 Hz, 2 channels, 8.00 s",
          "vishost: clock offline, 25 frames per second, 200 frames",
          "playing: 200 of 200 frames (100%), 0:00 elapsed, 0:00 left"]
STREAMED = ["vishost: track (standard input): 44100 Hz, 2 channels, length known when it ends",
            "vishost: clock offline, 25 frames per second, until the track ends"]
ENDED = ["vishost: 200 frames rendered; the track ended",
         "vishost: track: 352800 sample frames at 44100 Hz",
         "vishost: 200 frames captured into standard output",
         "vishost: per frame: render 0.8 ms, capture 0.6 ms, stream 0.4 ms",
         "vishost: quit called on the vis thread", "vishost: plug-in unloaded"]
CUT_OFF = ["vishost: 33 frames rendered; the frame stream was closed",
           "vishost: quit called on the vis thread",
           "vishost: cannot write the frame stream to standard output"]
FINE = {"player": 0, "decoder": 0, "encoder": 0, "gif": 0, "strip": 0}
FULL = "No space left on device"
WHERE = " (writing in /m)"


def outcome(statuses=None, reasons=None, lines=REPORT + ENDED, **rest):
    settings = dict(delivered=200, expected=200)
    settings.update(rest)
    return job.Outcome(dict(FINE, **(statuses or {})), reasons or {}, lines, **settings)


@pytest.mark.parametrize("case, expected", [
    (outcome(), None),
    # The sound that came through implies one frame more (or fewer) than were made: exact.
    (outcome(expected=201), "the stand-in player delivered 200 of 201 frames; no preview made"),
    (outcome(expected=199), "the stand-in player delivered 200 of 199 frames; no preview made"),
    # Every frame made and handed on, but not all of them encoded.
    (outcome(encoded=200), None),
    (outcome(encoded=198), "the video's encoder took 198 of 200 frames; no preview made"),
    # A player that ended cleanly without reading the sound to its end.
    (outcome(lines=REPORT + ["vishost: 68 frames rendered; the plug-in's window closed"], expected=None,
             delivered=68),
     "the stand-in player stopped before the end of the sound (the plug-in's window closed); no preview made"),
    (outcome(lines=[], expected=None), "the stand-in player stopped before the end of the sound; no preview made"),
    # A full disk: the encoder that refused the stream is the cause, not the player it stopped.
    (outcome({"player": 1, "encoder": 1}, {"encoder": FULL}, REPORT + CUT_OFF, broken="encoder", delivered=32),
     f"encoding failed: {FULL}{WHERE}"),
    (outcome({"player": 1, "gif": 1, "encoder": 1}, {"gif": FULL, "encoder": "Invalid data"},
             REPORT + CUT_OFF, broken="gif", delivered=32),
     f"making the GIF failed: {FULL}{WHERE}"),
    # An encoder that stopped reading, ended after the stall time: that is the cause, not
    # its status, nor the player's it stopped.
    (outcome({"player": 1, "encoder": -9}, {"encoder": "no reason given"}, REPORT + CUT_OFF, stalled="encoder",
             stall_seconds=2.5, delivered=32),
     "the video's encoder (ffmpeg) took nothing for 2.5 s (it stopped reading); no preview made"),
    (outcome({"player": 1, "gif": -9}, {"gif": "no reason given"}, REPORT + CUT_OFF, stalled="gif", delivered=32),
     "the GIF's encoder (ffmpeg) took nothing for 30 s (it stopped reading); no preview made"),
    # An encoder that failed only at its end (the trailer on a full disk).
    (outcome({"encoder": 1}, {"encoder": FULL}), f"encoding failed: {FULL}{WHERE}"),
    (outcome({"gif": 1}, {"gif": "Invalid argument"}), f"making the GIF failed: Invalid argument{WHERE}"),
    (outcome({"player": 1, "strip": 1, "encoder": 1}, {"strip": FULL, "encoder": "Invalid data"},
             REPORT + CUT_OFF, broken="strip", delivered=32),
     f"making the strip failed: {FULL}{WHERE}"),
    (outcome({"strip": 1}, {"strip": FULL}), f"making the strip failed: {FULL}{WHERE}"),
    # The player's own refusal of a frame of another size.
    (outcome({"player": 1}, lines=REPORT + ["vishost: frame 0 is 108 x 40, not 64 x 64"], delivered=0),
     "the stand-in player failed (status 1: frame 0 is 108 x 40, not 64 x 64); no preview made"),
    # The decoder's own reason comes first; one that only lost its reader does not.
    (outcome({"decoder": 1, "player": 1}, {"decoder": "Invalid data found when processing input"}),
     "/t.flac: ffmpeg could not decode it: Invalid data found when processing input"),
    (outcome({"decoder": 1, "player": 1}, {"decoder": "Broken pipe"},
             REPORT + ["vishost: standard input: not a WAV file"]),
     "the stand-in player failed (status 1: standard input: not a WAV file); no preview made"),
    (outcome({"decoder": 1}, {"decoder": "Broken pipe"}), "/t.flac: ffmpeg could not decode it: Broken pipe"),
    # The player's own last word, or Wine's.
    (outcome({"player": 1}, lines=REPORT + ["vishost: cannot capture frame 3", "vishost: 1 of 9 frames could not be captured"]),
     "the stand-in player failed (status 1: 1 of 9 frames could not be captured); no preview made"),
    (outcome({"player": 5}, lines=REPORT + ["wine: Unhandled page fault on read access"]),
     "the stand-in player failed (status 5: wine: Unhandled page fault on read access); no preview made"),
    (outcome({"player": 1}, lines=REPORT + ENDED), "the stand-in player failed (status 1); no preview made"),
    (outcome(stream_error="frame 0 is 108 x 40, not 64 x 64", delivered=0),
     "frame 0 is 108 x 40, not 64 x 64; no preview made"),
    # Each part ended cleanly, but frames are missing: a player that died quietly, or
    # stopped early.
    (outcome(delivered=68), "the stand-in player delivered 68 of 200 frames; no preview made"),
    (outcome(lines=["vishost: clock offline, 25 frames per second, 68 frames"], delivered=68),
     "the stand-in player delivered 68 of 200 frames; no preview made"),
    (outcome(lines=[]), "the stand-in player delivered 200 of 200 frames; no preview made"),
    # A stream played until it ended: the player's count at the end is its plan.
    (outcome(lines=STREAMED + ENDED), None),
    (outcome(lines=STREAMED + ["vishost: 68 frames rendered; the track ended"], delivered=68),
     "the stand-in player delivered 68 of 200 frames; no preview made"),
    (outcome(lines=STREAMED + ENDED, delivered=199), "the stand-in player delivered 199 of 200 frames; no preview made"),
    (outcome(missing=["strip.png"]), "strip.png was not made; no preview made"),
])
def test_a_preview_is_complete_or_names_its_cause(case, expected):
    assert job.cause(case, "/t.flac", "/m") == expected


@pytest.mark.parametrize("lines, frames", [
    (REPORT + ENDED, 200),
    (["vishost: track: 352801 sample frames at 44100 Hz"], 201),    # a partial last frame counts
    # Six chained Vorbis streams whose container said 1930.504 s (48,263 frames).
    (["vishost: track: 85139584 sample frames at 44100 Hz"], 48266),
    (["vishost: track: 29600 sample frames at 8000 Hz"], 93),
    (["vishost: track: 0 sample frames at 8000 Hz"], 0),
    # No word that the stream was read to its end, or none that makes sense.
    (REPORT + ["vishost: 200 frames rendered; the plug-in's window closed"], None),
    (["vishost: track: 352800 sample frames at 0 Hz"], None),
    (["vishost: track (standard input): 44100 Hz, 2 channels, 8.00 s"], None),
])
def test_the_frames_expected_are_the_sound_that_came_through(lines, frames):
    assert job.sound_frames(lines) == frames


def S(first, frames, delivered, planned, sound=None, encoded=None, ending=None):
    return job.Share(first, frames, delivered, planned, sound, ending, encoded)


@pytest.mark.parametrize("shares, found", [
    ([S(0, 100, 100, 100), S(100, 70, 70, 70), S(170, None, 30, 30, sound=200)], None),
    ([S(0, None, 200, 200, sound=200, encoded=200)], None),
    # The sound ended within a range (its header said more), whose player read it to its
    # end: the ranges after it have none.
    ([S(0, 100, 100, 100), S(100, 70, 20, 70, sound=120), S(170, None, 0, 0)], None),
    ([S(0, 100, 60, 100, sound=60), S(100, 70, 0, 70), S(170, None, 0, 0)], None),
    # A range that stopped early while the next went on leaves a gap.
    ([S(0, 100, 99, 100), S(100, None, 100, 100, sound=200)],
     "the stand-in player of frames 0 to 99 delivered 99 of 100 frames; no preview made"),
    ([S(0, 100, 100, 100), S(100, 70, 69, 70), S(170, None, 30, 30, sound=200)],
     "the stand-in player of frames 100 to 169 delivered 69 of 70 frames; no preview made"),
    # A player that planned other frames than it was given, or said nothing.
    ([S(0, 100, 100, 90), S(100, None, 100, 100, sound=200)],
     "the stand-in player of frames 0 to 99 planned 90 of 100 frames; no preview made"),
    ([S(0, 100, 100, None), S(100, None, 100, 100, sound=200)],
     "the stand-in player of frames 0 to 99 planned no of 100 frames; no preview made"),
    # The last range delivered other than it planned.
    ([S(0, 100, 100, 100), S(100, None, 99, 100, sound=200)],
     "the stand-in player of frames 100 to the end delivered 99 of 100 frames; no preview made"),
    ([S(0, 100, 100, 100), S(100, None, 99, None, sound=200)],
     "the stand-in player of frames 100 to the end delivered 99 of 100 frames; no preview made"),
    # Every range whole, but other than the frames the sound implies.
    ([S(0, 100, 100, 100), S(100, None, 50, 50, sound=200)],
     "the stand-in player delivered 150 of 200 frames; no preview made"),
    ([S(0, 100, 100, 100), S(100, None, 101, 101, sound=200)],
     "the stand-in player delivered 201 of 200 frames; no preview made"),
    ([S(0, None, 68, 68, sound=200)], "the stand-in player delivered 68 of 200 frames; no preview made"),
    ([S(0, None, 200, None, sound=200)], "the stand-in player delivered 200 of 200 frames; no preview made"),
    # No player read the sound to its end.
    ([S(0, 100, 100, 100), S(100, None, 50, 50, ending="the plug-in's window closed")],
     "the stand-in player stopped before the end of the sound (the plug-in's window closed); no preview made"),
    # A piece's encoder that took fewer frames than its range made.
    ([S(0, 100, 100, 100, encoded=100), S(100, None, 100, 100, sound=200, encoded=98)],
     "the video's encoder took 98 of 100 frames; no preview made"),
])
def test_the_ranges_frames_are_the_sounds_each_once_or_the_cause_is_named(shares, found):
    assert job.frames_cause(shares) == found
