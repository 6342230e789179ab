"""An Xvfb (its lock held by the Xvfb itself) and the causes programs give: the last line
that says something."""
import os
import signal

import pytest

import locks

from causes import last_line, with_cause
from display import Display
from failures import Failure


@pytest.mark.parametrize("depth", [7, 99])
def test_an_xvfb_that_cannot_start_gives_its_own_last_line(depth):
    with pytest.raises(Failure) as failure:
        Display((640, 480), depth)
    said = str(failure.value)
    assert said.startswith("Xvfb did not start: ") and len(said) > len("Xvfb did not start: ") + 5, said


def test_a_displays_lock_is_held_by_its_xvfb_for_as_long_as_it_lives(tmp_path):
    display = Display((64, 48), lock=tmp_path / "display.lock")
    try:
        assert locks.held(tmp_path / "display.lock")
        os.kill(display.server.pid, signal.SIGKILL)
        display.server.wait()
        assert not locks.held(tmp_path / "display.lock")      # nobody else kept a copy
    finally:
        display.stop()


@pytest.mark.parametrize("data, line", [
    (b"", None),
    (b"one\n\n  \n", "one"),
    (b"first\nwine: Bad EXE format for Z:\\x.exe.\n", "wine: Bad EXE format for Z:\\x.exe."),
    (b"no newline at the end", "no newline at the end"),
])
def test_the_cause_is_the_last_line_that_says_something(tmp_path, data, line):
    assert last_line(data) == line
    (tmp_path / "log").write_bytes(data)
    assert last_line(tmp_path / "log") == line
    assert with_cause("it failed", data) == (f"it failed: {line}" if line else "it failed")
