"""The private Wine prefixes previews take turns in: a free one is taken at once, a run
waits while others hold them all, and waiting (to its end, or interrupted) leaves the
holders alone. The holders here are other processes, as other runs are."""
import subprocess
import sys
import threading
import time

import pytest

import children
import wine
from plan import Failure

HOLD = """
import fcntl, sys, time
lock = open(sys.argv[1] + ".run", "w")
fcntl.flock(lock, fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


@pytest.fixture
def holders():
    """Processes that each hold a prefix's lock until the test ends."""
    started = []

    def hold(prefix):
        holder = subprocess.Popen([sys.executable, "-c", HOLD, str(prefix)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline() == "held\n"
        started.append(holder)
        return holder

    yield hold
    for holder in started:
        holder.stdin.close()
        holder.wait()


def still_held(prefix):
    """Whether another process holds the prefix's lock."""
    probe = "import fcntl, sys\nfcntl.flock(open(sys.argv[1] + '.run', 'w'), fcntl.LOCK_EX | fcntl.LOCK_NB)"
    return subprocess.run([sys.executable, "-c", probe, str(prefix)], capture_output=True).returncode != 0


def test_the_slots_are_numbered_in_the_build(tmp_path):
    assert wine.slot_prefixes(tmp_path, 3) == [tmp_path / "build" / "windows" / f"wineprefix-preview-{n}"
                                               for n in (1, 2, 3)]


def test_the_first_free_prefix_is_taken(tmp_path, holders):
    prefixes = wine.slot_prefixes(tmp_path, 3)
    prefixes[0].parent.mkdir(parents=True)
    holders(prefixes[0])
    taken, lock = wine.take_slot(prefixes, 5)
    assert taken == prefixes[1]
    # Held now: another run finds the next one.
    again, second = wine.take_slot(prefixes, 5)
    assert again == prefixes[2]
    for descriptor in (lock, second):
        wine.os.close(descriptor)


def test_a_run_waits_for_a_prefix_to_come_free(tmp_path, holders):
    prefixes = wine.slot_prefixes(tmp_path, 1)
    prefixes[0].parent.mkdir(parents=True)
    holder = holders(prefixes[0])
    threading.Timer(0.5, holder.stdin.close).start()
    began = time.monotonic()
    taken, lock = wine.take_slot(prefixes, 10, poll=0.05)
    assert taken == prefixes[0] and time.monotonic() - began >= 0.4
    wine.os.close(lock)


@pytest.mark.parametrize("count, message", [
    (1, "another preview has held {0} for 0.3 s"),
    (2, "other previews have held {0} to -2 for 0.3 s"),
])
def test_a_wait_that_times_out_leaves_the_holders_alone(tmp_path, holders, count, message):
    prefixes = wine.slot_prefixes(tmp_path, count)
    prefixes[0].parent.mkdir(parents=True)
    for prefix in prefixes:
        holders(prefix)
    with pytest.raises(Failure) as failure:
        wine.take_slot(prefixes, 0.3, poll=0.05)
    assert str(failure.value) == message.format(prefixes[0])
    assert all(still_held(prefix) for prefix in prefixes)


def test_an_interrupted_wait_takes_nothing(tmp_path, holders, monkeypatch):
    prefixes = wine.slot_prefixes(tmp_path, 1)
    prefixes[0].parent.mkdir(parents=True)
    holders(prefixes[0])
    monkeypatch.setattr(children, "_stopping", threading.Event())
    threading.Timer(0.3, children.stop_all).start()
    with pytest.raises(children.Stopped):
        wine.take_slot(prefixes, 30, poll=0.05)
    assert still_held(prefixes[0])
    # Nothing starts once the run stops.
    with pytest.raises(children.Stopped):
        children.start(["true"])


def test_ten_minutes_is_said_as_such():
    assert wine.waited_text(600) == "ten minutes"
    assert wine.waited_text(2.5) == "2.5 s"


def test_a_private_copy_of_the_dll_keeps_its_settings_in_a_folder_of_its_own(tmp_path):
    built = tmp_path / "bin" / "vis_hwb3.dll"
    built.parent.mkdir()
    built.write_bytes(b"MZ dll")
    plain = wine.private_copy(built, tmp_path / "plain")
    sized = wine.private_copy(built, tmp_path / "sized", (328, 264))
    assert plain.read_bytes() == sized.read_bytes() == b"MZ dll"
    assert sorted(p.name for p in plain.parent.iterdir()) == ["vis_hwb3.dll"]
    assert (sized.parent / "plugin.ini").read_bytes() == (
        b"[Huewhirl Build 3]\r\nscreen_x=0\r\nscreen_y=0\r\nscreen_w=328\r\nscreen_h=264\r\n")
    assert sorted(p.name for p in built.parent.iterdir()) == ["vis_hwb3.dll"]
