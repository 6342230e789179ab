"""The CPU section's reading and arithmetic: the driver's account read (and refused when it is
missing or not CPU seconds), the players' split from their own report, the rows of a case
whose preview failed once (failed rows the bench counts), and the stages named as a bound."""
import io
import json
import os
from pathlib import Path

import pytest

import bench
import preview_cpu
import rows
from preview_cpu import Case, Result
from rows import Run
from test_rows import columns
from test_runs import script

STAGES = {"players": 1.5, "pieces": 3.0, "gif": 4.0, "relay": 0.1, "driver": 0.2, "wine server": 0.2}


@pytest.mark.parametrize("written, failure", [
    (json.dumps({"wall": 1.0, "stages": STAGES}), None),
    (None, "No such file"),
    ("{not json", "Expecting property name"),
    (json.dumps({"wall": 1.0}), "'stages'"),
    (json.dumps({"wall": 1.0, "stages": {"players": "1.5"}}), "not CPU seconds"),
    (json.dumps({"wall": 1.0, "stages": {"players": -1.0}}), "not CPU seconds"),
    (json.dumps({"wall": 1.0, "stages": [1.0]}), "not CPU seconds"),
])
def test_the_driver_s_account_is_read_or_the_run_fails_with_why(tmp_path, written, failure):
    path = tmp_path / "account.json"
    if written is not None:
        path.write_text(written)
    run, stages = preview_cpu.read_account(Run(seconds=2.0, output="made"), path)
    if failure is None:
        assert run.ok and stages == STAGES
    else:
        assert stages is None and not run.ok
        assert run.failure.startswith("no CPU account from the driver: ") and failure in run.failure


def test_a_failed_preview_keeps_its_own_cause_not_the_account_s(tmp_path):
    run, stages = preview_cpu.read_account(Run(failure="scripts/run: status 1: no preview made"), tmp_path / "none")
    assert stages is None and run.failure == "scripts/run: status 1: no preview made"


SPLIT_REPORT = "\n".join([
    "vishost: reached frame 750 in 0.50 s",
    "vishost: 750 frames rendered; the frame limit was reached",
    "vishost: 750 frames captured into standard output, read as presented",
    "vishost: per frame: render 0.400 ms, capture 1.000 ms, waiting for the writer 0.100 ms; beside them, stream 0.300 ms",
    "vishost: 750 frames rendered; the track ended",
    "vishost: 750 frames captured into standard output, read as presented",
    "vishost: per frame: render 0.200 ms, capture 0.600 ms, waiting for the writer 0.000 ms; beside them, stream 0.100 ms",
])


def test_the_players_split_is_their_frames_times_their_figures_and_the_warm_up():
    drawing, reading, reaching = preview_cpu.players_split(SPLIT_REPORT)
    assert drawing == pytest.approx(750 * (0.4 + 0.2) / 1000)
    assert reading == pytest.approx(750 * (1.0 + 0.6) / 1000)
    assert reaching == pytest.approx(0.5)
    assert preview_cpu.players_split("run: made") is None


def result_of(stage_sets, case=Case("60 s at 320x240", 60, "320x240"), output=SPLIT_REPORT, their_cpu=2.0):
    """A case's result: the preview's runs with these accounts (None: a run that failed),
    each taking 1.5 s and 0.5 s more CPU than its account outside the wineserver, and
    showcqt's runs of 1.0 s."""
    result = Result(case)
    for stages in stage_sets:
        if stages is None:
            result.ours.append((Run(failure="scripts/run: status 1: encoding failed"), None))
        else:
            cpu = sum(stages.values()) - stages.get("wine server", 0.0) + 0.5
            result.ours.append((Run(seconds=1.5, output=output, cpu=cpu), stages))
        result.theirs.append(Run(seconds=1.0, cpu=their_cpu))
    return result


def by_name(lines):
    return {columns(line)[0]: line for line in lines}


def test_each_stage_and_the_split_are_rows_and_the_outside_is_what_the_account_missed():
    shown = by_name(preview_cpu.stage_rows(result_of([STAGES, dict(STAGES, gif=5.0), dict(STAGES, gif=3.0)])))
    assert columns(shown["cpu: 60 s at 320x240: gif"])[1:3] == ("4.000 s", "3")
    assert columns(shown["cpu: 60 s at 320x240: players: drawing, wall"])[1] == "0.450 s"
    assert columns(shown["cpu: 60 s at 320x240: players: read-back, wall"])[1] == "1.200 s"
    # 1.5 s of the players' CPU less 0.45 + 1.2 + 0.5 s of their vis threads' wall.
    assert columns(shown["cpu: 60 s at 320x240: players: CPU less those walls"])[1] == "-0.650 s"
    assert columns(shown["cpu: 60 s at 320x240: scripts/run outside the account"])[1] == "0.500 s"
    # Stages in the order of the frames' way, none that no run had.
    assert [name.rpartition(": ")[2] for name in shown if ":" not in name.partition("320x240: ")[2]][:6] == \
        ["players", "relay", "pieces", "gif", "driver", "wine server"]
    assert "cpu: 60 s at 320x240: sound" not in shown


