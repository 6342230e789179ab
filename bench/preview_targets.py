"""The preview's target rows, printed as scripts/bench prints its table: scripts/run timed
whole (MP4, GIF clip and strip), three runs of each in turns with ffmpeg's own showcqt
making an MP4 of the same size with sound from the same track, the ratios pair by pair;
and the largest process of a 32-minute preview against that of a one-minute cut of it.
  preview_targets.py BIN SCRATCH DEMO_WAV    (the built programs, a folder to work in, the
                                              demo track, repeated here into longer tracks)
"""
import statistics
import subprocess
import sys
import time
from pathlib import Path

from preview_batch import PROJECT, RUNS, row


def run(arguments):
    """Runs a command to its end (failing the bench if it fails); its wall time."""
    began = time.monotonic()
    done = subprocess.run(arguments, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"scripts/bench: {' '.join(map(str, arguments))}: status {done.returncode}\n{done.stderr}")
    return time.monotonic() - began


def preview(bin_folder, out, track, *options):
    return [str(PROJECT / "scripts" / "run"), "--bin", str(bin_folder), "--preview", "--out", str(out),
            *options, str(track)]


def showcqt(track, size, out):
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(track), "-filter_complex",
            f"[0:a]showcqt=s={size}:r=25[v]", "-map", "[v]", "-map", "0:a", "-c:v", "libx264",
            "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-aac_coder", "fast",
            "-b:a", "160k", str(out)]


def largest_process_kib(arguments):
    """The largest resident size any process of the command reached (each waited for by its
    parent), measured in a process of its own so that nothing else counts."""
    measure = ("import resource, subprocess, sys\n"
               "status = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,"
               " stderr=subprocess.DEVNULL).returncode\n"
               "print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    status, kib = subprocess.run([sys.executable, "-c", measure, *arguments], capture_output=True,
                                 text=True, check=True).stdout.split()
    if status != "0":
        sys.exit(f"scripts/bench: {' '.join(arguments)}: status {status}")
    return int(kib)


def against_showcqt(name, bin_folder, scratch, track, size):
    ours, theirs = [], []
    for _ in range(RUNS):
        ours.append(run(preview(bin_folder, scratch / "out", track, "--size", size)))
        theirs.append(run(showcqt(track, size, scratch / "showcqt.mp4")))
    for figure, times in ((f"preview: {name}, MP4 + GIF clip + strip", ours),
                          (f"showcqt: {name}, MP4 with sound", theirs)):
        row(figure, f"{statistics.median(times):.3f} s", RUNS, f"{min(times):.2f} .. {max(times):.2f} s")
    ratios = [a / b for a, b in zip(ours, theirs)]
    row(f"preview / showcqt, {name}", f"{statistics.median(ratios):.2f}", RUNS,
        f"{min(ratios):.2f} .. {max(ratios):.2f} (pair by pair)")


def main(bin_folder, scratch, demo):
    scratch = Path(scratch)
    tracks = {}
    for seconds in (60, 300, 1920):
        tracks[seconds] = scratch / f"targets{seconds}.flac"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i", str(demo),
                        "-t", str(seconds), "-c:a", "flac", str(tracks[seconds])], check=True)
    run(preview(bin_folder, scratch / "out", tracks[60], "--seconds", "1"))   # the prefix made first
    against_showcqt("5-minute track at 320x240", bin_folder, scratch, tracks[300], "320x240")
    against_showcqt("60 s at 1280x720", bin_folder, scratch, tracks[60], "1280x720")
    against_showcqt("60 s at 1920x1080", bin_folder, scratch, tracks[60], "1920x1080")
    cut = largest_process_kib(preview(bin_folder, scratch / "out", tracks[1920], "--seconds", "60"))
    began = time.monotonic()
    whole = largest_process_kib(preview(bin_folder, scratch / "out", tracks[1920]))
    spent = time.monotonic() - began
    row("preview: largest process, one-minute cut of 32 minutes", f"{cut} KiB", 1, "resident, the most of any process")
    row("preview: largest process, the whole 32 minutes", f"{whole} KiB", 1, f"resident; made in {spent:.1f} s")
    row("preview: largest process, 32 minutes / one-minute cut", f"{whole / cut:.3f}", 1, "-")


if __name__ == "__main__":
    main(*sys.argv[1:])
