"""scripts/wine-run as its callers meet it: interrupted while it waits for the session or
as it starts a program, it ends within a second; a program that ignores the Ctrl-C handed
on is killed 3 s after it; killed outright, its own screen and its Wine program end with
it; a bad setting or a checkout it cannot write to is one line."""
import os
import signal
import subprocess
import sys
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
    if [ "$1" = --version ]; then exit 0; fi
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


# wine-run itself, with a Ctrl-C that lands as each program it starts is created (under
# children's lock, as Popen returns): its own screen's Xvfb is the first.
LANDS_IN_START = """
import os, signal, sys
sys.path.insert(0, sys.argv[1])
import children, wine
created = children.Child.__init__
def landing(self, *arguments, **settings):
    created(self, *arguments, **settings)
    os.kill(os.getpid(), signal.SIGINT)
children.Child.__init__ = landing
sys.exit(wine.main(["run", "--own-screen", sys.argv[2], "program.exe"]))
"""


def test_a_ctrl_c_that_lands_as_a_program_starts_ends_wine_run(ready_prefix):
    run = subprocess.Popen([sys.executable, "-c", LANDS_IN_START, str(DRIVER), str(ready_prefix)],
                           stderr=subprocess.PIPE, text=True)
    try:
        status = run.wait(timeout=20)
    except subprocess.TimeoutExpired:
        run.kill()
        raise AssertionError("wine-run still running 20 s after a Ctrl-C as it started its screen") from None
    assert status == 130, run.stderr.read()


IGNORES_CTRL_C = """
    if [ "$1" = --version ]; then exit 0; fi
    if [ "$1" = start ]; then exec -a 'C:\\windows\\system32\\explorer.exe /desktop' sleep 600; fi
    trap '' INT
    echo $$ > "$(dirname "$0")/program"
    exec -a 'a Wine program' sleep 30
    """


def test_a_program_that_ignores_the_ctrl_c_handed_on_is_killed_3_s_after_it(ready_prefix, stand_ins):
    stand_ins.add("wine", IGNORES_CTRL_C)
    pid_file = stand_ins.folder / "program"
    run = subprocess.Popen([str(WINE_RUN), str(ready_prefix), "program.exe"], stderr=subprocess.PIPE)
    wait_until(lambda: pid_file.exists() and pid_file.read_text().strip())
    program = int(pid_file.read_text())
    time.sleep(0.3)
    sent = time.monotonic()
    run.send_signal(signal.SIGINT)
    status = run.wait(timeout=20)
    took = time.monotonic() - sent
    assert status == 130 and 2.8 <= took < 4.5, (status, took, run.stderr.read())
    assert not Path(f"/proc/{program}").exists() or b"State:\tZ" in Path(f"/proc/{program}/status").read_bytes()


def test_a_bad_quiet_spell_for_the_keeper_is_one_line_and_status_2_before_anything_starts(tmp_path):
    done = subprocess.run([str(WINE_RUN), str(tmp_path / "wineprefix"), "program.exe"], capture_output=True,
                          text=True, env=dict(os.environ, HUEWHIRL_WINE_QUIET="abc"))
    assert (done.returncode, done.stderr) == (2, "wine-run: HUEWHIRL_WINE_QUIET is 'abc'; it takes a number of "
                                                 "seconds (0 or more, default 30)\n")
    assert not (tmp_path / "wineprefix").exists()


def test_the_keepers_quiet_spell_is_read_only_where_it_is_used():
    done = subprocess.run([sys.executable, str(DRIVER / "preview.py"), "--help"], capture_output=True, text=True,
                          env=dict(os.environ, HUEWHIRL_WINE_QUIET="abc"))
    assert done.returncode == 0 and done.stdout.startswith("usage:") and done.stderr == "", done.stderr


def test_a_checkout_wine_run_cannot_write_to_is_one_line(tmp_path):
    (tmp_path / "build").mkdir()
    (tmp_path / "build").chmod(0o555)
    if os.access(tmp_path / "build", os.W_OK):
        (tmp_path / "build").chmod(0o755)
        read_only = tmp_path / "build" / "file"            # root writes anywhere: a path through a file
        read_only.write_text("")
        prefix = read_only / "wineprefix"
    else:
        prefix = tmp_path / "build" / "windows" / "wineprefix"
    done = subprocess.run([str(WINE_RUN), str(prefix), "program.exe"], capture_output=True, text=True)
    assert done.returncode == 1 and done.stderr.startswith("wine-run: [Errno ") and done.stderr.count("\n") == 1, \
        done.stderr
