"""Running what the bench measures, on fake commands: a run that fails is a failed row with
its cause (never one of the times), a run that should fail and does not is one too, and
the watches see the scratch space and the prefixes of a command's own processes."""
import io
import os
import signal
import sys
import threading
from pathlib import Path

import pytest

import bench
import preview_rows
import preview_cpu
import rows
import runs
from rows import Figure


def script(folder, name, body):
    path = Path(folder) / name
    path.write_text(f"#!/bin/sh\n{body}\n")
    path.chmod(0o755)
    return path


def test_a_command_that_fails_is_a_run_with_its_status_and_last_message(tmp_path):
    fake = script(tmp_path, "preview", 'echo "making..."; echo "vishost: something" >&2; '
                                       'echo "run: the stand-in player failed (status 3)" >&2; exit 1')
    run = runs.timed([fake, "--preview", "track.wav"])
    assert not run.ok and run.seconds is None
    assert run.failure == "preview --preview track.wav: status 1: run: the stand-in player failed (status 3)"
    assert "vishost: something" in run.output


def test_a_command_that_passes_is_its_time_and_output(tmp_path):
    fake = script(tmp_path, "preview", 'sleep 0.2; echo "out"; echo "err" >&2')
    run = runs.timed([fake])
    assert run.ok and 0.2 <= run.seconds < 10
    assert run.stdout == "out\n" and "err" in run.output


@pytest.mark.parametrize("body, should_pass, ok", [
    ("exit 0", True, True),
    ("exit 2", True, False),
    ("exit 1", False, True),     # a full disk: the failure is what is timed
    ("exit 0", False, False),    # a preview made into a full disk is no figure
])
def test_whether_a_run_counts_follows_what_it_should_do(tmp_path, body, should_pass, ok):
    assert runs.timed([script(tmp_path, "c", body)], should_pass=should_pass).ok == ok


def test_a_program_that_is_not_there_is_a_failed_run(tmp_path):
    run = runs.timed([tmp_path / "missing"])
    assert not run.ok and "No such file" in run.failure


def test_the_project_s_own_commands_are_named_from_the_project():
    assert runs.describe([runs.PROJECT / "scripts" / "run", "--bin", "x"]) == "scripts/run --bin x"
    assert runs.describe(["/usr/bin/ffmpeg", "-i", "a"]) == "ffmpeg -i a"


def test_a_failed_preview_among_three_is_a_failed_row_not_one_of_three_times(tmp_path):
    """The watched preview inside $(...) once printed a failed run as a time."""
    count = tmp_path / "count"
    fake = script(tmp_path, "run", f'n=$(cat "{count}" 2>/dev/null || echo 0); echo $((n + 1)) >"{count}"; '
                                   f'[ "$n" != 1 ] || {{ echo "run: no preview made" >&2; exit 1; }}')
    figure = Figure("preview: 60 s track, MP4 + GIF clip + strip")
    peaks = []
    for _ in range(3):
        run, peak = preview_rows.watched([fake], tmp_path)
        figure.add(run)
        peaks.append(peak)
    line = figure.row()
    assert rows.is_failed(line)
    assert line.endswith("run 2 of 3: run: status 1: run: no preview made")
    assert rows.is_failed(preview_rows.peak_row("preview: peak scratch space", figure, peaks))


def test_rows_made_from_a_failing_preview_fail_and_the_bench_counts_them(tmp_path, monkeypatch):
    calls = tmp_path / "calls"
    account = '{"wall": 1.0, "stages": {"players": 1.0, "pieces": 2.0}}'
    fake_run = script(tmp_path, "run", f'echo x >>"{calls}"; [ "$(wc -l <"{calls}")" -ne 2 ] || '
                                       '{ echo "run: encoding failed: disk full" >&2; exit 1; }; '
                                       f"echo '{account}' >\"$HUEWHIRL_CPU_ACCOUNT\"")
    script(tmp_path, "ffmpeg", "exit 0")
    monkeypatch.setattr(preview_cpu, "RUN", fake_run)
    monkeypatch.setenv("PATH", f"{tmp_path}:{os.environ['PATH']}")
    out = io.StringIO()
    table = bench.Table(out)
    result = preview_cpu.Result(preview_cpu.Case("four 60 s tracks", 60, "320x240", tracks=4))
    for _ in range(3):
        preview_cpu.measure(result, tmp_path, tmp_path, [tmp_path / f"{n}.flac" for n in range(4)])
    for line in preview_cpu.stage_rows(result) + preview_cpu.summary_rows(result):
        table.add(line)
    printed = out.getvalue().splitlines()
    by_name = {line[:54].rstrip(): line for line in printed}
    ours = by_name["cpu: four 60 s tracks: pieces"]
    assert rows.is_failed(ours) and "run 2 of 3:" in ours and "encoding failed: disk full" in ours
    assert not rows.is_failed(by_name["cpu: four 60 s tracks: showcqt, CPU"])
    assert rows.is_failed(by_name["cpu: four 60 s tracks: preview / showcqt, wall"])
    # Two stages, the outside, the preview's CPU and wall, the two ratios.
    assert table.failed == 7
    assert table.summary() == "targets: 0 of 0 met; 7 failed rows"


