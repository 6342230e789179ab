"""The preview's CPU account, stage by stage, as the driver measures it (HUEWHIRL_CPU_ACCOUNT;
driver/cpu_account.py names the stages), against ffmpeg's own showcqt making an MP4 of the
same size with sound from the same track with the preview's own encoder settings (its CPU
from its rusage). Three runs of each case in turns, pair by pair:
  - 60 s at 320x240, 1280x720 and 1920x1080 and 20 s at 3840x2160, the whole preview (MP4,
    GIF clip, strip); 60 s at 1280x720 as the MP4 alone; the 5-minute song at 320x240;
  - four 60 s tracks with --jobs 4, against four showcqt at once;
  - on two cores (taskset -c 0,1 on both): the 5-minute song and 60 s at 320x240.
For each: each stage's CPU seconds; the players' part of it that their vis threads spent
drawing and reading back (wall time on those threads, by the players' own report) and the
rest (Wine, the writer thread, llvmpipe's rasteriser threads beyond the vis thread's time);
what scripts/run spent outside the driver's account; the preview's CPU and wall,
showcqt's, and the ratios. Then the targets, each one not met with the stages that bound it.
"""
import json
import os
from dataclasses import dataclass, field
from pathlib import Path

import preview_batch
import preview_rows
import rows
from preview_rows import RUN, RUNS, showcqt
from rows import Figure, Run, Target, row
from runs import timed, timed_together
import ranges  # the driver's: rows puts its folder on the path

TWO_CORES = ("taskset", "-c", "0,1")
# The account's stages in the order of a frame's way through the preview, then the rest.
STAGES = ("probe", "decoders", "players", "relay", "pieces", "strip", "gif clip", "gif", "sound", "join",
          "driver", "other", "wine server")


@dataclass
class Case:
    name: str
    seconds: int              # the track's length
    size: str
    options: tuple = ()       # scripts/run's, beyond the size
    tracks: int = 1           # four: the batch, against four showcqt at once
    pinned: bool = False      # both on two cores


CASES = (
    Case("60 s at 320x240", 60, "320x240"),
    Case("60 s at 1280x720", 60, "1280x720"),
    Case("60 s at 1280x720, MP4", 60, "1280x720", ("--make", "mp4")),
    Case("60 s at 1920x1080", 60, "1920x1080"),
    Case("20 s at 3840x2160", 20, "3840x2160"),
    Case("5-minute song at 320x240", 300, "320x240"),
    Case("four 60 s tracks, --jobs 4", 60, "320x240", ("--jobs", "4"), tracks=4),
    Case("two cores: 5-minute song", 300, "320x240", pinned=True),
    Case("two cores: 60 s at 320x240", 60, "320x240", pinned=True),
)

# The preview against showcqt, same run, pair by pair: (case, "wall" or "cpu", target).
TARGETS = (
    ("5-minute song at 320x240", "wall", Target("5-minute song at 320x240, whole preview / showcqt", 0.45, 0.35)),
    ("60 s at 320x240", "wall", Target("60 s at 320x240, whole preview / showcqt", 1.0, 0.8)),
    ("60 s at 1280x720", "wall", Target("60 s at 1280x720 / showcqt", 1.0, 0.7)),
    ("60 s at 1920x1080", "wall", Target("60 s at 1920x1080 / showcqt", 1.1, 0.8)),
    ("20 s at 3840x2160", "wall", Target("20 s at 3840x2160 / showcqt", 1.2, 0.9)),
    ("four 60 s tracks, --jobs 4", "wall", Target("--jobs 4 / showcqt four at once", 1.5, 1.0)),
    ("two cores: 5-minute song", "wall", Target("two cores: 5-minute song / showcqt", 1.0, 0.8)),
    ("two cores: 60 s at 320x240", "wall", Target("two cores: 60 s at 320x240 / showcqt", 2.0, 1.5)),
    ("60 s at 320x240", "cpu", Target("CPU, 60 s at 320x240, whole preview / showcqt", 2.0, 1.5)),
    ("60 s at 1280x720, MP4", "cpu", Target("CPU, 60 s at 1280x720, MP4 / showcqt", 1.8, 1.4)),
)
# The batch against the machine it fills: its wall against its CPU spread over every core
# it may use (a batch that fills them ends when its CPU is spent).
FILL_CASE = "four 60 s tracks, --jobs 4"
FILL = Target("a batch's wall / its CPU over the cores", 1.15, 1.05)


