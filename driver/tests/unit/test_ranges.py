"""The ranges one part's frames are made in: as many as pay for the part's length, frame
size and cores, shorter one after another so that they end together, with the strip's
frames never split, and a test's own choice of starts; and the ranges of a batch's parts,
planned together on one pool of cores."""
import pytest

import ranges


@pytest.mark.parametrize("frames, size, cores, count", [
    (200, (320, 240), 15, 1),          # the demo track: one range is as fast
    (1, (320, 240), 15, 1),
    (99, (128, 64), 15, 1),            # too few frames for two ranges
    (1500, (320, 240), 15, 2),         # a minute: a third range would save less than it costs
    (7500, (320, 240), 15, 5),         # five minutes
    (7500, (320, 240), 2, 1),          # a range keeps more than two cores busy: none idle for another
    (1500, (320, 240), 4, 2),          # one range leaves a core and a half idle
    (1500, (320, 240), 3, 1),          # the CPU of a second range finds too few idle cores
    (7500, (320, 240), 5, 2),
    (1500, (1280, 720), 15, 4),        # larger frames: each range keeps four cores or more busy
    (1500, (1920, 1080), 15, 3),
    (48000, (128, 64), 15, 5),
    (48000, (128, 64), 64, 9),         # until a range saves less than GAIN_SECONDS
    (480000, (1280, 720), 64, 15),
])
def test_the_number_of_ranges_pays_for_the_part(frames, size, cores, count):
    chosen = ranges.plan_ranges(frames, *size, cores)
    assert len(chosen) == count
    # One after another, every frame once.
    assert chosen[0][0] == 0 and sum(length for _, length in chosen) == frames
    assert all(first + length == following for (first, length), (following, _) in zip(chosen, chosen[1:]))
    assert all(length >= ranges.LEAST_FRAMES for _, length in chosen) or count == 1
    # A range more would not pay: too little wall saved, or CPU where no core is idle.
    figures = ranges.costs(*size)
    if count < ranges.most_ranges(frames):
        before, after = (ranges.batch_seconds([frames], [n], figures, cores) for n in (count, count + 1))
        cpu = ranges.part_cpu(frames, count + 1, figures) - ranges.part_cpu(frames, count, figures)
        assert not ranges.pays(before, after, 1, cpu, cores - ranges.batch_busy([frames], [count], figures, cores))


@pytest.mark.parametrize("parts, size, cores, counts, threads", [
    # Four short tracks: one range each keeps thirteen of fifteen cores busy, and a second
    # each would only make them take turns.
    ([1500] * 4, (320, 240), 15, [1, 1, 1, 1], 2),
    # A long track among short ones: split, the short ones not.
    ([7500, 1500, 250], (320, 240), 15, [3, 1, 1], 2),
    # Two cores: one range each, and x264 on the core its player leaves.
    ([1500] * 4, (320, 240), 2, [1, 1, 1, 1], 1),
    ([7500, 1500], (320, 240), 2, [1, 1], 1),
    ([1500] * 2, (320, 240), 15, [2, 2], 2),             # room for both as each alone
    ([7500, 7500], (320, 240), 15, [2, 2], 2),           # the cores shared: fewer than one alone gets
    ([7500], (320, 240), 15, [5], 2),                    # one track: as it is made alone
    ([1500] * 20, (320, 240), 15, [1] * 20, 2),          # more tracks than fit at once: they take turns
    # Larger frames: a track's ranges alone fill the machine, so the tracks take turns,
    # each split, with x264's threads from the share of the ranges at once.
    ([1500] * 4, (1280, 720), 15, [4] * 4, 3),
    ([1500] * 4, (1920, 1080), 15, [3] * 4, 4),
])
def test_a_batchs_ranges_and_threads_are_planned_together_on_one_pool(parts, size, cores, counts, threads):
    chosen = ranges.shared_counts(parts, *size, cores)
    assert chosen == counts
    assert ranges.batch_threads(parts, chosen, *size, cores) == threads
    figures = ranges.costs(*size)
    # Never later than one range each (the old rule for a batch), nor than each part as it
    # would be made alone, all claiming the pool at once, by more than the ranges it has
    # fewer would each have had to save.
    alone = [ranges.range_count(frames, *size, cores) for frames in parts]
    for other in ([1] * len(parts), alone):
        allowed = ranges.GAIN_SECONDS * max(0, sum(other) - sum(chosen))
        assert ranges.batch_seconds(parts, chosen, figures, cores) <= ranges.batch_seconds(
            parts, other, figures, cores) + allowed


@pytest.mark.parametrize("parts, counts, slots, parts_in_turn", [
    ([1000], [1], 5, [[(1000, 1)]]),                        # alone: its ranges' time
    ([1000, 1000], [1, 1], 1, [[(1000, 1)], [(1000, 1)]]),  # room for one range: one after the other
    ([1000] * 3, [2, 2, 2], 6, [[(1000, 2)]]),              # six ranges fit at once
    ([1000] * 3, [2, 2, 2], 4, [[(1000, 2)], [(1000, 2)]]),   # four fit: the third part waits for the first
    ([1000, 100], [3, 1], 3, [[(1000, 3)], [(100, 1)]]),    # in turn: the small part waits behind the large
])
def test_a_batch_takes_the_pool_in_turn(parts, counts, slots, parts_in_turn):
    # Cores for `slots` ranges, and a little more: no range is split between parts.
    figures = ranges.costs(320, 240)
    cores = slots * figures.cores + 0.5
    # The parts that end last, one group after another: each group waits for the one before.
    expected = sum(max(ranges.seconds(frames, count, figures) for frames, count in group) for group in parts_in_turn)
    assert ranges.batch_seconds(parts, counts, figures, cores) == pytest.approx(expected)


