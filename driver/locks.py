"""Locks between the project's processes: flock on regular files, each opened read-write
(NFS refuses flock on a descriptor opened read-only, with EBADF, and on folders), on a
descriptor of this process alone (no program it starts inherits it, so none that
outlives it can hold it). A lock's holder is alive exactly while it holds it: the kernel
lets it go when the holder ends, however it ends. Every wait is bounded and ends when the
run is stopping (children.stop_all, which the command lines call on Ctrl-C or TERM)."""
import fcntl
import os
import time

import children
from failures import Failure, Stopped

WAIT_SECONDS = 600


def waited_text(seconds):
    return "ten minutes" if seconds == 600 else f"{seconds:g} s"


def open_file(path):
    """A lock file's descriptor, to lock and unlock it in turn."""
    return os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)


def try_take(path, shared=False, create=True):
    """The lock on a new descriptor, or None at once when another holds it; without
    `create`, also None when there is no such file (a link is none either)."""
    if create:
        descriptor = open_file(path)
    else:
        try:
            descriptor = os.open(path, os.O_RDWR | os.O_CLOEXEC | os.O_NOFOLLOW)
        except OSError:
            return None
    try:
        fcntl.flock(descriptor, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
        return descriptor
    except BlockingIOError:
        os.close(descriptor)
        return None
    except BaseException:
        os.close(descriptor)
        raise


def held(path):
    """Whether some descriptor (this process's included) holds the lock, without waiting."""
    descriptor = try_take(path)
    if descriptor is None:
        return True
    os.close(descriptor)
    return False


def check_stopping():
    if children.stopping():
        raise Stopped()


def take(path, shared=False, wait_seconds=WAIT_SECONDS, poll=0.05, on_wait=None, held_by="another run"):
    """The lock, waiting while others hold it (on_wait is called once then); gives up
    after wait_seconds with the holder named, or when the run stops. Waiting touches
    nothing of the holders."""
    given_up = time.monotonic() + wait_seconds
    while True:
        descriptor = try_take(path, shared)
        if descriptor is not None:
            return descriptor
        if on_wait:
            on_wait()
            on_wait = None
        check_stopping()
        if time.monotonic() >= given_up:
            raise Failure(f"{held_by} has held {path} for {waited_text(wait_seconds)}")
        time.sleep(poll)


def wait_until_free(path, wait_seconds, held_by, poll=0.05):
    """Until nobody holds the lock (taking nothing), bounded and interruptible as take."""
    os.close(take(path, wait_seconds=wait_seconds, poll=poll, held_by=held_by))
