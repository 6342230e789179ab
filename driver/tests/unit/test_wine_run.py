"""scripts/wine-run as its callers meet it: interrupted while it waits for the session, it
ends within a second; killed outright, its own screen and its Wine program end with it."""
import os
import signal
import subprocess
import time
from pathlib import Path

import pytest

import keeper
import wineprefix
from conftest import DRIVER, processes_in, wait_until

WINE_RUN = DRIVER.parent / "scripts" / "wine-run"


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM], ids=["Ctrl-C", "TERM"])
def test_a_wine_run_waiting_for_the_session_ends_within_a_second_of_an_interruption(ready_prefix, holders, number):
    holders(wineprefix.session_folder(ready_prefix) / keeper.START)     # another run starting the session
    run = subprocess.Popen([str(WINE_RUN), str(ready_prefix), "program.exe"], stderr=subprocess.PIPE)
    time.sleep(1.5)
    assert run.poll() is None
    sent = time.monotonic()
    run.send_signal(number)
    status = run.wait(timeout=10)
    assert time.monotonic() - sent < 1 and status == 128 + number, run.stderr.read()


PLAYS_ON = """
    if [ "$1" = start ]; then exec -a 'C:\\windows\\system32\\explorer.exe /desktop' sleep 600; fi
    exec -a 'a Wine program' sleep 600
    """


def test_a_wine_run_killed_outright_takes_its_own_screen_and_its_program_with_it(ready_prefix, stand_ins):
    stand_ins.add("wine", PLAYS_ON)
    run = subprocess.Popen([str(WINE_RUN), "--own-screen", str(ready_prefix), "program.exe"])
    def program(pid):
        try:
            return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
        except OSError:       # ended since it was listed (the stand-in's start, say)
            return None

    def its_own():
        return [pid for pid in processes_in(run.pid) if pid != run.pid
                and program(pid) in (b"Xvfb", b"a Wine program")]
    wait_until(lambda: len(its_own()) == 2)
    left = its_own()
    run.kill()
    run.wait()
    def alive(pid):
        try:
            return b"State:\tZ" not in Path(f"/proc/{pid}/status").read_bytes()
        except OSError:
            return False
    wait_until(lambda: not [pid for pid in left if alive(pid)], seconds=3)


@pytest.mark.parametrize("depth", ["abc", "12"])
def test_a_bad_screen_depth_is_one_line_and_status_2_before_anything_starts(ready_prefix, stand_ins, depth):
    done = subprocess.run([str(WINE_RUN), str(ready_prefix), "program.exe"], capture_output=True, text=True,
                          env=dict(os.environ, HUEWHIRL_SCREEN_DEPTH=depth))
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == (f"wine-run: HUEWHIRL_SCREEN_DEPTH is '{depth}'; it takes a screen depth in bits, "
                           "8, 15, 16, 24 or 30 (unset: the session's own screen)\n")
    assert stand_ins.calls() == []
