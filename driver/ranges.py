"""How one part's frames are shared between players made at once: the number of ranges,
their lengths and their encoders' threads, from the part's frames, the frame size and the
cores, in plain arithmetic.

A range that starts at frame k first plays frames 0 to k-1 unseen to bring the plug-in to
frame k's state (warm-up, cheaper than a frame made), then makes its own frames (rendered,
read back, encoded). For range i starting at k_i with n_i frames:

    time_i = START + k_i * WARM + n_i * FRAME

and the ranges end together when every time_i is the same. That makes each range shorter
than the one before by the ratio r = 1 - WARM / FRAME: n_i = n_0 * r**i, and with R ranges
over F frames, n_0 = F * (1 - r) / (1 - r**R). The time of the part is then
START + FRAME * n_0, which falls with R towards START + WARM * F (all warm-up): each range
added gains less, and costs CPU of its own: its player's start under Wine, its decoder and
its encoder, and the frames before its first decoded and played unseen. No part ends
before its CPU is spent on the cores it has, so the time of a plan is the later of the two.
A range is added while it saves at least GAIN seconds and its CPU fits in the cores the
part's ranges would leave idle without it.

Several tracks made at once share the machine as one pool (pool.py): each part claims the
cores of all its ranges when it starts and gives them back once they have played, in the
order the claims were made. Their counts are chosen together, for the whole batch
(shared_counts): a long track among short ones is split, and tracks are split further only
while the batch's cores would otherwise stand idle; x264's threads then come from each
range's share of the batch's cores (piece_threads), not of the machine.
"""
import math
import os
from dataclasses import dataclass

from plan import SMALL_FRAME_PIXELS

# Measured on the machine this was written on (15 cores, Wine 8, llvmpipe), with other work
# beside it (load 5 to 6), by the driver's CPU account; see docs/performance.md, "A batch
# that fills the machine". A range's player sets its pace: one range alone made 1500 frames
# in 1.0 ms each at 320x240, 6.5 ms at 1280x720 and 13.9 ms at 1920x1080 (wall), while its
# programs (the player, its decoder, the relay, x264 and the conversion to YUV) spent 3.5,
# 30 and 62 ms of CPU on each: a range keeps 3 to 4.5 cores busy. A frame of warm-up (played
# in a small window, not presented): 0.07 ms at every size. A range's player starts in
# about 0.5 s in the running session. Each range more cost 0.8 to 2.7 s of CPU (its
# player's start under Wine, its decoder's and x264's), and each frame before its first
# about 0.2 ms of CPU (decoded, then played unseen).
FRAME_MS_FIXED = 0.6
FRAME_MS_PER_MPIXEL = 6.4
CPU_MS_FIXED = 1.25
CPU_MS_PER_MPIXEL = 29.3
WARM_MS = 0.07
START_SECONDS = 0.5
RANGE_CPU_FIXED = 0.6
RANGE_CPU_PER_MPIXEL = 0.8
SKIP_CPU_MS = 0.2
# What a player may take before its first frame, beyond the stall time, before it counts
# as silent: its start (0.5 s measured, in the running session) and each frame it plays
# unseen, many times their cost measured, for a machine busy with other work.
START_ALLOWANCE_SECONDS = 20
WARM_ALLOWANCE_MS = 1.0
GAIN_SECONDS = 0.3               # a range added must save this much of the part's time
LEAST_FRAMES = 50                # no range is shorter (two seconds of frames)
MOST_RANGES = 16
# x264's threads for a piece (piece_threads has the figures): at small frames two already
# encode faster than a player draws, at larger ones four keep up; with fewer cores to
# share, fewer threads spend less CPU on the same frames.
MOST_THREADS_SMALL = 2
MOST_THREADS = 4
PLAYER_CORES = 1


@dataclass(frozen=True)
class Costs:
    frame_ms: float      # a frame made, on its range's player (wall)
    warm_ms: float       # a frame of warm-up
    start_seconds: float
    cpu_ms: float        # the CPU of a frame made, by all of its range's programs
    range_cpu: float     # the CPU of a range's own start: its player's, decoder's and encoder's
    skip_cpu_ms: float   # the CPU of each frame a range plays unseen before its first

    @property
    def cores(self):
        """The cores one range keeps busy while it makes its frames."""
        return self.cpu_ms / self.frame_ms


