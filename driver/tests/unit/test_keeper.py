"""The keeper of the shared session, with a real Xvfb and real processes and stand-ins
for Wine's programs on PATH: one for every run at once however the prefix is spelt,
ended after a quiet spell and never while a run holds it, nothing left of it after; a
keeper that starts too late ends only its own session; a display killed outright is
replaced as soon as its runs let go, and so is a server; a run that waits for no other still gets its keeper."""
import os
import signal
import threading
import time
from pathlib import Path

import pytest

import keeper
from conftest import keepers, other_run, processes_in, wait_until
from display import answers
from failures import Failure
from lease import Lease

pytestmark = pytest.mark.usefixtures("fresh_run")


def test_runs_at_once_share_one_keeper_which_ends_only_after_the_last_and_a_quiet_spell(ready_prefix, stand_ins):
    with Lease(ready_prefix) as lease:
        pid, display = keeper.state(ready_prefix)
        assert lease.display == display and answers(display)
        other, seen = other_run(ready_prefix)
        assert seen == display and keeper.state(ready_prefix) == (pid, display)
        everything = processes_in(pid)
        assert len(everything) >= 3, everything       # the keeper, its Xvfb, the desktop
        time.sleep(2.5)                               # longer than the quiet spell
        assert keeper.state(ready_prefix) == (pid, display)
    # The other run still holds it.
    time.sleep(2)
    assert keeper.state(ready_prefix) == (pid, display)
    other.stdin.close()
    other.wait()
    left = time.monotonic()
    wait_until(lambda: not processes_in(pid))
    assert time.monotonic() - left >= 0.9
    assert keeper.state(ready_prefix) is None
    assert not answers(display)
    calls = stand_ins.calls()
    assert calls.count("wineserver -f -p") == 1 and calls[-2:] == ["wineserver -k", "wineserver -w"], calls


def test_two_spellings_of_one_prefix_give_one_session_and_one_keeper(ready_prefix, tmp_path):
    (tmp_path / "link").symlink_to(tmp_path)     # a symlinked checkout
    spelt_otherwise = tmp_path / "link" / "wineprefix"
    with Lease(ready_prefix) as lease:
        other, seen = other_run(spelt_otherwise)
        assert seen == lease.display and keeper.state(spelt_otherwise) == keeper.state(ready_prefix)
        assert len(keepers(ready_prefix, spelt_otherwise)) == 1
        other.stdin.close()
        assert other.wait() == 0
        assert answers(lease.display)


def test_a_run_killed_outright_lets_the_keeper_end_and_the_next_starts_another(ready_prefix):
    other, display = other_run(ready_prefix)
    pid = keeper.state(ready_prefix)[0]
    other.kill()
    other.wait()
    wait_until(lambda: not processes_in(pid))
    with Lease(ready_prefix):
        again = keeper.state(ready_prefix)
        assert again and again[0] != pid


def test_a_keeper_asked_to_end_waits_for_the_run_that_holds_it(ready_prefix):
    with Lease(ready_prefix):
        pid, _ = keeper.state(ready_prefix)
        os.kill(pid, signal.SIGTERM)
        time.sleep(1.5)
        assert keeper.state(ready_prefix)[0] == pid
    wait_until(lambda: not processes_in(pid), seconds=5)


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
        assert [lease.display for lease in leases] == [keeper.state(ready_prefix)[1]] * 3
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
    with Lease(ready_prefix) as lease:
        started = keeper.state(ready_prefix)
        since = len(stand_ins.calls())
        time.sleep(4)                  # well past the first keeper's late start
        assert keeper.state(ready_prefix) == started and answers(lease.display)
        assert "wineserver -k" not in stand_ins.calls()[since:], stand_ins.calls()
    assert len(keepers(ready_prefix)) == 1


@pytest.mark.parametrize("killed", [b"Xvfb", b"wineserver"], ids=["display", "server"])
def test_a_display_or_server_killed_outright_is_found_at_once_and_replaced_once_its_runs_let_go(ready_prefix, killed):
    first = Lease(ready_prefix).open()
    pid = keeper.state(ready_prefix)[0]
    found = [each for each in processes_in(pid) if Path(f"/proc/{each}/cmdline").read_bytes().split(b"\0")[0] == killed]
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
        assert answers(joined[0].display)      # (a new Xvfb may take the same number)
        assert keeper.state(ready_prefix)[0] != pid
    finally:
        joined[0].close()
