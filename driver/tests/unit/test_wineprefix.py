"""The prefix: where it is, the refusal of folders not made here, Wine's cause when the
making fails or a step never ends, the making's own lines, a prefix made by another Wine
made again without Wine's add-ons, the runs of one process never failing against each
other, and a remaking that waits for every run of the session (and the keeper's end with
its own time) and moves the old prefix aside before deleting it."""
import os
import threading
import time

import pytest

import keeper
import prefix_making
import wineprefix
from conftest import keepers, other_run, processes_in, wait_until
from failures import Failure
from lease import Lease

pytestmark = pytest.mark.usefixtures("fresh_run")


def test_the_project_has_one_prefix_in_its_build(tmp_path):
    assert wineprefix.project_prefix(tmp_path) == tmp_path / "build" / "windows" / "wineprefix"
    assert wineprefix.session_folder(tmp_path / "p") == tmp_path / "p" / ".huewhirl-session"


@pytest.mark.parametrize("make, reason", [
    (lambda p: None, None),
    (lambda p: p.mkdir(), None),
    (lambda p: (p.mkdir(), (p / wineprefix.MADE).touch(), (p / "drive_c").mkdir()), None),
    (lambda p: (p.mkdir(), (p / ".huewhirl-ready-2").touch(), (p / "system.reg").touch()), None),
    (lambda p: (p.mkdir(), (p / "system.reg").write_text("theirs")), "it holds files and no .huewhirl-prefix"),
    (lambda p: p.write_text("a file"), "it is not a folder"),
], ids=["missing", "empty", "made here", "made by an earlier version", "someone's own", "a file"])
def test_only_a_missing_or_empty_folder_or_a_prefix_made_here_may_be_made_into_one(tmp_path, make, reason):
    prefix = tmp_path / "wineprefix"
    make(prefix)
    if reason is None:
        assert wineprefix.refusal(prefix) is None
    else:
        assert wineprefix.refusal(prefix) == (f"{prefix} is not a Wine prefix made by this script ({reason}); not "
                                              "replacing it (give another folder, or remove it yourself)")


def test_a_refused_folder_is_left_as_it_was_and_a_made_one_is_not_made_again(tmp_path, stand_ins):
    theirs = tmp_path / "theirs"
    theirs.mkdir()
    (theirs / "system.reg").write_text("keep me")
    with pytest.raises(Failure, match="it holds files and no .huewhirl-prefix"):
        prefix_making.make(theirs)
    assert [p.name for p in theirs.iterdir()] == ["system.reg"] and (theirs / "system.reg").read_text() == "keep me"
    made = tmp_path / "made"
    made.mkdir()
    wineprefix.mark_ready(made)
    prefix_making.make(made)
    assert [call for call in stand_ins.calls() if call != "wine --version"] == []


def test_wine_failing_to_make_the_prefix_gives_its_own_last_line(tmp_path, stand_ins):
    prefix = tmp_path / "wineprefix"
    with pytest.raises(Failure) as failure:
        prefix_making.make(prefix)
    assert str(failure.value) == (f"the Wine prefix {prefix} could not be made (wineboot ended with status 1): "
                                  "wine: could not load kernel32.dll, status c0000135")
    # Half made, and marked so: the next run may replace it.
    assert (prefix / wineprefix.MADE).exists() and not (prefix / wineprefix.READY).exists()
    assert wineprefix.refusal(prefix) is None


# Makes a prefix in a second, saying which add-ons it is given.
MAKES = """
    echo "wineboot $* with WINEDLLOVERRIDES=$WINEDLLOVERRIDES" >> "$(dirname "$0")/calls"
    sleep 1
    """


def test_a_prefix_remade_while_a_run_holds_it_waits_for_that_run_then_moves_it_aside(ready_prefix, stand_ins):
    stand_ins.add("wineboot", MAKES)
    run, _ = other_run(ready_prefix)
    # Made by an earlier version, with Wine's files.
    (ready_prefix / wineprefix.READY).rename(ready_prefix / ".huewhirl-ready-2")
    (ready_prefix / "drive_c").mkdir()
    failures = []
    making = threading.Thread(target=lambda: failures.extend(_failure_of(prefix_making.make, ready_prefix)))
    making.start()
    time.sleep(1.5)
    assert making.is_alive() and (ready_prefix / "drive_c").is_dir(), "remade under a run that holds it"
    run.stdin.close()
    run.wait()
    making.join(timeout=15)
    assert not making.is_alive() and failures == []
    assert sorted(p.name for p in ready_prefix.iterdir()) == [wineprefix.MADE, wineprefix.READY,
                                                              wineprefix.SESSION_FOLDER]
    assert sorted(p.name for p in ready_prefix.parent.iterdir()) == ["stand-ins", "tmp", "wineprefix",
                                                                    "wineprefix.lock"]
    assert keeper.state(ready_prefix) is None


def _failure_of(call, *arguments):
    try:
        call(*arguments)
        return []
    except Failure as failure:
        return [str(failure)]


@pytest.mark.parametrize("ready", [True, False], ids=["complete", "half made"])
def test_an_old_prefix_whose_delete_was_interrupted_is_deleted_by_the_next_make(tmp_path, stand_ins, ready):
    stand_ins.add("wineboot", MAKES)
    prefix = tmp_path / "wineprefix"
    prefix.mkdir()
    (prefix / wineprefix.MADE).touch()
    if ready:
        wineprefix.mark_ready(prefix)
    aside = tmp_path / f"wineprefix{wineprefix.ASIDE}4242"
    (aside / "drive_c" / "windows").mkdir(parents=True)
    (aside / "drive_c" / "windows" / "win.ini").write_text("left")
    prefix_making.make(prefix)
    assert not aside.exists() and (prefix / wineprefix.READY).is_file()


