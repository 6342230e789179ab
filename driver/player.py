"""The stand-in player (vishost.exe), the outside program that plays a track to the plug-in:
its arguments for a preview, and its report, the lines it writes on standard error. Each
report line is written here once, as a template: the driver and the benchmark read the
player's lines through it, the tests' stand-in writes its own through it, and a test runs
the real player and reads its real lines, so a line reworded in the player fails a test.
Any other line the player writes names what went wrong.
"""
import re
from dataclasses import dataclass

from plan import FPS, RAW_PIXELS, windows_path


class Line:
    """One kind of report line: its text with {fields} in it, each field matching the
    pattern given (a number by default)."""

    def __init__(self, template, **patterns):
        self.template = template
        pieces = re.split(r"\{(\w+)\}", template)
        regex = "".join(re.escape(piece) if index % 2 == 0 else f"(?P<{piece}>{patterns.get(piece, NUMBER)})"
                        for index, piece in enumerate(pieces))
        # Whole lines, one at a time or in a whole output (re.M).
        self.pattern = re.compile(f"^{regex}$", re.M)

    def text(self, **values):
        return self.template.format(**values)

    def match(self, line):
        return self.pattern.match(line)

    def finditer(self, output):
        return self.pattern.finditer(output)


NUMBER = r"\d+"
DECIMAL = r"[\d.]+"
ANY = r".*"

PLUGIN = Line("vishost: plug-in {path}, module {module}: {description}", path=ANY, description=ANY)
TRACK = Line("vishost: track {source}: {rate} Hz, {channels} channels, {length}", source=ANY, length=ANY)
PLANNED = Line("vishost: clock offline, {fps} frames per second, {frames} frames")
UNTIL_THE_END = Line("vishost: clock offline, {fps} frames per second, until the track ends")
REAL_TIME = Line("vishost: clock real time, {how}", how=ANY)
# A range's player, which plays the frames before its first unseen, once it is there.
REACHED = Line("vishost: reached frame {frame} in {seconds} s", seconds=DECIMAL)
# A stream's length is known only at its end: the player then plans frames until it ends
# and says at the end how many it rendered, and why its frame loop stopped.
RENDERED = Line("vishost: {frames} frames rendered; {ending}", ending=ANY)
# Once it has read the stream to its end: the sample frames that came through.
SAMPLES = Line("vishost: track: {samples} sample frames at {rate} Hz")
CAPTURED = Line("vishost: {frames} frames captured into {stream}, read {how}", stream=ANY, how=ANY)
PER_FRAME = Line("vishost: per frame: render {render} ms, capture {capture} ms, waiting for the writer "
                 "{waiting} ms; beside them, stream {stream} ms",
                 render=DECIMAL, capture=DECIMAL, waiting=DECIMAL, stream=DECIMAL)
QUIT = Line("vishost: quit called on the vis thread")
CONFIG = Line("vishost: config returned")
UNLOADED = Line("vishost: plug-in unloaded")
REPORT = (PLUGIN, TRACK, PLANNED, UNTIL_THE_END, REAL_TIME, REACHED, RENDERED, SAMPLES, CAPTURED, PER_FRAME,
          QUIT, CONFIG, UNLOADED)
# A range's player whose first frame is past the track's end (its reason, as it fails).
BEYOND = Line("the track ends before frame {first}: it has {frames} frames")


@dataclass
class Report:
    """What the player's lines say."""
    planned: int = None      # the frames it planned: as it said before the first, or, for a
    #                          track it played until it ended, as many as it rendered
    ending: str = None       # why its frame loop stopped
    samples: int = None      # the sample frames it read to the stream's end, at `rate`
    rate: int = None
    reached: bool = False    # it is past the frames it plays unseen
    failure: str = None      # its own reason, or Wine's: its last line that is no report line

    @property
    def beyond(self):
        """The track ended before this player's first frame."""
        return bool(self.failure and BEYOND.match(self.failure))


def is_report(line):
    return any(kind.match(line) for kind in REPORT)


def parse(lines):
    """The report in the player's lines (its progress lines among them)."""
    report = Report()
    rendered = None
    for line in lines:
        if found := PLANNED.match(line):
            report.planned = report.planned if report.planned is not None else int(found["frames"])
        elif found := RENDERED.match(line):
            rendered = rendered if rendered is not None else int(found["frames"])
            report.ending = report.ending or found["ending"]
        elif (found := SAMPLES.match(line)) and report.samples is None:
            report.samples, report.rate = int(found["samples"]), int(found["rate"])
        elif REACHED.match(line):
            report.reached = True
        if (line.startswith("vishost: ") and not is_report(line)) or line.startswith("wine: "):
            report.failure = line.removeprefix("vishost: ")
    if report.planned is None:
        report.planned = rendered
    return report


def sound_frames(report):
    """The frames the sound that came through implies, exactly: the sample frames the
    player read to the stream's end, at their rate (the container's length the part was
    planned from only estimates it: a file cut short, a header that is wrong, chained
    streams). None when the player did not say it read the stream to its end."""
    if report.samples is None or not report.rate:
        return None
    return (report.samples * FPS + report.rate - 1) // report.rate


# The player's own bound on a frame stream that takes nothing is the relay's bound on the
# encoders plus this, so that an encoder that stops reading is named by the relay first.
STALL_MARGIN = 10


def arguments(dll, progress, size, first=0, frames=None, stall_seconds=None):
    """The stand-in player's arguments for a preview: the WAV stream on standard input,
    offline at 25 frames a second, every frame on standard output as bare pixels of the
    size asked for (the player refuses a frame of any other size), in the layout the
    encoders read (plan.RAW_PIXELS); progress "terminal", "plain" or None (the driver
    counts the frames itself). For a range: frames 0 to first-1 played unseen (the
    plug-in's state then is frame first's), then `frames` frames written (None: to the end
    of the track). With stall_seconds, the relay's bound on the encoders: the
    player's own bound lies beyond it."""
    given = ["--plugin", windows_path(dll), "--offline", "--fps", str(FPS), "--stream", "-",
             "--raw-size", f"{size[0]}x{size[1]}", "--raw-pixels", RAW_PIXELS]
    if stall_seconds is not None:
        given += ["--stall-timeout", f"{stall_seconds + STALL_MARGIN:g}"]
    if first:
        given += ["--first-frame", str(first)]
    if frames is not None:
        given += ["--frames", str(frames)]
    if progress:
        given += ["--progress", progress]
    return given + ["-"]