@pytest.mark.parametrize("parts, counts, cores", [([1500] * 4, [2] * 4, 2), ([7500], [16], 15), ([1500], [1], 2)])
def test_a_batch_ends_no_sooner_than_its_cpu_is_spent_on_the_cores(parts, counts, cores):
    figures = ranges.costs(320, 240)
    cpu = sum(ranges.part_cpu(frames, count, figures) for frames, count in zip(parts, counts))
    assert ranges.batch_seconds(parts, counts, figures, cores) == pytest.approx(cpu / cores)
    assert ranges.batch_busy(parts, counts, figures, cores) == pytest.approx(cores)


@pytest.mark.parametrize("size, share, threads", [
    ((320, 240), 7.5, 2), ((320, 240), 2.5, 2), ((320, 240), 2, 1), ((320, 240), 1, 1),
    ((1280, 720), 7.5, 4), ((1280, 720), 3.75, 3), ((1280, 720), 2, 1),
    ((3840, 2160), 15, 4), ((1920, 1080), 0.9, 1),
])
def test_each_pieces_encoder_gets_its_share_of_the_cores_up_to_what_x264_uses_well(size, share, threads):
    """The cores its player leaves, never x264's own count (one and a half a core), which
    spends CPU for no speed."""
    assert ranges.piece_threads(*size, share) == threads


def test_the_machines_cores_are_its_affinity(monkeypatch):
    monkeypatch.setattr(ranges.os, "sched_getaffinity", lambda _: {0, 1})
    monkeypatch.setattr(ranges.os, "cpu_count", lambda: 15)
    assert ranges.machine_cores() == 2


@pytest.mark.parametrize("frames, size", [(1500, (320, 240)), (7500, (320, 240)), (1500, (1280, 720)),
                                          (48000, (128, 64)), (7500, (1920, 1080))])
def test_the_ranges_end_together(frames, size):
    """Each range's warm-up and frames take the same time, within two frames' rounding."""
    figures = ranges.costs(*size)
    chosen = ranges.plan_ranges(frames, *size, 15)
    times = [first * figures.warm_ms + length * figures.frame_ms for first, length in chosen]
    assert max(times) - min(times) <= 2 * figures.frame_ms
    # Later ranges reach their state for longer, so they make fewer frames.
    assert [length for _, length in chosen] == sorted((length for _, length in chosen), reverse=True)
    assert ranges.seconds(frames, len(chosen), figures) < ranges.seconds(frames, 1, figures)


@pytest.mark.parametrize("frames, count, ratio, edges", [
    (100, 1, 0.5, [0, 100]),
    (100, 4, 1.0, [0, 25, 50, 75, 100]),
    (70, 3, 0.5, [0, 40, 60, 70]),        # 40, 20, 10: each half the one before
    (7, 3, 1.0, [0, 2, 4, 7]),
])
def test_boundaries_fall_by_the_ratio(frames, count, ratio, edges):
    assert ranges.boundaries(frames, count, ratio) == edges


@pytest.mark.parametrize("frames, starts, strip, chosen", [
    (300, [], None, [(0, 300)]),
    (300, [1], None, [(0, 1), (1, 299)]),
    (300, [299, 37, 100], None, [(0, 37), (37, 63), (100, 199), (299, 1)]),
    (300, [0, 300, 450], None, [(0, 300)]),         # outside the part: no range
    # A start within the strip's frames 52 to 59 moves to the nearer end of them.
    (300, [53], (52, 8), [(0, 52), (52, 248)]),
    (300, [56], (52, 8), [(0, 52), (52, 248)]),
    (300, [57], (52, 8), [(0, 60), (60, 240)]),
    (300, [52, 60], (52, 8), [(0, 52), (52, 8), (60, 240)]),
    (300, [53, 55], (52, 8), [(0, 52), (52, 248)]),  # starts that meet are one
])
def test_a_tests_starts_give_the_ranges_and_the_strip_stays_whole(frames, starts, strip, chosen):
    assert ranges.plan_ranges(frames, 320, 240, 15, strip=strip, starts=starts) == chosen


@pytest.mark.parametrize("offset", [1, 4, 7])
def test_the_models_ranges_keep_the_strip_whole(offset):
    # A strip placed across the second range's start.
    start = ranges.plan_ranges(7500, 320, 240, 15)[1][0]
    strip = (start - offset, 8)
    chosen = ranges.plan_ranges(7500, 320, 240, 15, strip=strip)
    assert len(chosen) == 5
    assert [first for first, _ in chosen if strip[0] < first < strip[0] + 8] == []
    assert sum(length for _, length in chosen) == 7500


@pytest.mark.parametrize("text, starts", [("", []), (" ", []), ("37", [37]), ("37, 120,5", [37, 120, 5])])
def test_starts_as_a_test_writes_them(text, starts):
    assert ranges.parse_starts(text) == starts


@pytest.mark.parametrize("text", ["a", "3,", "-1", "1.5"])
def test_starts_that_are_not_frame_numbers_are_refused(text):
    with pytest.raises(ValueError, match="range starts are frame numbers"):
        ranges.parse_starts(text)