def read_account(run, path):
    """A preview's run with the driver's account of it: (run, stages). A run whose driver
    wrote no account, or one that is not CPU seconds by stage, is a failed run."""
    if not run.ok:
        return run, None
    try:
        stages = json.loads(Path(path).read_text())["stages"]
        if not isinstance(stages, dict) or not all(isinstance(value, (int, float)) and value >= 0
                                                   for value in stages.values()):
            raise ValueError(f"not CPU seconds by stage: {stages}")
    except (OSError, ValueError, KeyError, TypeError) as error:
        return Run(failure=f"no CPU account from the driver: {error}", output=run.output), None
    return run, stages


def players_split(output):
    """What the players' vis threads spent, in seconds of wall time by their own report:
    (drawing, reading back, reaching a later range's first frame); None without a report
    (several tracks at once show none)."""
    reports = rows.players(output)
    if not reports:
        return None
    drawing = sum(rendered * render for _, rendered, render, _, _ in reports) / 1000
    reading = sum(rendered * capture for _, rendered, _, capture, _ in reports) / 1000
    reaching = sum(float(found["seconds"]) for found in rows.REACHED.finditer(output))
    return drawing, reading, reaching


@dataclass
class Result:
    """A case's runs: the preview's (each with the driver's account) and showcqt's."""
    case: Case
    ours: list = field(default_factory=list)       # (run, stages or None)
    theirs: list = field(default_factory=list)     # runs, each with its cpu

    def figure(self, name, value):
        """A figure over the preview's runs: value(run, stages) for each, or the run's failure."""
        return Figure(f"cpu: {self.case.name}: {name}",
                      [Run(seconds=value(run, stages)) if stages is not None else Run(failure=run.failure)
                       for run, stages in self.ours])

    def wall(self):
        return Figure(f"cpu: {self.case.name}: preview, wall", [run for run, _ in self.ours])

    def total(self):
        return self.figure("preview, CPU in all", lambda run, stages: sum(stages.values()))

    def their_wall(self):
        return Figure(f"cpu: {self.case.name}: showcqt, wall", self.theirs)

    def their_cpu(self):
        return Figure(f"cpu: {self.case.name}: showcqt, CPU",
                      [Run(seconds=run.cpu) if run.ok else run for run in self.theirs])

    def median_stages(self):
        """The account of the run whose CPU in all is the median; None if any run failed."""
        if any(stages is None for _, stages in self.ours) or not self.ours:
            return None
        ordered = sorted((stages for _, stages in self.ours), key=lambda stages: sum(stages.values()))
        return ordered[(len(ordered) - 1) // 2]


def stage_rows(result):
    """Each stage's CPU, the players' split, what scripts/run spent outside the account."""
    found = [stage for stage in STAGES if any(stages and stages.get(stage) for _, stages in result.ours)]
    extra = sorted({stage for _, stages in result.ours if stages for stage in stages} - set(STAGES))
    lines = [result.figure(stage, lambda run, stages, stage=stage: stages.get(stage, 0.0)).row(
                 " (shared with other runs of the session)" if stage == "wine server" else "")
             for stage in found + extra]
    if result.case.tracks == 1:
        lines += split_rows(result)
    else:
        lines.append(row(f"cpu: {result.case.name}: players' split", "-", len(result.ours),
                         "not reported: the players' lines are not shown for several tracks"))
    lines.append(result.figure("scripts/run outside the account",
                               lambda run, stages: run.cpu - (sum(stages.values()) - stages.get("wine server", 0.0)))
                 .row("; its own checks, the driver's start"))
    return lines


def split_rows(result):
    """The players' CPU split by their vis threads' wall times, as they reported them."""
    splits = []
    for run, stages in result.ours:
        split = players_split(run.output) if stages is not None else None
        failure = run.failure if stages is None else "the players gave no figures per frame" if not split else None
        splits.append((stages, split, failure))

    def figure(name, value):
        return Figure(f"cpu: {result.case.name}: {name}",
                      [Run(failure=failure) if failure else Run(seconds=value(stages, split))
                       for stages, split, failure in splits])

    lines = [figure(name, lambda stages, split, index=index: split[index]).row(f"; {note}")
             for index, (name, note) in enumerate((
                 ("players: drawing, wall", "their vis threads' wall time, by their own report"),
                 ("players: read-back, wall", "their vis threads' wall time, by their own report"),
                 ("players: reaching frame K, wall", "later ranges' warm-up, by their own report")))]
    lines.append(figure("players: CPU less those walls", lambda stages, split: stages.get("players", 0.0) - sum(split))
                 .row("; Wine, the writer, rasteriser threads (below 0: threads waited for a core)"))
    return lines


def summary_rows(result):
    ours_wall, ours_cpu, their_wall, their_cpu = result.wall(), result.total(), result.their_wall(), result.their_cpu()
    return [ours_cpu.row(), ours_wall.row(), their_cpu.row(), their_wall.row(),
            rows.ratio_row(f"cpu: {result.case.name}: preview / showcqt, CPU", ours_cpu, their_cpu),
            rows.ratio_row(f"cpu: {result.case.name}: preview / showcqt, wall", ours_wall, their_wall)]


def bound(result, kind):
    """Which stages bound a figure, by the account of its median run: the largest ones,
    against showcqt's whole CPU; for the wall, the cores the preview kept busy (on two
    cores its CPU is its wall, at best)."""
    stages = result.median_stages()
    their_cpu = result.their_cpu()
    if stages is None or their_cpu.failure:
        return None
    total = sum(stages.values())
    largest = sorted(stages.items(), key=lambda item: -item[1])[:3]
    said = (f"the largest stages of the preview's {total:.1f} s of CPU: "
            + ", ".join(f"{name} {seconds:.1f} s" for name, seconds in largest)
            + f" (showcqt's whole CPU {their_cpu.median:.1f} s)")
    if kind == "wall" and result.case.pinned:
        said += f"; on two cores that CPU takes at least {total / 2:.1f} s"
    elif kind == "wall" and not result.wall().failure:
        said += f"; {total / result.wall().median:.1f} cores busy on average"
    return said


def target_rows(results):
    lines = []
    for name, kind, target in TARGETS:
        result = results[name]
        ours, theirs = ((result.wall(), result.their_wall()) if kind == "wall"
                        else (result.total(), result.their_cpu()))
        lines.append(rows.target_row(target, ours, theirs, lambda _, result=result, kind=kind: bound(result, kind)))
    lines.append(fill_row(results[FILL_CASE], ranges.machine_cores()))
    return lines


def fill_row(result, cores):
    """The batch's wall against its CPU in all over the cores, run by run; one not met says
    how many cores it kept busy and which stages its CPU went to."""
    spread = result.figure(f"CPU in all over {cores} cores", lambda run, stages: sum(stages.values()) / cores)
    return rows.target_row(FILL, result.wall(), spread, lambda _: bound(result, "wall"))


def preview_command(bin_folder, out, case, tracks):
    return [*(TWO_CORES if case.pinned else ()), RUN, "--bin", bin_folder, "--preview", "--out", out,
            "--size", case.size, *case.options, *tracks]


def showcqt_run(case, tracks, scratch):
    commands = [[*(TWO_CORES if case.pinned else ()), *showcqt(track, case.size, scratch / f"showcqt-{number}.mp4")]
                for number, track in enumerate(tracks)]
    return timed(commands[0]) if len(commands) == 1 else timed_together(commands)


def measure(result, bin_folder, scratch, tracks):
    """One run of the preview with its account, then one of showcqt."""
    account = scratch / "account.json"
    account.unlink(missing_ok=True)
    run = timed(preview_command(bin_folder, scratch / "out", result.case, tracks),
                env=dict(os.environ, HUEWHIRL_CPU_ACCOUNT=str(account)))
    result.ours.append(read_account(run, account))
    result.theirs.append(showcqt_run(result.case, tracks, scratch))


def make_tracks(bin_folder, scratch, wine):
    """The demo track repeated to each case's length (FLAC), and the batch's four formats
    of the 60 s one; a failure as a failed run."""
    demo = scratch / "demo.wav"
    made = preview_rows.save_demo(bin_folder, scratch, demo, wine)
    tracks = {}
    for seconds in sorted({case.seconds for case in CASES}):
        tracks[seconds] = scratch / f"cpu{seconds}.flac"
        if made.ok:
            made = preview_rows.repeated(demo, seconds, tracks[seconds], ("-c:a", "flac"))
    batch = []
    for name, codec in preview_batch.FORMATS:
        batch.append(scratch / name)
        if made.ok:
            made = timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tracks[60], *codec, batch[-1]])
    return made, tracks, batch


def rows_of(table, bin_folder, scratch, wine):
    made, tracks, batch = make_tracks(bin_folder, scratch, wine)
    if made.ok:
        # The prefix and the session made first: no part of the figures.
        made = timed([RUN, "--bin", bin_folder, "--preview", "--out", scratch / "out", "--seconds", "1", tracks[60]])
    if not made.ok:
        table.add(row("cpu: tracks", rows.FAILED, 1, made.failure))
        return
    results = {case.name: Result(case) for case in CASES}
    for _ in range(RUNS):
        for case in CASES:
            measure(results[case.name], bin_folder, scratch,
                    batch[:case.tracks] if case.tracks > 1 else [tracks[case.seconds]])
    for result in results.values():
        for line in stage_rows(result) + summary_rows(result):
            table.add(line)
        if result.case.tracks == 1:
            table.add(rows.ranges_row(result.case.name, result.ours[-1][0]))
    for line in target_rows(results):
        table.add(line)
