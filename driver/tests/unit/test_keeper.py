"""The keeper of the shared session, with a real Xvfb and real processes and stand-ins
for Wine's programs on PATH: one for every run at once however the prefix is spelt (a
bind mount's path too), ended after a quiet spell and never while a run holds it, nothing
of it left after, however it ends (killed outright, its prefix or folder deleted under
it); a keeper that starts too late ends only its own session; a dead session ends its
programs, says why, and the next run waits for it within its own wait; a run with
another TMPDIR uses the keeper's; nothing is trusted without proof (a pid, a display, a
desktop, a new wineserver)."""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import keeper
import locks
import wineprefix
from conftest import DRIVER, LEASE, command_of, keepers, other_run, processes_in, wait_until
from failures import Failure
from lease import Lease

pytestmark = pytest.mark.usefixtures("fresh_run")


def folder_of(prefix):
    return wineprefix.session_folder(prefix)


def marked_commands(mark):
    return sorted(command_of(pid).split(b"\0")[0].decode(errors="replace") for pid in keeper.marked(mark))


def a_program_of(lease):
    """A program of the run in the session (a stand-in for its player): it carries what the
    run's Wine programs get."""
    return subprocess.Popen(["sleep", "600"], env=lease.environment(), start_new_session=True)


def test_runs_at_once_share_one_keeper_which_ends_only_after_the_last_and_a_quiet_spell(ready_prefix, stand_ins):
    with Lease(ready_prefix) as lease:
        running = keeper.state(ready_prefix)
        assert lease.display == running.display and keeper.display_alive(folder_of(ready_prefix))
        other, seen = other_run(ready_prefix)
        assert seen == running.display and keeper.state(ready_prefix) == running
        assert marked_commands(running.mark) == ["C:\\windows\\system32\\explorer.exe /desktop", "wineserver"]
        assert Path(f"/proc/{running.pid}/cwd").resolve() == Path("/")
        time.sleep(2.5)                               # longer than the quiet spell
        assert keeper.state(ready_prefix) == running
    # The other run still holds it.
    time.sleep(2)
    assert keeper.state(ready_prefix) == running
    other.stdin.close()
    other.wait()
    left = time.monotonic()
    wait_until(lambda: not processes_in(running.pid))
    assert time.monotonic() - left >= 0.9
    assert keeper.state(ready_prefix) is None and keeper.marked(running.mark) == []
    assert not keeper.display_alive(folder_of(ready_prefix))
    assert stand_ins.calls().count("wineserver -f -p") == 1


def test_two_spellings_of_one_prefix_give_one_session_and_one_keeper(ready_prefix, tmp_path):
    (tmp_path / "link").symlink_to(tmp_path)     # a symlinked checkout
    spelt_otherwise = tmp_path / "link" / "wineprefix"
    with Lease(ready_prefix) as lease:
        other, seen = other_run(spelt_otherwise)
        assert seen == lease.display and keeper.state(spelt_otherwise) == keeper.state(ready_prefix)
        assert len(keepers(ready_prefix, spelt_otherwise)) == 1
        other.stdin.close()
        assert other.wait() == 0


def test_two_paths_to_one_folder_by_device_and_inode_give_one_keeper(ready_prefix, tmp_path):
    """A bind mount of the prefix elsewhere: no real path joins the two spellings."""
    mounted = tmp_path / "mounted"
    mounted.mkdir()
    script = 'mount --bind "$1" "$2" && exec "$3" -c "$4" "$2" "$5"'
    with Lease(ready_prefix) as lease:
        try:
            other = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                      str(ready_prefix), str(mounted), sys.executable, LEASE, str(DRIVER)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        except FileNotFoundError:
            pytest.skip("no unshare here")
        seen = other.stdout.readline().strip()
        if not seen:
            other.wait()
            pytest.skip(f"no bind mount here: {other.stderr.read().strip()}")
        try:
            assert seen == lease.display
            assert len(keepers(ready_prefix, mounted)) == 1
        finally:
            other.stdin.close()
            other.wait()