def test_commands_side_by_side_are_timed_together_and_fail_with_the_first(tmp_path):
    slow = script(tmp_path, "slow", "sleep 0.3")
    run = runs.timed_together([[slow], [slow], [slow]])
    assert run.ok and 0.3 <= run.seconds < 0.9        # side by side, not one after another
    bad = script(tmp_path, "bad", 'echo "showcqt: cannot open" >&2; exit 4')
    run = runs.timed_together([[slow], [bad], [slow]])
    assert run.failure == "bad: status 4: showcqt: cannot open"


def test_the_largest_process_is_measured_and_a_failure_is_kept():
    run, kib = runs.largest_process([sys.executable, "-c", "b = bytearray(64 * 1048576); b[::4096] = b'x' * 16384"])
    assert run.ok and kib > 64 * 1024
    run, kib = runs.largest_process([sys.executable, "-c", "import sys; sys.exit('preview failed')"])
    assert not run.ok and kib is None and run.failure.endswith("status 1: preview failed")


def test_the_scratch_watch_sees_work_folders_but_not_the_preview_s_files(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    fake = script(tmp_path, "run", f'''mkdir "{out}/.preview.x" && head -c 3000000 /dev/zero >"{out}/.preview.x/clip.ppm"
head -c 9000000 /dev/zero >"{out}/.preview.x/preview.mp4"
sleep 0.3; rm -r "{out}/.preview.x"; mkdir "{out}/preview"; head -c 5000000 /dev/zero >"{out}/preview/other"''')
    run, peak = preview_rows.watched([fake], out)
    assert run.ok
    assert peak == 3000000


def test_the_prefix_watch_sees_the_prefixes_of_the_command_s_own_processes(tmp_path):
    build = tmp_path / "build"
    (build / "old").mkdir(parents=True)
    (build / "old" / "system.reg").touch()
    made = build / "windows" / "new"
    fake = script(tmp_path, "run", f'mkdir -p "{made}"; touch "{made}/system.reg"; WINEPREFIX="{made}" sleep 0.5')
    watch = runs.PrefixWatch(build)
    with watch:
        # A process without the mark, in another prefix, is not the command's.
        stranger = os.spawnlpe(os.P_NOWAIT, "sleep", "sleep", "0.5", dict(os.environ, WINEPREFIX=str(tmp_path / "x")))
        assert runs.timed([fake], env=watch.environment()).ok
        os.waitpid(stranger, 0)
    assert watch.used == {str(made)}
    assert watch.made == [str(made)]


@pytest.mark.parametrize("measure", [
    lambda command: runs.timed([command]),
    lambda command: runs.timed_together([[command], [command]]),
    lambda command: runs.largest_process([command]),
], ids=["timed", "together", "largest process"])
def test_an_interrupted_bench_lets_the_command_clean_up_then_stops(tmp_path, measure):
    """Ctrl-C reaches the bench alone; the command gets one SIGINT and ends by itself, as
    the driver does, cleaning up what it started; it is never killed under its clean-up."""
    log = tmp_path / "log"
    command = script(tmp_path, "preview", f'''trap 'echo interrupted >>"{log}"; sleep 0.3; echo cleaned >>"{log}"; exit 130' INT
echo started >>"{log}"
i=0; while [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
echo "ran to its end" >>"{log}"''')
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            measure(command)
    finally:
        timer.cancel()
    lines = log.read_text().splitlines()
    copies = lines.count("started")
    assert copies >= 1
    assert lines.count("interrupted") == copies and lines.count("cleaned") == copies
    assert "ran to its end" not in lines
