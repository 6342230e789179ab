"""The project's one Wine prefix (build/windows/wineprefix): where it is, however it is
spelt (every entry resolves it, so a symlinked checkout names the same prefix and the
same session), the environment its programs run with, and its making. It is made once by
the first command that needs it, under PREFIX.lock, marked MADE first and READY once
complete. A prefix half made or of another READY version is remade: only once every run
and the keeper have let its session go (keeper.whole_session), moved aside first
(PREFIX.removing-N), then deleted; a folder moved aside whose delete was interrupted is
deleted by the next make. Any other folder is refused with the reason."""
import os
import shutil
import subprocess
from pathlib import Path

import children
import keeper
import locks
from causes import with_cause
from failures import Failure

PROJECT = Path(__file__).resolve().parent.parent
MADE = ".huewhirl-prefix"          # written first into a prefix made here
READY = ".huewhirl-ready-3"        # written last, once it is complete
ASIDE = ".removing-"               # PREFIX.removing-PID: an old prefix being deleted
# What the keeper, its session and the making get of the caller's environment: nothing of one run's own.
KEPT_VARIABLES = ("PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR", "WINEDEBUG",
                  "HUEWHIRL_WINE_QUIET")


def project_prefix(project=PROJECT):
    return Path(project) / "build" / "windows" / "wineprefix"


def resolved(prefix):
    """The one name of a prefix, whichever way it was spelt."""
    return Path(os.path.realpath(prefix))


def session_folder(prefix):
    # Not PREFIX.session: the lock file earlier versions kept beside the prefix.
    return Path(f"{prefix}.shared")


def wine_environment(prefix, display=None, base=None):
    """The variables a Wine program of the prefix runs with, over `base`."""
    environment = dict(os.environ if base is None else base, WINEPREFIX=str(prefix), WINEARCH="win32")
    environment.setdefault("WINEDEBUG", "-all")
    unicode_names(environment)
    if display:
        environment["DISPLAY"] = display
    else:
        environment.pop("DISPLAY", None)
    return environment


ASCII_LOCALES = ("", "C", "POSIX")


def unicode_names(environment):
    """Wine turns its command line into Unicode by the locale's character set, and under
    C or POSIX (ASCII) a name such as `音楽` arrives mangled: such a locale gets UTF-8 as
    its character set (C.UTF-8), with every other category as it was. Any other locale
    is the user's own, and its names are in its character set."""
    given = environment.get("LC_ALL") or environment.get("LC_CTYPE") or environment.get("LANG") or ""
    if given not in ASCII_LOCALES:
        return
    if environment.get("LC_ALL"):
        # LC_ALL overrides every category: the same, but for the character set.
        environment["LANG"] = environment.pop("LC_ALL")
        for name in [name for name in environment if name.startswith("LC_")]:
            del environment[name]
    environment["LC_CTYPE"] = "C.UTF-8"


def clean_environment():
    return {name: os.environ[name] for name in KEPT_VARIABLES if name in os.environ}


def refusal(prefix):
    """Why a folder may not be made into a prefix (replacing what is there), or None: only
    a missing or empty folder, or a prefix made here, may be."""
    prefix = Path(prefix)
    if not prefix.exists() and not prefix.is_symlink():
        return None
    why = None
    if not prefix.is_dir():
        why = "it is not a folder"
    elif any(prefix.iterdir()) and not (prefix / MADE).is_file() and not any(prefix.glob(".huewhirl-ready-*")):
        why = f"it holds files and no {MADE}"
    if why is None:
        return None
    return (f"{prefix} is not a Wine prefix made by this script ({why}); not replacing it "
            "(give another folder, or remove it yourself)")


def _remove_aside(prefix):
    """Deletes the old prefixes moved aside, this one's and any an interrupted make left."""
    for old in prefix.parent.glob(f"{prefix.name}{ASIDE}*"):
        shutil.rmtree(old, ignore_errors=True)


STEPS = [
    ["wineboot", "-i"], ["wineserver", "-w"],
    # Without a window manager (Xvfb has none), destroying a managed window waits
    # 2 s for an answer that never comes; unmanaged windows are destroyed at once.
    ["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/t", "REG_SZ",
     "/d", "N", "/f"],
    # A crashing program prints its backtrace and ends, instead of waiting on a crash
    # dialog that nobody will answer.
    ["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t",
     "REG_DWORD", "/d", "0", "/f"],
    ["wineserver", "-w"],
]


def _make_new(prefix):
    environment = wine_environment(prefix, base=clean_environment())
    _remove_aside(prefix)
    if prefix.exists():
        # Nobody uses it (whole_session): a server a killed keeper left goes before its files.
        children.run(["wineserver", "-k"], env=environment, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        prefix.rename(prefix.with_name(f"{prefix.name}{ASIDE}{os.getpid()}"))
    _remove_aside(prefix)
    prefix.mkdir()
    (prefix / MADE).touch()
    folder = session_folder(prefix)
    with open(folder / "make.log", "wb") as log:
        for step in STEPS:
            status = children.run(step, env=environment, stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=log).returncode
            if status != 0:
                raise Failure(with_cause(f"the Wine prefix {prefix} could not be made "
                                         f"({step[0]} ended with status {status})", folder / "make.log"))
    (prefix / READY).touch()


def make(prefix, wait_seconds=locks.WAIT_SECONDS, on_wait=None):
    """Makes the prefix unless it is complete; several runs at once: the first makes it,
    the others wait. A folder that is not one made here is refused with the reason."""
    prefix = resolved(prefix)
    if (prefix / READY).is_file():
        _remove_aside(prefix)
        return
    prefix.parent.mkdir(parents=True, exist_ok=True)
    lock = locks.take(f"{prefix}.lock", wait_seconds=wait_seconds, on_wait=on_wait,
                      held_by="another run making the Wine prefix")
    try:
        if (prefix / READY).is_file():
            return
        reason = refusal(prefix)
        if reason:
            raise Failure(reason)
        session_folder(prefix).mkdir(exist_ok=True)
        with keeper.whole_session(prefix, wait_seconds):
            _make_new(prefix)
    finally:
        os.close(lock)

