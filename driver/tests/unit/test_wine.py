"""The rules of Wine here, without Wine: locks against holders in other processes, the
refusal of folders not made here, the causes a failing Xvfb or Wine gives, and the keeper
of the shared session (a real Xvfb and real processes, with stand-ins for Wine's programs
on PATH): one for every run at once, ended after a quiet spell and never while a run
holds it, and nothing left of it after."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import children
import wine
from plan import Failure

HOLD = """
import fcntl, sys
lock = open(sys.argv[1], "a")
fcntl.flock(lock, fcntl.LOCK_SH if sys.argv[2] == "shared" else fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


@pytest.fixture
def holders():
    """Processes that each hold a lock until the test ends."""
    started = []

    def hold(path, how="exclusive"):
        holder = subprocess.Popen([sys.executable, "-c", HOLD, str(path), how], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline() == "held\n"
        started.append(holder)
        return holder

    yield hold
    for holder in started:
        holder.stdin.close()
        holder.wait()


@pytest.fixture(autouse=True)
def fresh_run(monkeypatch):
    monkeypatch.setattr(children, "_stopping", threading.Event())


def still_held(path):
    probe = "import fcntl, sys\nfcntl.flock(open(sys.argv[1], 'a'), fcntl.LOCK_EX | fcntl.LOCK_NB)"
    return subprocess.run([sys.executable, "-c", probe, str(path)], capture_output=True).returncode != 0


def test_the_project_has_one_prefix_in_its_build(tmp_path):
    assert wine.project_prefix(tmp_path) == tmp_path / "build" / "windows" / "wineprefix"
    assert wine.session_folder(tmp_path / "p") == tmp_path / "p.shared"


def test_shared_holders_share_and_an_exclusive_one_waits_for_them(tmp_path, holders):
    lock = tmp_path / "users"
    holder = holders(lock, "shared")
    shared = wine.take_lock(lock, shared=True, wait_seconds=1)
    os.close(shared)
    threading.Timer(0.5, holder.stdin.close).start()
    began = time.monotonic()
    exclusive = wine.take_lock(lock, wait_seconds=10)
    assert time.monotonic() - began >= 0.4
    os.close(exclusive)


def test_a_wait_that_times_out_names_the_holder_and_leaves_it_alone(tmp_path, holders):
    lock = tmp_path / "wineprefix.lock"
    holders(lock)
    with pytest.raises(Failure) as failure:
        wine.take_lock(lock, wait_seconds=0.3, held_by="another run making the Wine prefix")
    assert str(failure.value) == f"another run making the Wine prefix has held {lock} for 0.3 s"
    assert still_held(lock)


def test_an_interrupted_wait_takes_nothing(tmp_path, holders):
    lock = tmp_path / "start"
    holders(lock)
    threading.Timer(0.3, children.stop_all).start()
    with pytest.raises(children.Stopped):
        wine.take_lock(lock, wait_seconds=30)
    assert still_held(lock)


def test_ten_minutes_is_said_as_such():
    assert wine.waited_text(600) == "ten minutes"
    assert wine.waited_text(2.5) == "2.5 s"


@pytest.mark.parametrize("make, reason", [
    (lambda p: None, None),
    (lambda p: p.mkdir(), None),
    (lambda p: (p.mkdir(), (p / wine.MADE).touch(), (p / "drive_c").mkdir()), None),
    (lambda p: (p.mkdir(), (p / ".huewhirl-ready-2").touch(), (p / "system.reg").touch()), None),
    (lambda p: (p.mkdir(), (p / "system.reg").write_text("theirs")), "it holds files and no .huewhirl-prefix"),
    (lambda p: p.write_text("a file"), "it is not a folder"),
], ids=["missing", "empty", "made here", "made by an earlier version", "someone's own", "a file"])
def test_only_a_missing_or_empty_folder_or_a_prefix_made_here_may_be_made_into_one(tmp_path, make, reason):
    prefix = tmp_path / "wineprefix"
    make(prefix)
    if reason is None:
        assert wine.refusal(prefix) is None
    else:
        assert wine.refusal(prefix) == (f"{prefix} is not a Wine prefix made by this script ({reason}); not "
                                        "replacing it (give another folder, or remove it yourself)")


def test_a_refused_folder_is_left_as_it_was_and_a_made_one_is_not_made_again(tmp_path, stand_ins):
    theirs = tmp_path / "theirs"
    theirs.mkdir()
    (theirs / "system.reg").write_text("keep me")
    with pytest.raises(Failure, match="it holds files and no .huewhirl-prefix"):
        wine.make_prefix(theirs)
    assert [p.name for p in theirs.iterdir()] == ["system.reg"] and (theirs / "system.reg").read_text() == "keep me"
    made = tmp_path / "made"
    made.mkdir()
    (made / wine.READY).touch()
    wine.make_prefix(made)
    assert not stand_ins.calls()


STAND_INS = {
    # Records what it was asked; -p and -k as a server would answer when there is none.
    "wineserver": """
        echo "wineserver $*" >> "$(dirname "$0")/calls"
        """,
    # The desktop's process, as the keeper looks for it; any other program says so and ends.
    "wine": """
        echo "wine $*" >> "$(dirname "$0")/calls"
        if [ "$1" = start ]; then exec -a 'C:\\windows\\system32\\explorer.exe /desktop' sleep 600; fi
        """,
    "wineboot": """
        echo "wineboot $*" >> "$(dirname "$0")/calls"
        echo "wine: created the configuration directory"
        echo "wine: could not load kernel32.dll, status c0000135" >&2
        exit 1
        """,
}


class StandIns:
    def __init__(self, folder):
        self.folder, self.log = folder, folder / "calls"

    def calls(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def add(self, name, body):
        path = self.folder / name
        path.write_text("#!/bin/bash\n" + textwrap.dedent(body))
        path.chmod(0o755)


@pytest.fixture
def stand_ins(tmp_path, monkeypatch):
    folder = tmp_path / "stand-ins"
    folder.mkdir()
    made = StandIns(folder)
    for name, body in STAND_INS.items():
        made.add(name, body)
    monkeypatch.setenv("PATH", f"{folder}:{os.environ['PATH']}")
    return made


def test_wine_failing_to_make_the_prefix_gives_its_own_last_line(tmp_path, stand_ins):
    prefix = tmp_path / "wineprefix"
    with pytest.raises(Failure) as failure:
        wine.make_prefix(prefix)
    assert str(failure.value) == (f"the Wine prefix {prefix} could not be made (wineboot ended with status 1): "
                                  "wine: could not load kernel32.dll, status c0000135")
    # Half made, and marked so: the next run may replace it.
    assert (prefix / wine.MADE).exists() and not (prefix / wine.READY).exists()
    assert wine.refusal(prefix) is None


@pytest.mark.parametrize("depth", [7, 99])
def test_an_xvfb_that_cannot_start_gives_its_own_last_line(depth):
    with pytest.raises(Failure) as failure:
        wine.Display((640, 480), depth)
    said = str(failure.value)
    assert said.startswith("Xvfb did not start: ") and len(said) > len("Xvfb did not start: ") + 5, said


@pytest.mark.parametrize("data, line", [
    (b"", None),
    (b"one\n\n  \n", "one"),
    (b"first\nwine: Bad EXE format for Z:\\x.exe.\n", "wine: Bad EXE format for Z:\\x.exe."),
    (b"no newline at the end", "no newline at the end"),
])
def test_the_cause_is_the_last_line_that_says_something(tmp_path, data, line):
    assert wine.last_line(data) == line
    (tmp_path / "log").write_bytes(data)
    assert wine.last_line(tmp_path / "log") == line
    assert wine.with_cause("it failed", data) == (f"it failed: {line}" if line else "it failed")


# The keeper ----------------------------------------------------------------------------------

@pytest.fixture
def ready_prefix(tmp_path, stand_ins, monkeypatch):
    """A prefix made here (as far as the keeper looks), with a quiet spell of a second."""
    monkeypatch.setenv("HUEWHIRL_WINE_QUIET", "1")
    prefix = tmp_path / "wineprefix"
    prefix.mkdir()
    (prefix / wine.MADE).touch()
    (prefix / wine.READY).touch()
    yield prefix
    state = wine.keeper_state(prefix)
    for pid in keeper_processes(state[0]) if state else []:
        os.kill(pid, signal.SIGKILL)


def keeper_processes(pid):
    """The keeper and everything in its process session (its Xvfb, its desktop)."""
    found = []
    for process in Path("/proc").iterdir():
        try:
            fields = (process / "stat").read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != "Z" and int(fields[3]) == pid:
            found.append(int(process.name))
    return found


def wait_until(condition, seconds=15):
    until = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < until
        time.sleep(0.05)


LEASE = """
import sys, time
sys.path.insert(0, sys.argv[2])
import wine
with wine.Lease(sys.argv[1]) as lease:
    print(lease.display, flush=True)
    sys.stdin.read()
"""


def other_run(prefix):
    """A run in another process holding the session until its standard input closes."""
    run = subprocess.Popen([sys.executable, "-c", LEASE, str(prefix), str(Path(wine.__file__).parent)],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return run, run.stdout.readline().strip()


def test_runs_at_once_share_one_keeper_which_ends_only_after_the_last_and_a_quiet_spell(ready_prefix, stand_ins):
    with wine.Lease(ready_prefix) as lease:
        pid, display = wine.keeper_state(ready_prefix)
        assert lease.display == display and Path(f"/tmp/.X11-unix/X{display[1:]}").exists()
        other, seen = other_run(ready_prefix)
        assert seen == display and wine.keeper_state(ready_prefix) == (pid, display)
        everything = keeper_processes(pid)
        assert len(everything) >= 3, everything       # the keeper, its Xvfb, the desktop
        time.sleep(2.5)                               # longer than the quiet spell
        assert wine.keeper_state(ready_prefix) == (pid, display)
    # The other run still holds it.
    time.sleep(2)
    assert wine.keeper_state(ready_prefix) == (pid, display)
    other.stdin.close()
    other.wait()
    left = time.monotonic()
    wait_until(lambda: not keeper_processes(pid))
    assert time.monotonic() - left >= 0.9
    assert wine.keeper_state(ready_prefix) is None
    assert not Path(f"/tmp/.X11-unix/X{display[1:]}").exists()
    calls = stand_ins.calls()
    assert calls.count("wineserver -p") == 1 and calls[-2:] == ["wineserver -k", "wineserver -w"], calls


def test_a_run_killed_outright_lets_the_keeper_end_and_the_next_starts_another(ready_prefix, stand_ins):
    other, display = other_run(ready_prefix)
    pid = wine.keeper_state(ready_prefix)[0]
    other.kill()
    other.wait()
    wait_until(lambda: not keeper_processes(pid))
    with wine.Lease(ready_prefix):
        again = wine.keeper_state(ready_prefix)
        assert again and again[0] != pid


def test_a_keeper_asked_to_end_waits_for_the_run_that_holds_it(ready_prefix, stand_ins):
    with wine.Lease(ready_prefix):
        pid, _ = wine.keeper_state(ready_prefix)
        os.kill(pid, signal.SIGTERM)
        time.sleep(1.5)
        assert wine.keeper_state(ready_prefix)[0] == pid
    wait_until(lambda: not keeper_processes(pid), seconds=5)


def test_an_xvfb_the_keeper_cannot_start_is_the_runs_cause(ready_prefix, stand_ins):
    stand_ins.add("Xvfb", """
        echo "_XSERVTransMakeAllCOTSServerListeners: server already running" >&2
        echo "Fatal server error: (EE) Cannot establish any listening sockets" >&2
        exit 1
        """)
    with pytest.raises(Failure) as failure:
        wine.Lease(ready_prefix).open()
    assert str(failure.value) == "Xvfb did not start: Fatal server error: (EE) Cannot establish any listening sockets"
    assert wine.keeper_state(ready_prefix) is None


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
