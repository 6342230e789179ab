"""The programs a run starts: each dies with the run, killed outright or not; a program run
to its end is ended at its bound or when the run is asked to stop (as a signal handler
asks), and its status and output are Popen's."""
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import children
from conftest import DRIVER, wait_until

pytestmark = pytest.mark.usefixtures("fresh_run")

# A driver's stand-in: an encoder in a process session of its own, started from a worker
# thread as a preview starts its sound's, its pid said; then it waits for its end.
DRIVER_STAND_IN = """
import concurrent.futures, subprocess, sys
sys.path.insert(0, sys.argv[1])
import children
with concurrent.futures.ThreadPoolExecutor(1) as pool:
    def encode():
        encoder = children.start(["sleep", "600"], stdin=subprocess.DEVNULL, stage="sound")
        print(encoder.pid, flush=True)
        children.wait(encoder)
    pool.submit(encode).result()
"""


def alive(pid):
    try:
        return b"State:\tZ" not in Path(f"/proc/{pid}/status").read_bytes()
    except OSError:
        return False


def test_a_program_in_a_session_of_its_own_dies_with_a_driver_killed_outright():
    driver = subprocess.Popen([sys.executable, "-c", DRIVER_STAND_IN, str(DRIVER)], stdout=subprocess.PIPE, text=True)
    encoder = int(driver.stdout.readline())
    assert os.getsid(encoder) == encoder and alive(encoder)
    driver.kill()
    driver.wait()
    wait_until(lambda: not alive(encoder), seconds=3)


@pytest.mark.parametrize("how", ["bound", "stop asked"])
def test_a_program_run_to_its_end_is_ended_at_its_bound_or_when_the_run_stops(how, tmp_path):
    pid_file = tmp_path / "pid"
    program = ["sh", "-c", f'echo $$ > {pid_file}; sleep 30']
    began = time.monotonic()
    if how == "bound":
        with pytest.raises(subprocess.TimeoutExpired):
            children.run(program, seconds=0.5)
    else:
        # As a signal handler does it: the flag alone; the wait ends the program.
        threading.Timer(0.5, children.ask_to_stop).start()
        with pytest.raises(children.Stopped):
            children.run(program)
    assert 0.4 <= time.monotonic() - began < 2
    assert not alive(int(pid_file.read_text()))


def test_a_program_run_to_its_end_gives_its_status_and_output():
    done = children.run([sys.executable, "-c", "import sys; print('said'); sys.exit(3)"], stdout=subprocess.PIPE,
                        seconds=30)
    assert done.returncode == 3 and done.stdout == b"said\n"


def test_the_clean_up_still_runs_once_the_run_is_stopping():
    children.stop_all()
    with pytest.raises(children.Stopped):
        children.start(["true"])
    assert children.run(["true"], cleanup=True).returncode == 0
