"""Locks against holders in other processes: shared holders share, an exclusive one waits
for them, a wait gives up naming the holder, an interrupted one takes nothing."""
import os
import threading
import time

import pytest

import children
import locks
from conftest import still_held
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


def test_a_wait_that_times_out_names_the_holder_and_leaves_it_alone(tmp_path, holders):
    lock = tmp_path / "wineprefix.lock"
    holders(lock)
    with pytest.raises(Failure) as failure:
        locks.take(lock, wait_seconds=0.3, held_by="another run making the Wine prefix")
    assert str(failure.value) == f"another run making the Wine prefix has held {lock} for 0.3 s"
    assert still_held(lock)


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
