"""The bench's table and its arithmetic: a figure from its runs (median, spread), the ratio
of two figures run in turns (pair by pair), a target met or not, and a run that failed as a
failed row with its cause, never as a time. Nothing here runs anything.
"""
import re
import statistics
import sys
from dataclasses import dataclass
from pathlib import Path

# The bench shares the driver's modules (the player's report lines, how a program is reaped
# and its CPU counted, the encoder settings, the player's paths) rather than restating them;
# every bench module imports this one first.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "driver"))
import player  # noqa: E402

FAILED = "FAILED"


def row(figure, value, runs, spread):
    """One line of the table, in the columns the benchmark programs print."""
    return f"{figure:<54} {value:>12} {runs:>5}   {spread}"


# The runs column: the first whole number followed by the three spaces before the spread,
# past the figure's column (a longer figure pushes the columns right).
RUNS_COLUMN = re.compile(r" +\d+ {3}(?=\S)")


def is_failed(line):
    """Whether a line of the table is a failed row: its value, just before its runs, is
    FAILED, wherever a long figure put the columns."""
    found = RUNS_COLUMN.search(line, 54)
    return bool(found) and line[:found.start()].endswith(f" {FAILED}")


@dataclass
class Run:
    """One run of a command: its wall time, or why it failed; what it wrote."""
    seconds: float = None
    failure: str = None
    output: str = ""          # what it wrote on either stream
    stdout: str = ""
    cpu: float = None         # its user and system time, with every process it waited for

    @property
    def ok(self):
        return self.failure is None


def median(values):
    return statistics.median(values)


def spread(values, unit=" s", digits=2):
    return f"{min(values):.{digits}f} .. {max(values):.{digits}f}{unit}"


class Figure:
    """A figure measured over several runs: a time unless any run failed."""

    def __init__(self, name, runs=None):
        self.name = name
        self.runs = list(runs or [])

    def add(self, run):
        self.runs.append(run)
        return run

    @property
    def failure(self):
        """The first failed run, as 'run i of n: cause'; None when every run gave a time."""
        if not self.runs:
            return "not run"
        for number, run in enumerate(self.runs, 1):
            if not run.ok:
                return f"run {number} of {len(self.runs)}: {run.failure}"
        return None

    @property
    def times(self):
        return [run.seconds for run in self.runs]

    @property
    def median(self):
        return None if self.failure else median(self.times)

    def row(self, note=""):
        if self.failure:
            return row(self.name, FAILED, len(self.runs), self.failure)
        return row(self.name, f"{self.median:.3f} s", len(self.runs),
                   f"{spread(self.times)}{note}")


def ratios(a, b):
    """The ratios of two figures run in turns, pair by pair (a pair whose either run failed
    has none); None when either figure failed."""
    if a.failure or b.failure:
        return None
    if len(a.runs) != len(b.runs):
        raise ValueError(f"{a.name} and {b.name} are not pairs: {len(a.runs)} and {len(b.runs)} runs")
    return [x / y for x, y in zip(a.times, b.times)]


def failed_because(*figures):
    """Why a row made from these figures has no value: the first that failed."""
    for figure in figures:
        if figure.failure:
            return f"{figure.name} failed"
    return None


def ratio_row(name, a, b):
    """The median of the ratios pair by pair, with their range."""
    values = ratios(a, b)
    if values is None:
        return row(name, FAILED, len(a.runs), f"no ratio: {failed_because(a, b)}")
    return row(name, f"{median(values):.2f}", len(values), f"{spread(values, '', 2)} (pair by pair)")


@dataclass
class Target:
    """At most `limit` times the yardstick; `goal`, if any, is what is aimed at."""
    name: str
    limit: float
    goal: float = None

    def verdict(self, value):
        if self.goal is not None and value <= self.goal:
            return "met, and the goal"
        if value <= self.limit:
            return "met"
        return "not met"

    def text(self):
        return f"at most {self.limit:g}" + (f" (goal {self.goal:g})" if self.goal is not None else "")


VERDICT = re.compile(r"^target: .*?\s(at most [\d.]+(?: \(goal [\d.]+\))?): (met, and the goal|met|not met"
                     r"|not measured)")


def target_verdict(line):
    """A target row's verdict ('met', 'met, and the goal', 'not met', 'not measured'), or None
    for any other row."""
    found = VERDICT.match(line)
    return found[2] if found else None


