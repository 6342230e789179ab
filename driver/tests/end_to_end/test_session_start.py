"""The Wine session's start as a first run on a new checkout meets it (the driver and the
scripts copied to a folder of their own: a prefix and a session of their own, so that
nothing here touches the session the other tests share): with HUEWHIRL_PREVIEW_WAIT=0
(wait for no other run) the run's own prefix and keeper still get their time; after the
session's display is killed outright, the next run makes its preview in a new session."""
import os
import shutil
import signal
import subprocess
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
        os.kill(running[0], signal.SIGTERM)
    if wineprefix.session_folder(prefix).exists():
        locks.wait_until_free(wineprefix.session_folder(prefix) / keeper.LOCK, 60, held_by="the checkout's keeper")


def preview(checkout, bin_folder, out, **settings):
    """scripts/run of the checkout: the preview's problems, or None."""
    done = subprocess.run([str(checkout / "scripts" / "run"), "--bin", str(bin_folder), "--out", str(out),
                           "--preview", "--seconds", "1"], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=300, env=dict(os.environ, **settings))
    if done.returncode != 0:
        return f"status {done.returncode}: {done.stderr}"
    made = sorted(path.name for path in out.iterdir())
    if made != [".huewhirl-preview", "preview.gif", "preview.mp4", "strip.png"]:
        return f"made {made}"
    duration = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                               str(out / "preview.mp4")], capture_output=True, text=True).stdout
    return None if abs(float(duration) - 1) < 0.1 else f"a preview of {duration} s"


def test_a_cold_start_that_waits_for_no_other_run_makes_its_preview(checkout, bin_folder, tmp_path):
    assert not wineprefix.project_prefix(checkout).exists()
    assert preview(checkout, bin_folder, tmp_path / "out", HUEWHIRL_PREVIEW_WAIT="0") is None


def test_after_the_sessions_display_is_killed_outright_the_next_run_makes_its_preview(checkout, bin_folder,
                                                                                      tmp_path):
    prefix = wineprefix.project_prefix(checkout)
    assert preview(checkout, bin_folder, tmp_path / "before") is None
    pid, _ = keeper.state(prefix)
    xvfb = [int(process.name) for process in Path("/proc").iterdir() if process.name.isdigit()
            and _parent_and_name(process) == (pid, "Xvfb")]
    assert len(xvfb) == 1
    os.kill(xvfb[0], signal.SIGKILL)
    assert preview(checkout, bin_folder, tmp_path / "after") is None
    assert keeper.state(prefix)[0] != pid


def _parent_and_name(process):
    try:
        fields = (process / "stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[1]), (process / "comm").read_text().strip()
    except (OSError, IndexError):
        return None