def test_a_run_with_another_tmpdir_gets_the_keepers_for_its_wine_programs(ready_prefix, tmp_path, monkeypatch):
    with Lease(ready_prefix):
        elsewhere = tmp_path / "elsewhere"
        elsewhere.mkdir()
        monkeypatch.setenv("TMPDIR", str(elsewhere))
        with Lease(ready_prefix) as second:
            assert second.environment()["TMPDIR"] == str(tmp_path / "tmp")
            # A server the run's programs start finds the keeper's: not a second one.
            done = subprocess.run(["wineserver", "-f", "-p"], env=second.environment(), capture_output=True,
                                  text=True, timeout=10)
            assert done.returncode != 0 and "already running" in done.stderr
    assert not list(elsewhere.iterdir())


def test_a_run_killed_outright_lets_the_keeper_end_and_the_next_starts_another(ready_prefix):
    other, display = other_run(ready_prefix)
    pid = keeper.state(ready_prefix).pid
    other.kill()
    other.wait()
    wait_until(lambda: not processes_in(pid))
    with Lease(ready_prefix):
        again = keeper.state(ready_prefix)
        assert again and again.pid != pid


def test_a_run_waiting_for_a_keeper_that_starts_or_ends_unseen_says_so(ready_prefix, holders):
    holder = holders(folder_of(ready_prefix) / keeper.LOCK)     # a keeper, not yet past its start
    said, opened = [], []
    opening = threading.Thread(target=lambda: opened.append(Lease(ready_prefix, on_wait=said.append).open()))
    opening.start()
    time.sleep(1.5)
    assert not opened and said == [f"Waiting for the Wine session's keeper (starting or ending) (pid {holder.pid}) to "
                                   f"let {folder_of(ready_prefix) / keeper.LOCK} go..."]
    holder.stdin.close()
    holder.wait()
    opening.join(timeout=10)
    assert opened
    opened[0].close()


def test_a_keeper_asked_to_end_waits_for_the_run_that_holds_it(ready_prefix):
    with Lease(ready_prefix):
        pid = keeper.state(ready_prefix).pid
        os.kill(pid, signal.SIGTERM)
        time.sleep(1.5)
        assert keeper.state(ready_prefix).pid == pid
    wait_until(lambda: not processes_in(pid), seconds=5)


def test_a_keeper_killed_outright_takes_every_process_of_its_session_with_it(ready_prefix):
    with Lease(ready_prefix) as lease:
        running = keeper.state(ready_prefix)
        player = a_program_of(lease)
        assert len(keeper.marked(running.mark)) == 3       # the server, the desktop, the run's program
        os.kill(running.pid, signal.SIGKILL)
        wait_until(lambda: keeper.marked(running.mark) == [], seconds=5)
        assert player.wait(timeout=5) == -signal.SIGKILL
        assert lease.died() == "the Wine session died (its keeper ended)"
    wait_until(lambda: not processes_in(running.pid), seconds=5)
    assert not locks.held(folder_of(ready_prefix) / keeper.LOCK)
    with Lease(ready_prefix):
        assert keeper.state(ready_prefix).pid != running.pid


def test_a_dead_server_ends_its_sessions_programs_at_once_and_the_next_run_waits_within_its_own_wait(ready_prefix):
    first = Lease(ready_prefix).open()
    running = keeper.state(ready_prefix)
    player = a_program_of(first)
    server = [pid for pid in keeper.marked(running.mark) if command_of(pid).startswith(b"wineserver\0")]
    os.kill(server[0], signal.SIGKILL)
    assert player.wait(timeout=2) == -signal.SIGKILL
    assert first.died() == "the Wine session died (its wineserver ended)"
    said = []
    began = time.monotonic()
    with pytest.raises(Failure) as failure:
        Lease(ready_prefix, wait_seconds=1, on_wait=said.append).open()
    assert 1 <= time.monotonic() - began < 3
    assert str(failure.value) == "the Wine session died (its wineserver ended); its runs have not let go within 1 s"
    assert said == ["the Wine session died (its wineserver ended); waiting for its runs to let go"]
    first.close()
    with Lease(ready_prefix, wait_seconds=5) as second:
        assert keeper.state(ready_prefix).pid != running.pid and second.died() is None
    assert keeper.marked(running.mark) == []


