"""The preview's memory target: the largest process of a 32-minute preview against that of a
one-minute cut of it (a track made here from the demo track repeated, FLAC). Its targets
against showcqt are in bench/preview_cpu.py, beside the CPU account of the same runs.
"""
import preview_rows
import rows
from preview_rows import preview
from rows import Target, row
from runs import largest_process, timed

LARGEST = Target("32 minutes: largest process / one-minute cut's", 1.15)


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
    for seconds in (60, 1920):
        tracks[seconds] = scratch / f"targets{seconds}.flac"
        if made.ok:
            made = preview_rows.repeated(demo, seconds, tracks[seconds], ("-c:a", "flac"))
    if made.ok:
        made = timed(preview(bin_folder, scratch / "out", tracks[60], "--seconds", "1"))   # the prefix made first
    if not made.ok:
        table.add(row("preview: target tracks", rows.FAILED, 1, made.failure))
        return
    largest_rows(table, bin_folder, scratch, tracks[1920])
