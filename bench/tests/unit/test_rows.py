"""The bench's arithmetic and its table: medians, spreads, ratios pair by pair, targets met or
not with what bounds them, and failed runs as failed rows."""
import pytest

import rows
from rows import Figure, Run, Target


def figure(name, *seconds):
    """A figure from run times; None stands for a run that failed."""
    return Figure(name, [Run(seconds=s) if s is not None else Run(failure=f"status 1: broke in {name}")
                         for s in seconds])


def columns(line):
    """A row's four columns, as the table lays them out."""
    return line[:54].rstrip(), line[55:67].strip(), line[68:73].strip(), line[76:]


def test_a_row_keeps_the_programs_columns():
    line = rows.row("frame: render, 320 x 240", "557 us", 31, "530 .. 600")
    assert line == "frame: render, 320 x 240                                     557 us    31   530 .. 600"
    assert columns(line) == ("frame: render, 320 x 240", "557 us", "31", "530 .. 600")


@pytest.mark.parametrize("seconds, value, spread", [
    ((3.0, 1.0, 2.0), "2.000 s", "1.00 .. 3.00 s"),
    ((4.0, 1.0, 2.0, 3.0), "2.500 s", "1.00 .. 4.00 s"),     # an even count: the middle two
    ((7.25,), "7.250 s", "7.25 .. 7.25 s"),
    ((2.0, 9.0, 2.5), "2.500 s", "2.00 .. 9.00 s"),         # one slow run moves nothing
])
def test_a_figure_is_the_median_of_its_runs_with_their_range(seconds, value, spread):
    _, shown, runs, range_ = columns(figure("f", *seconds).row())
    assert (shown, runs, range_) == (value, str(len(seconds)), spread)


@pytest.mark.parametrize("seconds, failed_run", [
    ((None, 2.0, 3.0), 1),
    ((1.0, None, 3.0), 2),
    ((1.0, 2.0, None), 3),
    ((1.0, None, None), 2),
])
def test_any_failed_run_makes_the_figure_a_failed_row_never_a_time(seconds, failed_run):
    f = figure("preview: 60 s", *seconds)
    line = f.row()
    name, value, runs, cause = columns(line)
    assert value == rows.FAILED and rows.is_failed(line)
    assert cause == f"run {failed_run} of 3: status 1: broke in preview: 60 s"
    assert f.median is None
    assert " s" not in value


def test_a_figure_with_no_runs_is_failed():
    assert rows.is_failed(Figure("nothing").row())


def test_ratios_are_taken_pair_by_pair_not_from_the_medians():
    # Medians 10 and 10 (ratio 1.00); pair by pair 2.0, 1.0, 0.5: median 1.0, range 0.5 .. 2.0.
    a, b = figure("a", 10.0, 10.0, 5.0), figure("b", 5.0, 10.0, 10.0)
    assert rows.ratios(a, b) == [2.0, 1.0, 0.5]
    # Here the medians give 6 / 4 = 1.5; the pairs give 3.0, 1.0 and 0.5: 1.00.
    a, b = figure("a", 6.0, 3.0, 9.0), figure("b", 2.0, 3.0, 18.0)
    assert columns(rows.ratio_row("a / b", a, b))[1:] == ("1.00", "3", "0.50 .. 3.00 (pair by pair)")


def test_a_ratio_with_a_failed_side_is_a_failed_row_naming_it():
    line = rows.ratio_row("a / b", figure("a", 1.0, 1.0, 1.0), figure("b", 1.0, None, 1.0))
    assert rows.is_failed(line)
    assert columns(line)[3] == "no ratio: b failed"


def test_figures_of_different_lengths_are_no_pairs():
    with pytest.raises(ValueError):
        rows.ratios(figure("a", 1.0, 2.0), figure("b", 1.0))


@pytest.mark.parametrize("limit, goal, value, verdict", [
    (0.7, 0.5, 0.45, "met, and the goal"),
    (0.7, 0.5, 0.5, "met, and the goal"),    # at the goal counts
    (0.7, 0.5, 0.6, "met"),
    (0.7, 0.5, 0.7, "met"),                  # at the limit counts
    (0.7, 0.5, 0.71, "not met"),
    (1.15, None, 1.01, "met"),               # no goal
    (1.15, None, 1.2, "not met"),
])
def test_a_target_is_met_at_or_under_its_limit(limit, goal, value, verdict):
    assert Target("t", limit, goal).verdict(value) == verdict


