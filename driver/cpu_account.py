"""The run's CPU account, measured, never estimated: each program is reaped with wait4,
and its user and system time (its own threads' and that of every descendant it waited for)
is added to the stage it was started for. The stages, by name (stable: the bench and
docs/performance.md read them):
  players      the stand-in players under Wine (drawing, read-back, Wine's own work in the
               process, llvmpipe's rasteriser threads)
  decoders     the ffmpeg that decodes the track for each range's player
  pieces       each range's x264 piece (conversion to YUV and encoding)
  sound        the sound's AAC encoder
  gif clip     each range's copy of its share of the GIF's clip (frames larger than the GIF
               are scaled by the piece's encoder instead, in pieces)
  gif          the GIF's makers (palette and frames)
  strip        the strip's encoder
  join         the pieces and the sound joined into the MP4
  probe        ffprobe and ffmpeg asked about the track
  relay        the relay threads of the driver (their thread CPU time, added by stream.py)
  driver       the driver's own CPU, less its relays
  wine server  the shared session's wineserver over the run (shared: other runs' programs
               count there too)
  other        programs started without a stage (the Wine session's checks: the player's
               --help, the window's measurement, the demo track; the prefix when it is made)
With HUEWHIRL_CPU_ACCOUNT=FILE the driver writes, at its end, {"wall": s, "stages": {...}}.
"""
import json
import os
import resource
import subprocess
import threading
import time
from pathlib import Path

_lock = threading.Lock()
_account = {}
TICKS = os.sysconf("SC_CLK_TCK")


def add(stage, seconds):
    """Adds CPU seconds to a stage of the account."""
    with _lock:
        _account[stage] = _account.get(stage, 0.0) + seconds


def account():
    """The CPU seconds of each stage so far, of the programs reaped and the threads ended."""
    with _lock:
        return dict(_account)


class Child(subprocess.Popen):
    """A program whose CPU time is known once it is reaped (`cpu`, seconds), by whichever
    of wait, communicate or poll reaps it; it is then added to its stage (None: none).
    Popen reaps in these two places only; each keeps its status handling as it is."""

    def __init__(self, arguments, stage=None, **settings):
        self.stage, self.cpu = stage, None
        super().__init__(arguments, **settings)

    def _reaped(self, pid, flags):
        found, status, usage = os.wait4(pid, flags)
        if found == pid:
            self.cpu = usage.ru_utime + usage.ru_stime
            if self.stage is not None:
                add(self.stage, self.cpu)
        return found, status

    def _try_wait(self, wait_flags):
        try:
            return self._reaped(self.pid, wait_flags)
        except ChildProcessError:
            return self.pid, 0    # as Popen has it: reaped elsewhere, status unknown

    def _internal_poll(self, _deadstate=None, **_):
        return super()._internal_poll(_deadstate=_deadstate, _waitpid=self._reaped)


# The account's figures from outside this process ------------------------------------------

def process_cpu(pid):
    """A process's own user and system time so far (seconds), from /proc; None if gone."""
    try:
        fields = Path(f"/proc/{pid}/stat").read_text().rpartition(")")[2].split()
    except OSError:
        return None
    # After the name: state is field 3, utime and stime fields 14 and 15.
    return (int(fields[11]) + int(fields[12])) / TICKS


def wine_server(prefix):
    """The process of the wineserver that serves a prefix, or None: it runs with the
    session's environment (the keeper's, which names the prefix). Only measured, never
    signalled: nothing is decided by this look at /proc."""
    wanted = os.path.realpath(prefix)
    for process in Path("/proc").iterdir():
        if not process.name.isdigit():
            continue
        try:
            if not (process / "comm").read_text().startswith("wineserver"):   # Debian's is wineserver32
                continue
            environment = (process / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        for entry in environment:
            if entry.startswith(b"WINEPREFIX=") and os.path.realpath(
                    entry[len(b"WINEPREFIX="):].decode(errors="replace")) == wanted:
                return int(process.name)
    return None


class Account:
    """The whole run's account: begun at its start (the wall clock, the session's
    wineserver as it stood), taken at its end."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.began = time.monotonic()
        self.server = wine_server(prefix)
        self.server_cpu = process_cpu(self.server) if self.server else None

    def server_seconds(self):
        """The session's wineserver's CPU over the run: all of it for one that started
        meanwhile (this run's own keeper started it)."""
        server = wine_server(self.prefix)
        now = process_cpu(server) if server else None
        if now is None:
            return 0.0
        return now - (self.server_cpu if server == self.server and self.server_cpu is not None else 0.0)

    def figures(self):
        """{"wall": s, "stages": {...}}: the programs' stages, the relays, the driver less
        its relays, and the wineserver."""
        stages = account()
        own = resource.getrusage(resource.RUSAGE_SELF)
        stages["driver"] = own.ru_utime + own.ru_stime - stages.get("relay", 0.0)
        stages["wine server"] = self.server_seconds()
        return {"wall": time.monotonic() - self.began, "stages": stages}

    def write(self, path):
        Path(path).write_text(json.dumps(self.figures(), indent=1, sort_keys=True) + "\n")