def test_a_case_whose_preview_failed_once_gives_failed_rows_that_the_bench_counts():
    results = {case.name: result_of([STAGES, None, STAGES], case) for case in preview_cpu.CASES}
    table = bench.Table(io.StringIO())
    for line in preview_cpu.stage_rows(results["60 s at 320x240"]) + preview_cpu.summary_rows(
            results["60 s at 320x240"]) + preview_cpu.target_rows(results):
        table.add(line)
    printed = by_name(table.out.getvalue().splitlines())
    gif = printed["cpu: 60 s at 320x240: gif"]
    assert rows.is_failed(gif) and columns(gif)[3] == "run 2 of 3: scripts/run: status 1: encoding failed"
    assert not rows.is_failed(printed["cpu: 60 s at 320x240: showcqt, CPU"])
    assert rows.is_failed(printed["cpu: 60 s at 320x240: preview / showcqt, CPU"])
    assert all(rows.target_verdict(line) == "not measured" for name, line in printed.items()
               if name.startswith("target: "))
    # Every stage, the split, the outside, the preview's CPU and wall, the two ratios, the targets.
    failed = [line for line in printed.values() if rows.is_failed(line)]
    assert table.failed == len(failed) == 6 + 4 + 1 + 2 + 2 + len(preview_cpu.TARGETS) + 1
    assert table.summary().endswith(f"{table.failed} failed rows")


@pytest.mark.parametrize("case, kind, said", [
    (Case("60 s at 320x240", 60, "320x240"), "cpu",
     "the largest stages of the preview's 9.0 s of CPU: gif 4.0 s, pieces 3.0 s, players 1.5 s "
     "(showcqt's whole CPU 2.0 s)"),
    (Case("60 s at 320x240", 60, "320x240"), "wall",
     "the largest stages of the preview's 9.0 s of CPU: gif 4.0 s, pieces 3.0 s, players 1.5 s "
     "(showcqt's whole CPU 2.0 s); 6.0 cores busy on average"),
    (Case("two cores: 60 s", 60, "320x240", pinned=True), "wall",
     "the largest stages of the preview's 9.0 s of CPU: gif 4.0 s, pieces 3.0 s, players 1.5 s "
     "(showcqt's whole CPU 2.0 s); on two cores that CPU takes at least 4.5 s"),
])
def test_a_target_not_met_names_the_largest_stages_of_its_median_run(case, kind, said):
    # Runs of 12, 9 and 7 s of CPU: the median is the 9 s one, whatever the order.
    result = result_of([dict(STAGES, gif=7.0), STAGES, dict(STAGES, gif=2.0)], case)
    assert preview_cpu.bound(result, kind) == said
    assert preview_cpu.bound(result_of([STAGES, None], case), kind) is None


def test_the_cases_and_targets_are_issue_sized_and_each_target_has_its_case():
    names = {case.name for case in preview_cpu.CASES}
    assert all(name in names for name, _, _ in preview_cpu.TARGETS) and preview_cpu.FILL_CASE in names
    assert {case.size for case in preview_cpu.CASES} == {"320x240", "1280x720", "1920x1080", "3840x2160"}


def test_the_preview_and_showcqt_run_on_two_cores_together_and_showcqt_takes_the_driver_s_settings(tmp_path):
    pinned, free = Case("two", 60, "320x240", pinned=True), Case("free", 60, "1280x720", ("--make", "mp4"))
    command = [str(word) for word in preview_cpu.preview_command(tmp_path, tmp_path / "out", pinned, ["t.flac"])]
    assert command[:3] == ["taskset", "-c", "0,1"] and command[-1] == "t.flac"
    free_command = [str(word) for word in preview_cpu.preview_command(tmp_path, tmp_path / "out", free, ["t.flac"])]
    assert free_command[0].endswith("scripts/run") and free_command[-5:] == ["--size", "1280x720", "--make", "mp4",
                                                                             "t.flac"]
    ffmpeg = preview_cpu.preview_rows.ffmpeg
    made = [str(word) for word in preview_cpu.preview_rows.showcqt("t.flac", "320x240", "o.mp4")]
    for settings in (ffmpeg.video_settings(), ffmpeg.sound_settings()):
        at = made.index(settings[0])
        assert made[at:at + len(settings)] == settings


@pytest.mark.parametrize("cores, value, verdict", [
    (6, "1.00", "met, and the goal"),      # 9 s of CPU over 6 cores is the 1.5 s it took
    (5, "0.83", "met, and the goal"),
    (7, "1.17", "not met"),                # 1.29 s of CPU a core: 1.5 s left cores idle
    (15, "2.50", "not met"),
])
def test_a_batch_is_judged_by_its_wall_against_its_cpu_over_the_cores(cores, value, verdict):
    line = preview_cpu.fill_row(result_of([STAGES, STAGES, dict(STAGES, gif=5.0)],
                                          Case("four", 60, "320x240", tracks=4)), cores)
    assert columns(line)[:2] == ("target: a batch's wall / its CPU over the cores", value)
    assert rows.target_verdict(line) == verdict
    if verdict == "not met":
        assert "cores busy on average" in line