def test_a_target_row_shows_the_median_ratio_its_verdict_and_the_pairs():
    line = rows.target_row(Target("60 s / showcqt", 1.5, 1.0), figure("a", 3.0, 2.6, 3.3),
                           figure("b", 2.0, 2.0, 2.0))
    name, value, runs, text = columns(line)
    assert (name, value, runs) == ("target: 60 s / showcqt", "1.50", "3")
    assert text == "at most 1.5 (goal 1): met; 1.30 .. 1.65 pair by pair"
    assert rows.target_verdict(line) == "met"


def test_a_target_not_met_says_what_bounds_it():
    asked = []

    def bound(f):
        asked.append(f.name)
        return "the frames took 9.0 s"

    line = rows.target_row(Target("t", 1.0, 0.7), figure("ours", 4.0, 4.0, 4.0), figure("theirs", 2.0, 2.0, 2.0),
                           bound)
    assert columns(line)[3] == "at most 1 (goal 0.7): not met; 2.00 .. 2.00 pair by pair; bound: the frames took 9.0 s"
    assert asked == ["ours"]
    assert rows.target_verdict(line) == "not met"
    met = rows.target_row(Target("t", 1.0, 0.7), figure("ours", 1.0), figure("theirs", 2.0), bound)
    assert "bound" not in met and asked == ["ours"]


def test_a_target_whose_runs_failed_is_not_measured_and_failed():
    line = rows.target_row(Target("t", 1.0, 0.7), figure("ours", 1.0, None, 1.0), figure("theirs", 2.0, 2.0, 2.0))
    assert rows.is_failed(line)
    assert rows.target_verdict(line) == "not measured"
    assert "ours failed" in line


def test_rows_that_are_no_targets_have_no_verdict():
    assert rows.target_verdict(rows.row("preview: 60 s", "1.000 s", 3, "met: 1 .. 2")) is None


REPORT = """vishost: plug-in Z:\\x\\vis_hwb3.dll, module 0: Huewhirl Build 3
vishost: clock offline, 25 frames per second, 1500 frames
vishost: 1500 frames rendered; the track ended
vishost: 1500 frames captured into standard output, read as presented
vishost: per frame: render 0.300 ms, capture 0.700 ms, waiting for the writer 0.000 ms; beside them, stream 0.030 ms
"""


def test_the_bound_of_one_player_is_its_frames_time_against_the_whole():
    said = rows.frames_bound(Run(seconds=7.0, output=REPORT))
    assert said == ("the frames took 1.5 s of 7.0 s in the player (1500 frames, render 0.30 + capture 0.70 ms "
                    "each, waiting for the encoders 0.00 ms); the other 5.5 s or so are start-up, the encoders' "
                    "end and tear-down")


def test_a_player_held_back_by_the_encoders_counts_its_wait():
    said = rows.frames_bound(Run(seconds=20.0, output=REPORT.replace("writer 0.000 ms", "writer 4.000 ms")))
    assert said.startswith("the frames took 7.5 s of 20.0 s in the player")
    assert "waiting for the encoders 4.00 ms" in said


def test_side_by_side_players_are_bounded_by_the_largest_share():
    # Three players' reports as a split run passes them on: each range after the first says
    # when it reached its first frame, then every player its burst at its end.
    output = "\n".join([
        "vishost: reached frame 500 in 0.40 s",
        "vishost: reached frame 1200 in 0.90 s",
        "vishost: 500 frames rendered; the frame limit was reached",
        "vishost: 500 frames captured into standard output, read as presented",
        "vishost: per frame: render 0.300 ms, capture 0.700 ms, waiting for the writer 0.000 ms; beside them, stream 0.000 ms",
        "vishost: 300 frames rendered; the track ended",
        "vishost: track: 661500 sample frames at 44100 Hz",
        "vishost: 300 frames captured into standard output, read as presented",
        "vishost: per frame: render 2.000 ms, capture 3.000 ms, waiting for the writer 0.000 ms; beside them, stream 0.000 ms",
        "vishost: 700 frames rendered; the frame limit was reached",
        "vishost: 700 frames captured into standard output, read as presented",
        "vishost: per frame: render 1.000 ms, capture 1.000 ms, waiting for the writer 0.000 ms; beside them, stream 0.000 ms",
    ])
    assert rows.players(output) == [(500, 500, 0.3, 0.7, 0.0), (300, 300, 2.0, 3.0, 0.0), (700, 700, 1.0, 1.0, 0.0)]
    said = rows.frames_bound(Run(seconds=4.0, output=output))
    assert said.startswith("the frames took 1.5 s of 4.0 s in the slowest of 3 players (300 frames, render 2.00")
    assert said.endswith("reaching a range's first frame took up to 0.9 s; the other 1.6 s or so are start-up, "
                         "the encoders' end and tear-down")


