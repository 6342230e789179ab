"""What a preview came to: complete only when every frame went to the encoders and each
part ended cleanly, and otherwise the cause from the part that failed first."""
import pytest

import player
import verdict
from verdict import PartOutcome, RangeOutcome, Source

# The player's lines, written as the player writes them (player.py holds each once).
REPORT = [player.PLUGIN.text(path="Z:\\w\\vis_hwb3.dll", module=0, description="Huewhirl Build 3"),
          player.TRACK.text(source="(standard input)", rate=44100, channels=2, length="8.00 s"),
          player.PLANNED.text(fps=25, frames=200),
          "playing: 200 of 200 frames (100%), 0:00 elapsed, 0:00 left"]
ENDED = [player.RENDERED.text(frames=200, ending="the track ended"),
         player.SAMPLES.text(samples=352800, rate=44100),
         player.CAPTURED.text(frames=200, stream="standard output", how="as presented"),
         player.PER_FRAME.text(render="0.800", capture="0.600", waiting="0.010", stream="0.400"),
         player.QUIT.text(), player.UNLOADED.text()]
CUT_OFF = [player.RENDERED.text(frames=33, ending="the frame stream was closed"), player.QUIT.text(),
           "vishost: cannot write the frame stream to standard output"]
FINE = {"player": 0, "decoder": 0, "encoder": 0, "gif": 0, "strip": 0}
FULL = "No space left on device"
WHERE = " (writing in /m)"


def outcome(statuses=None, reasons=None, lines=REPORT + ENDED, first=0, frames=None, **rest):
    settings = dict(delivered=200)
    settings.update(rest)
    return RangeOutcome(first, frames, dict(FINE, **(statuses or {})), reasons or {}, player.parse(lines), **settings)


@pytest.mark.parametrize("case, expected", [
    (outcome(), None),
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
    # A player that sent nothing for its bound (its render or its decoder stalled), ended
    # with its decoder: that is the cause, not their statuses.
    (outcome({"player": -9, "decoder": -9}, {"decoder": "no reason given"}, REPORT, silent=32.5, delivered=3),
     "the stand-in player made no frame for 32.5 s (its rendering or its decoder stalled); it was ended; "
     "no preview made"),
    # The relay's own failure, not the player's it stopped.
    (outcome({"player": 1}, lines=REPORT + CUT_OFF, stream_error="the frame stream could not be handed on: "
             "Input/output error", delivered=32),
     "the frame stream could not be handed on: Input/output error; no preview made"),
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
])
def test_a_range_is_complete_or_names_its_cause(case, expected):
    assert verdict.range_cause(case, "/t.flac", "/m") == expected


def S(first, frames, delivered, planned, sound=None, encoded=None, ending=None):
    """A range's outcome, every program ended cleanly; `sound` the frames the sound implies,
    if its player read it to its end."""
    report = player.Report(planned=planned, ending=ending,
                           samples=None if sound is None else sound * 1764, rate=44100)
    return RangeOutcome(first, frames, dict(FINE), report=report, delivered=delivered, encoded=encoded)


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
    assert verdict.frames_cause(shares) == found


WHOLE = [S(0, 100, 100, 100), S(100, None, 100, 100, sound=200)]


@pytest.mark.parametrize("failed, ranges, part, strip, missing, found", [
    (None, WHOLE, PartOutcome(), None, [], None),
    # The range that failed first is the cause, whatever failed after it.
    (Source("range", 1),
     [S(0, 100, 100, 100), RangeOutcome(100, None, dict(FINE, player=-9, decoder=-9), silent=2,
                                        report=player.Report(), delivered=40)],
     PartOutcome({"sound": -9}, {"sound": "no reason given"}), None, [],
     "the stand-in player of frames 100 to the end made no frame for 2 s (its rendering or its decoder stalled); "
     "it was ended; no preview made"),
    # A part's own error in its thread names that part (a GIF chunk cut short), not a
    # file it did not make.
    (Source("gif"), WHOLE, PartOutcome(errors={"gif": "the file ends within a block"}), None, ["preview.gif"],
     f"making the GIF failed: the file ends within a block{WHERE}"),
    (Source("sound"), WHOLE, PartOutcome({"sound": 1}, {"sound": FULL}), None, [], f"encoding failed: {FULL}{WHERE}"),
    (Source("join"), WHOLE, PartOutcome({"join": 1}, {"join": FULL}), None, [],
     f"joining the video failed: {FULL}{WHERE}"),
    # The strip made again from the frames made: its eight frames, or the cause.
    (None, WHOLE, PartOutcome(), S(36, 8, 8, 8), [], None),
    (None, WHOLE, PartOutcome(), S(36, 8, 5, 8), [],
     "the stand-in player of the strip's frames 36 to 43 delivered 5 of 8 frames; no preview made"),
    (Source("range", 2), WHOLE, PartOutcome(),
     RangeOutcome(36, 8, dict(FINE, strip=1), {"strip": FULL}, delivered=8), [],
     f"making the strip failed: {FULL}{WHERE}"),
    (None, WHOLE, PartOutcome(), None, ["strip.png"], "strip.png was not made; no preview made"),
])
def test_a_preview_is_complete_or_names_the_cause_from_the_part_that_failed_first(failed, ranges, part, strip,
                                                                                   missing, found):
    assert verdict.verdict(failed, ranges, part, strip, missing, "/t.flac", "/m") == found
