"""The folders a preview is made in: each held by its run for the run's life, so that the
next run removes those whose run was killed outright, and only those; and a complete
preview put in place of the last, on a file system that locks only regular files too."""
import errno
import fcntl
import os
import signal
import stat
import subprocess
import sys
import textwrap

import pytest

import folders
import plan


def tree(folder):
    """Every file under a folder, by its path inside it, with its text."""
    return {str(path.relative_to(folder)): path.read_text() for path in sorted(folder.rglob("*")) if path.is_file()}


@pytest.mark.parametrize("before, made, after", [
    # The first preview: the folder is the work folder, renamed.
    (None, {"preview.mp4": "new", "strip.png": "new"},
     {plan.MARKER: "", "preview.mp4": "new", "strip.png": "new"}),
    ({}, {"preview.mp4": "new"}, {plan.MARKER: "", "preview.mp4": "new"}),
    # The last preview's files are replaced, or go when not made again; everything else
    # stays as it was: the previews of other tracks, a user's notes, copies and folders.
    ({plan.MARKER: "", "preview.mp4": "old", "preview.gif": "old", "strip.png": "old",
      "album-song/" + plan.MARKER: "", "album-song/preview.mp4": "other",
      "notes.txt": "mine", "take 1.mp4": "old, kept", ".hidden": "mine", "extras/preview.gif": "mine",
      ".preview.abcd/preview.mp4": "being made"},
     {"preview.mp4": "new", "strip.png": "new"},
     {plan.MARKER: "", "preview.mp4": "new", "strip.png": "new",
      "album-song/" + plan.MARKER: "", "album-song/preview.mp4": "other",
      "notes.txt": "mine", "take 1.mp4": "old, kept", ".hidden": "mine", "extras/preview.gif": "mine",
      ".preview.abcd/preview.mp4": "being made"}),
])
def test_a_complete_preview_replaces_the_last_and_keeps_everything_else(tmp_path, before, made, after):
    out = tmp_path / "preview"
    if before is not None:
        out.mkdir()
        for name, text in before.items():
            (out / name).parent.mkdir(parents=True, exist_ok=True)
            (out / name).write_text(text)
    work = tmp_path / ".preview.new"
    work.mkdir()
    for name, text in made.items():
        (work / name).write_text(text)
    folders.put_in_place(work, out)
    assert not work.exists()
    assert tree(out) == after




@pytest.fixture
def nfs_locks(monkeypatch):
    """flock as NFS gives it: a lock on a folder's descriptor fails with EBADF."""
    real = fcntl.flock

    def flock(descriptor, operation):
        if stat.S_ISDIR(os.fstat(descriptor).st_mode):
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        return real(descriptor, operation)
    monkeypatch.setattr(fcntl, "flock", flock)


def test_a_preview_replaces_the_last_where_only_regular_files_lock(tmp_path, nfs_locks):
    out = tmp_path / "preview"
    out.mkdir()
    (out / plan.MARKER).touch()
    (out / "preview.gif").write_text("old")
    for name in ("first", "again"):
        work = folders.work_folder(out)
        (work.path / "preview.mp4").write_text(name)
        work.disown()
        folders.put_in_place(work.path, out)
        work.release()
        assert tree(out) == {plan.MARKER: "", "preview.mp4": name}
    assert sorted(path.name for path in tmp_path.iterdir()) == ["preview"]


HOLDER = textwrap.dedent("""
    import sys, time
    sys.path.insert(0, sys.argv[1])
    import folders
    made = folders.work_folder(sys.argv[2]) if sys.argv[3] == "work" else folders.player_folder(sys.argv[2])
    (made.path / "piece-0.mp4").write_bytes(b"frames")
    print(made.path, flush=True)
    time.sleep(600)
""")


def holder(kind, where):
    """A run that made a folder and holds it: its process and the folder."""
    child = subprocess.Popen([sys.executable, "-c", HOLDER, os.path.dirname(folders.__file__), str(where), kind],
                             stdout=subprocess.PIPE, text=True)
    return child, child.stdout.readline().strip()


@pytest.mark.parametrize("kind", ["work", "player"])
def test_the_next_run_removes_the_folders_of_runs_killed_outright_and_only_those(tmp_path, monkeypatch, kind):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    monkeypatch.setattr(folders.tempfile, "tempdir", None)
    out = tmp_path / "preview"
    killed, killed_folder = holder(kind, out)
    live, live_folder = holder(kind, out)
    prefix = folders.WORK_PREFIX if kind == "work" else folders.PLAYER_PREFIX
    # Folders no run made: a user's, and one a run is still making (no owner file yet).
    mine = tmp_path / f"{prefix}mine"
    mine.mkdir()
    (mine / "notes.txt").write_text("mine")
    try:
        killed.send_signal(signal.SIGKILL)
        killed.wait()
        made = folders.work_folder(out) if kind == "work" else folders.player_folder(out)
        assert not os.path.exists(killed_folder)
        assert os.path.exists(os.path.join(live_folder, "piece-0.mp4"))
        assert (mine / "notes.txt").read_text() == "mine"
        made.remove()
        assert not made.path.exists()
    finally:
        live.kill()
        live.wait()
