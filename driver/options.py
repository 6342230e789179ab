"""The command line of scripts/run: its options, the settings it reads from the
environment, their checks and its usage text.

Parsed by hand from one table: every message and exit status is the one the command has
always given, and a value is taken as it stands (an --out of "-x" is a folder name).
"""
import os
import re
import tempfile
from dataclasses import dataclass, field
from decimal import Decimal

import ranges

PROGRAM = "scripts/run"

# The window's client area, which is the video's size. Narrower windows than this the
# window manager of Wine does not make for the plug-in's frame style.
SIZE_RANGE = ((128, 64), (3840, 2160))
MOST_JOBS = 64

USAGE = """\
usage: scripts/run [options] [--] [TRACK...]
  TRACK          any audio file ffmpeg reads (MP3, Ogg, FLAC, AAC, any WAV...): its first
                 audio stream, as 16-bit PCM at its own rate (more than two channels are
                 mixed down to stereo); default: the built-in demo track (8 s). Several
                 tracks make one preview each, in DIR/NAME (NAME: the file's name without
                 its extension and leading dots; a name an earlier track has gets -2, -3,
                 ...)
  --             ends the options: every argument after it is a track, even one whose
                 name starts with '-'
  --live         show the window live on $DISPLAY, in real time, with the track's sound,
                 for the part chosen with --start and --seconds (one track); it ends
                 with the part, when the window is closed, or on Ctrl-C
  --silent       with --live: play without sound (without a sound device, or with one
                 that fails, it says so on one line and plays silently anyway)
  --preview      make a preview even when a display is at hand
  --start S      begin the preview S seconds into the track (default 0)
  --seconds N    make the preview N seconds long (default: to the end of the track)
  --clip N       length of the GIF clip in seconds (default 10)
  --size WxH     the size of the video: the plug-in's window is made so that the part it
                 draws in is exactly W x H, from 128x64 to 3840x2160 (default 320x240; an
                 odd W or H gets one column or row of padding in the MP4, which H.264
                 needs); set through a plugin.ini beside a private copy of the DLL
  --out DIR      where the preview goes (default build/preview); with several tracks, the
                 folder that holds one preview folder per track
  --jobs N       make N previews at once (default: the machine's cores, at most one per
                 track), from 1 to 64
  --bin DIR      use the vis_hwb3.dll, vishost.exe and (for a GIF) gifmaker.exe already
                 built in DIR (no set-up, no build)
  --make LIST    what to make, comma-separated from mp4, gif, strip (default all three)
Without --live or --preview it shows the window live on a real display and makes a
preview otherwise (no display, or a virtual one such as Xvfb). The preview is made at 25
frames a second as fast as the plug-in draws, with progress (one line updated in place on
a terminal, a few plain lines otherwise; with several tracks, a line for each track done
and the overall count):
  preview.mp4    the part of the track chosen (all of it by default) with its sound
  preview.gif    its first seconds (--clip), within 480 x 480 pixels, for a README or
                 a chat message
  strip.png      eight successive frames from a little way in, in two rows of four
A preview replaces the last one in DIR only once it is complete: all of the track's
sound, however long its header says it is. Files in DIR the preview did not make are
kept. A track that fails is named with its reason and the others go on; the status is
then 1. Settings, in seconds: HUEWHIRL_PREVIEW_WAIT (default 600), how long to wait while
another run makes the Wine prefix or starts its session; HUEWHIRL_STALL_SECONDS (default
30), how long an encoder may take nothing before the preview fails.
"""

NUMBER = re.compile(r"[0-9]+([.][0-9]+)?")
SIZE = re.compile(r"([0-9]{2,4})x([0-9]{2,4})")
MAKES = ("mp4", "gif", "strip")


class UsageError(Exception):
    """A command line that cannot be run: exit status 2, with the usage text if asked."""

    def __init__(self, message, show_usage=False):
        super().__init__(message)
        self.show_usage = show_usage


