"""The run's CPU account, from real programs: a child's CPU (and that of the descendants it
waited for) is counted to its stage however it is reaped, its status stays what Popen
reports, a relay thread's CPU is its stage, and the session's wineserver is counted by its
change over the run, its prefix's alone."""
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import children
import cpu_account
from stream import FrameCounter, Output, Relay

# A child that burns CPU until its own CPU time reaches the seconds given, then exits with
# the status given; with "spawn" it has a child of its own burn them, and waits for it.
BURN = textwrap.dedent("""
    import os, subprocess, sys, time
    seconds, status = float(sys.argv[1]), int(sys.argv[2])
    if sys.argv[3:] == ["spawn"]:
        subprocess.run([sys.executable, "-c", sys.argv[4], sys.argv[1], "0"], check=True)
    else:
        while time.process_time() < seconds:
            pass
    sys.exit(status)
""")


def burn(seconds, status=0, spawn=False):
    return [sys.executable, "-c", BURN, str(seconds), str(status), *(["spawn", BURN] if spawn else [])]


@pytest.fixture(autouse=True)
def fresh_account(monkeypatch):
    monkeypatch.setattr(cpu_account, "_account", {})


@pytest.mark.parametrize("how", ["wait", "poll", "run"])
def test_a_child_s_cpu_is_counted_to_its_stage_however_it_is_reaped(how):
    if how == "run":
        status = children.run(burn(0.4, 3), stage="burners").returncode
    else:
        child = children.start(burn(0.4, 3), stage="burners")
        if how == "wait":
            status = children.wait(child)
        else:
            while child.poll() is None:
                time.sleep(0.01)
            status = child.returncode
    assert status == 3
    counted = cpu_account.account()["burners"]
    # Its own loop's 0.4 s, and the interpreter's start and end: well under a second more.
    assert 0.4 <= counted < 0.4 + 0.5


def test_a_child_counts_the_descendants_it_waited_for_and_stages_add_up():
    children.wait(children.start(burn(0.3, spawn=True), stage="players"))
    children.wait(children.start(burn(0.2), stage="players"))
    children.wait(children.start(burn(0.2), stage="pieces"))
    account = cpu_account.account()
    assert 0.5 <= account["players"] < 0.5 + 0.8
    assert 0.2 <= account["pieces"] < 0.2 + 0.4
    assert set(account) == {"players", "pieces"}


def test_an_untagged_child_is_other_and_a_killed_one_keeps_its_status_and_its_cpu():
    child = children.start(burn(30), stage=None)
    time.sleep(0.5)
    children.kill(child)
    assert children.wait(child) == -signal.SIGKILL
    assert 0.1 < cpu_account.account()["other"] < 1.5


def test_a_relay_thread_s_cpu_is_the_relay_stage():
    frame = FrameCounter(4, 2).frame_bytes
    source, player = os.pipe()
    sink, feed = os.pipe()
    # Enough frames through the relay's Python path (a ranged output) to take measurable CPU.
    count = 20000
    drained = threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(sink, 1 << 16), b"")])
    drained.start()
    writer = threading.Thread(target=lambda: (os.write(player, bytes(frame * count)), os.close(player)))
    writer.start()
    began = time.thread_time()
    Relay(source, [Output("gif", feed, frames=count)], FrameCounter(4, 2)).run()
    spent = time.thread_time() - began
    writer.join()
    drained.join()
    os.close(sink)
    assert 0 < cpu_account.account()["relay"] <= spent + 0.01


@pytest.fixture
def wineserver(tmp_path):
    """A stand-in for the session's wineserver: a program of that name that burns CPU while
    it runs, in the environment of a prefix; started for a prefix, ended after."""
    program = tmp_path / "wineserver"
    program.write_text(f"#!{sys.executable}\nimport time\nwhile True:\n    time.process_time()\n")
    program.chmod(0o755)
    started = []

    def start(prefix):
        child = subprocess.Popen([program], env=dict(os.environ, WINEPREFIX=str(prefix)))
        started.append(child)
        return child

    yield start
    for child in started:
        child.kill()
        child.wait()


def test_the_wine_server_is_counted_by_its_change_over_the_run_and_only_its_prefix_s(tmp_path, wineserver):
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    wineserver(theirs)
    server = wineserver(ours)
    time.sleep(0.6)                       # CPU before the run: not the run's
    # The prefix as another spelling names it is the same prefix.
    (tmp_path / "link").symlink_to(ours)
    account = cpu_account.Account(tmp_path / "link")
    assert account.server == server.pid
    before = cpu_account.process_cpu(server.pid)
    assert before >= 0.3
    time.sleep(0.5)
    figures = account.figures()
    after = cpu_account.process_cpu(server.pid)
    assert 0.3 <= figures["stages"]["wine server"] <= after - before + 0.02
    assert figures["wall"] >= 0.5


def test_a_wine_server_started_during_the_run_counts_whole_and_none_counts_nothing(tmp_path, wineserver):
    account = cpu_account.Account(tmp_path)
    assert account.server is None and account.server_seconds() == 0.0
    server = wineserver(tmp_path)
    time.sleep(0.5)
    assert 0.3 <= account.server_seconds() <= cpu_account.process_cpu(server.pid) + 0.02


def test_the_driver_is_this_process_less_its_relays(tmp_path):
    cpu_account.add("relay", 0.25)
    cpu_account.add("players", 1.0)
    account = cpu_account.Account(tmp_path)
    figures = account.figures()
    own = os.times()
    assert figures["stages"]["driver"] == pytest.approx(own.user + own.system - 0.25, abs=0.05)
    assert figures["stages"]["players"] == 1.0
    account.write(tmp_path / "account.json")
    written = json.loads((tmp_path / "account.json").read_text())
    assert set(written) == {"wall", "stages"}
    assert written["stages"]["relay"] == 0.25