@pytest.mark.parametrize("killed, cause", [(b"Xvfb", "its display ended"), (b"wineserver", "its wineserver ended")],
                         ids=["display", "server"])
def test_a_run_learns_that_its_session_died_before_the_keeper_has_looked(ready_prefix, killed, cause):
    """A busy Wine program may end at once with its server, before the keeper's next look."""
    with Lease(ready_prefix) as lease:
        running = keeper.state(ready_prefix)
        found = [each for each in processes_in(running.pid) if command_of(each).split(b"\0")[0] == killed]
        assert lease.died() is None
        os.kill(running.pid, signal.SIGSTOP)
        try:
            os.kill(found[0], signal.SIGKILL)
            wait_until(lambda: lease.died() is not None, seconds=1)
            assert lease.died() == f"the Wine session died ({cause})" and keeper.state(ready_prefix) == running
        finally:
            os.kill(running.pid, signal.SIGCONT)


@pytest.mark.parametrize("killed", [b"Xvfb", b"wineserver"], ids=["display", "server"])
def test_a_display_or_server_killed_outright_is_found_at_once_and_replaced_once_its_runs_let_go(ready_prefix, killed):
    first = Lease(ready_prefix).open()
    running = keeper.state(ready_prefix)
    found = [each for each in processes_in(running.pid) if command_of(each).split(b"\0")[0] == killed]
    os.kill(found[0], signal.SIGKILL)
    wait_until(lambda: keeper.state(ready_prefix) is None, seconds=2)
    joined = []
    second = threading.Thread(target=lambda: joined.append(Lease(ready_prefix).open()))
    second.start()
    time.sleep(1)
    assert not joined        # it waits for the dead session's run to let go
    first.close()
    second.join(timeout=10)
    assert joined, "the next run did not get a session within 10 s"
    try:
        assert keeper.display_alive(folder_of(ready_prefix))
        assert keeper.state(ready_prefix).pid != running.pid
        assert keeper.marked(running.mark) == []
    finally:
        joined[0].close()


def test_a_dead_display_waits_for_its_runs_only_so_long(ready_prefix):
    held = Lease(ready_prefix).open()      # a run that never lets go
    try:
        running = keeper.state(ready_prefix)
        xvfb = [each for each in processes_in(running.pid) if command_of(each).startswith(b"Xvfb\0")]
        os.kill(xvfb[0], signal.SIGKILL)
        began = time.monotonic()
        wait_until(lambda: not processes_in(running.pid), seconds=keeper.LET_GO_SECONDS + 5)
        assert time.monotonic() - began >= keeper.LET_GO_SECONDS - 1
        assert keeper.marked(running.mark) == []
    finally:
        held.close()


@pytest.mark.parametrize("replaced", ["prefix", "folder"])
def test_a_keeper_whose_prefix_or_folder_is_deleted_ends_at_once_with_everything_of_its_session(ready_prefix,
                                                                                                replaced, monkeypatch):
    monkeypatch.setenv("HUEWHIRL_WINE_QUIET", "60")     # it would stay long after the test
    with Lease(ready_prefix):
        running = keeper.state(ready_prefix)
    # In its quiet spell: a `rm -rf build`, or its folder alone, then made anew by the next run.
    shutil.rmtree(ready_prefix if replaced == "prefix" else folder_of(ready_prefix))
    wait_until(lambda: not processes_in(running.pid), seconds=3)
    assert keeper.marked(running.mark) == []
    ready_prefix.mkdir(exist_ok=True)
    for name in (wineprefix.MADE, wineprefix.READY):
        (ready_prefix / name).touch()
    began = time.monotonic()
    with Lease(ready_prefix, wait_seconds=0):
        assert keeper.state(ready_prefix).pid != running.pid
    assert time.monotonic() - began < 3


