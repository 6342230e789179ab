"""The real stand-in player's report, read through player.py as the driver and the bench
read it: every line it writes on a clean run is a report line, and each says what the
driver relies on. A line reworded in the player fails here, before a preview that needs
it (a split track whose header overstates) goes wrong."""
import os
import shutil
import subprocess

import pytest

import ffmpeg
import plan
import player
from conftest import PROJECT
from plan import windows_path as windows


@pytest.mark.parametrize("fed, planning", [
    ("file", player.PLANNED),            # a WAV that says its length: the frames planned
    ("decoder", player.UNTIL_THE_END),   # ffmpeg's stream, as the driver feeds it: until it ends
])
def test_the_real_players_lines_are_the_report_the_driver_reads(request, bin_folder, scratch, demo, fed, planning):
    private = scratch / f"report-plugin-{fed}"
    private.mkdir()
    shutil.copyfile(bin_folder / "vis_hwb3.dll", private / "vis_hwb3.dll")
    frames = scratch / f"report-frames-{fed}.ppm"
    # A range as the driver gives it (to the end of the track, from frame 150), on a file
    # stream rather than bare frames: the window's size needs no measuring.
    arguments = player.arguments(private / "vis_hwb3.dll", None, (320, 240), first=150, stall_seconds=30)
    arguments = [item for item in arguments if item not in ("--raw-size", "320x240", "--raw-pixels", plan.RAW_PIXELS)]
    arguments[arguments.index("--stream") + 1] = windows(frames)
    decoder = subprocess.Popen(ffmpeg.decoder_command(plan.Track(str(demo), str(demo), 44100, 2, 8_000_000))
                               if fed == "decoder" else ["cat", str(demo)], stdout=subprocess.PIPE)
    done = subprocess.run([str(PROJECT / "scripts" / "wine-run"), os.path.abspath(request.config.getoption("--prefix")),
                           str(bin_folder / "vishost.exe"), *arguments],
                          stdin=decoder.stdout, capture_output=True, env=dict(os.environ, HUEWHIRL_DISPLAY=""))
    decoder.stdout.close()
    assert decoder.wait() == 0
    # With its frames in a file, the player reports on standard output.
    lines = (done.stdout + done.stderr).decode(errors="replace").splitlines()
    assert done.returncode == 0, lines
    said = [line for line in lines if line.startswith("vishost: ")]
    assert [line for line in said if not player.is_report(line)] == []
    report = player.parse(lines)
    # The demo track is 8 s at 44.1 kHz: 200 frames, 150 of them played unseen.
    assert (report.planned, report.samples, report.rate, report.reached, report.failure) == (
        50, 352800, 44100, True, None), lines
    assert report.ending == "the track ended" and player.sound_frames(report) == 200
    kinds = {kind.template for kind in player.REPORT for line in said if kind.match(line)}
    for kind in (player.PLUGIN, player.TRACK, planning, player.REACHED, player.RENDERED,
                 player.SAMPLES, player.CAPTURED, player.PER_FRAME, player.QUIT, player.UNLOADED):
        assert kind.template in kinds, f"no line like '{kind.template}' in {said}"
    # The bench's reading of the same lines: frames rendered and written, and their cost.
    written = next(player.CAPTURED.finditer("\n".join(lines)))
    costs = next(player.PER_FRAME.finditer("\n".join(lines)))
    assert int(written["frames"]) == 50 and float(costs["render"]) > 0