def costs(width, height):
    """The cost model's figures for frames of width x height."""
    mpixels = width * height / 1e6
    frame_ms = FRAME_MS_FIXED + FRAME_MS_PER_MPIXEL * mpixels
    return Costs(frame_ms, min(WARM_MS, frame_ms), START_SECONDS, CPU_MS_FIXED + CPU_MS_PER_MPIXEL * mpixels,
                 RANGE_CPU_FIXED + RANGE_CPU_PER_MPIXEL * mpixels, SKIP_CPU_MS)


def warm_up_allowance(first):
    """The seconds a range starting at frame `first` may take, beyond the stall time, to
    start and reach its first frame (playing those before it unseen)."""
    return START_ALLOWANCE_SECONDS + first * WARM_ALLOWANCE_MS / 1000


def machine_cores():
    """The cores this program may run on: its affinity, where the system tells it. The one
    count of the machine's cores, for the pool, the plan and --jobs."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def boundaries(frames, count, ratio):
    """The first frame of each of `count` ranges over `frames` frames whose lengths fall by
    `ratio` from each range to the next, and `frames` last: count + 1 numbers."""
    if ratio >= 1:
        return [frames * i // count for i in range(count + 1)]
    whole = 1 - ratio ** count
    return [round(frames * (1 - ratio ** i) / whole) for i in range(count)] + [frames]


def ratio_of(figures):
    return 1 - figures.warm_ms / figures.frame_ms


def seconds(frames, count, figures):
    """The predicted time of `frames` frames made by `count` ranges that end together, on
    cores enough for all of them."""
    ratio = ratio_of(figures)
    first = frames / count if ratio >= 1 else frames * (1 - ratio) / (1 - ratio ** count)
    return figures.start_seconds + first * figures.frame_ms / 1000


def part_cpu(frames, count, figures):
    """The predicted CPU of `frames` frames made by `count` ranges: the frames, each range's
    start after the first, and the frames each later range plays unseen."""
    skipped = sum(boundaries(frames, count, ratio_of(figures))[1:-1])
    return (frames * figures.cpu_ms + skipped * figures.skip_cpu_ms) / 1000 + (count - 1) * figures.range_cpu


def batch_cpu(parts, counts, figures):
    """The predicted CPU of several parts, each made in `counts` ranges."""
    return sum(part_cpu(frames, count, figures) for frames, count in zip(parts, counts))


def most_ranges(frames):
    """The most ranges a part of `frames` frames is made in: none shorter than LEAST_FRAMES."""
    return int(max(1, min(MOST_RANGES, frames // LEAST_FRAMES)))


def pays(before, after, added, cpu_added, idle_cores):
    """Whether a plan that takes `after` seconds in `added` ranges more is worth its
    `cpu_added` seconds of CPU over one that takes `before`: it saves GAIN_SECONDS a range
    added, and its CPU fits in the cores the plan before it leaves idle over the time it
    saves."""
    saved = before - after
    return saved >= GAIN_SECONDS * added and cpu_added <= saved * max(0.0, idle_cores)


def range_count(frames, width, height, cores):
    """How many ranges a part of `frames` frames at width x height, made alone, is made in
    with `cores` cores."""
    return shared_counts([frames], width, height, cores)[0]


def batch_seconds(parts, counts, figures, cores):
    """The predicted time of several parts made from one pool of `cores` cores, each in
    `counts` ranges: a part starts once the cores of all its ranges (at most the pool's) are
    free and every part before it has started (claims are served in order), and holds them
    until its ranges end together; and no sooner than the CPU of them all is spent on the
    pool's cores."""
    running = []          # (end, cores) of the parts started
    started = 0.0
    for frames, count in zip(parts, counts):
        wanted = min(count * figures.cores, cores)
        while cores - sum(held for end, held in running if end > started) < wanted - 1e-9:
            started = min(end for end, held in running if end > started)
        running.append((started + seconds(frames, count, figures), wanted))
    return max(max(end for end, _ in running), batch_cpu(parts, counts, figures) / cores)


def batch_busy(parts, counts, figures, cores):
    """The cores a batch's plan keeps busy on average: its CPU over its time."""
    return batch_cpu(parts, counts, figures) / batch_seconds(parts, counts, figures, cores)


def shared_counts(parts, width, height, cores):
    """How many ranges each of several parts (their frames, in the order their claims are
    served) made from one pool of `cores` cores is made in: the counts, shared in proportion
    to the parts' frames, that make the whole batch soonest by the cost model, a range added
    only while it pays (a range costs a player's start and its warm-up in CPU, so none is
    added where the others already keep the cores busy)."""
    figures = costs(width, height)
    total = sum(parts) or 1
    limits = [most_ranges(frames) for frames in parts]
    best = [1] * len(parts)
    best_seconds, best_cpu = batch_seconds(parts, best, figures, cores), batch_cpu(parts, best, figures)
    for ranges in range(len(parts) + 1, sum(limits) + 1):
        counts = [max(1, min(limit, round(ranges * frames / total))) for frames, limit in zip(parts, limits)]
        if sum(counts) <= sum(best):
            continue
        predicted, cpu = batch_seconds(parts, counts, figures, cores), batch_cpu(parts, counts, figures)
        if pays(best_seconds, predicted, sum(counts) - sum(best), cpu - best_cpu,
                cores - best_cpu / best_seconds):
            best, best_seconds, best_cpu = counts, predicted, cpu
    return best


def piece_threads(width, height, share):
    """x264's threads for a piece whose range has `share` cores of its own: the cores its
    player leaves, rounded up, at most what x264 uses at this size without spending more
    CPU for the same frames. Measured alone (CPU seconds for the same frames, threads 1 /
    2 / 3 / 4 / 6 / x264's own count, on 15 cores): 1280 x 720, 300 frames, 4.18 / 4.16 /
    4.08 / 4.03 / 4.52 / 4.91; 1920 x 1080, 200 frames, 5.24 / 5.17 / 5.43 / 5.44 / 5.90 /
    6.66; 3840 x 2160, 100 frames, 8.96 / 8.94 / 8.70 / 9.30 / 8.97 / 12.03; 320 x 240, 250
    frames, 0.37 / 0.44 / 0.45 / 0.47 (5) / 0.55, where two threads already encode a frame
    in 0.9 ms, faster than a player draws one. Four threads encode 1280 x 720 in 4.2 ms a
    frame, 3840 x 2160 in 31 ms, against a player's 6.5 and about 50 ms."""
    most = MOST_THREADS_SMALL if width * height <= SMALL_FRAME_PIXELS else MOST_THREADS
    return max(1, min(most, math.ceil(share - PLAYER_CORES - 1e-9)))


def batch_threads(parts, counts, width, height, cores):
    """x264's threads for every piece of a batch planned in `counts` ranges: each range's
    share of the pool's cores among the ranges that run at once."""
    fitting = int(cores // costs(width, height).cores)
    at_once = min(sum(counts), max(max(counts, default=1), fitting))
    return piece_threads(width, height, cores / max(1, at_once))


def keep_together(starts, first, length):
    """The range starts with none inside frames first .. first+length-1 (the strip's, which
    one range makes whole): a start inside moves to the nearer end of them. Starts that
    meet are merged."""
    moved = []
    for start in starts:
        if first < start < first + length:
            start = first if start - first <= first + length - start else first + length
        if start > 0 and (not moved or start > moved[-1]):
            moved.append(start)
    return moved


def plan_ranges(frames, width, height, cores, strip=None, starts=None, count=None):
    """The ranges, as (first frame, frames) pairs in order, that make a part of `frames`
    frames: `count` of them (by default as many as the cost model gives the part made
    alone), or at the given starts of ranges after the first (a test's choice); with
    strip=(first, length), no range boundary splits those frames. The last range is played
    to the end of the track, whatever its planned length."""
    if starts is None:
        count = count or range_count(frames, width, height, cores)
        figures = costs(width, height)
        starts = boundaries(frames, count, 1 - figures.warm_ms / figures.frame_ms)[1:-1]
    starts = sorted(start for start in starts if 0 < start < frames)
    if strip:
        starts = keep_together(starts, *strip)
    edges = [0, *starts, frames]
    return [(edges[i], edges[i + 1] - edges[i]) for i in range(len(edges) - 1)]


def parse_starts(text):
    """A test's choice of range starts, "37,120": the first frames of the ranges after the
    first; an empty text is one range."""
    if not text.strip():
        return []
    values = [value.strip() for value in text.split(",")]
    if not all(value.isdigit() for value in values):
        raise ValueError(f"range starts are frame numbers separated by commas, not '{text}'")
    return [int(value) for value in values]
