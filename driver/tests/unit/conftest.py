"""Shapes the Wine side's tests share: processes holding locks, stand-ins for Wine's
programs on PATH (each records what it was asked), and a run not yet stopping."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

import children
import wineprefix

DRIVER = Path(__file__).resolve().parents[2]

HOLD = """
import fcntl, sys
lock = open(sys.argv[1], "a+")
fcntl.flock(lock, fcntl.LOCK_SH if sys.argv[2] == "shared" else fcntl.LOCK_EX)
print("held", flush=True)
sys.stdin.read()
"""


@pytest.fixture
def holders():
    """Processes that each hold a lock until the test ends (or their stdin closes)."""
    started = []

    def hold(path, how="exclusive"):
        holder = subprocess.Popen([sys.executable, "-c", HOLD, str(path), how], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        assert holder.stdout.readline() == "held\n"
        started.append(holder)
        return holder

    yield hold
    for holder in started:
        holder.stdin.close()
        holder.wait()


@pytest.fixture
def fresh_run(monkeypatch):
    monkeypatch.setattr(children, "_stopping", threading.Event())


def still_held(path):
    probe = "import fcntl, sys\nfcntl.flock(open(sys.argv[1], 'a+'), fcntl.LOCK_EX | fcntl.LOCK_NB)"
    return subprocess.run([sys.executable, "-c", probe, str(path)], capture_output=True).returncode != 0


STAND_INS = {
    # Records what it was asked; in the foreground (-f) it serves, as Wine's does (its
    # lock and socket where Wine keeps them), until -k ends it.
    "wineserver": """
        here=$(dirname "$0")
        echo "wineserver $*" >> "$here/calls"
        if [ "$1" = -f ]; then echo $$ > "$here/server"; exec -a wineserver /usr/bin/python3 "$here/serve.py"; fi
        if [ "$1" = -k ] && [ -e "$here/server" ]; then kill "$(cat "$here/server")"; rm "$here/server"; fi
        true
        """,
    # The desktop's process, as the keeper looks for it; any other program says so and ends.
    "wine": """
        echo "wine $*" >> "$(dirname "$0")/calls"
        if [ "$1" = start ]; then exec -a 'C:\\windows\\system32\\explorer.exe /desktop' sleep 600; fi
        """,
    "wineboot": """
        echo "wineboot $*" >> "$(dirname "$0")/calls"
        echo "wine: created the configuration directory"
        echo "wine: could not load kernel32.dll, status c0000135" >&2
        exit 1
        """,
}


SERVE = """
import fcntl, os, socket, sys, time
prefix = os.environ["WINEPREFIX"]
try:
    name = open(os.path.join(prefix, "wineserver")).read().strip()
except OSError:
    name = f".wine-{os.getuid()}"
status = os.stat(prefix)
folder = os.path.join(os.environ.get("TMPDIR") or "/tmp", name, f"server-{status.st_dev:x}-{status.st_ino:x}")
os.makedirs(folder, exist_ok=True)
lock = open(os.path.join(folder, "lock"), "a")
try:
    fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
except OSError:
    sys.exit("wineserver: a server is already running")
if os.path.exists(os.path.join(folder, "socket")):
    os.unlink(os.path.join(folder, "socket"))
listening = socket.socket(socket.AF_UNIX)
listening.bind(os.path.join(folder, "socket"))
listening.listen()
time.sleep(600)
"""


class StandIns:
    def __init__(self, folder):
        self.folder, self.log = folder, folder / "calls"

    def calls(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def add(self, name, body):
        path = self.folder / name
        path.write_text("#!/bin/bash\n" + textwrap.dedent(body))
        path.chmod(0o755)


@pytest.fixture
def stand_ins(tmp_path, monkeypatch):
    folder = tmp_path / "stand-ins"
    folder.mkdir()
    made = StandIns(folder)
    for name, body in STAND_INS.items():
        made.add(name, body)
    (folder / "serve.py").write_text(SERVE)
    monkeypatch.setenv("PATH", f"{folder}:{os.environ['PATH']}")
    return made


def processes_in(session_id):
    """The live processes of a process session and their children (a keeper's: itself,
    its desktop, its Xvfb in a session of its own)."""
    found = []
    for process in Path("/proc").iterdir():
        try:
            fields = (process / "stat").read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != "Z" and session_id in (int(fields[1]), int(fields[3])):
            found.append(int(process.name))
    return found


def command_of(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""


def parent_of(pid):
    try:
        return int(Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def keepers(*spellings):
    """The keepers running for a prefix spelt any of these ways (not their wardens, forked
    from them)."""
    found = [int(process.name) for process in Path("/proc").iterdir() if process.name.isdigit()
             and b"wine.py\0keep\0" in command_of(process.name)
             and any(f"\0{spelling}\0".encode() in command_of(process.name) for spelling in spellings)]
    return [pid for pid in found if parent_of(pid) not in found]


def wait_until(condition, seconds=15):
    until = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < until
        time.sleep(0.05)


@pytest.fixture
def ready_prefix(tmp_path, stand_ins, monkeypatch):
    """A prefix made here (as far as the keeper looks), with a quiet spell of a second;
    every keeper of it gone after the test."""
    monkeypatch.setenv("HUEWHIRL_WINE_QUIET", "1")
    # Where the session's server keeps its socket (Wine's and the stand-in's).
    (tmp_path / "tmp").mkdir()
    monkeypatch.setenv("TMPDIR", str(tmp_path / "tmp"))
    prefix = tmp_path / "wineprefix"
    prefix.mkdir()
    (prefix / wineprefix.MADE).touch()
    wineprefix.mark_ready(prefix)       # by the stand-ins' Wine
    wineprefix.session_folder(prefix).mkdir()
    yield prefix
    for pid in keepers(prefix, tmp_path / "link" / "wineprefix"):
        for each in processes_in(pid):
            os.kill(each, signal.SIGKILL)


LEASE = """
import sys
sys.path.insert(0, sys.argv[2])
from lease import Lease
with Lease(sys.argv[1]) as lease:
    print(lease.display, flush=True)
    sys.stdin.read()
"""


def other_run(prefix):
    """A run in another process holding the session until its standard input closes."""
    run = subprocess.Popen([sys.executable, "-c", LEASE, str(prefix), str(DRIVER)],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return run, run.stdout.readline().strip()
