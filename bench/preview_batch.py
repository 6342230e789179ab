"""The preview rows for several tracks at once and for a full disk, printed as scripts/bench
prints its table: scripts/run timed whole, three runs of each in turns, each row the
median with the range of the runs.
  preview_batch.py BIN SCRATCH TRACK60    (the built programs, a folder to work in, a 60 s WAV)
  - four 60 s tracks (FLAC, MP3, Ogg, WAV made from TRACK60) with --jobs 4, against one of
    them alone, in the same run;
  - the 60 s preview into a 1 MiB file system (mounted here, as root), against the same
    preview on a disk with room.
"""
import statistics
import subprocess
import sys
import time
from pathlib import Path

PROJECT = Path(__file__).resolve().parent.parent
RUNS = 3


def row(figure, value, runs, spread):
    print(f"{figure:<54} {value:>12} {runs:>5}   {spread}", flush=True)


def timed(arguments, should_pass=True):
    began = time.monotonic()
    done = subprocess.run([str(PROJECT / "scripts" / "run"), *map(str, arguments)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if (done.returncode == 0) != should_pass:
        sys.exit(f"scripts/bench: scripts/run {' '.join(map(str, arguments))}: status {done.returncode}\n{done.stderr}")
    return time.monotonic() - began


def pair(name_a, name_b, ratio, run_a, run_b):
    """Both in turns; rows for each and for their ratio, pair by pair."""
    a, b = [], []
    for _ in range(RUNS):
        a.append(run_a())
        b.append(run_b())
    for name, times in ((name_a, a), (name_b, b)):
        row(name, f"{statistics.median(times):.3f} s", RUNS, f"{min(times):.2f} .. {max(times):.2f} s")
    ratios = [x / y for x, y in zip(a, b)]
    row(ratio, f"{statistics.median(ratios):.2f}", RUNS,
        f"{min(ratios):.2f} .. {max(ratios):.2f} (pair by pair)")


def main(bin_folder, scratch, track):
    scratch, track = Path(scratch), Path(track)
    tracks = []
    for name, settings in (("a.flac", ["-c:a", "flac"]), ("b.mp3", ["-c:a", "libmp3lame"]),
                           ("c.ogg", ["-c:a", "libvorbis"]), ("d.wav", ["-c:a", "pcm_s16le"])):
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(track), *settings,
                        str(scratch / name)], check=True)
        tracks.append(scratch / name)
    common = ["--bin", bin_folder, "--preview"]
    # Every slot used once first: a new prefix is made once, and is no part of the figure.
    timed([*common, "--out", scratch / "four", "--jobs", 4, *tracks])
    pair("preview: four 60 s tracks, --jobs 4, MP4 + GIF + strip", "preview: one of them alone (a.flac)",
         "preview: four at once / one alone",
         lambda: timed([*common, "--out", scratch / "four", "--jobs", 4, *tracks]),
         lambda: timed([*common, "--out", scratch / "one", tracks[0]]))

    full = scratch / "full"
    full.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(full)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        row("preview: full disk", "-", 0, f"not measured: cannot mount a small file system ({mounted.stderr.strip()})")
        return
    try:
        pair("preview: 60 s track into a full 1 MiB disk", "preview: 60 s track on a disk with room",
             "preview: full disk / disk with room",
             lambda: timed([*common, "--out", full / "preview", track], should_pass=False),
             lambda: timed([*common, "--out", scratch / "room", track]))
    finally:
        subprocess.run(["umount", str(full)], check=True)


if __name__ == "__main__":
    main(*sys.argv[1:])
