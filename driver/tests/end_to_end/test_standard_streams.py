"""scripts/run as a user pipes it: `2>&1 | head` reads a few lines and goes, and the
preview is made all the same, with its status."""
import subprocess
from pathlib import Path

PROJECT = Path(__file__).resolve().parents[3]


def test_a_preview_piped_into_head_is_made(bin_folder, scratch, demo):
    out = scratch / "previews" / "piped"
    done = subprocess.run(["bash", "-c", '"$@" 2>&1 | head -3; echo "status ${PIPESTATUS[0]}"', "bash",
                           str(PROJECT / "scripts" / "run"), "--bin", str(bin_folder), "--preview", "--clip", "1",
                           "--out", str(out), str(demo)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240)
    lines = done.stdout.splitlines()
    assert len(lines) == 4 and lines[0].startswith("Making the preview of "), done.stdout
    assert lines[-1] == "status 0", done.stdout
    assert sorted(path.name for path in out.iterdir()) == [".huewhirl-preview", "preview.gif", "preview.mp4",
                                                           "strip.png"]