def test_the_keepers_log_begins_with_the_previous_keepers_last_lines(ready_prefix):
    with Lease(ready_prefix):
        first = keeper.state(ready_prefix).pid
    wait_until(lambda: not processes_in(first))
    with Lease(ready_prefix):
        second = keeper.state(ready_prefix).pid
    log = (folder_of(ready_prefix) / "keeper.log").read_text()
    before, _, after = log.partition("(a new keeper)\n")
    assert f"keeper {first}: the Wine session ends: its quiet spell ended" in before
    assert f"keeper {first}:" not in after and f"keeper {second}: the Wine session is ready" in after


def test_a_pid_in_the_state_is_trusted_only_while_it_is_the_keeper(ready_prefix, holders):
    """A keeper killed outright (its warden too) left its state; its pid is another's now."""
    folder = folder_of(ready_prefix)
    holder = holders(folder / keeper.LOCK)               # a new keeper, not yet past its start
    (folder / keeper.STATE).write_text(f"{holder.pid} :99 some-mark {keeper.started(holder.pid) + 1}\n\n")
    assert keeper.state(ready_prefix) is None
    (folder / keeper.STATE).write_text(f"{holder.pid} :99 some-mark {keeper.started(holder.pid)}\n/x y\n")
    assert keeper.state(ready_prefix) == (holder.pid, ":99", "some-mark", "/x y")


@pytest.mark.parametrize("server, cause", [
    ('echo "wineserver: cannot start" >&2; exit 2',
     "Wine's server did not start \\(wineserver ended with status 2\\)"),
    # Another server serves the prefix already (one started with another TMPDIR, say).
    ('exec -a wineserver /usr/bin/python3 -c "import time; time.sleep(600)"', "another wineserver \\(process \\d+\\) serves"),
], ids=["ends", "another"])
def test_a_wineserver_that_does_not_start_is_the_runs_cause(ready_prefix, stand_ins, holders, tmp_path, monkeypatch,
                                                           server, cause):
    monkeypatch.setattr(keeper, "SERVER_SECONDS", 2)
    stand_ins.add("wineserver", f'if [ "$1" = -f ]; then {server}; fi\n')
    status = os.stat(ready_prefix)
    folder = tmp_path / "tmp" / f".wine-{os.getuid()}" / f"server-{status.st_dev:x}-{status.st_ino:x}"
    folder.mkdir(parents=True)
    other = subprocess.Popen([sys.executable, "-c", "import fcntl, sys, time\nf = open(sys.argv[1], 'a')\n"
                              "fcntl.lockf(f, fcntl.LOCK_EX)\nprint(flush=True)\ntime.sleep(600)", folder / "lock"],
                             stdout=subprocess.PIPE)
    other.stdout.readline()
    try:
        with pytest.raises(Failure, match=cause):
            Lease(ready_prefix).open()
    finally:
        other.kill()
        other.wait()
    assert keeper.state(ready_prefix) is None


def test_the_desktop_is_the_keepers_own_not_an_orphan_with_its_prefix_and_display(ready_prefix, tmp_path):
    orphan = subprocess.Popen(["bash", "-c", "exec -a 'C:\\windows\\system32\\explorer.exe /desktop' sleep 600"],
                              env=dict(os.environ, WINEPREFIX=str(ready_prefix), DISPLAY=":5"))
    anchor = subprocess.Popen(["sleep", "600"])
    own = subprocess.Popen(["bash", "-c", "sleep 0.5; exec -a 'C:\\windows\\system32\\explorer.exe /desktop' "
                            "sleep 600"], env=dict(os.environ, WINEPREFIX=str(ready_prefix), DISPLAY=":5",
                                                   **{keeper.MARK: "the-mark"}))
    try:
        assert keeper._wait_for_desktop("the-mark", anchor, seconds=5)[0] == own.pid
    finally:
        for each in (orphan, anchor, own):
            each.kill()
            each.wait()


