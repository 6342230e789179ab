"""The preview's rows: scripts/run on the built programs against ffmpeg's own showcqt, on
tracks made here from the demo track repeated (16-bit stereo WAV, 320 x 240): three runs of
each in turns, each row the median with the range of the runs, ratios pair by pair.
  - scripts/run's own checks when nothing changed (the set-up and the build);
  - a 60 s and a 5-minute track to MP4 + GIF clip + strip (the scratch space beside them
    watched), and to the MP4 alone; showcqt making an MP4 of the same size with sound from
    the 60 s track with the same encoder settings; one frame (start-up and tear-down);
  - the ranges the driver chose for the 60 s track (its targets: bench/preview_cpu.py).
"""
import rows
from rows import Figure, row
from runs import PROJECT, Run, ScratchWatch, timed
import ffmpeg  # the driver's: rows puts its folder on the path
import plan
from plan import windows_path
from session import private_copy

RUNS = 3
RUN = PROJECT / "scripts" / "run"


def preview(bin_folder, out, track, *options):
    return [RUN, "--bin", bin_folder, "--preview", "--out", out, *options, track]


def showcqt(track, size, out):
    """ffmpeg's own visualisation of a track, an MP4 with its sound, with the preview's
    encoder settings."""
    return ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", track, "-filter_complex",
            f"[0:a]showcqt=s={size}:r={plan.FPS}[v]", "-map", "[v]", "-map", "0:a", *ffmpeg.video_settings(),
            *ffmpeg.sound_settings(), out]


def repeated(demo, seconds, path, codec=("-c:a", "pcm_s16le")):
    """The demo track repeated to a length; a failure names ffmpeg's reason."""
    return timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i", demo, "-t", str(seconds),
                  *codec, path])


def save_demo(bin_folder, scratch, path, wine):
    """The demo track as a WAV, written by the player from a copy of the DLL (its settings
    land beside the copy, not in the build's bin/)."""
    copy = private_copy(bin_folder / "vis_hwb3.dll", scratch / "demo-plugin")
    run = timed(wine(bin_folder / "vishost.exe", "--plugin", windows_path(copy), "--frames", "0",
                     "--save-track", windows_path(path)))
    if run.ok and not path.exists():
        return Run(failure="the player wrote no demo track")
    return run


def watched(command, out):
    """A whole preview timed, with the most scratch space it took beside its files."""
    with ScratchWatch(out) as watch:
        run = timed(command)
    return run, watch.peak


def peak_row(name, figure, peaks):
    if figure.failure:
        return row(name, rows.FAILED, len(figure.runs), figure.failure)
    return row(name, f"{max(peaks) / 1048576:.1f} MiB", len(peaks), f"the most of {len(peaks)} runs, beside the preview's files")


def factor_row(name, seconds, figure):
    if figure.failure:
        return row(name, rows.FAILED, len(figure.runs), f"no figure: {figure.name} failed")
    return row(name, f"{seconds / figure.median:.1f}", len(figure.runs), "-")


def check_rows(table):
    """scripts/run's set-up and build checks with nothing changed, as --help runs them (the
    driver's own start included), and the set-up check alone."""
    timed([RUN, "--help"])   # a build first, if one is due
    for name, command in (("scripts/run --help: set-up and build checks", [RUN, "--help"]),
                          ("scripts/setup: nothing missing", [PROJECT / "scripts" / "setup"])):
        figure = Figure(name)
        for _ in range(5):
            figure.add(timed(command))
        table.add(figure.row())


def rows_of(table, bin_folder, scratch, wine):
    check_rows(table)
    demo = scratch / "demo.wav"
    made = save_demo(bin_folder, scratch, demo, wine)
    tracks = {}
    for seconds in (60, 300):
        tracks[seconds] = scratch / f"track{seconds}.wav"
        if made.ok:
            made = repeated(demo, seconds, tracks[seconds])
    if not made.ok:
        table.add(row("preview: tracks", rows.FAILED, 1, made.failure))
        return
    out = scratch / "out"
    out.mkdir()
    whole60, mp460, cqt60 = (Figure("preview: 60 s track, MP4 + GIF clip + strip"),
                             Figure("preview: 60 s track, MP4 alone"),
                             Figure("showcqt: 60 s track, MP4 of the same size"))
    whole300, mp4300 = (Figure("preview: 5-minute track, MP4 + GIF clip + strip"),
                        Figure("preview: 5-minute track, MP4 alone"))
    frame = Figure("preview: one frame, MP4 alone (start-up, tear-down)")
    peaks = {60: [], 300: []}
    for _ in range(RUNS):
        for seconds, whole, mp4 in ((60, whole60, mp460), (300, whole300, mp4300)):
            run, peak = watched(preview(bin_folder, out / "preview", tracks[seconds]), out)
            whole.add(run)
            peaks[seconds].append(peak)
            mp4.add(timed(preview(bin_folder, out / "preview", tracks[seconds], "--make", "mp4")))
            if seconds == 60:
                cqt60.add(timed(showcqt(tracks[60], "320x240", scratch / "showcqt.mp4")))
        frame.add(timed(preview(bin_folder, out / "preview", tracks[60], "--make", "mp4", "--seconds", "0.04")))
    table.add(whole60.row(" (all runs)"))
    table.add(mp460.row())
    table.add(cqt60.row())
    table.add(rows.ratio_row("preview: MP4 / showcqt, 60 s track", mp460, cqt60))
    table.add(factor_row("preview: real-time factor, 60 s track, MP4 alone", 60, mp460))
    table.add(whole300.row())
    table.add(mp4300.row())
    table.add(factor_row("preview: real-time factor, 5-minute track, MP4 alone", 300, mp4300))
    table.add(frame.row())
    table.add(rows.per_frame_row("preview: per frame (last 5-minute MP4 run)", mp4300.runs[-1]))
    table.add(peak_row("preview: peak scratch space, 60 s track", whole60, peaks[60]))
    table.add(peak_row("preview: peak scratch space, 300 s track", whole300, peaks[300]))
    table.add(rows.ranges_row("60 s at 320x240", whole60.runs[-1]))