def target_row(target, a, b, bound=None):
    """A target against pairs of runs: the median ratio, met or not met; one not met says
    what bounds it (`bound`, a function of the figure that did not meet it, or None)."""
    values = ratios(a, b)
    figure = f"target: {target.name}"
    if values is None:
        return row(figure, FAILED, len(a.runs), f"{target.text()}: not measured; {failed_because(a, b)}")
    value = median(values)
    verdict = target.verdict(value)
    text = f"{target.text()}: {verdict}; {spread(values, '', 2)} pair by pair"
    if verdict == "not met" and bound:
        said = bound(a)
        if said:
            text += f"; bound: {said}"
    return row(figure, f"{value:.2f}", len(values), text)


# The player's report at its end: the frames it rendered (those it wrote, after any it
# played only to reach its first), the frames it wrote, then what a rendered frame cost it.
RENDERED = player.RENDERED
CAPTURED = player.CAPTURED
PER_FRAME = player.PER_FRAME
# A player that starts at a later frame says when it got there.
REACHED = player.REACHED


def players(output):
    """Each player's report: (frames written, frames rendered, render, capture and wait for
    the writer per frame in ms), in the order they reported. A player says its count
    rendered, then what it wrote, then its figures, in one burst at its end."""
    found = []
    counts = [(m.start(), int(m["frames"])) for m in RENDERED.finditer(output)]
    written = [(m.start(), int(m["frames"])) for m in CAPTURED.finditer(output)]
    costs = [(m.start(), float(m["render"]), float(m["capture"]), float(m["waiting"]))
             for m in PER_FRAME.finditer(output)]
    for place, rendered in counts:
        cost = next((item for item in costs if item[0] > place), None)
        if cost is None:
            continue
        costs.remove(cost)
        wrote = next((item for item in written if place < item[0] < cost[0]), None)
        if wrote:
            written.remove(wrote)
        found.append((wrote[1] if wrote else 0, rendered, *cost[1:]))
    return found


def frames_bound(run):
    """What a preview's frames took by the players' own figures, against its whole time:
    the players run side by side, so the largest share bounds the whole, and a later range
    first spends its time reaching its first frame. A player that waited for the writer was
    held back by the encoders."""
    if not run.ok:
        return None
    reports = players(run.output)
    if not reports:
        return None
    shares = [rendered * (render + capture + waiting) / 1000 for _, rendered, render, capture, waiting in reports]
    largest = max(shares)
    _, rendered, render, capture, waiting = reports[shares.index(largest)]
    who = "the player" if len(reports) == 1 else f"the slowest of {len(reports)} players"
    said = (f"the frames took {largest:.1f} s of {run.seconds:.1f} s in {who} ({rendered} frames, render "
            f"{render:.2f} + capture {capture:.2f} ms each, waiting for the encoders {waiting:.2f} ms)")
    reaching = [float(m["seconds"]) for m in REACHED.finditer(run.output)]
    rest = run.seconds - largest
    if reaching:
        said += f"; reaching a range's first frame took up to {max(reaching):.1f} s"
        rest -= max(reaching)
    return f"{said}; the other {max(rest, 0):.1f} s or so are start-up, the encoders' end and tear-down"


def bounded_by_frames(figure):
    """The bound of a figure: that of its median run."""
    if figure.failure:
        return None
    ordered = sorted(figure.runs, key=lambda run: run.seconds)
    return frames_bound(ordered[(len(ordered) - 1) // 2])


RANGES = re.compile(r"^(?:[\w./-]+: )?(?:split|ranges?)\b[^\n]*$", re.M | re.I)


def ranges_said(output):
    """The driver's line naming the ranges a track's frames were split into, if any."""
    found = RANGES.search(output)
    return found[0].strip() if found else None


def ranges_row(name, run):
    """The ranges the driver said it chose; where it says none, how many players reported
    and the frames each wrote; one player is a preview not split."""
    if not run.ok:
        return row(f"ranges: {name}", FAILED, 1, run.failure)
    said = ranges_said(run.output)
    if said is not None:
        return row(f"ranges: {name}", "-", 1, said)
    reports = players(run.output)
    if len(reports) > 1:
        return row(f"ranges: {name}", f"{len(reports)} ranges", 1,
                   "the driver names none; frames written by each player: "
                   + ", ".join(str(written) for written, *_ in reports))
    return row(f"ranges: {name}", "not split", 1, "the driver names no ranges: one player made every frame")


def per_frame_row(name, run):
    """The player's own figures per frame, from its report."""
    if not run.ok:
        return row(name, FAILED, 1, run.failure)
    found = next(PER_FRAME.finditer(run.output), None)
    if not found:
        return row(name, FAILED, 1, "the player gave no figures per frame")
    return row(name, "-", 1, found[0].removeprefix("vishost: per frame: ").strip())