@dataclass
class Options:
    mode: str = "auto"                 # auto, live or preview
    tracks: list = field(default_factory=list)
    start: str = "0"                   # as given, for messages
    start_us: int = 0
    seconds_us: int = None             # None: to the end of the track
    clip_frames: int = 250
    width: int = 320
    height: int = 240
    out: str = "build/preview"
    bin: str = None
    make: tuple = MAKES
    jobs: int = None                   # None: the machine's cores, at most one per track
    silent: bool = False               # live, without sound
    help: bool = False


def microseconds(seconds):
    """Seconds as written (digits, a point, digits) in whole microseconds, rounded down."""
    return int(Decimal(seconds) * 1000000)


def _start(options, value):
    if not NUMBER.fullmatch(value):
        raise UsageError(f"--start takes seconds, not '{value}'")
    options.start, options.start_us = value, microseconds(value)


def _length(name):
    def check(options, value):
        if not NUMBER.fullmatch(value) or not re.search("[1-9]", value):
            raise UsageError(f"{name} takes a length in seconds above 0, not '{value}'")
        if name == "--seconds":
            options.seconds_us = microseconds(value)
        else:
            # At 25 frames a second, the nearest whole frame, and at least one.
            options.clip_frames = max(1, int(Decimal(value) * 25 + Decimal("0.5")))
    return check


def _size(options, value):
    match = SIZE.fullmatch(value)
    (least_w, least_h), (most_w, most_h) = SIZE_RANGE
    if not match or not (least_w <= int(match[1]) <= most_w and least_h <= int(match[2]) <= most_h):
        raise UsageError(f"--size takes WIDTHxHEIGHT from {least_w}x{least_h} to {most_w}x{most_h}, not '{value}'")
    options.width, options.height = int(match[1]), int(match[2])


def _make(options, value):
    if not re.fullmatch(r"(,(mp4|gif|strip))+,", f",{value},"):
        raise UsageError(f"--make takes mp4, gif and strip, comma-separated, not '{value}'")
    chosen = value.split(",")
    options.make = tuple(name for name in MAKES if name in chosen)


def _jobs(options, value):
    if not re.fullmatch("[0-9]{1,2}", value) or not 1 <= int(value) <= MOST_JOBS:
        raise UsageError(f"--jobs takes a number of previews at once from 1 to {MOST_JOBS}, not '{value}'")
    options.jobs = int(value)


def _set(name):
    def store(options, value):
        setattr(options, name, value)
    return store


VALUE_OPTIONS = {
    "--start": _start,
    "--seconds": _length("--seconds"),
    "--clip": _length("--clip"),
    "--size": _size,
    "--out": _set("out"),
    "--bin": _set("bin"),
    "--make": _make,
    "--jobs": _jobs,
}


def parse(arguments):
    """The options of a command line, in order; raises UsageError. --help stops at once."""
    options = Options()
    rest = list(arguments)
    while rest:
        argument = rest.pop(0)
        if argument == "--":
            options.tracks += rest
            break
        if argument == "--live":
            options.mode = "live"
        elif argument == "--preview":
            options.mode = "preview"
        elif argument == "--silent":
            options.silent = True
        elif argument in VALUE_OPTIONS:
            if not rest or not rest[0]:
                raise UsageError(f"{argument} needs a value", show_usage=True)
            VALUE_OPTIONS[argument](options, rest.pop(0))
        elif argument in ("-h", "--help"):
            options.help = True
            return options
        elif argument.startswith("-"):
            raise UsageError(f"unknown option {argument}", show_usage=True)
        else:
            options.tracks.append(argument)
    if options.mode == "live" and len(options.tracks) > 1:
        raise UsageError(f"--live plays one track, not {len(options.tracks)}")
    return options


