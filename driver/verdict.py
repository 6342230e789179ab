"""Whether a preview is complete, and otherwise its cause on one line: a pure judgement
over what each part came to (each range's programs and frames, the sound's encoder, the
join, the GIF, the files made). Nothing here runs anything.

A preview is complete when every program ended cleanly and the frames, one range after
another, are exactly those the sound that came through implies, each once, and each
range's piece encoder took all of its own. Otherwise the cause comes from the part that
failed first: an encoder that refused the stream, before the player it stopped; a decoder
unless it only lost its reader.
"""
from dataclasses import dataclass, field

import player


@dataclass(frozen=True)
class Source:
    """The part a failure came from: a range (by its index), or the sound, the GIF, the
    join, or the start of the programs."""
    name: str
    index: int = None

    @property
    def is_range(self):
        return self.name == "range"


@dataclass
class RangeOutcome:
    """What one range's run came to: its programs, its relay and its frames."""
    first: int
    frames: int                 # given to make; None: to the end of the sound
    statuses: dict              # exit status of its player, decoder, encoder, strip and gif
    reasons: dict = field(default_factory=dict)   # ffmpeg's reason for each that failed
    report: player.Report = field(default_factory=player.Report)
    delivered: int = 0          # whole frames its relay handed on
    encoded: int = None         # frames its piece's encoder took, as it said last; None: no video
    beyond: bool = False        # the track ended before its first frame
    broken: str = None          # the output that refused the stream first
    stalled: str = None         # the output that took nothing for stall_seconds
    silent: float = None        # the seconds its player sent nothing for, when that ended it
    stall_seconds: float = 30
    stream_error: str = None    # what was wrong with the stream, or with handing it on

    @property
    def planned(self):
        return (self.frames or 0) if self.beyond else self.report.planned

    @property
    def span(self):
        return (f"frames {self.first} to {self.first + self.frames - 1}" if self.frames is not None
                else f"frames {self.first} to the end")


@dataclass
class PartOutcome:
    """What the part's assembly came to: the sound's encoder, the join and the GIF."""
    statuses: dict = field(default_factory=dict)   # "sound", "join", "gif"
    reasons: dict = field(default_factory=dict)
    errors: dict = field(default_factory=dict)     # a part's own failure here (the GIF's chunks joined)


STALLED = {"encoder": "the video's encoder (ffmpeg)", "gif": "the GIF's encoder (ffmpeg)",
           "strip": "the strip's encoder (ffmpeg)"}
DOING = {"encoder": "encoding", "gif": "making the GIF", "strip": "making the strip",
         "sound": "encoding", "join": "joining the video"}


def range_cause(outcome, track, folder, several=False):
    """None when every program of the range ended cleanly; otherwise the cause, from the
    part that failed first."""
    failed = {name for name, status in outcome.statuses.items() if status != 0}
    where = f" (writing in {folder})"

    def failing(name):
        return f"{DOING[name]} failed: {outcome.reasons.get(name)}{where}"
    decoded = outcome.reasons.get("decoder")
    if outcome.stalled:
        return (f"{STALLED[outcome.stalled]} took nothing for {outcome.stall_seconds:g} s "
                f"(it stopped reading); no preview made")
    if outcome.silent is not None:
        who = f"the stand-in player of {outcome.span}" if several else "the stand-in player"
        return (f"{who} made no frame for {outcome.silent:g} s (its rendering or its decoder stalled); "
                f"it was ended; no preview made")
    if outcome.stream_error:
        return f"{outcome.stream_error}; no preview made"
    for name in ("encoder", "gif", "strip"):
        if outcome.broken == name and name in failed:
            return failing(name)
    if decoded and "Broken pipe" not in decoded:
        return f"{track}: ffmpeg could not decode it: {decoded}"
    if "player" in failed:
        reason = outcome.report.failure
        return (f"the stand-in player failed (status {outcome.statuses['player']}"
                f"{': ' + reason if reason else ''}); no preview made")
    for name in ("encoder", "gif", "strip"):
        if name in failed:
            return failing(name)
    if decoded:
        return f"{track}: ffmpeg could not decode it: {decoded}"
    return None


def frames_cause(outcomes):
    """None when the ranges' frames, one after another, are the part's frames, each once:
    exactly the frames the sound implies (as the player that read it to its end counted
    it), every range but the last delivering the frames it was given up to the end of the
    sound (the ranges after that none), the last what its player planned, and each piece's
    encoder taking every frame of its range. Otherwise the cause, on one line."""
    total = sum(outcome.delivered for outcome in outcomes)
    expected = next((player.sound_frames(outcome.report) for outcome in outcomes
                     if player.sound_frames(outcome.report) is not None), None)
    if expected is None:
        ending = next((outcome.report.ending for outcome in reversed(outcomes) if outcome.report.ending), None)
        return (f"the stand-in player stopped before the end of the sound"
                f"{f' ({ending})' if ending else ''}; no preview made")
    for outcome in outcomes:
        due = max(0, total - outcome.first)
        if outcome.frames is not None:
            due = min(due, outcome.frames)
        planned = outcome.delivered if outcome.frames is None else outcome.frames
        if outcome.planned is None or outcome.planned != planned or outcome.delivered != due:
            if len(outcomes) == 1:
                break
            if outcome.frames is None:
                given = outcome.planned if outcome.planned is not None else max(0, expected - outcome.first)
            elif outcome.planned != outcome.frames:
                return (f"the stand-in player of {outcome.span} planned {outcome.planned or 'no'} of "
                        f"{outcome.frames} frames; no preview made")
            else:
                given = outcome.frames
            return (f"the stand-in player of {outcome.span} delivered {outcome.delivered} of {given} frames; "
                    f"no preview made")
    if total != expected or (len(outcomes) == 1 and outcomes[0].planned != total):
        return f"the stand-in player delivered {total} of {expected} frames; no preview made"
    for outcome in outcomes:
        if outcome.encoded is not None and outcome.encoded != outcome.delivered:
            return f"the video's encoder took {outcome.encoded} of {outcome.delivered} frames; no preview made"
    return None


def strip_cause(outcome, track, folder):
    """The strip made again from the frames made: its programs, and its eight frames."""
    found = range_cause(outcome, track, folder)
    if found or outcome.delivered == outcome.frames:
        return found
    return (f"the stand-in player of the strip's {outcome.span} delivered {outcome.delivered} of "
            f"{outcome.frames} frames; no preview made")


def verdict(first_failed, ranges, part, strip, missing, track, folder):
    """The preview's cause, or None when it is complete: from the part that failed first
    (a Source), then the part's assembly, each range, the ranges' frames, the strip made
    again (None if it was not), and the files not made."""
    several = len(ranges) > 1
    where = f" (writing in {folder})"
    if first_failed and first_failed.is_range:
        failed = ranges[first_failed.index] if first_failed.index < len(ranges) else strip
        found = range_cause(failed, track, folder, several)
        if found:
            return found
    for name in part.errors:
        return f"{DOING[name]} failed: {part.errors[name]}{where}"
    for name in ("sound", "gif", "join"):
        if part.statuses.get(name, 0) != 0:
            return f"{DOING[name]} failed: {part.reasons.get(name)}{where}"
    for outcome in ranges:
        found = range_cause(outcome, track, folder, several)
        if found:
            return found
    found = frames_cause(ranges) or (strip_cause(strip, track, folder) if strip else None)
    if found:
        return found
    if missing:
        return f"{missing[0]} was not made; no preview made"
    return None
