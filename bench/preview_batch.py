"""The preview rows for several tracks at once and for a full disk: scripts/run timed whole,
three runs of each in turns, each row the median with the range of the runs.
  - four 60 s tracks (FLAC, MP3, Ogg, WAV made from the 60 s track) with --jobs 4, against
    one of them alone and against showcqt run four at once on the same tracks, in the same
    run; the Wine prefixes those previews used and made;
  - the 60 s preview into a 1 MiB file system (mounted here, as root), against the same
    preview on a disk with room.
"""
import subprocess

import preview_rows
import rows
from preview_rows import RUNS, showcqt
from rows import Figure, row
from runs import PROJECT, PrefixWatch, timed, timed_together

FORMATS = (("a.flac", ("-c:a", "flac")), ("b.mp3", ("-c:a", "libmp3lame")),
           ("c.ogg", ("-c:a", "libvorbis")), ("d.wav", ("-c:a", "pcm_s16le")))


def prefix_row(watch):
    """The prefixes the previews used and made: one at most is the target."""
    used, made = sorted(watch.used), watch.made
    verdict = "met" if len(used) <= 1 and len(made) <= 1 else "not met"
    return row("target: Wine prefixes used by --jobs 4 runs", f"{len(used)}", 1,
               f"at most 1: {verdict}; used: {', '.join(used) or 'none'}; made: {', '.join(made) or 'none'}")


def four_rows(table, bin_folder, scratch, tracks):
    common = ["--bin", bin_folder, "--preview"]
    run = preview_rows.RUN
    four = lambda environment=None: timed([run, *common, "--out", scratch / "four", "--jobs", 4, *tracks],
                                          env=environment)
    watch = PrefixWatch(PROJECT / "build", period=0.2)
    with watch:
        # Every slot used once first: a prefix made here is no part of the figures.
        warm = four(watch.environment())
        if not warm.ok:
            table.add(row("preview: four 60 s tracks, --jobs 4", rows.FAILED, 1, f"first run: {warm.failure}"))
            return
        at_once, alone, theirs = (Figure("preview: four 60 s tracks, --jobs 4, MP4 + GIF + strip"),
                                  Figure("preview: one of them alone (a.flac)"),
                                  Figure("showcqt: the four tracks, four at once"))
        for _ in range(RUNS):
            at_once.add(four(watch.environment()))
            alone.add(timed([run, *common, "--out", scratch / "one", tracks[0]], env=watch.environment()))
            theirs.add(timed_together([showcqt(track, "320x240", scratch / f"showcqt-{number}.mp4")
                                       for number, track in enumerate(tracks)]))
    for figure in (at_once, alone, theirs):
        table.add(figure.row())
    table.add(rows.ratio_row("preview: four at once / one alone", at_once, alone))
    table.add(prefix_row(watch))


def full_disk_rows(table, bin_folder, scratch, track):
    common = ["--bin", bin_folder, "--preview"]
    full = scratch / "full"
    full.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(full)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        table.add(row("preview: full disk", "-", 0,
                      f"not measured: cannot mount a small file system ({mounted.stderr.strip()})"))
        return
    try:
        into_full, with_room = (Figure("preview: 60 s track into a full 1 MiB disk"),
                                Figure("preview: 60 s track on a disk with room"))
        for _ in range(RUNS):
            into_full.add(timed([preview_rows.RUN, *common, "--out", full / "preview", track], should_pass=False))
            with_room.add(timed([preview_rows.RUN, *common, "--out", scratch / "room", track]))
    finally:
        subprocess.run(["umount", str(full)], check=True)
    table.add(into_full.row())
    table.add(with_room.row())
    table.add(rows.ratio_row("preview: full disk / disk with room", into_full, with_room))


def rows_of(table, bin_folder, scratch, wine):
    demo = scratch / "demo.wav"
    made = preview_rows.save_demo(bin_folder, scratch, demo, wine)
    track = scratch / "track60.wav"
    if made.ok:
        made = preview_rows.repeated(demo, 60, track)
    tracks = []
    for name, codec in FORMATS:
        if made.ok:
            made = timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", track, *codec, scratch / name])
        tracks.append(scratch / name)
    if not made.ok:
        table.add(row("preview: batch tracks", rows.FAILED, 1, made.failure))
        return
    four_rows(table, bin_folder, scratch, tracks)
    full_disk_rows(table, bin_folder, scratch, track)
