"""scripts/bench: measures what Huewhirl costs and prints one table, each figure with its
median, the number of runs and their spread (the interquartile range from the benchmark
programs, the range of the runs here). A run that fails is a failed row with its cause,
never a time; the bench then ends with status 1, after every other row.
  python3 bench/bench.py [SECTION...]    (scripts/bench; default: every section, in order)
    programs  the benchmark programs' own rows: frame, start-up, memory, model, player
              spectrum (natively and i686 under Wine)
    player    the stand-in player's stages per frame at 320 x 240, 1280 x 720, 1920 x 1080
    preview   scripts/run's checks; scripts/run on a 60 s and a 5-minute track timed whole,
              against ffmpeg's showcqt with the same encoder settings; real-time factors,
              one frame, peak scratch space (bench/preview_rows.py)
    batch     four 60 s tracks with --jobs 4 against one alone and against showcqt four at
              once, the prefixes they used; a full disk (bench/preview_batch.py)
    cpu       the preview's CPU account stage by stage at four sizes, for four tracks at
              once and on two cores, against showcqt's CPU and wall; the targets against
              showcqt, each not met with the stages that bound it (bench/preview_cpu.py)
    targets   the largest process of 32 minutes against a one-minute cut
              (bench/preview_targets.py)
    encoder   x264's settings for the pieces on lossless renders of three tracks at five
              sizes: CPU, bytes and SSIM of each, the choice by the rule, the conversion
              to YUV and x264's threads (bench/preview_encoder.py)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

import preview_batch
import preview_encoder
import preview_cpu
import preview_rows
import preview_targets
import rows
from runs import PROJECT, timed

NATIVE = PROJECT / "build" / "native" / "bench"
BIN = PROJECT / "build" / "windows" / "bin"
# The project's one prefix and its shared session (driver/wine.py knows where it is).
PREFIX = subprocess.run([sys.executable, PROJECT / "driver" / "wine.py", "prefix"], capture_output=True,
                        text=True, check=True).stdout.strip()
SIZES = ("320x240", "1280x720", "1920x1080")


class Table:
    """Prints rows as they come and keeps count of the failed ones and of the targets."""

    def __init__(self, out=sys.stdout):
        self.out = out
        self.failed = 0
        self.verdicts = []

    def add(self, line):
        if rows.is_failed(line):
            self.failed += 1
        verdict = rows.target_verdict(line)
        if verdict:
            self.verdicts.append(verdict)
        print(line, file=self.out, flush=True)

    def summary(self):
        met = sum(verdict.startswith("met") for verdict in self.verdicts)
        return (f"targets: {met} of {len(self.verdicts)} met; "
                f"{self.failed} failed row{'s' if self.failed != 1 else ''}")


def wine(program, *arguments, own_screen=False):
    """A Windows program's command line, run under Wine in the project's shared session; on
    a screen of its own where it reads pixels back or times its frames, as the tests run."""
    return [PROJECT / "scripts" / "wine-run", *(["--own-screen"] if own_screen else []), PREFIX, program,
            *arguments]


def build():
    """The benchmark programs and the player; a failure ends the bench (nothing to time)."""
    jobs = str(os.cpu_count() or 1)
    steps = [["cmake", "--preset", "native"],
             ["cmake", "--build", "--preset", "native", "-j", jobs, "--target", "frame_model_bench", "vis_data_bench"],
             ["cmake", "--preset", "windows"],
             ["cmake", "--build", "--preset", "windows", "-j", jobs, "--target", "vis_hwb3", "vishost",
              "frame_cost_bench", "startup_bench", "memory_bench", "frame_model_bench", "vis_data_bench"]]
    for step in steps:
        done = timed(step)
        if not done.ok:
            sys.exit(f"scripts/bench: the build failed: {done.failure}")


def program_rows(table):
    """Each benchmark program prints its own rows; one that fails is a failed row."""
    programs = [[NATIVE / "frame_model_bench"], wine(BIN / "frame_model_bench.exe", own_screen=True),
                [NATIVE / "vis_data_bench"], wine(BIN / "vis_data_bench.exe", own_screen=True),
                wine(BIN / "frame_cost_bench.exe", own_screen=True), wine(BIN / "startup_bench.exe", own_screen=True),
                wine(BIN / "memory_bench.exe", own_screen=True)]
    for command in programs:
        run = timed(command)
        for line in run.stdout.splitlines() if run.ok else ():
            if line.strip():
                table.add(line)
        if not run.ok:
            table.add(rows.row(f"program: {Path(str(command[-1])).name}", rows.FAILED, 1, run.failure))


def player_rows(table, scratch):
    """The player's stages per frame (its own figures), playing the demo track offline into
    /dev/null at three sizes, each with the thread count scripts/render-threads gives: on the
    shared session's display (large enough for any size) and a plug-in copy set to each size."""
    demo = scratch / "demo.wav"
    saved = preview_rows.save_demo(BIN, scratch, demo, wine)
    for size in SIZES:
        width, height = size.split("x")
        threads = subprocess.run([PROJECT / "scripts" / "render-threads", width, height],
                                 capture_output=True, text=True).stdout.strip()
        name = f"player: per frame at {size}, {threads} render threads"
        if not saved.ok:
            table.add(rows.row(name, rows.FAILED, 1, f"no track: {saved.failure}"))
            continue
        copy = preview_rows.private_copy(BIN / "vis_hwb3.dll", scratch / size, (int(width), int(height)))
        run = timed(wine(BIN / "vishost.exe", "--plugin", preview_rows.windows_path(copy), "--offline",
                         "--stream", "-", preview_rows.windows_path(demo)), env=dict(os.environ, LP_NUM_THREADS=threads),
                    keep_stdout=False)
        table.add(rows.per_frame_row(name, run))


