"""The prefix: where it is, the refusal of folders not made here, Wine's cause when the
making fails, and a remaking that waits for every run of the session and moves the old
prefix aside before deleting it."""
import threading
import time

import pytest

import keeper
import wineprefix
from conftest import other_run
from failures import Failure

pytestmark = pytest.mark.usefixtures("fresh_run")


def test_the_project_has_one_prefix_in_its_build(tmp_path):
    assert wineprefix.project_prefix(tmp_path) == tmp_path / "build" / "windows" / "wineprefix"
    assert wineprefix.session_folder(tmp_path / "p") == tmp_path / "p.shared"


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
        wineprefix.make(theirs)
    assert [p.name for p in theirs.iterdir()] == ["system.reg"] and (theirs / "system.reg").read_text() == "keep me"
    made = tmp_path / "made"
    made.mkdir()
    (made / wineprefix.READY).touch()
    wineprefix.make(made)
    assert not stand_ins.calls()


def test_wine_failing_to_make_the_prefix_gives_its_own_last_line(tmp_path, stand_ins):
    prefix = tmp_path / "wineprefix"
    with pytest.raises(Failure) as failure:
        wineprefix.make(prefix)
    assert str(failure.value) == (f"the Wine prefix {prefix} could not be made (wineboot ended with status 1): "
                                  "wine: could not load kernel32.dll, status c0000135")
    # Half made, and marked so: the next run may replace it.
    assert (prefix / wineprefix.MADE).exists() and not (prefix / wineprefix.READY).exists()
    assert wineprefix.refusal(prefix) is None


MAKES = """
    echo "wineboot $*" >> "$(dirname "$0")/calls"
    """


def test_a_prefix_remade_while_a_run_holds_it_waits_for_that_run_then_moves_it_aside(ready_prefix, stand_ins):
    stand_ins.add("wineboot", MAKES)
    run, _ = other_run(ready_prefix)
    # Made by an earlier version, with Wine's files.
    (ready_prefix / wineprefix.READY).rename(ready_prefix / ".huewhirl-ready-2")
    (ready_prefix / "drive_c").mkdir()
    failures = []
    making = threading.Thread(target=lambda: failures.extend(_failure_of(wineprefix.make, ready_prefix)))
    making.start()
    time.sleep(1.5)
    assert making.is_alive() and (ready_prefix / "drive_c").is_dir(), "remade under a run that holds it"
    run.stdin.close()
    run.wait()
    making.join(timeout=15)
    assert not making.is_alive() and failures == []
    assert sorted(p.name for p in ready_prefix.iterdir()) == [wineprefix.MADE, wineprefix.READY]
    assert sorted(p.name for p in ready_prefix.parent.iterdir()) == ["stand-ins", "wineprefix", "wineprefix.lock",
                                                                    "wineprefix.shared"]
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
        (prefix / wineprefix.READY).touch()
    aside = tmp_path / f"wineprefix{wineprefix.ASIDE}4242"
    (aside / "drive_c" / "windows").mkdir(parents=True)
    (aside / "drive_c" / "windows" / "win.ini").write_text("left")
    wineprefix.make(prefix)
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
