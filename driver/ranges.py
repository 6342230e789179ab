"""How one part's frames are shared between players made at once: the number of ranges and
their lengths, from the part's frames, the frame size and the cores, in plain arithmetic.

A range that starts at frame k first plays frames 0 to k-1 unseen to bring the plug-in to
frame k's state (warm-up, cheaper than a frame made), then makes its own frames (rendered,
read back, encoded). For range i starting at k_i with n_i frames:

    time_i = START + k_i * WARM + n_i * FRAME

and the ranges end together when every time_i is the same. That makes each range shorter
than the one before by the ratio r = 1 - WARM / FRAME: n_i = n_0 * r**i, and with R ranges
over F frames, n_0 = F * (1 - r) / (1 - r**R). The time of the part is then
START + FRAME * n_0, which falls with R towards START + WARM * F (all warm-up): each range
added gains less, and costs a player, its decoder and its encoder of its own. A range is
added while it saves at least GAIN seconds and while the ranges, each keeping about
`cores` cores busy (Costs), fit in the machine's cores.

Several tracks made at once share the machine as one pool (pool.py): each part claims the
cores of all its ranges when it starts and gives them back once they have played, in the
order the claims were made. Their counts are chosen together, for the whole batch
(shared_counts): a long track among short ones is split, while tracks that already fill
the machine between them are not.
"""
import os
from dataclasses import dataclass

# Measured on the machine this was written on (15 cores, Wine 8, llvmpipe), which other
# work shared at the time (load 5 to 25); see docs/performance.md. A frame made (rendered,
# read back, handed on and encoded by x264 veryfast), as one range of several sees it:
# 1.4 ms at 320x240, 9 ms at 1280x720, 14 ms at 1920x1080, about 0.8 ms and 8 ms per
# million pixels. A frame of warm-up (played in a small window, not presented, then quit
# and init at the video size): 0.07 ms at every size, and 0.1 s once (1400 frames in 0.14
# to 0.15 s at 320x240 and 1280x720), a twentieth of a made frame at 320x240 and a
# hundredth at 1280x720, so the ranges are nearly equal. A range's player starts in
# 0.8 s in the running Wine session. A range keeps 2.5 to 3 cores busy (the player's
# thread, its rasteriser threads and its writer, and x264), measured as CPU time over wall
# time.
FRAME_MS_FIXED = 0.8
FRAME_MS_PER_MPIXEL = 8.0
WARM_MS = 0.07
START_SECONDS = 0.8
# What a player may take before its first frame, beyond the stall time, before it counts
# as silent: its start (0.8 s measured, in the running session) and each frame it plays
# unseen, many times their cost measured, for a machine busy with other work.
START_ALLOWANCE_SECONDS = 20
WARM_ALLOWANCE_MS = 1.0
GAIN_SECONDS = 0.3               # a range added must save this much of the part's time
LEAST_FRAMES = 50                # no range is shorter (two seconds of frames)
MOST_RANGES = 16


@dataclass(frozen=True)
class Costs:
    frame_ms: float      # a frame made
    warm_ms: float       # a frame of warm-up
    start_seconds: float
    cores: float         # the cores one range keeps busy


def costs(width, height):
    """The cost model's figures for frames of width x height."""
    pixels = width * height
    frame_ms = FRAME_MS_FIXED + FRAME_MS_PER_MPIXEL * pixels / 1e6
    # The player's rasteriser threads, its own thread, and x264's share.
    cores = 2.5 if pixels <= 120_000 else 3.0
    return Costs(frame_ms, min(WARM_MS, frame_ms), START_SECONDS, cores)


def warm_up_allowance(first):
    """The seconds a range starting at frame `first` may take, beyond the stall time, to
    start and reach its first frame (playing those before it unseen)."""
    return START_ALLOWANCE_SECONDS + first * WARM_ALLOWANCE_MS / 1000


def machine_cores():
    """The cores this program may run on (its affinity, where the system tells it)."""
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


def seconds(frames, count, figures):
    """The predicted time of `frames` frames made by `count` ranges that end together."""
    ratio = 1 - figures.warm_ms / figures.frame_ms
    first = frames / count if ratio >= 1 else frames * (1 - ratio) / (1 - ratio ** count)
    return figures.start_seconds + first * figures.frame_ms / 1000


def most_ranges(frames, figures, cores):
    """The most ranges a part of `frames` frames is made in: no range shorter than
    LEAST_FRAMES, and no more than fit in the cores at once."""
    return int(max(1, min(MOST_RANGES, cores // figures.cores, frames // LEAST_FRAMES)))


def range_count(frames, width, height, cores):
    """How many ranges a part of `frames` frames at width x height, made alone, is made in
    with `cores` cores."""
    figures = costs(width, height)
    most = most_ranges(frames, figures, cores)
    count = 1
    while count < most and seconds(frames, count, figures) - seconds(frames, count + 1, figures) >= GAIN_SECONDS:
        count += 1
    return count


def batch_seconds(parts, counts, figures, cores):
    """The predicted time of several parts made from one pool of `cores` cores, each in
    `counts` ranges: a part starts once the cores of all its ranges are free and every part
    before it has started (claims are served in order), and holds them until its ranges end
    together."""
    slots = max(1, int(cores // figures.cores))
    free_at = [0.0] * slots
    started = 0.0
    for frames, count in zip(parts, counts):
        taken = min(count, slots)
        free_at.sort()
        started = max(started, free_at[taken - 1])
        free_at[:taken] = [started + seconds(frames, count, figures)] * taken
    return max(free_at)


def shared_counts(parts, width, height, cores):
    """How many ranges each of several parts (their frames, in the order their claims are
    served) made from one pool of `cores` cores is made in: the counts, shared in proportion
    to the parts' frames, that make the whole batch soonest by the cost model, ranges added
    only while they save the batch GAIN_SECONDS (a range costs a player's start and its
    warm-up in CPU, so none is added where the others already fill the machine)."""
    figures = costs(width, height)
    total = sum(parts) or 1
    limits = [most_ranges(frames, figures, cores) for frames in parts]
    best = [1] * len(parts)
    best_seconds = batch_seconds(parts, best, figures, cores)
    for ranges in range(len(parts) + 1, sum(limits) + 1):
        counts = [max(1, min(limit, round(ranges * frames / total))) for frames, limit in zip(parts, limits)]
        if sum(counts) <= sum(best):
            continue
        predicted = batch_seconds(parts, counts, figures, cores)
        if best_seconds - predicted >= GAIN_SECONDS:
            best, best_seconds = counts, predicted
    return best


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
