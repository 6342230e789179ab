"""The driver's standard streams: a reader that goes away (`scripts/run ... 2>&1 | head`)
or a standard error closed from the start (`2>&-`) loses the messages, never the run; a
terminal is still one."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import progress
from test_split import make_track

NATIVE_RUN = Path(__file__).resolve().parent / "native_run.py"


def programs(folder):
    folder.mkdir()
    for name in ("vis_hwb3.dll", "vishost.exe", "gifmaker.exe"):
        (folder / name).write_bytes(b"MZ")
    return folder


@pytest.mark.parametrize("lost, starts", [
    ("reader gone", ""),             # one player: its messages go on chunk by chunk
    ("reader gone", "75,150"),       # three: by whole lines, with the progress between them
    ("closed from the start", ""),
])
def test_a_preview_whose_messages_nobody_reads_is_made(tmp_path, lost, starts):
    out = tmp_path / "out"
    command = [sys.executable, str(NATIVE_RUN), "--bin", str(programs(tmp_path / "bin")), "--preview",
               "--size", "128x64", "--clip", "2", "--out", str(out), str(make_track(tmp_path, 12))]
    environment = dict(os.environ, HUEWHIRL_RANGE_STARTS=starts, HUEWHIRL_STALL_SECONDS="5")
    if lost == "reader gone":
        run = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=environment)
        # As `| head -1` does: the first line read, then the pipe closed before the players speak.
        assert run.stdout.readline().startswith(b"Making the preview of ")
        run.stdout.close()
        assert run.wait(60) == 0
    else:
        done = subprocess.run(["sh", "-c", 'exec "$@" 2>&-', "sh", *command], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, env=environment, timeout=60)
        assert done.returncode == 0
        assert f"{out}/preview.mp4    video with the track's sound" in done.stdout
    assert sorted(path.name for path in out.iterdir()) == [".huewhirl-preview", "preview.gif", "preview.mp4",
                                                           "strip.png"]


TERMINAL = """
import sys
sys.path.insert(0, sys.argv[1])
import progress
progress.unfailing_standard_streams()
print(sys.stdout.isatty(), sys.stderr.isatty(), file=sys.stderr, flush=True)
"""


def test_a_terminal_is_still_known_as_one():
    leader, follower = os.openpty()
    try:
        done = subprocess.run([sys.executable, "-c", TERMINAL, str(Path(progress.__file__).parent)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=follower, timeout=30)
        assert done.returncode == 0
        assert os.read(leader, 100) == b"False True\r\n"
    finally:
        os.close(leader)
        os.close(follower)
