"""The pieces' encoder, chosen by measurement: lossless renders of the plug-in's real frames
(scripts/run with HUEWHIRL_VIDEO_LOSSLESS=1, unpacked to the player's rgb0) of three
tracks made here (the demo song repeated, a loud one, near silence: a white ground) at
every size from 320x240 to 3840x2160, each encoded as the pieces do, on one thread:
  - x264's settings over veryfast CRF 23 (B-frames, references, motion search, sub-pixel
    refinement, weighted prediction, lookahead): x264's CPU (the rusage of ffmpeg encoding
    from the same frames converted to YUV beforehand), the video's bytes and its SSIM
    against the lossless frames in the same YUV; the rule: on every render an SSIM no lower
    than veryfast's by more than 0.0005 and a video at most 5% larger; the least CPU among
    those, at each size, and what the pieces get;
  - the conversion to YUV: the pieces' and ffmpeg's default (each pair of pixels' chroma
    averaged, the reference above and what a user's ffmpeg does) from rgb0, against
    reading the frames; the pieces' planes against the reference's; and the pieces'
    whole way (from rgb0, their conversion and settings) by the same rule;
  - x264's threads for the pieces' settings on the song: 1 to 4, frame threads, sliced
    threads, and without the lookahead's own thread: CPU, wall, bytes and SSIM.
Every CPU figure is the median of RUNS runs, WORKERS encoders at a time (each one thread
unless the row says otherwise: CPU time is what the choice rests on, not wall time).
"""
import concurrent.futures
import itertools
import os
import re
import shutil
import subprocess
import threading
from dataclasses import dataclass

import rows
import runs
from preview_rows import RUN, repeated, save_demo
from rows import row
from runs import timed
import ffmpeg  # the driver's: rows puts its folder on the path
import plan

RUNS = 3
WORKERS = 4
# Each size with the seconds rendered: enough frames for x264's CPU to be a few seconds.
RENDERS = (("320x240", 20), ("640x360", 20), ("1280x720", 12), ("1920x1080", 8), ("3840x2160", 2))
# The tracks, each made by ffmpeg (the song from the demo track, the others generated).
LOUD = "anoisesrc=color=pink:amplitude=0.6:r=44100:seed=30"
QUIET = "anoisesrc=color=pink:amplitude=0.002:r=44100:seed=30"
TRACKS = ("song", "loud", "quiet")
# x264's settings over veryfast (its stock settings first: the yardstick).
STOCK = ""
CANDIDATES = (STOCK, "bframes=1", "ref=2", "bframes=0", "bframes=0:ref=2", "bframes=0:me=dia",
              "bframes=0:subme=1", "bframes=0:me=dia:subme=1", "bframes=0:me=dia:subme=3",
              "bframes=0:weightp=0", "bframes=0:weightp=2", "bframes=0:rc-lookahead=0",
              "bframes=0:rc-lookahead=5", "bframes=0:me=dia:rc-lookahead=5", "bframes=0:me=dia:rc-lookahead=2")
SSIM_SLACK = 0.0005
BYTES_SLACK = 1.05
# x264's threads: (name, threads, settings over the pieces' own).
THREADINGS = (("1 thread", 1, ""),
              *((f"{n} frame threads", n, "") for n in (2, 3, 4)),
              *((f"{n} frame threads, lookahead in line", n, "sync-lookahead=0") for n in (2, 3, 4)),
              *((f"{n} sliced threads", n, "sliced-threads=1") for n in (2, 3, 4)))


@dataclass
class Encoded:
    """One setting on one render: x264's CPU (median of the runs), the video's bytes and its
    SSIM against the lossless frames."""
    cpu: float
    bytes: int
    ssim: float
    wall: float = None


def ssim_of(text):
    """The SSIM of all planes, from the ssim filter's summary; None when it gave none."""
    found = re.search(r"\bAll:([0-9.]+)", text)
    return float(found[1]) if found else None


def passes(result, stock):
    """The rule against stock veryfast on the same render."""
    return result.ssim >= stock.ssim - SSIM_SLACK and result.bytes <= stock.bytes * BYTES_SLACK