SECTIONS = {
    "programs": lambda table, scratch: program_rows(table),
    "player": player_rows,
    "preview": lambda table, scratch: preview_rows.rows_of(table, BIN, scratch, wine),
    "batch": lambda table, scratch: preview_batch.rows_of(table, BIN, scratch, wine),
    "cpu": lambda table, scratch: preview_cpu.rows_of(table, BIN, scratch, wine),
    "targets": lambda table, scratch: preview_targets.rows_of(table, BIN, scratch, wine),
    "encoder": lambda table, scratch: preview_encoder.rows_of(table, BIN, scratch, wine),
}


def main(arguments):
    if arguments in (["--help"], ["-h"]):
        print("usage: scripts/bench [SECTION...]\n" + __doc__.split("\n", 5)[5].rstrip())
        return 0
    chosen = arguments or list(SECTIONS)
    unknown = [name for name in chosen if name not in SECTIONS]
    if unknown:
        print(f"scripts/bench: no section {unknown[0]} (sections: {', '.join(SECTIONS)})", file=sys.stderr)
        return 2
    os.chdir(PROJECT)   # the presets and the scripts are named from the project
    print("Building the benchmarks...", file=sys.stderr, flush=True)
    build()
    table = Table()
    model = next((line.split(":", 1)[1].strip() for line in Path("/proc/cpuinfo").read_text().splitlines()
                  if line.startswith("model name")), "unknown")
    print(f"\nHuewhirl benchmarks: {os.cpu_count()} cores, {model}; load average "
          f"{os.getloadavg()[0]:.1f} at the start")
    print(rows.row("figure", "value", "runs", "spread (interquartile range, or the runs' range)"), flush=True)
    (PROJECT / "build").mkdir(exist_ok=True)
    for name in chosen:
        print(f"Running the {name} rows...", file=sys.stderr, flush=True)
        scratch = Path(tempfile.mkdtemp(prefix=f"bench-{name}.", dir=PROJECT / "build"))
        try:
            SECTIONS[name](table, scratch)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    print(table.summary(), flush=True)
    return 1 if table.failed else 0


if __name__ == "__main__":
    # A closed terminal or a termination ends the bench as Ctrl-C does: each command gets
    # its SIGINT and cleans up, then the scratch folders go.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.default_int_handler)
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        sys.exit(130)
