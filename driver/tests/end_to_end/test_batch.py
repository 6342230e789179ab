"""Several tracks made at once, their ranges taken from one pool of the machine's cores:
each track's frames, losslessly encoded, are exactly those it gets made alone, whatever
ranges the batch's plan gave it (a track shorter than a range among them), and each keeps
its own folder."""
import os
import subprocess

from conftest import PROJECT

RUN = PROJECT / "scripts" / "run"
LOSSLESS = dict(os.environ, HUEWHIRL_VIDEO_LOSSLESS="1", HUEWHIRL_DISPLAY="")


def run(bin_folder, *arguments):
    return subprocess.run([str(RUN), "--bin", str(bin_folder), "--preview", *map(str, arguments)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=LOSSLESS)


def raw_frames(path):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24",
                           "-"], capture_output=True, check=True).stdout


def test_a_batchs_tracks_are_each_the_frames_they_make_alone(bin_folder, scratch, demo):
    tracks = []
    for seconds in (1.5, 8, 30):        # 37 frames: shorter than any range; then a few ranges' worth
        track = scratch / f"batch-{seconds:g}s.flac"
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i", str(demo),
                        "-t", str(seconds), "-c:a", "flac", str(track)], check=True)
        tracks.append(track)
    out = scratch / "previews" / "batch"
    done = run(bin_folder, "--out", out, "--size", "128x64", "--make", "mp4,strip", "--jobs", 3, *tracks)
    assert done.returncode == 0, done.stderr
    for track in tracks:
        alone = scratch / "previews" / f"alone-{track.stem}"
        made = run(bin_folder, "--out", alone, "--size", "128x64", "--make", "mp4,strip", track)
        assert made.returncode == 0, made.stderr
        for name in ("preview.mp4", "strip.png"):
            together, by_itself = raw_frames(out / track.stem / name), raw_frames(alone / name)
            assert together and together == by_itself, f"{track.name}: {name}"