def choice(results, candidates=CANDIDATES):
    """The setting with the least CPU over the renders given among those that pass the rule
    on every one of them; `results` maps each render to {setting: Encoded}, STOCK included.
    None when no render was measured."""
    if not results:
        return None
    allowed = [setting for setting in candidates
               if all(setting in measured and passes(measured[setting], measured[STOCK])
                      for measured in results.values())]
    return min(allowed, key=lambda setting: sum(measured[setting].cpu for measured in results.values()))


def choices_by_size(results, candidates=CANDIDATES):
    """The choice at each size, from {(track, size): {setting: Encoded}}."""
    sizes = dict.fromkeys(size for _, size in results)
    return {size: choice({render: measured for render, measured in results.items() if render[1] == size},
                         candidates)
            for size in sizes}


def setting_name(setting):
    return f"veryfast {setting}" if setting else "veryfast (stock)"


def result_row(name, result, stock):
    verdict = "passes" if passes(result, stock) else "fails"
    return row(name, f"{result.cpu:.2f} s", RUNS,
               f"{result.bytes / 1e6:.3f} MB ({result.bytes / stock.bytes:.3f}), SSIM {result.ssim:.5f} "
               f"({result.ssim - stock.ssim:+.5f}): {verdict}")


def median(values):
    return rows.median(values)


# Running them ------------------------------------------------------------------------------

def dimensions(size):
    return tuple(int(side) for side in size.split("x"))


def frames_in(size, pixels):
    return ffmpeg.raw_frames_in(dimensions(size), pixels)


def encode_command(source, size, setting, out, threads=1, converted=True):
    """x264 as the pieces run it, with `setting` over veryfast: from frames converted to
    YUV beforehand (x264 alone), or from the player's rgb0, converting as the pieces do."""
    head = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    if converted:
        return [*head, *frames_in(size, "yuv420p"), "-i", source, *ffmpeg.video_settings(x264=setting),
                "-threads", str(threads), "-an", out]
    return [*head, *ffmpeg.FILTER_THREADS, *frames_in(size, plan.RAW_PIXELS), "-i", source,
            *ffmpeg.piece_encoding(dimensions(size), threads, x264=setting), out]


# ffmpeg's own conversion in the video's colours: each pair of pixels' chroma averaged.
REFERENCE = "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p"


def conversion_command(source, size, out=None, conversion=None):
    """A conversion of rgb0 frames to YUV alone (the pieces' unless another is given), to a
    file, standard output ("-") or nothing."""
    conversion = conversion or ffmpeg.video_filter(dimensions(size))
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", *ffmpeg.FILTER_THREADS, *frames_in(size, plan.RAW_PIXELS),
            "-i", source, "-vf", conversion, *(["-f", "rawvideo", out] if out else ["-f", "null", "-"])]


@dataclass
class Planes:
    """Two conversions of the same frames compared: frames whose luma differs, and over
    the chroma of every tenth frame, the samples that differ and the largest difference."""
    frames: int = 0
    luma_differs: int = 0
    chroma: int = 0
    chroma_differs: int = 0
    chroma_most: int = 0

    def add(self, number, ours, theirs, luma):
        self.frames += 1
        self.luma_differs += ours[:luma] != theirs[:luma]
        if number % 10 == 0:
            differences = [abs(a - b) for a, b in zip(ours[luma:], theirs[luma:])]
            self.chroma += len(differences)
            self.chroma_differs += sum(1 for difference in differences if difference)
            self.chroma_most = max(self.chroma_most, max(differences, default=0))


