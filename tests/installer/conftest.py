"""A Wine prefix of the installer tests' own, on an Xvfb of their own, and the setup programs
they run in it: this build's, and an older one to upgrade from. The prefix is made for the
tests and removed after them; nothing else is touched."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path, PureWindowsPath

import pytest

PROJECT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(PROJECT / "driver"))
from display import Display  # noqa: E402  (the driver's Xvfb, which ends with the tests)
NEW_VERSION = "2.0-test"
OLD_VERSION = "1.0-test"
# Generous: a hang must end the test, nothing here takes more than a few seconds.
TIMEOUT = 120


def pytest_addoption(parser):
    parser.addoption("--bin", required=True, help="the folder of the built vis_hwb3.dll and running_player.exe")
    parser.addoption("--build-version", required=True, help="the version this build's DLL was given")


@pytest.fixture(scope="session")
def bin_folder(request):
    return Path(request.config.getoption("--bin")).resolve()


@pytest.fixture(scope="session")
def build_version(request):
    return request.config.getoption("--build-version")


@pytest.fixture(scope="session")
def scratch():
    folder = Path(tempfile.mkdtemp(prefix="huewhirl-installer-"))
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def dlls(bin_folder, scratch):
    """The DLL this build ships, and an older one: other bytes, as another release has."""
    new = (bin_folder / "vis_hwb3.dll").read_bytes()
    old = new + b"an older release"
    return {"new": new, "old": old}


@pytest.fixture(scope="session")
def setups(dlls, scratch):
    """Setup programs built as scripts/package builds them: this build's and an older one."""
    built = {}
    for name, version in (("new", NEW_VERSION), ("old", OLD_VERSION)):
        dll = scratch / f"{name}.dll"
        dll.write_bytes(dlls[name])
        built[name] = scratch / f"vis_hwb3-{version}-setup.exe"
        subprocess.run([PROJECT / "scripts" / "make-setup", dll, version, built[name]],
                       check=True, timeout=TIMEOUT)
    return built


def read_registry_export(path):
    """A file regedit /E wrote: keys (lower case) to their values (names in lower case)."""
    value = re.compile(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$')
    keys, key = {}, None
    data = path.read_bytes()
    text = data.decode("utf-16") if data[:2] == b"\xff\xfe" else data.decode("utf-8", errors="replace")
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            key = line[1:-1].lower()
            keys[key] = {}
        elif key is not None and (match := value.match(line)):
            name = "" if match[1] == "@" else unescape(match[1][1:-1])
            keys[key][name.lower()] = parse_value(match[2])
    return keys


def unescape(text):
    return re.sub(r"\\(.)", lambda match: match[1], text)


def parse_value(text):
    if text.startswith('"'):
        return unescape(text[1:-1])
    if text.startswith("dword:"):
        return int(text[6:], 16)
    return text


class Prefix:
    """A 32-bit Wine prefix and its C: drive, with one Wine server for all the tests: each
    program starts at once, and the registry is read back through regedit."""

    def __init__(self, path, display):
        self.path = path
        self.drive = path / "drive_c"
        self.env = dict(os.environ, WINEPREFIX=str(path), WINEARCH="win32", WINEDEBUG="-all", DISPLAY=display)
        self.background = []
        self.log = path.parent / "wine.log"

    def boot(self):
        self._call(["wineboot", "-i"])
        self._call(["wineserver", "-w"])
        # A server that stays until the tests end it.
        self._call(["wineserver", "-p"])

    def _call(self, command):
        # Into a file, not a pipe: a Wine server started on the way keeps what it inherits
        # open, and a pipe would never end.
        with open(self.log, "ab") as log:
            return subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  timeout=TIMEOUT).returncode

    def run(self, *arguments):
        """Runs a program to its end, and the copy an uninstaller runs on as: its status."""
        status = self._call(["wine", *map(str, arguments)])
        self.wait_for_uninstaller_copies()
        return status

    def output(self, *arguments):
        """Runs a program to its end: its status and what it printed."""
        printed = self.path.parent / "output.txt"
        with open(printed, "wb") as out:
            status = subprocess.run(["wine", *map(str, arguments)], env=self.env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=subprocess.STDOUT, timeout=TIMEOUT).returncode
        return status, printed.read_text(errors="replace").replace("\r\n", "\n")

    def wait_for_uninstaller_copies(self):
        """An uninstaller starts a copy of itself from a temporary folder and ends at once,
        so that the copy can delete it: waits for every such copy in this prefix to end."""
        copy = re.compile(r"\\~nsu[^\\]*\.tmp\\", re.IGNORECASE)
        marker = f"WINEPREFIX={self.path}".encode()
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            running = False
            for process in Path("/proc").iterdir():
                try:
                    command = (process / "cmdline").read_bytes().decode(errors="replace")
                    if copy.search(command) and marker in (process / "environ").read_bytes().split(b"\0"):
                        running = True
                        break
                except (OSError, ValueError):
                    continue
            if not running:
                return
            time.sleep(0.05)
        raise TimeoutError("an uninstaller's copy did not end")

    def start(self, *arguments):
        with open(self.log, "ab") as log:
            process = subprocess.Popen(["wine", *map(str, arguments)], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=log)
        self.background.append(process)
        return process

    def windows(self, path):
        """The Windows path of a file or folder on the C: drive, or elsewhere through Z:."""
        path = Path(path)
        if path.is_relative_to(self.drive):
            return str(PureWindowsPath("C:\\", *path.relative_to(self.drive).parts))
        return str(PureWindowsPath("Z:\\", *path.parts[1:]))

    def c(self, windows_path):
        """The Linux path of a path on the C: drive."""
        parts = PureWindowsPath(windows_path).parts
        assert parts[0].upper() == "C:\\", windows_path
        return self.drive.joinpath(*parts[1:])

    def import_registry(self, text):
        reg = self.path.parent / "import.reg"
        reg.write_text("REGEDIT4\r\n\r\n" + text.replace("\n", "\r\n"), encoding="utf-8")
        assert self.run("regedit", "/S", self.windows(reg)) == 0
        reg.unlink()

    def registry(self, key):
        """Every key under KEY (KEY included), lower case, to its values; {} if it is not there."""
        exported = self.path.parent / "export.reg"
        exported.unlink(missing_ok=True)
        if self.run("regedit", "/E", self.windows(exported), key) != 0 or not exported.exists():
            return {}
        return read_registry_export(exported)

    def key(self, key):
        """The values of one key, or None where it is not there."""
        return self.registry(key).get(key.lower())

    def stop_background(self):
        for process in self.background:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.background.clear()


@pytest.fixture(scope="session")
def prefix(scratch):
    screen = Display((1024, 768))
    made = Prefix(scratch / "wineprefix", screen.name)
    try:
        made.boot()
        # The user's Application Data (the shell folder of CSIDL 26), as the player's
        # paths.ini may name it.
        made.appdata = made.output("cmd", "/c", "echo %APPDATA%")[1].strip().splitlines()[-1]
        # Where NSIS's copies of an uninstaller run from.
        made.temp = made.output("cmd", "/c", "echo %TEMP%")[1].strip().splitlines()[-1]
        yield made
    finally:
        made.stop_background()
        made._call(["wineserver", "-k"])
        screen.stop()
