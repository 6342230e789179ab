"""The project's one Wine prefix (build/windows/wineprefix): where it is, however it is
spelt (every entry resolves it, so a symlinked checkout names the same prefix and the
same session), the environment its programs run with, what marks it made here and
complete, and which folders may be made into one (prefix_making.py makes it)."""
import os
import subprocess
from pathlib import Path

import children
from failures import Failure

PROJECT = Path(__file__).resolve().parent.parent
MADE = ".huewhirl-prefix"          # written first into a prefix made here
READY = ".huewhirl-ready-4"        # written last, once it is complete: the version of Wine that made it
ASIDE = ".removing-"               # PREFIX.removing-PID: an old prefix being deleted
# What the keeper, its session and the making get of the caller's environment: nothing of one run's own.
VERSION_SECONDS = 60
KEPT_VARIABLES = ("PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TMPDIR", "WINEDEBUG",
                  "HUEWHIRL_WINE_QUIET")


def project_prefix(project=PROJECT):
    return Path(project) / "build" / "windows" / "wineprefix"


def resolved(prefix):
    """The one name of a prefix, whichever way it was spelt."""
    return Path(os.path.realpath(prefix))


SESSION_FOLDER = ".huewhirl-session"


def session_folder(prefix):
    """The folder of the prefix's session (keeper.py), within the prefix: Wine tells one
    prefix by its device and inode, and so does this, by whatever path it is reached (a
    bind mount's too). Not PREFIX.shared beside it, which earlier versions kept."""
    return Path(prefix) / SESSION_FOLDER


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


def wine_version():
    """What `wine --version` says ("wine-8.0 (Debian 8.0~repack-4)"): a prefix is Wine's own
    for one version, and another updates it in place the first time it runs there."""
    try:
        done = children.run(["wine", "--version"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, seconds=VERSION_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure(f"`wine --version` did not answer within {VERSION_SECONDS} s") from None
    return done.stdout.decode(errors="replace").strip()


def is_ready(prefix):
    """Whether the prefix is complete, made by the Wine that runs now."""
    try:
        return (Path(prefix) / READY).read_text().strip() == wine_version()
    except OSError:
        return False


def mark_ready(prefix):
    (Path(prefix) / READY).write_text(wine_version() + "\n")
