"""The stand-in player's report as the driver reads it: what it planned, why it stopped, the
sound it read to the stream's end, and its own reason when it fails (its last line that is
no report line). The real player's lines are read by end_to_end/test_player_report.py."""
import pytest

import player

STREAMED = [player.TRACK.text(source="(standard input)", rate=44100, channels=2, length="length known when it ends"),
            player.UNTIL_THE_END.text(fps=25)]
PLANNED = [player.TRACK.text(source="(standard input)", rate=44100, channels=2, length="8.00 s"),
           player.PLANNED.text(fps=25, frames=200)]
ENDED = [player.RENDERED.text(frames=198, ending="the track ended"),
         player.SAMPLES.text(samples=349272, rate=44100),
         player.CAPTURED.text(frames=198, stream="standard output", how="as presented"),
         player.QUIT.text(), player.UNLOADED.text()]


@pytest.mark.parametrize("lines, planned, ending, samples, reached, failure", [
    (PLANNED + ENDED, 200, "the track ended", 349272, False, None),
    # A stream played until it ended: its count at the end is its plan.
    (STREAMED + ENDED, 198, "the track ended", 349272, False, None),
    (STREAMED + [player.REACHED.text(frame=150, seconds="0.12"), *ENDED], 198, "the track ended", 349272, True, None),
    # Its own reason is its last line that is no report line, or Wine's.
    (PLANNED + [player.RENDERED.text(frames=3, ending="the frame stream was closed"), "vishost: cannot capture frame 3",
                "vishost: 1 of 9 frames could not be captured"],
     200, "the frame stream was closed", None, False, "1 of 9 frames could not be captured"),
    (PLANNED + ["wine: Unhandled page fault on read access"], 200, None, None, False,
     "wine: Unhandled page fault on read access"),
    (["vishost: standard input: not a WAV file"], None, None, None, False, "standard input: not a WAV file"),
    # Progress lines and other programs' lines are neither.
    (["playing: 3 of 200 frames (1%), 0:00 elapsed", "fixme:wgl:something"], None, None, None, False, None),
])
def test_the_players_report_says_what_it_planned_did_and_why_it_failed(lines, planned, ending, samples, reached,
                                                                       failure):
    report = player.parse(lines)
    assert (report.planned, report.ending, report.samples, report.reached, report.failure) == (
        planned, ending, samples, reached, failure)


def test_a_range_whose_first_frame_is_past_the_tracks_end_says_so():
    lines = PLANNED + ["vishost: " + player.BEYOND.text(first=150, frames=97)]
    assert player.parse(lines).beyond
    assert not player.parse(PLANNED + ["vishost: cannot capture frame 3"]).beyond


@pytest.mark.parametrize("lines, frames", [
    (PLANNED + ENDED, 198),
    (["vishost: track: 352801 sample frames at 44100 Hz"], 201),    # a partial last frame counts
    # Six chained Vorbis streams whose container said 1930.504 s (48,263 frames).
    (["vishost: track: 85139584 sample frames at 44100 Hz"], 48266),
    (["vishost: track: 29600 sample frames at 8000 Hz"], 93),
    (["vishost: track: 0 sample frames at 8000 Hz"], 0),
    # No word that the stream was read to its end, or none that makes sense.
    (PLANNED + ["vishost: 200 frames rendered; the plug-in's window closed"], None),
    (["vishost: track: 352800 sample frames at 0 Hz"], None),
    (["vishost: track (standard input): 44100 Hz, 2 channels, 8.00 s"], None),
])
def test_the_frames_expected_are_the_sound_that_came_through(lines, frames):
    assert player.sound_frames(player.parse(lines)) == frames