def _seconds(default, zero):
    """A number of seconds (0 allowed or not); unset or empty: the default."""
    def read(value):
        if not value:
            return default
        if NUMBER.fullmatch(value) and (zero or re.search("[1-9]", value)):
            return float(value)
        raise ValueError(f"a number of seconds ({'0 or more' if zero else 'above 0'}, default {default})")
    return read


# The depths Xvfb makes a screen of.
SCREEN_DEPTHS = (8, 15, 16, 24, 30)


def _screen_depth(value):
    """The depth of a display of the program's own (scripts/wine-run); unset or empty: none,
    the session's display."""
    if not value:
        return None
    if value.isdigit() and int(value) in SCREEN_DEPTHS:
        return int(value)
    raise ValueError(f"a screen depth in bits, {', '.join(map(str, SCREEN_DEPTHS[:-1]))} or {SCREEN_DEPTHS[-1]} "
                     "(unset: the session's own screen)")


def _range_starts(value):
    """A test's range starts (ranges.parse_starts); unset: the cost model's."""
    if value is None:
        return None
    try:
        return ranges.parse_starts(value)
    except ValueError:
        raise ValueError("the first frames of the ranges after the first, as numbers separated by commas "
                         "(empty: one range; unset: the driver's own choice)") from None


def _account_file(value):
    """Where the run's CPU account goes at its end, tried now by opening it (or a nameless
    file beside it), so that a run is not made only to find the file unwritable at its end."""
    if not value:
        return None
    try:
        if os.path.exists(value):
            os.close(os.open(value, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY))     # not truncated yet
        else:
            tempfile.TemporaryFile(dir=os.path.dirname(os.path.abspath(value))).close()
    except OSError:
        raise ValueError("a file for the run's CPU account, in a folder that exists and this run may write") from None
    return value


# The settings read from the environment: the variable and how its value is read.
SETTINGS = {
    # How long a preview waits for a Wine prefix other runs hold (0: not at all).
    "wait_seconds": ("HUEWHIRL_PREVIEW_WAIT", _seconds(600, zero=True)),
    # How long an encoder may take nothing before the preview fails.
    "stall_seconds": ("HUEWHIRL_STALL_SECONDS", _seconds(30, zero=False)),
    # Tests' settings: an Xvfb of that depth for scripts/wine-run's program (--live's
    # player), and where a part's ranges start.
    "screen_depth": ("HUEWHIRL_SCREEN_DEPTH", _screen_depth),
    "range_starts": ("HUEWHIRL_RANGE_STARTS", _range_starts),
    # The bench's: the file the run's CPU account is written to at its end.
    "cpu_account": ("HUEWHIRL_CPU_ACCOUNT", _account_file),
    # How long the shared Wine session's keeper stays with no run holding it.
    "quiet_seconds": ("HUEWHIRL_WINE_QUIET", _seconds(30, zero=True)),
}


def setting(environment, key):
    """One setting's value; UsageError for a value it does not take, naming the variable,
    its value and what it takes, on one line."""
    name, read = SETTINGS[key]
    value = environment.get(name)
    try:
        return read(value)
    except ValueError as rule:
        raise UsageError(f"{name} is '{value}'; it takes {rule}") from None


def settings(environment):
    """Every setting as {key: value} (seconds, a depth, frame numbers, a path or None);
    UsageError for the first bad one."""
    return {key: setting(environment, key) for key in SETTINGS}


def programs(mode, make):
    """The programs a run takes from its --bin folder: the plug-in and the stand-in player,
    and the GIF's own maker for a preview that makes a GIF."""
    return ["vis_hwb3.dll", "vishost.exe", *(["gifmaker.exe"] if mode == "preview" and "gif" in make else [])]


def listed(names):
    """Names as a sentence lists them: "a", "a and b", "a, b and c"."""
    return " and ".join(filter(None, [", ".join(names[:-1]), names[-1]]))


def default_jobs(tracks, cores):
    """The machine's cores (as the pool counts them), at most one job per track."""
    return max(1, min(cores, len(tracks)))