def compared(command, reference, size):
    """The YUV frames a command writes against those of a file, frame by frame."""
    width, height = dimensions(size)
    luma = width * height
    frame = luma + 2 * ((width + 1) // 2) * ((height + 1) // 2)
    planes = Planes()
    process = runs.start(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    with process, open(reference, "rb") as theirs:
        for number in itertools.count():
            ours = process.stdout.read(frame)
            if not ours:
                break
            planes.add(number, ours, theirs.read(frame), luma)
    if process.returncode != 0:
        raise Failed(f"{runs.describe(command)}: status {process.returncode}")
    return planes


def reading_command(source, size):
    """The frames read and handed on, with nothing done to them: what every run above
    spends besides its work."""
    return ["ffmpeg", "-nostdin", "-v", "error", *frames_in(size, plan.RAW_PIXELS), "-i", source, "-f", "null", "-"]


def ssim_command(video, reference, size):
    return ["ffmpeg", "-nostdin", "-v", "info", "-nostats", "-i", video, *frames_in(size, "yuv420p"), "-i", reference,
            "-lavfi", "[0:v][1:v]ssim", "-f", "null", "-"]


class Failed(Exception):
    """A command the measurement needs failed: its cause."""


STOPPING = threading.Event()


def must(run):
    if not run.ok:
        raise Failed(run.failure)
    return run


def measured(command):
    """A command run to its end, unless the section is ending."""
    if STOPPING.is_set():
        raise Failed("interrupted")
    return must(timed(command))


def encoded(command, out, reference, size, runs=RUNS):
    """A command run `runs` times: its median CPU and wall, the video's bytes and SSIM."""
    done = [measured(command) for _ in range(runs)]
    ssim = ssim_of(measured(ssim_command(out, reference, size)).output)
    if ssim is None:
        raise Failed(f"ffmpeg's ssim filter gave no SSIM for {out}")
    return Encoded(median([run.cpu for run in done]), os.path.getsize(out), ssim,
                   median([run.seconds for run in done]))


def make_tracks(bin_folder, scratch, wine):
    demo = scratch / "demo.wav"
    must(save_demo(bin_folder, scratch, demo, wine))
    seconds = max(seconds for _, seconds in RENDERS)
    tracks = {name: scratch / f"{name}.wav" for name in TRACKS}
    must(repeated(demo, seconds, tracks["song"]))
    for name, source in (("loud", LOUD), ("quiet", QUIET)):
        must(timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"{source}:d={seconds}",
                    "-ac", "2", "-c:a", "pcm_s16le", tracks[name]]))
    return tracks


def render(bin_folder, scratch, track, size, seconds):
    """The plug-in's frames of a track, as the player drew them (rgb0), and the same frames
    in YUV as the pieces convert them."""
    out = scratch / f"render-{size}"
    must(timed([RUN, "--bin", bin_folder, "--preview", "--make", "mp4", "--size", size, "--seconds", str(seconds),
                "--out", out, track], env=dict(os.environ, HUEWHIRL_VIDEO_LOSSLESS="1")))
    frames, reference = scratch / f"{size}.rgb0", scratch / f"{size}.yuv"
    must(timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out / "preview.mp4", "-f", "rawvideo", "-pix_fmt",
                plan.RAW_PIXELS, frames]))
    shutil.rmtree(out)
    must(timed(conversion_command(frames, size, reference, REFERENCE)))
    return frames, reference


def settings_rows(table, pool, scratch, name, size, frames, reference):
    """Each candidate on one render, and the conversion's cost on it; its results."""
    jobs = {setting: pool.submit(encoded, encode_command(reference, size, setting, scratch / f"c{number}.mp4"),
                                 scratch / f"c{number}.mp4", reference, size)
            for number, setting in enumerate(CANDIDATES)}
    pieces = scratch / "pieces.mp4"
    whole = pool.submit(encoded, encode_command(frames, size, plan.piece_x264(*dimensions(size)), pieces,
                                                converted=False), pieces, reference, size)

    def cpu(command):
        return median([measured(command).cpu for _ in range(RUNS)])
    reading = pool.submit(cpu, reading_command(frames, size))
    converting = {conversion: pool.submit(cpu, conversion_command(frames, size, conversion=conversion))
                  for conversion in (None, REFERENCE)}
    planes = pool.submit(compared, conversion_command(frames, size, "-"), reference, size)
    results = {setting: job.result() for setting, job in jobs.items()}
    stock = results[STOCK]
    for setting, result in results.items():
        table.add(result_row(f"encoder: {name}, {setting_name(setting)}", result, stock))
    table.add(result_row(f"encoder: {name}, the pieces' way from rgb0", whole.result(), stock))
    frame_count = planes.result().frames
    for conversion, label in ((None, "the pieces'"), (REFERENCE, "pairs averaged")):
        spent = converting[conversion].result() - reading.result()
        table.add(row(f"conversion: {name}, {label}", f"{spent / frame_count * 1000:.2f} ms", RUNS,
                      f"a frame, on one thread: {converting[conversion].result():.2f} s converting {frame_count} "
                      f"frames less {reading.result():.2f} s reading them"))
    compare = planes.result()
    table.add(row(f"conversion: {name}, the pieces' against pairs averaged", f"{compare.luma_differs} frames",
                  compare.frames, f"whose luma differs; chroma of every tenth frame: {compare.chroma_differs} of "
                  f"{compare.chroma} samples differ, by at most {compare.chroma_most}"))
    return results


