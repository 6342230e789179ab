"""The Wine session's start and end as a user meets them, under real Wine (the driver and
the scripts copied to a folder of their own: a prefix and a session of their own, so that
nothing here touches the session the other tests share): with HUEWHIRL_PREVIEW_WAIT=0
(wait for no other run) the run's own prefix and keeper still get their time; after the
session's display is killed outright, the next run makes its preview in a new session; a
keeper killed outright leaves no process of its session; a wineserver killed under a
preview or a wine-run ends them within seconds with that cause, and leaves nothing; a
dead session's next run waits within its own wait and says why; a run with another
TMPDIR uses the keeper's server; the prefix deleted under a quiet session ends it whole."""
import os
import shutil
import signal
import subprocess
import time
from pathlib import Path

import pytest

import keeper
import locks
import wineprefix

PROJECT = Path(__file__).resolve().parents[3]


@pytest.fixture(scope="module")
def checkout(tmp_path_factory):
    folder = tmp_path_factory.mktemp("checkout")
    shutil.copytree(PROJECT / "driver", folder / "driver", ignore=shutil.ignore_patterns("tests", "__pycache__"))
    shutil.copytree(PROJECT / "scripts", folder / "scripts")
    yield folder
    prefix = wineprefix.project_prefix(folder)
    running = keeper.state(prefix)
    if running:
        os.kill(running.pid, signal.SIGTERM)
    if wineprefix.session_folder(prefix).exists():
        locks.wait_until_free(wineprefix.session_folder(prefix) / keeper.LOCK, 60, held_by="the checkout's keeper")


def preview(checkout, bin_folder, out, seconds=1, **settings):
    """scripts/run of the checkout: the preview's problems, or None."""
    done = subprocess.run(preview_command(checkout, bin_folder, out, seconds), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=300, env=dict(os.environ, **settings))
    if done.returncode != 0:
        return f"status {done.returncode}: {done.stderr}"
    made = sorted(path.name for path in out.iterdir())
    if made != [".huewhirl-preview", "preview.gif", "preview.mp4", "strip.png"]:
        return f"made {made}"
    duration = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                               str(out / "preview.mp4")], capture_output=True, text=True).stdout
    return None if abs(float(duration) - seconds) < 0.1 else f"a preview of {duration} s"


def preview_command(checkout, bin_folder, out, seconds):
    return [str(checkout / "scripts" / "run"), "--bin", str(bin_folder), "--out", str(out), "--preview",
            "--seconds", str(seconds)]


def of_the_prefix(prefix):
    """Every process with the prefix in its environment, whatever session it came from."""
    return keeper.carrying(f"WINEPREFIX={prefix}")