def test_the_display_lives_exactly_while_its_xvfb_holds_its_lock(ready_prefix):
    """Not the keeper, not "an X server answers on its number": the keeper, stopped, cannot
    notice, and the display's end is still seen at once."""
    with Lease(ready_prefix):
        running = keeper.state(ready_prefix)
        xvfb = [each for each in processes_in(running.pid) if command_of(each).startswith(b"Xvfb\0")]
        assert keeper.display_alive(folder_of(ready_prefix))
        os.kill(running.pid, signal.SIGSTOP)
        try:
            os.kill(xvfb[0], signal.SIGKILL)
            wait_until(lambda: not keeper.display_alive(folder_of(ready_prefix)), seconds=1)
            assert keeper.state(ready_prefix) == running
        finally:
            os.kill(running.pid, signal.SIGCONT)


def test_an_xvfb_the_keeper_cannot_start_is_the_runs_cause(ready_prefix, stand_ins):
    stand_ins.add("Xvfb", """
        echo "_XSERVTransMakeAllCOTSServerListeners: server already running" >&2
        echo "Fatal server error: (EE) Cannot establish any listening sockets" >&2
        exit 1
        """)
    with pytest.raises(Failure) as failure:
        Lease(ready_prefix).open()
    assert str(failure.value) == "Xvfb did not start: Fatal server error: (EE) Cannot establish any listening sockets"
    assert keeper.state(ready_prefix) is None


def test_a_run_that_waits_for_no_other_still_gives_its_own_keeper_its_time(ready_prefix, stand_ins):
    """Its previews at once included: they wait for one another, not for other runs."""
    stand_ins.add("wine", """
        if [ "$1" = start ]; then sleep 0.5; exec -a 'C:\\windows\\system32\\explorer.exe /desktop' sleep 600; fi
        """)
    leases = [Lease(ready_prefix, wait_seconds=0) for _ in range(3)]
    opening = [threading.Thread(target=lease.open) for lease in leases]
    for each in opening:
        each.start()
    for each in opening:
        each.join()
    try:
        assert [lease.display for lease in leases] == [keeper.state(ready_prefix).display] * 3
    finally:
        for lease in leases:
            lease.close()


def test_a_keeper_slower_than_the_runs_wait_kills_nothing_of_the_next_keepers(ready_prefix, stand_ins, monkeypatch):
    # The first keeper's desktop takes 3 s to come; its run waits 1 s.
    stand_ins.add("wine", """
        echo "wine $*" >> "$(dirname "$0")/calls"
        if [ "$1" = start ]; then
            if [ -e "$(dirname "$0")/slow" ]; then rm "$(dirname "$0")/slow"; sleep 3; fi
            exec -a 'C:\\windows\\system32\\explorer.exe /desktop' sleep 600
        fi
        """)
    (stand_ins.folder / "slow").touch()
    monkeypatch.setattr(keeper, "START_SECONDS", 1)
    with pytest.raises(Failure, match="the Wine session's keeper did not start"):
        Lease(ready_prefix).open()
    monkeypatch.setattr(keeper, "START_SECONDS", 120)
    with Lease(ready_prefix):
        started = keeper.state(ready_prefix)
        since = len(stand_ins.calls())
        time.sleep(4)                  # well past the first keeper's late start
        assert keeper.state(ready_prefix) == started and keeper.display_alive(folder_of(ready_prefix))
        assert "wineserver -k" not in stand_ins.calls()[since:], stand_ins.calls()
        assert len(keeper.marked(started.mark)) == 2
    assert len(keepers(ready_prefix)) == 1
