"""Locks against holders in other processes: shared holders share, an exclusive one waits
for them, a wait gives up naming the holder (by the kernel's word, and by the holder's own
line while it holds), says what it waits for after a second, never fails against this
process's own holders, and an interrupted one takes nothing."""
import os
import subprocess
import sys
import threading
import time

import pytest

import children
import locks
from conftest import DRIVER, still_held
from failures import Failure, Stopped

pytestmark = pytest.mark.usefixtures("fresh_run")


def test_shared_holders_share_and_an_exclusive_one_waits_for_them(tmp_path, holders):
    lock = tmp_path / "users"
    holder = holders(lock, "shared")
    os.close(locks.take(lock, shared=True, wait_seconds=1))
    assert locks.try_take(lock) is None and locks.held(lock)
    threading.Timer(0.5, holder.stdin.close).start()
    began = time.monotonic()
    exclusive = locks.take(lock, wait_seconds=10)
    assert time.monotonic() - began >= 0.4
    assert locks.held(lock)      # a descriptor of this process counts as a holder too
    os.close(exclusive)
    assert not locks.held(lock)


# Holds a lock taken as the driver takes it, with what for, until its stdin closes.
TAKES = """
import sys
sys.path.insert(0, sys.argv[1])
import locks
descriptor = locks.try_take(sys.argv[2], what=sys.argv[3] or None)
print("held" if descriptor is not None else "not held", flush=True)
sys.stdin.read()
locks.release(descriptor)
"""


def taker(lock, what=""):
    holder = subprocess.Popen([sys.executable, "-c", TAKES, str(DRIVER), str(lock), what], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline() == "held\n"
    return holder


def test_a_wait_that_times_out_names_the_holder_and_what_for_and_leaves_it_alone(tmp_path):
    lock = tmp_path / "wineprefix.lock"
    holder = taker(lock, "making the Wine prefix")
    try:
        with pytest.raises(Failure) as failure:
            locks.take(lock, wait_seconds=0.3, held_by="another run making the Wine prefix")
        assert str(failure.value) == (f"another run making the Wine prefix (pid {holder.pid} on {locks.HOST}, "
                                      f"making the Wine prefix) has held {lock} for 0.3 s")
        assert still_held(lock)
    finally:
        holder.stdin.close()
        holder.wait()
    assert lock.read_bytes() == b"", "a holder that let go still named"


def test_a_line_left_by_a_holder_that_is_gone_is_not_believed(tmp_path, holders):
    lock = tmp_path / "start"
    lock.write_text(f"pid=1 host={locks.HOST} for=starting the Wine session\n")   # a run killed outright left it
    holder = holders(lock)
    with pytest.raises(Failure) as failure:
        locks.take(lock, wait_seconds=0, held_by="another run")
    assert str(failure.value) == f"another run (pid {holder.pid}) has held {lock} for 0 s"


def test_a_long_wait_says_once_what_it_waits_for(tmp_path):
    lock = tmp_path / "wineprefix.lock"
    holder = taker(lock, "making the Wine prefix")
    said = []
    threading.Timer(1.6, holder.stdin.close).start()
    os.close(locks.take(lock, wait_seconds=10, held_by="another run", on_wait=said.append))
    holder.wait()
    assert said == [f"Waiting for another run (pid {holder.pid} on {locks.HOST}, making the Wine prefix), "
                    f"which holds {lock}..."]


def test_a_wait_for_this_process_s_own_holder_is_not_bounded_and_says_so(tmp_path):
    lock = tmp_path / "wineprefix.lock"
    mine = locks.take(lock, what="making the Wine prefix")      # another thread of this run
    threading.Timer(1.6, locks.release, [mine]).start()
    said = []
    began = time.monotonic()
    os.close(locks.take(lock, wait_seconds=0, held_by="another run", on_wait=said.append))
    assert time.monotonic() - began >= 1.5
    assert said == [f"Waiting for this run (pid {os.getpid()} on {locks.HOST}, making the Wine prefix), "
                    f"which holds {lock}..."]


def test_an_interrupted_wait_takes_nothing(tmp_path, holders):
    lock = tmp_path / "start"
    holders(lock)
    threading.Timer(0.3, children.stop_all).start()
    with pytest.raises(Stopped):
        locks.take(lock, wait_seconds=30)
    assert still_held(lock)


def test_ten_minutes_is_said_as_such():
    assert locks.waited_text(600) == "ten minutes"
    assert locks.waited_text(2.5) == "2.5 s"
