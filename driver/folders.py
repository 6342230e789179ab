"""The folders a preview is made in, and their owners: the work folder beside the output
(the outputs and the big work files), the player's folder where every path is plain ASCII
(the DLL's copies, the window's measurement, the demo track: Wine hands the plug-in its
paths in the ANSI code page), each held by its run through a lock for the run's whole life,
so that the next run removes those whose run is gone (killed outright, or the power lost)
and only those; and the complete preview put in place of the last.
"""
import errno
import os
import shutil
import tempfile
from pathlib import Path

import locks
import plan

WORK_PREFIX = ".preview."          # the work folders beside the outputs
PLAYER_PREFIX = "huewhirl-player."  # the player's folders, in a plain folder
OWNER = ".owner"                   # the file a run holds locked in each folder it made


class Owned:
    """A folder made for this run, held by it until released: a lock on a file inside,
    opened read-write (NFS refuses a lock on a folder), taken before the file has its
    name, so that no folder is ever seen with an owner file nobody holds."""

    def __init__(self, parent, prefix):
        parent = Path(parent)
        parent.mkdir(parents=True, exist_ok=True)
        remove_abandoned(parent, prefix)
        self.path = Path(tempfile.mkdtemp(prefix=prefix, dir=parent))
        # As a folder made by mkdir would be: the user's umask, not mkdtemp's 0700.
        mask = os.umask(0)
        os.umask(mask)
        self.path.chmod(0o777 & ~mask)
        naming = self.path / f"{OWNER}.new"
        self._lock = locks.try_take(naming)     # a new file in a new folder: nobody else holds it
        naming.rename(self.path / OWNER)

    def disown(self):
        """The owner's mark gone (the folder is about to become the preview itself)."""
        (self.path / OWNER).unlink(missing_ok=True)

    def remove(self):
        """The folder and everything in it gone, then the lock let go."""
        if self._lock is not None:
            shutil.rmtree(self.path, ignore_errors=True)
            os.close(self._lock)
            self._lock = None

    def release(self):
        """The lock let go, the folder kept (it was put in place)."""
        if self._lock is not None:
            os.close(self._lock)
            self._lock = None


def take_abandoned(folder):
    """The lock of a folder made by a run that has gone (its owner file is there and
    nobody holds it), now held by the caller; None for any other folder: a live run's,
    one not made by a run, or one just being made (no owner file yet)."""
    try:
        return locks.try_take(Path(folder) / OWNER, create=False)
    except OSError:
        return None          # a lock this file system refuses: not ours to judge


def remove_abandoned(parent, prefix):
    """Removes the folders named `prefix`... in `parent` whose run has gone, holding each
    one's lock while it goes (two runs removing the same one do no harm)."""
    try:
        names = [entry.name for entry in os.scandir(parent) if entry.name.startswith(prefix) and entry.is_dir()]
    except OSError:
        return
    for name in names:
        held = take_abandoned(Path(parent) / name)
        if held is not None:
            try:
                shutil.rmtree(Path(parent) / name, ignore_errors=True)
            finally:
                os.close(held)


def work_folder(out):
    """The work folder beside the preview's folder `out`."""
    return Owned(Path(out).parent, WORK_PREFIX)


def plain_parent(prefix):
    """A folder whose path is plain ASCII, for the player's files: the system's temporary
    folder, or, when its path is not plain, the folder that holds the Wine prefix."""
    temporary = Path(tempfile.gettempdir())
    if str(temporary.resolve()).isascii():
        return temporary
    return Path(prefix).resolve().parent


def player_folder(prefix):
    """A folder of this run's own for the files the player opens by name."""
    return Owned(plain_parent(prefix), PLAYER_PREFIX)


def put_in_place(work, out):
    """The complete preview replaces the last one: each file it made takes the place of
    the last one's (whose files not made this time go too, so the folder holds one preview),
    and everything else in the folder (previews of other tracks, a user's notes or copies,
    work folders of previews still being made) stays where it is, untouched. The first
    preview there is the work folder renamed; a replacement holds the last preview's
    marker locked (a regular file opened read-write, as NFS requires), one at a time."""
    (work / plan.MARKER).touch()
    try:
        work.rename(out)                 # the first preview there (or an empty folder)
        return
    except OSError as error:
        if error.errno not in (errno.ENOTEMPTY, errno.EEXIST):
            raise
    marker = locks.take(out / plan.MARKER, held_by="another run putting its preview in place")
    try:
        for name in plan.OUTPUTS.values():
            if (work / name).exists():
                os.replace(work / name, out / name)
            elif (out / name).is_file():
                (out / name).unlink()
        os.utime(marker)
        shutil.rmtree(work)
    finally:
        os.close(marker)