def test_a_player_s_time_is_what_it_rendered_not_what_it_wrote():
    output = ("vishost: 4000 frames rendered; the track ended\nvishost: per frame: render 1.000 ms, capture 0.000 ms, "
              "waiting for the writer 0.000 ms; beside them, stream 0.000 ms")
    assert rows.players(output) == [(0, 4000, 1.0, 0.0, 0.0)]
    assert rows.frames_bound(Run(seconds=5.0, output=output)).startswith("the frames took 4.0 s of 5.0 s")


def test_no_report_no_bound():
    assert rows.frames_bound(Run(seconds=7.0, output="ffmpeg: nothing")) is None
    assert rows.frames_bound(Run(failure="status 1")) is None


def test_the_bound_of_a_figure_is_that_of_its_median_run():
    runs = [Run(seconds=s, output=REPORT.replace("1500 frames rendered", f"{n} frames rendered"))
            for s, n in ((9.0, 900), (5.0, 500), (7.0, 700))]
    assert "(700 frames" in rows.bounded_by_frames(Figure("f", runs))


SPLIT = """vishost: 4000 frames rendered; the track ended
vishost: 2500 frames captured into standard output, read as presented
vishost: per frame: render 0.300 ms, capture 0.700 ms, waiting for the writer 0.000 ms; beside them, stream 0.000 ms
vishost: 2500 frames rendered; the track ended
vishost: 2500 frames captured into standard output, read as presented
vishost: per frame: render 0.300 ms, capture 0.700 ms, waiting for the writer 0.000 ms; beside them, stream 0.000 ms
"""


@pytest.mark.parametrize("output, shown", [
    ("vishost: 1 frames rendered\n", ("not split", "the driver names no ranges: one player made every frame")),
    (REPORT, ("not split", "the driver names no ranges: one player made every frame")),
    (SPLIT, ("2 ranges", "the driver names none; frames written by each player: 2500, 2500")),
    ("run: split 7500 frames into 4 ranges: 0-2099, 2100-3999, 4000-5799, 5800-7499\n",
     ("-", "run: split 7500 frames into 4 ranges: 0-2099, 2100-3999, 4000-5799, 5800-7499")),
    ("Ranges: 0..749 750..1499\n", ("-", "Ranges: 0..749 750..1499")),
])
def test_the_ranges_row_shows_what_the_driver_said_or_that_it_did_not_split(output, shown):
    assert columns(rows.ranges_row("60 s", Run(seconds=1.0, output=output)))[1::2] == shown


def test_a_failed_preview_has_a_failed_ranges_row():
    assert rows.is_failed(rows.ranges_row("60 s", Run(failure="status 1: no")))


def test_per_frame_rows_show_the_players_figures_or_fail():
    shown = rows.per_frame_row("player: 320x240", Run(seconds=1.0, output=REPORT))
    assert columns(shown)[3].startswith("render 0.300 ms, capture 0.700 ms")
    assert rows.is_failed(rows.per_frame_row("p", Run(seconds=1.0, output="vishost: 1 frames rendered")))
    assert rows.is_failed(rows.per_frame_row("p", Run(failure="status 3: gone")))


LONG = "cpu: two cores: 60 s at 320x240: players: reaching frame K, wall"


@pytest.mark.parametrize("line, failed", [
    (rows.row("preview: 60 s", rows.FAILED, 3, "run 2 of 3: status 1"), True),
    # A figure longer than its column pushes the value right, past a fixed slice.
    (rows.row(LONG, rows.FAILED, 3, "run 1 of 3: no CPU account"), True),
    (rows.row(LONG + " at 1920x1080", rows.FAILED, 12, "no ratio"), True),
    (rows.row(LONG, "0.140 s", 3, "0.10 .. 0.20 s"), False),
    (rows.row("preview: 60 s", "2.00", 3, "after FAILED 1   earlier"), False),   # the cause column says it
    (rows.row("preview: 60 s", "4 ranges", 1, "-"), False),
    # As the benchmark programs print their rows ("%-54s %12s %5s   %s").
    ("%-54s %12s %5s   %s" % ("frame: render, 320 x 240", "557 us", "31", "530 .. 600"), False),
])
def test_a_failed_row_is_known_by_its_value_wherever_a_long_figure_puts_it(line, failed):
    assert rows.is_failed(line) is failed
