"""The preview's target rows: scripts/run timed whole (MP4, GIF clip and strip), three runs
of each in turns with ffmpeg's own showcqt making an MP4 of the same size with sound from
the same track with the same encoder settings, the ratios pair by pair, each against its
target and, where one is not met, what bounds it by the players' own figures; the ranges
the driver chose; and the largest process of a 32-minute preview against that of a
one-minute cut of it. Tracks made here from the demo track repeated (FLAC).
"""
import preview_rows
import rows
from preview_rows import RUNS, preview, showcqt
from rows import Figure, Target, row
from runs import largest_process, timed

# Against showcqt at the same size, same run.
TARGETS = (
    ("5-minute track at 320x240", 300, "320x240", Target("5-minute track at 320x240 / showcqt", 0.7, 0.5)),
    ("60 s at 1280x720", 60, "1280x720", Target("60 s at 1280x720 / showcqt", 1.0, 0.7)),
    ("60 s at 1920x1080", 60, "1920x1080", Target("60 s at 1920x1080 / showcqt", 1.1, 0.8)),
)
LARGEST = Target("32 minutes: largest process / one-minute cut's", 1.15)


def against_showcqt(table, name, bin_folder, scratch, track, size, target):
    ours = Figure(f"preview: {name}, MP4 + GIF clip + strip")
    theirs = Figure(f"showcqt: {name}, MP4 with sound")
    for _ in range(RUNS):
        ours.add(timed(preview(bin_folder, scratch / "out", track, "--size", size)))
        theirs.add(timed(showcqt(track, size, scratch / "showcqt.mp4")))
    table.add(ours.row())
    table.add(theirs.row())
    table.add(rows.ratio_row(f"preview / showcqt, {name}", ours, theirs))
    table.add(rows.ranges_row(name, ours.runs[-1]))
    table.add(rows.target_row(target, ours, theirs, rows.bounded_by_frames))


def largest_rows(table, bin_folder, scratch, track):
    cut, cut_kib = largest_process(preview(bin_folder, scratch / "out", track, "--seconds", "60"))
    whole, whole_kib = largest_process(preview(bin_folder, scratch / "out", track))
    for name, run, kib, note in (
            ("preview: largest process, one-minute cut of 32 minutes", cut, cut_kib, "resident, the most of any process"),
            ("preview: largest process, the whole 32 minutes", whole, whole_kib,
             f"resident; made in {whole.seconds or 0:.1f} s")):
        table.add(row(name, f"{kib} KiB", 1, note) if run.ok else row(name, rows.FAILED, 1, run.failure))
    name = "preview: largest process, 32 minutes / one-minute cut"
    if cut.ok and whole.ok:
        ratio = whole_kib / cut_kib
        table.add(row(name, f"{ratio:.3f}", 1, "-"))
        table.add(row(f"target: {LARGEST.name}", f"{ratio:.3f}", 1, f"{LARGEST.text()}: {LARGEST.verdict(ratio)}"))
    else:
        table.add(row(name, rows.FAILED, 1, "no ratio: a preview failed"))
        table.add(row(f"target: {LARGEST.name}", rows.FAILED, 1, f"{LARGEST.text()}: not measured; a preview failed"))


def rows_of(table, bin_folder, scratch, wine):
    demo = scratch / "demo.wav"
    made = preview_rows.save_demo(bin_folder, scratch, demo, wine)
    tracks = {}
    for seconds in (60, 300, 1920):
        tracks[seconds] = scratch / f"targets{seconds}.flac"
        if made.ok:
            made = preview_rows.repeated(demo, seconds, tracks[seconds], ("-c:a", "flac"))
    if made.ok:
        made = timed(preview(bin_folder, scratch / "out", tracks[60], "--seconds", "1"))   # the prefix made first
    if not made.ok:
        table.add(row("preview: target tracks", rows.FAILED, 1, made.failure))
        return
    for name, seconds, size, target in TARGETS:
        against_showcqt(table, name, bin_folder, scratch, tracks[seconds], size, target)
    largest_rows(table, bin_folder, scratch, tracks[1920])