@pytest.mark.parametrize("given, wanted", [
    ({}, {"LC_CTYPE": "C.UTF-8"}),                                             # no locale at all
    ({"LANG": "C"}, {"LANG": "C", "LC_CTYPE": "C.UTF-8"}),
    ({"LC_ALL": "C", "LC_TIME": "de_DE.UTF-8"}, {"LANG": "C", "LC_CTYPE": "C.UTF-8"}),   # LC_ALL ruled all
    ({"LANG": "ja_JP.UTF-8", "LC_CTYPE": "POSIX"}, {"LANG": "ja_JP.UTF-8", "LC_CTYPE": "C.UTF-8"}),
    ({"LANG": "C.UTF-8"}, {"LANG": "C.UTF-8"}),                                # already Unicode
    ({"LC_ALL": "ja_JP.eucJP"}, {"LC_ALL": "ja_JP.eucJP"}),                    # the user's own set
])
def test_an_ascii_locale_gives_wine_utf8_names_and_keeps_every_other_category(given, wanted):
    environment = wineprefix.wine_environment("/p", base=dict(given, PATH="/bin"))
    assert {name: value for name, value in environment.items() if name == "LANG" or name.startswith("LC_")} == wanted


def test_a_prefix_made_by_another_wine_is_made_again_without_its_add_ons_saying_how_it_goes(ready_prefix, stand_ins):
    stand_ins.add("wineboot", MAKES)
    (ready_prefix / wineprefix.READY).write_text("wine-7.0\n")
    said = []
    prefix_making.make(ready_prefix, on_wait=said.append)
    assert wineprefix.is_ready(ready_prefix)
    calls = stand_ins.calls()
    assert "wineboot -i with WINEDLLOVERRIDES=mscoree,mshtml=" in calls
    assert [call for call in calls if "DllOverrides" in call] == [
        rf"wine reg add HKCU\Software\Wine\DllOverrides /v {name} /t REG_SZ /d  /f" for name in ("mscoree", "mshtml")]
    steps = len(prefix_making.STEPS)
    assert said[0] == (f"Making the Wine prefix {ready_prefix} (once; about 15 s): step 1 of {steps}, Wine's first "
                       "start (wineboot -i)...")
    assert len(said) == steps + 1 and said[-1].startswith(f"Made the Wine prefix {ready_prefix} in ")


def test_a_step_of_the_making_that_never_ends_fails_at_its_bound_and_leaves_nothing(tmp_path, stand_ins, monkeypatch):
    stand_ins.add("wineboot", """
        echo "wine: starting" >&2
        echo $$ > "$(dirname "$0")/making"
        exec sleep 30
        """)
    monkeypatch.setattr(prefix_making, "STEP_SECONDS", 0.5)
    prefix = tmp_path / "wineprefix"
    began = time.monotonic()
    with pytest.raises(Failure) as failure:
        prefix_making.make(prefix)
    assert time.monotonic() - began < 5
    assert str(failure.value) == (f"the Wine prefix {prefix} could not be made (wineboot -i did not end within 0.5 s): "
                                  "wine: starting")
    making = (stand_ins.folder / "making").read_text().strip()
    assert not os.path.exists(f"/proc/{making}/cmdline")


def test_runs_of_one_process_waiting_for_no_other_make_a_new_prefix_once_and_all_get_it(tmp_path, stand_ins):
    """A batch of tracks on a new checkout with HUEWHIRL_PREVIEW_WAIT=0: each track makes
    the prefix, the first does, and the others wait for it, not for other runs."""
    stand_ins.add("wineboot", MAKES)
    prefix = tmp_path / "wineprefix"
    leases = [Lease(prefix, wait_seconds=0) for _ in range(2)]
    failures = []
    opening = [threading.Thread(target=lambda lease=lease: failures.extend(_failure_of(lease.open)))
               for lease in leases]
    try:
        for each in opening:
            each.start()
        for each in opening:
            each.join(timeout=60)
        assert failures == [] and all(lease.display for lease in leases)
        assert len([call for call in stand_ins.calls() if call.startswith("wineboot -i")]) == 1
    finally:
        for lease in leases:
            lease.close()
        for pid in keepers(prefix):
            for each in processes_in(pid):
                os.kill(each, 9)


def test_a_keeper_in_its_quiet_spell_gets_its_own_time_to_end_for_a_remaking_that_waits_for_no_run(
        ready_prefix, stand_ins, monkeypatch):
    monkeypatch.setenv("HUEWHIRL_WINE_QUIET", "60")
    stand_ins.add("wineboot", MAKES)
    with Lease(ready_prefix):
        running = keeper.state(ready_prefix)
    (ready_prefix / wineprefix.READY).write_text("wine-7.0\n")       # another Wine since
    said = []
    prefix_making.make(ready_prefix, wait_seconds=0, on_wait=said.append)
    assert wineprefix.is_ready(ready_prefix) and keeper.state(ready_prefix) is None
    wait_until(lambda: not processes_in(running[0]), seconds=5)
