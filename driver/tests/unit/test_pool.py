"""The pool of cores every range of a run claims from: claims served in the order made,
never more cores out than the machine has, a claim larger than the machine served alone,
and a run being interrupted serving none."""
import threading
import time

import pytest

import children
import pool
from failures import Stopped


@pytest.fixture(autouse=True)
def fresh_run(monkeypatch):
    monkeypatch.setattr(children, "_stopping", threading.Event())


def claimed_in_turn(cores, claims, hold=0.3):
    """Claims of these sizes made one after another from threads at once, each held for
    `hold` s: the order they were served in and the most cores out at any moment."""
    shared = pool.Pool(cores)
    served, out, most, lock = [], [0], [0], threading.Lock()

    def take(index, size):
        with shared.claim(size) as claim:
            with lock:
                served.append(index)
                out[0] += claim.cores
                most[0] = max(most[0], out[0])
            time.sleep(hold)
            with lock:
                out[0] -= claim.cores

    threads = []
    for index, size in enumerate(claims):
        threads.append(threading.Thread(target=take, args=(index, size), daemon=True))
        threads[-1].start()
        time.sleep(0.01)          # each claim made after the one before
    for thread in threads:
        thread.join(3)
    return served, most[0], shared.free


@pytest.mark.parametrize("cores, claims, most", [
    (15, [2.5] * 8, 15),        # six at once, the rest as cores come back
    (4, [3, 3, 1], 4),          # the small claim waits its turn behind the second
    (2, [2.5, 2.5], 2),         # larger than the machine: each alone
    (15, [3, 3], 6),
])
def test_claims_are_served_in_order_and_never_exceed_the_cores(cores, claims, most):
    served, most_out, free = claimed_in_turn(cores, claims)
    assert served == list(range(len(claims)))
    assert most_out <= max(cores, 0) and most_out == pytest.approx(min(most, sum(min(c, cores) for c in claims)))
    assert free == cores


def test_a_later_small_claim_does_not_overtake_an_older_large_one():
    shared = pool.Pool(4)
    first = shared.claim(3)
    order = []
    large = threading.Thread(target=lambda: (shared.claim(3), order.append("large")), daemon=True)
    large.start()
    time.sleep(0.05)
    small = threading.Thread(target=lambda: (shared.claim(1), order.append("small")), daemon=True)
    small.start()
    time.sleep(0.2)
    assert order == []            # 1 core is free, but the older claim is served first
    first.release()
    large.join(2)
    small.join(2)
    assert order == ["large", "small"]


def test_a_waiting_claim_ends_when_the_run_is_interrupted():
    shared = pool.Pool(2)
    held = shared.claim(2)
    raised = []

    def wait():
        try:
            shared.claim(1)
        except Stopped:
            raised.append(True)

    waiting = threading.Thread(target=wait)
    waiting.start()
    time.sleep(0.1)
    children.stop_all()
    waiting.join(2)
    assert raised == [True] and not waiting.is_alive()
    held.release()
    assert shared.free == 2


def test_a_claim_is_given_back_once():
    shared = pool.Pool(4)
    claim = shared.claim(3)
    claim.release()
    claim.release()
    assert shared.free == 4


def test_work_beside_the_ranges_takes_what_is_free_without_waiting_and_counts_against_later_claims():
    shared = pool.Pool(4)
    ranges = shared.claim(3)
    sound = shared.take_free(1)
    gif = shared.take_free(4)          # nothing left: it runs on what it has, not waiting
    assert (sound.cores, gif.cores, shared.free) == (1, 0, 0)
    later = []
    waiting = threading.Thread(target=lambda: later.append(shared.claim(1)), daemon=True)
    waiting.start()
    ranges.release()
    waiting.join(2)
    assert later and shared.free == 2          # served from the ranges' cores, the sound's still out
    sound.release()
    gif.release()
    later[0].release()
    assert shared.free == 4