def name_of(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return ""


def servers_of(prefix):
    return [pid for pid in of_the_prefix(prefix) if Path(name_of(pid)).name.startswith("wineserver")]


def gone(prefix, seconds=5):
    """Whether no process of the prefix is left within `seconds`; the list left if some are."""
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        left = of_the_prefix(prefix)
        if not left:
            return True
        time.sleep(0.1)
    return [name_of(pid) for pid in left]


def wait_for(condition, seconds=60):
    until = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < until, "waited in vain"
        time.sleep(0.1)


def held_session(checkout):
    """scripts/with-display of the checkout, holding its session until it is ended."""
    hold = subprocess.Popen([str(checkout / "scripts" / "with-display"), "sleep", "600"], stdin=subprocess.DEVNULL)
    prefix = wineprefix.project_prefix(checkout)
    wait_for(lambda: keeper.state(prefix) is not None)
    return hold, keeper.state(prefix)


def test_a_cold_start_that_waits_for_no_other_run_makes_its_preview(checkout, bin_folder, tmp_path):
    assert not wineprefix.project_prefix(checkout).exists()
    assert preview(checkout, bin_folder, tmp_path / "out", HUEWHIRL_PREVIEW_WAIT="0") is None


def test_after_the_sessions_display_is_killed_outright_the_next_run_makes_its_preview(checkout, bin_folder,
                                                                                      tmp_path):
    prefix = wineprefix.project_prefix(checkout)
    assert preview(checkout, bin_folder, tmp_path / "before") is None
    pid = keeper.state(prefix).pid
    xvfb = [int(process.name) for process in Path("/proc").iterdir() if process.name.isdigit()
            and _parent_and_name(process) == (pid, "Xvfb")]
    assert len(xvfb) == 1
    os.kill(xvfb[0], signal.SIGKILL)
    assert preview(checkout, bin_folder, tmp_path / "after") is None
    assert keeper.state(prefix).pid != pid


def test_a_keeper_killed_outright_leaves_no_wineserver_and_no_desktop(checkout):
    prefix = wineprefix.project_prefix(checkout)
    hold, running = held_session(checkout)
    try:
        names = {Path(name_of(pid)).name for pid in of_the_prefix(prefix)}
        assert {"wineserver32", "C:\\windows\\system32\\explorer.exe"} <= names, names
        os.kill(running.pid, signal.SIGKILL)
        assert gone(prefix) is True
    finally:
        hold.kill()
        hold.wait()


def test_a_wineserver_killed_under_a_preview_and_a_wine_run_ends_both_with_its_cause(checkout, bin_folder,
                                                                                   tmp_path):
    prefix = wineprefix.project_prefix(checkout)
    hold, running = held_session(checkout)
    try:
        making = subprocess.Popen(preview_command(checkout, bin_folder, tmp_path / "out", 60),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        notepad = subprocess.Popen([str(checkout / "scripts" / "wine-run"), str(prefix), "notepad.exe"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The preview's players at work (a range's player streams its frames to the encoders).
        wait_for(lambda: any(b"--stream\0-" in Path(f"/proc/{pid}/cmdline").read_bytes()
                             for pid in of_the_prefix(prefix) if Path(f"/proc/{pid}").exists()), seconds=120)
        killed = time.monotonic()
        os.kill(servers_of(prefix)[0], signal.SIGKILL)
        cause = "the Wine session died (its wineserver ended)"
        for ended in (making, notepad):
            _, said = ended.communicate(timeout=30)
            assert ended.returncode != 0 and cause in said, said
        assert time.monotonic() - killed < 10
        assert gone(prefix, seconds=keeper.LET_GO_SECONDS) is True
    finally:
        hold.kill()
        hold.wait()


def test_a_dead_sessions_next_run_waits_within_its_own_wait_and_names_the_cause(checkout, bin_folder, tmp_path):
    prefix = wineprefix.project_prefix(checkout)
    hold, running = held_session(checkout)      # a run of the session that does not let go
    try:
        os.kill(servers_of(prefix)[0], signal.SIGKILL)
        wait_for(lambda: keeper.state(prefix) is None, seconds=2)      # the keeper has seen it
        began = time.monotonic()
        done = subprocess.run(preview_command(checkout, bin_folder, tmp_path / "out", 1), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, HUEWHIRL_PREVIEW_WAIT="2"))
        assert time.monotonic() - began < keeper.LET_GO_SECONDS
        assert done.returncode != 0
        assert "the Wine session died (its wineserver ended); waiting for its runs to let go" in done.stderr
        assert "its runs have not let go within 2 s" in done.stderr
    finally:
        hold.kill()
        hold.wait()
    assert preview(checkout, bin_folder, tmp_path / "after") is None
    assert keeper.state(prefix).pid != running.pid


def test_a_run_with_another_tmpdir_beside_a_running_keeper_uses_its_wineserver(checkout, bin_folder, tmp_path):
    prefix = wineprefix.project_prefix(checkout)
    hold, running = held_session(checkout)
    try:
        assert len(servers_of(prefix)) == 1
        elsewhere = tmp_path / "elsewhere"
        elsewhere.mkdir()
        done = subprocess.run([str(checkout / "scripts" / "wine-run"), str(prefix), str(bin_folder / "vishost.exe"),
                               "--help"], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, TMPDIR=str(elsewhere)))
        assert done.returncode == 0, done.stderr
        assert len(servers_of(prefix)) == 1 and not list(elsewhere.iterdir())
        assert keeper.state(prefix) == running
    finally:
        hold.kill()
        hold.wait()


def test_the_prefix_deleted_in_the_quiet_spell_takes_its_session_with_it(checkout, bin_folder, tmp_path):
    """A `rm -rf build` right after a run: no process of the session is left, and the
    next run makes a new prefix and its preview."""
    prefix = wineprefix.project_prefix(checkout)
    assert preview(checkout, bin_folder, tmp_path / "before") is None
    running = keeper.state(prefix)
    shutil.rmtree(checkout / "build")
    assert gone(prefix, seconds=3) is True
    assert keeper.marked(running.mark) == []
    assert preview(checkout, bin_folder, tmp_path / "after") is None


def _parent_and_name(process):
    try:
        fields = (process / "stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[1]), (process / "comm").read_text().strip()
    except (OSError, IndexError):
        return None
