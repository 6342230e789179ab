"""Locks between the project's processes: flock on regular files, each opened read-write
(NFS refuses flock on a descriptor opened read-only, with EBADF, and on folders), on a
descriptor of this process alone (no program it starts inherits it, so none that
outlives it can hold it). A lock's holder is alive exactly while it holds it: the kernel
lets it go when the holder ends, however it ends. Who holds a lock is the kernel's word
(/proc/locks); a holder that takes it for something writes into the file what for, with
its pid and host, so that a wait names it. A wait for a lock this process holds (another
thread of the same run) is no wait for another run: it is not bounded. Every other wait
is, says what it waits for once it has lasted a second, and ends when the run is
stopping (children.stop_all, or a signal's children.ask_to_stop)."""
import fcntl
import os
import socket
import time

import children
from failures import Failure, Stopped

WAIT_SECONDS = 600
# A wait that lasts longer than this says what it waits for.
SAY_AFTER_SECONDS = 1
HOST = socket.gethostname()
_written = set()      # the descriptors whose holder's line this process wrote


def waited_text(seconds):
    return "ten minutes" if seconds == 600 else f"{seconds:g} s"


def open_file(path):
    """A lock file's descriptor, to lock and unlock it in turn."""
    return os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)


def try_take(path, shared=False, create=True, what=None):
    """The lock on a new descriptor, or None at once when another holds it; without
    `create`, also None when there is no such file (a link is none either). With `what`
    (held exclusively), the file then says who holds it and what for, until release."""
    if create:
        descriptor = open_file(path)
    else:
        try:
            descriptor = os.open(path, os.O_RDWR | os.O_CLOEXEC | os.O_NOFOLLOW)
        except OSError:
            return None
    try:
        fcntl.flock(descriptor, (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB)
        if what and not shared:
            os.ftruncate(descriptor, 0)
            os.pwrite(descriptor, f"pid={os.getpid()} host={HOST} for={what}\n".encode(), 0)
            _written.add(descriptor)
        return descriptor
    except BlockingIOError:
        os.close(descriptor)
        return None
    except BaseException:
        os.close(descriptor)
        raise


def release(descriptor):
    """Lets a lock go, its holder's line cleared first (a line left would name a holder
    that is gone)."""
    if descriptor in _written:
        _written.discard(descriptor)
        try:
            os.ftruncate(descriptor, 0)
        except OSError:
            pass
    os.close(descriptor)


def held(path):
    """Whether some descriptor (this process's included) holds the lock, without waiting."""
    descriptor = try_take(path)
    if descriptor is None:
        return True
    os.close(descriptor)
    return False


def holders(path, kind="FLOCK"):
    """The processes holding the lock now, {pid: shared}, as the kernel lists them: none
    when nobody does, or when the kernel cannot tell (a holder on another host). `kind`:
    the project's own locks are FLOCK; Wine's server takes a POSIX one."""
    try:
        status = os.stat(path)
        with open("/proc/locks") as listed:
            lines = listed.read().splitlines()
    except OSError:
        return {}
    # "1: FLOCK  ADVISORY  WRITE 22646 fe:00:5341708 0 EOF"; a waiter's line has "->" second.
    file = f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"
    found = {}
    for line in lines:
        fields = line.split()
        if len(fields) >= 6 and fields[1] == kind and fields[5] == file:
            found[int(fields[4])] = fields[3] == "READ"
    return found


def holder_line(path):
    """What the lock's file says of its holder: {"pid": ..., "host": ..., "for": ...}, or {}."""
    try:
        with open(path, "rb") as file:
            text = file.read(4096).decode(errors="replace")
    except OSError:
        return {}
    line = {}
    for field in text.strip().split(" ", 2):
        name, _, value = field.partition("=")
        line[name] = value
    return line if line.get("pid", "").isdigit() and "host" in line else {}


def holder_text(path):
    """The lock's holders as a wait names them ("pid 12 on box, making the Wine prefix"), or
    None when nothing names them. A line is believed only while its process holds the lock
    (or on another host, where the kernel here cannot tell)."""
    pids = holders(path)
    line = holder_line(path)
    if line and (int(line["pid"]) in pids if line["host"] == HOST else not pids):
        return f"pid {line['pid']} on {line['host']}" + (f", {line['for']}" if line.get("for") else "")
    if pids:
        return ("pid " if len(pids) == 1 else "pids ") + ", ".join(str(pid) for pid in sorted(pids))
    return None


def check_stopping():
    if children.stopping():
        raise Stopped()


def named(held_by, path):
    holder = holder_text(path)
    return f"{held_by} ({holder})" if holder else held_by


def take(path, shared=False, wait_seconds=WAIT_SECONDS, poll=0.05, on_wait=None, held_by="another run",
         what=None):
    """The lock, waiting while others hold it; gives up after wait_seconds of others
    holding it, with the holder named, or when the run stops. While this process alone
    holds it (another of its threads), the wait does not count: a run never fails against
    itself. on_wait(line) is told once, after a second, what the wait is for. Waiting
    touches nothing of the holders. `what`: as try_take's."""
    began = time.monotonic()
    given_up = began + wait_seconds
    seen_free = False
    while True:
        descriptor = try_take(path, shared, what=what)
        if descriptor is not None:
            return descriptor
        check_stopping()
        now = time.monotonic()
        pids = holders(path)
        mine = bool(pids) and set(pids) == {os.getpid()}
        if mine:
            given_up = max(given_up, now + wait_seconds)
        elif now >= given_up:
            if pids or seen_free:
                raise Failure(f"{named(held_by, path)} has held {path} for {waited_text(wait_seconds)}")
            seen_free = True     # let go just after the try: one try more
        if on_wait and now - began >= SAY_AFTER_SECONDS:
            on_wait(f"Waiting for {named('this run' if mine else held_by, path)}, which holds {path}...")
            on_wait = None
        time.sleep(poll)


def wait_until_free(path, wait_seconds, held_by, poll=0.05, on_wait=None):
    """Until nobody holds the lock (taking nothing), bounded and interruptible as take."""
    os.close(take(path, wait_seconds=wait_seconds, poll=poll, held_by=held_by, on_wait=on_wait))
