"""Running what the bench measures: a command timed whole (a failure kept as its cause, never
as a time), the largest process of a command, the scratch space beside a preview, and the
Wine prefixes a command used and made.
"""
import os
import secrets
import subprocess
import sys
import threading
import time
from pathlib import Path

from rows import Run
import children  # the driver's: rows puts its folder on the path

PROJECT = Path(__file__).resolve().parent.parent


def describe(arguments):
    """A command as a row names it: the program (relative to the project where it is one of
    its own) and its arguments."""
    words = [str(word) for word in arguments]
    program = Path(words[0])
    try:
        words[0] = str(program.relative_to(PROJECT))
    except ValueError:
        words[0] = program.name if program.is_absolute() else words[0]
    return " ".join(words)


def last_line(text):
    lines = [line.strip() for line in text.replace("\r", "\n").splitlines() if line.strip()]
    return lines[-1] if lines else "no message"


def start(arguments, **settings):
    """A command in a session of its own: a Ctrl-C at the terminal reaches the bench alone,
    which hands it on once (finish), so the command ends as it would interrupted, cleaning
    up what it started, instead of being killed under its own clean-up."""
    return children.Child([str(word) for word in arguments], stdin=subprocess.DEVNULL,
                          start_new_session=True, **settings)


def finish(processes):
    """Waits for commands to end, their output read (each one's CPU then known, its `cpu`);
    interrupted, each gets one SIGINT and is waited for before the interruption goes on."""
    try:
        return [process.communicate() for process in processes]
    except KeyboardInterrupt:
        children.interrupt(processes)
        for process in processes:
            process.communicate()
        raise


def timed(arguments, env=None, should_pass=True, keep_stdout=True):
    """Runs a command to its end, its messages kept (and its standard output, unless it is
    a stream to throw away): its wall time, or the cause of its failure (its status and
    last message; for a command that should fail, that it did not)."""
    began = time.monotonic()
    try:
        process = start(arguments, stdout=subprocess.PIPE if keep_stdout else subprocess.DEVNULL,
                        stderr=subprocess.PIPE, text=True, errors="replace", env=env)
    except OSError as error:
        return Run(failure=f"{describe(arguments)}: {error.strerror}")
    [(stdout, stderr)] = finish([process])
    seconds = time.monotonic() - began
    stdout = stdout or ""
    output = stdout + stderr
    if should_pass and process.returncode != 0:
        return Run(failure=f"{describe(arguments)}: status {process.returncode}: {last_line(stderr or stdout)}",
                   output=output)
    if not should_pass and process.returncode == 0:
        return Run(failure=f"{describe(arguments)}: succeeded where it should have failed", output=output)
    return Run(seconds=seconds, output=output, stdout=stdout, cpu=process.cpu)


# Run in a process of its own, which the bench interrupts with the command: it lets the
# command end by itself (a handler of its own, which the command does not inherit).
MEASURE = ("import resource, signal, subprocess, sys\n"
           "signal.signal(signal.SIGINT, lambda *_: None)\n"
           "done = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,"
           " stderr=subprocess.PIPE, text=True, errors='replace')\n"
           "lines = [line for line in done.stderr.splitlines() if line.strip()]\n"
           "print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
           "print(lines[-1] if lines else 'no message')\n")


def largest_process(arguments):
    """Runs a command: the run (its wall time, or its failure) and the largest resident size
    (KiB) any of its processes reached (each waited for by its parent), measured in a
    process of its own so that nothing else counts."""
    began = time.monotonic()
    process = start([sys.executable, "-c", MEASURE, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    text=True)
    [(stdout, stderr)] = finish([process])
    spent = time.monotonic() - began
    fields = stdout.split("\n", 1)
    if process.returncode != 0 or len(fields) < 2:
        return Run(failure=f"{describe(arguments)}: could not be measured: {last_line(stderr)}"), None
    status, kib = fields[0].split()
    if status != "0":
        return Run(failure=f"{describe(arguments)}: status {status}: {fields[1].strip()}"), None
    return Run(seconds=spent), int(kib)


def folder_bytes(folder, leave_out):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            if Path(root) == Path(folder) and name in leave_out:
                continue
            try:
                total += os.lstat(os.path.join(root, name)).st_size
            except OSError:
                pass   # a file that went while it was read
    return total


class Watch:
    """A thread that samples something every `period` seconds while a command runs."""

    def __init__(self, period=0.05):
        self.period = period
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exception):
        self._stop.set()
        self._thread.join()
        self.sample()

    def _loop(self):
        while not self._stop.is_set():
            self.sample()
            self._stop.wait(self.period)


class ScratchWatch(Watch):
    """The most space the work folders beside the previews in `out` held, less the files a
    preview is made of."""
    OUTPUTS = ("preview.mp4", "preview.gif", "strip.png")

    def __init__(self, out):
        super().__init__()
        self.out, self.peak = Path(out), 0

    def sample(self):
        try:
            folders = [entry for entry in os.scandir(self.out) if entry.name.startswith(".preview.")]
        except OSError:
            return
        self.peak = max(self.peak, sum(folder_bytes(folder.path, self.OUTPUTS) for folder in folders))


def wine_prefixes(folder):
    """The Wine prefixes under a folder (a folder with a system.reg), two levels deep."""
    folder = Path(folder)
    if not folder.is_dir():
        return set()
    return {path.parent for pattern in ("*/system.reg", "*/*/system.reg") for path in folder.glob(pattern)}


class PrefixWatch(Watch):
    """The Wine prefixes the processes of one command used (each process started with a mark
    in its environment, which every Wine program it starts inherits), and those that
    appeared under the build while it ran."""
    MARK = "HUEWHIRL_BENCH_MARK"

    def __init__(self, build, period=0.05):
        super().__init__(period)
        self.build = Path(build)
        self.token = secrets.token_hex(8)
        self.used = set()
        self.before = wine_prefixes(self.build)

    def environment(self, base=None):
        return dict(base or os.environ, **{self.MARK: self.token})

    def sample(self):
        mark = f"{self.MARK}={self.token}".encode()
        for process in Path("/proc").iterdir():
            if not process.name.isdigit():
                continue
            try:
                variables = (process / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if mark in variables:
                for variable in variables:
                    if variable.startswith(b"WINEPREFIX="):
                        self.used.add(os.path.realpath(variable[len(b"WINEPREFIX="):].decode(errors="replace")))

    @property
    def made(self):
        return sorted(str(path) for path in wine_prefixes(self.build) - self.before)


def timed_together(commands):
    """Runs commands side by side to the end of the last: their wall time together, or the
    first failure among them."""
    began = time.monotonic()
    started = []
    try:
        for arguments in commands:
            started.append(start(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                 errors="replace"))
    except OSError as error:
        finish(started)
        return Run(failure=f"{describe(arguments)}: {error.strerror}")
    outputs = finish(started)
    seconds = time.monotonic() - began
    for arguments, process, (_, error) in zip(commands, started, outputs):
        if process.returncode != 0:
            return Run(failure=f"{describe(arguments)}: status {process.returncode}: {last_line(error)}")
    return Run(seconds=seconds, cpu=sum(process.cpu for process in started))