def threads_rows(table, pool, scratch, size, frames, reference, setting):
    """The pieces' settings at each x264 thread count and kind, from rgb0 as the pieces
    encode (the conversion included)."""
    jobs = []
    for number, (name, threads, extra) in enumerate(THREADINGS):
        out = scratch / f"t{number}.mp4"
        combined = ":".join(part for part in (setting, extra) if part)
        jobs.append((name, pool.submit(encoded, encode_command(frames, size, combined, out, threads, converted=False),
                                       out, reference, size)))
    single = None
    for name, job in jobs:
        result = job.result()
        single = single or result
        table.add(row(f"threads: song at {size}, {name}", f"{result.cpu:.2f} s", RUNS,
                      f"CPU ({result.cpu / single.cpu:.2f} of one thread's), wall {result.wall:.2f} s, "
                      f"{result.bytes / 1e6:.3f} MB ({result.bytes / single.bytes:.3f}), SSIM {result.ssim:.5f}"))


def rows_of(table, bin_folder, scratch, wine):
    try:
        tracks = make_tracks(bin_folder, scratch, wine)
    except Failed as failure:
        table.add(row("encoder: tracks", rows.FAILED, 1, str(failure)))
        return
    results = {}
    pool = concurrent.futures.ThreadPoolExecutor(WORKERS)
    try:
        for size, seconds in RENDERS:
            for track in TRACKS:
                name = f"{track} at {size}"
                try:
                    frames, reference = render(bin_folder, scratch, tracks[track], size, seconds)
                    results[track, size] = settings_rows(table, pool, scratch, name, size, frames, reference)
                    if track == "song":
                        threads_rows(table, pool, scratch, size, frames, reference,
                                     plan.piece_x264(*dimensions(size)))
                except Failed as failure:
                    table.add(row(f"encoder: {name}", rows.FAILED, 1, str(failure)))
                for leftover in scratch.glob(f"{size}.*"):
                    leftover.unlink()
    finally:
        # Interrupted, the commands already running end by themselves (seconds each) and no
        # other starts, before the scratch folder goes.
        STOPPING.set()
        pool.shutdown(wait=True, cancel_futures=True)
        STOPPING.clear()
    for size, chosen in choices_by_size(results).items():
        at_size = {render: measured for render, measured in results.items() if render[1] == size}
        table.add(choice_row(f"encoder: choice at {size}", chosen, at_size, plan.piece_x264(*dimensions(size))))
    if results:
        table.add(choice_row("encoder: choice at every size", choice(results), results, None))


def cpu_over(results, setting):
    return sum(measured[setting].cpu for measured in results.values() if setting in measured)


def choice_row(name, chosen, results, given):
    """The choice over some renders, its CPU against stock veryfast's, and what the pieces
    get (None: not said), with its CPU against the choice's where it is another."""
    said = (f"the least CPU passing on {len(results)} renders: {cpu_over(results, chosen):.2f} s against "
            f"stock veryfast's {cpu_over(results, STOCK):.2f} s")
    if given is not None:
        said += f"; the pieces get {setting_name(given)}"
        if given != chosen:
            passing = all(passes(measured[given], measured[STOCK]) for measured in results.values()
                          if given in measured)
            said += (f" ({cpu_over(results, given):.2f} s, " + ("passing" if passing else "NOT passing") + ")"
                     if all(given in measured for measured in results.values()) else " (not measured)")
    return row(name, setting_name(chosen), len(results), said)
