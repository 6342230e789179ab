"""The Wine session's start as a first run on a new checkout meets it (the driver and the
scripts copied to a folder of their own: no prefix, no session): with
HUEWHIRL_PREVIEW_WAIT=0 (wait for no other run) the run's own prefix and keeper still get
their time, and the preview is made."""
import os
import shutil
import signal
import subprocess
from pathlib import Path

import keeper
import locks
import wineprefix

PROJECT = Path(__file__).resolve().parents[3]


def test_a_cold_start_that_waits_for_no_other_run_makes_its_preview(bin_folder, tmp_path):
    checkout = tmp_path / "checkout"
    shutil.copytree(PROJECT / "driver", checkout / "driver", ignore=shutil.ignore_patterns("tests", "__pycache__"))
    shutil.copytree(PROJECT / "scripts", checkout / "scripts")
    prefix = wineprefix.project_prefix(checkout)
    out = tmp_path / "out"
    try:
        done = subprocess.run([str(checkout / "scripts" / "run"), "--bin", str(bin_folder), "--out", str(out),
                               "--preview", "--seconds", "1"], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300, env=dict(os.environ, HUEWHIRL_PREVIEW_WAIT="0"))
        assert done.returncode == 0, done.stderr
        assert sorted(path.name for path in out.iterdir()) == [".huewhirl-preview", "preview.gif", "preview.mp4",
                                                                "strip.png"]
        duration = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                   str(out / "preview.mp4")], capture_output=True, text=True).stdout
        assert abs(float(duration) - 1) < 0.1
    finally:
        running = keeper.state(prefix)
        if running:
            os.kill(running[0], signal.SIGTERM)
        folder = wineprefix.session_folder(prefix)
        if folder.exists():
            locks.wait_until_free(folder / keeper.LOCK, 60, held_by="the test checkout's keeper")
