"""scripts/run as a user meets it, on the programs just built, under Wine: previews of real
encoded files as long as each track and of the size asked for, several tracks side by
side, bad files and full disks named with their cause on one line with the last preview
kept, and runs that wait for or interrupt one another stopping only what they started."""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

import folders
import keeper
import locks
import plan
import wineprefix
from display import Display
from plan import windows_path as windows
from session import private_copy

PROJECT = Path(__file__).resolve().parents[3]
RUN = PROJECT / "scripts" / "run"


def run(bin_folder, *arguments, **settings):
    return subprocess.run([str(RUN), "--bin", str(bin_folder), *map(str, arguments)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, **settings)


def probe(path, stream, entry):
    done = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entry,
                           "-of", "csv=p=0", str(path)], capture_output=True, text=True)
    return done.stdout.split("\n")[0].strip()


def size_of(path):
    return tuple(int(probe(path, "v:0", f"stream={side}")) for side in ("width", "height"))


def decoded_seconds(track):
    """The length as decoded, from the samples themselves (an MP3's container figure
    counts the encoder's padding)."""
    samples = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(track), "-map", "0:a:0", "-ac", "1",
                              "-f", "s16le", "-c:a", "pcm_s16le", "-"], capture_output=True).stdout
    return len(samples) / 2 / int(probe(track, "a:0", "stream=sample_rate"))


def digests(folder):
    return {name: hashlib.md5((folder / name).read_bytes()).hexdigest()
            for name in ("preview.mp4", "preview.gif", "strip.png") if (folder / name).exists()}


def work_folders(folder):
    return sorted(folder.glob(".preview.*"))


def problems(track, out, clip_seconds, size=(320, 240)):
    """What is wrong with a preview of the whole track: an MP4 as long as the track with
    its sound, one frame per 1/25 s, of the size asked for; the GIF clip; the strip of
    eight frames of that size; nothing else left behind."""
    length, found = decoded_seconds(track), []
    video = out / "preview.mp4"
    for stream in ("a:0", "v:0"):
        duration = float(probe(video, stream, "stream=duration"))
        if abs(duration - length) > 0.05:
            found.append(f"{stream} lasts {duration} s, the track {length} s")
    frames = int(probe(video, "v:0", "stream=nb_frames"))
    if abs(frames - int(length * 25 + 0.999)) > 1:
        found.append(f"{frames} frames for {length} s")
    if size_of(video) != size:
        found.append(f"video of {size_of(video)}")
    if int(probe(out / "preview.gif", "v:0", "stream=nb_frames")) != int(clip_seconds * 25):
        found.append(f"GIF of {probe(out / 'preview.gif', 'v:0', 'stream=nb_frames')} frames")
    if size_of(out / "strip.png") != (4 * size[0], 2 * size[1]):
        found.append(f"strip of {size_of(out / 'strip.png')}")
    left = sorted(path.name for path in out.iterdir())
    if left != [".huewhirl-preview", "preview.gif", "preview.mp4", "strip.png"]:
        found.append(f"left in {out}: {left}")
    if work_folders(out.parent):
        found.append("a work folder was left")
    return found


@pytest.fixture(scope="module")
def demo_preview(bin_folder, scratch):
    out = scratch / "previews" / "demo"
    settings = bin_folder / "plugin.ini"
    had_settings = settings.exists()
    done = run(bin_folder, "--out", out)
    # Every run of the plug-in is a private copy's: the build's folder gets no settings.
    assert settings.exists() == had_settings, "plugin.ini beside the build's DLL"
    return out, done


@pytest.fixture(scope="module")
def long_track(scratch, demo):
    def make(seconds):
        path = scratch / f"track{seconds}.wav"
        if not path.exists():
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i", str(demo),
                            "-t", str(seconds), "-c:a", "pcm_s16le", str(path)], check=True)
        return path
    return make


def test_every_format_makes_its_preview_side_by_side_and_a_bad_file_is_named(bin_folder, scratch, formats):
    bad = scratch / "text.mp3"
    bad.write_text("not a song\n")
    out = scratch / "album"
    tracks = [*formats[:4], bad, *formats[4:]]
    done = run(bin_folder, "--out", out, "--clip", 2, "--jobs", 4, *tracks)
    assert done.returncode == 1, done.stderr
    # One line for each track done, with the overall count; the bad one named with its reason.
    finished = [line for line in done.stderr.splitlines() if re.match(r"\[\d+/9\] ", line)]
    assert sorted(int(re.match(r"\[(\d+)/", line)[1]) for line in finished) == list(range(1, 10))
    assert [line for line in finished if "failed" in line] == [
        next(line for line in finished if f"failed: {bad}: ffmpeg cannot read it: " in line)]
    for track, name in zip(tracks, plan.folder_names([path.name for path in tracks])):
        if track == bad:
            assert not (out / name).exists()
            assert re.search(rf"^    failed +{re.escape(str(bad))}: ffmpeg cannot read it", done.stdout, re.M)
            continue
        assert problems(track, out / name, 2) == [], f"{track.name} in {name}: {done.stderr}"
        assert re.search(rf"^    {re.escape(name)}/ +{re.escape(str(track))} \(\d+ frames\)$", done.stdout, re.M)
    # The three tracks named "demo" get folders of their own.
    assert {"demo", "demo-2", "demo-3"} <= {path.name for path in out.iterdir()}
    assert "\r" not in done.stderr


def test_the_demo_track_makes_a_preview_as_long_as_itself(demo_preview, demo):
    out, done = demo_preview
    assert done.returncode == 0, done.stderr
    assert problems(demo, out, 8) == []
    assert f"    {out}/preview.mp4    video with the track's sound" in done.stdout.splitlines()
    # Progress, when the output is not a terminal: a few whole lines, no carriage returns.
    assert len(re.findall(r"^playing: ", done.stderr, re.M)) <= 5
    assert re.search(r"^encoding: ", done.stderr, re.M) and "\r" not in done.stderr


@pytest.mark.parametrize("size, options, video, strip, gif", [
    ("200x150", ["--start", 2, "--seconds", 3.5, "--make", "mp4,strip"], (200, 150), (800, 300), None),
    ("1280x720", ["--seconds", 1, "--clip", 1], (1280, 720), (5120, 1440), (480, 270)),
    # H.264 needs even sizes: one column and row of padding in the video alone.
    ("201x151", ["--seconds", 1, "--clip", 1], (202, 152), (804, 302), (201, 151)),
])
def test_the_video_is_the_size_asked_for(bin_folder, scratch, demo, size, options, video, strip, gif):
    out = scratch / "previews" / f"size-{size}"
    done = run(bin_folder, "--out", out, "--size", size, *options, demo)
    assert done.returncode == 0, done.stderr
    assert f"frames at {size.replace('x', ' x ')})..." in done.stderr
    assert size_of(out / "preview.mp4") == video
    assert size_of(out / "strip.png") == strip
    if gif:
        assert size_of(out / "preview.gif") == gif
    else:
        assert not (out / "preview.gif").exists()
    if "--seconds" in options:
        seconds = float(options[options.index("--seconds") + 1])
        assert abs(float(probe(out / "preview.mp4", "v:0", "stream=duration")) - seconds) <= 0.05


def raw_frames(path):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(path), "-f", "rawvideo", "-pix_fmt", "rgb24",
                           "-"], capture_output=True, check=True).stdout


@pytest.fixture(scope="module")
def serial_previews(bin_folder, scratch, long_track):
    """12 s of a track made by one player, encoded losslessly, at each size asked."""
    made = {}

    def make(size):
        if size not in made:
            out = scratch / "previews" / f"serial-{size}"
            done = run(bin_folder, "--out", out, "--size", size, "--clip", 2, long_track(12),
                       env=dict(os.environ, HUEWHIRL_VIDEO_LOSSLESS="1", HUEWHIRL_RANGE_STARTS=""))
            assert done.returncode == 0, done.stderr
            assert "reached frame" not in done.stderr
            made[size] = out
        return made[size]
    return make


@pytest.mark.parametrize("size", ["320x240", "201x151"])
@pytest.mark.parametrize("starts", ["1,2,49,150", "61,62,299"])
def test_a_split_preview_has_the_serial_ones_frames_each_once_in_order(bin_folder, scratch, long_track,
                                                                      serial_previews, size, starts):
    # Lossless RGB, so the frames read back are the players' own, byte for byte: a frame
    # missing, twice, out of order or drawn from another state shows. The boundaries fall
    # at the first frames, inside the GIF's clip and at its end, beside the strip (frames
    # 52 to 59) and at the last frame.
    serial = serial_previews(size)
    out = scratch / "previews" / f"split-{size}-{starts}"
    done = run(bin_folder, "--out", out, "--size", size, "--clip", 2, long_track(12),
               env=dict(os.environ, HUEWHIRL_VIDEO_LOSSLESS="1", HUEWHIRL_RANGE_STARTS=starts))
    assert done.returncode == 0, done.stderr
    reached = sorted(int(frame) for frame in re.findall(r"^vishost: reached frame (\d+) in ", done.stderr, re.M))
    assert reached == [int(start) for start in starts.split(",")]
    assert "(300 frames at 25 per second" in done.stdout
    video, expected = raw_frames(out / "preview.mp4"), raw_frames(serial / "preview.mp4")
    width, height = (int(side) + int(side) % 2 for side in size.split("x"))
    assert len(video) == len(expected) == 300 * width * height * 3
    assert video == expected
    for name in ("strip.png", "preview.gif"):
        assert raw_frames(out / name) == raw_frames(serial / name), name
    # Progress counted every range's frames as one.
    assert re.search(r"^playing: 300 of 300 frames \(100%\)", done.stderr, re.M), done.stderr
    assert work_folders(out.parent) == []


@pytest.mark.parametrize("name, content, reason", [
    ("missing.ogg", None, "no such file"),
    ("text.mp3", b"not a song\n", "ffmpeg cannot read it"),
    ("silent-film.mp4", "film", "no audio stream"),
    ("header-only.wav", b"RIFF\xff\xff\xff\xffWAVEfmt ", "ffmpeg cannot read it"),
])
def test_a_bad_file_is_refused_with_one_line_and_the_last_preview_kept(bin_folder, scratch, demo_preview,
                                                                       name, content, reason):
    out, made = demo_preview
    assert made.returncode == 0, made.stderr
    before = digests(out)
    track = scratch / name
    if content == "film":
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=duration=1:size=64x48", str(track)], check=True)
    elif content is not None:
        track.write_bytes(content)
    done = run(bin_folder, "--out", out, track)
    assert done.returncode == 1
    assert len(done.stderr.splitlines()) == 1 and done.stderr.startswith(f"scripts/run: {track}: {reason}"), done.stderr
    assert digests(out) == before
    assert work_folders(out.parent) == []


def test_a_file_cut_short_gives_a_preview_of_what_is_there(bin_folder, scratch, long_track):
    # A download cut short: a FLAC whose header says 60 s holding its first tenth, with
    # the default outputs. The strip's planned frames (at 18% of 60 s) are past its end.
    whole = scratch / "sixty.flac"
    encode(long_track(60), whole, "-c:a", "flac")
    cut = scratch / "cut.flac"
    cut.write_bytes(whole.read_bytes()[:whole.stat().st_size // 10])
    out = scratch / "previews" / "cut"
    done = run(bin_folder, "--out", out, cut)
    assert done.returncode == 0, done.stderr
    frames = plan.sound_frames(*samples_decoded(cut))
    assert 100 < frames < plan.strip_first(1500)
    assert f"({frames} frames at 25 per second" in done.stdout
    assert int(probe(out / "preview.mp4", "v:0", "stream=nb_frames")) == frames
    assert int(probe(out / "preview.gif", "v:0", "stream=nb_frames")) == frames
    assert size_of(out / "strip.png") == (4 * 320, 2 * 240)
    assert sorted(path.name for path in out.iterdir()) == [".huewhirl-preview", "preview.gif", "preview.mp4",
                                                           "strip.png"]
    assert work_folders(out.parent) == []


def player_folders():
    return sorted(Path(tempfile.gettempdir()).glob("huewhirl-player.*"))


def held_player_folders(marker):
    """The player's folders held now by a process carrying `marker`: a run's own, whatever
    other runs on the machine make or remove meanwhile."""
    ours = set(marked(marker))
    return [folder for folder in player_folders() if set(locks.holders(folder / folders.OWNER)) & ours]


def left_player_folders(before):
    """The player's folders made since `before` that no run holds: left behind."""
    return [folder for folder in player_folders()
            if folder not in before and not locks.holders(folder / folders.OWNER)]


def test_a_track_and_output_outside_wines_code_page_make_their_preview(bin_folder, scratch, demo):
    # Wine hands the plug-in ANSI paths: the files it opens by name live where the path is
    # plain; the outputs and the work files beside the output, as for any name.
    folder = scratch / "音楽 フォルダ"
    folder.mkdir()
    track = folder / "デモ.flac"
    encode(demo, track, "-c:a", "flac")
    out = folder / "プレビュー"
    before = player_folders()
    done = run(bin_folder, "--out", out, track)
    assert done.returncode == 0, done.stderr
    assert problems(track, out, 8) == []
    assert f"{out}/preview.mp4" in done.stdout
    assert left_player_folders(before) == []


def test_a_folder_that_is_not_a_preview_is_left_alone(bin_folder, scratch, demo):
    mine = scratch / "mine"
    mine.mkdir()
    (mine / "notes.txt").write_text("keep\n")
    done = run(bin_folder, "--out", mine, demo)
    assert done.returncode == 1
    assert "not a preview made here" in done.stderr
    assert [path.name for path in mine.iterdir()] == ["notes.txt"]


@pytest.mark.parametrize("name", ["demo24.wav", "demo32.wav", "demof32.wav"])
def test_the_player_reads_wide_and_float_wavs_as_ffmpegs_16_bit_output(scratch, formats, player, name):
    saved = scratch / f"saved-{name}"
    done = player("--frames", "0", "--save-track", windows(saved), windows(scratch / name))
    assert done.returncode == 0, done.stderr.decode()
    expected = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", str(scratch / name), "-f", "s16le",
                               "-c:a", "pcm_s16le", "-"], capture_output=True, check=True).stdout
    assert saved.read_bytes()[44:] == expected


@pytest.fixture
def small_disk(scratch):
    """A file system of 1 MiB, mounted for the test (as root), or the test is skipped."""
    mount = scratch / "full"
    mount.mkdir(exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount)], capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"cannot mount a small file system here: {done.stderr.strip()}")
    yield mount
    subprocess.run(["umount", str(mount)], check=True)


def test_a_full_disk_is_named_as_such_at_once_and_the_last_preview_kept(bin_folder, demo, long_track, small_disk):
    out = small_disk / "preview"
    first = run(bin_folder, "--out", out, "--seconds", 0.5, "--make", "mp4", demo)
    assert first.returncode == 0, first.stderr
    before = digests(out)
    done = run(bin_folder, "--out", out, long_track(60))
    assert done.returncode == 1
    last = done.stderr.splitlines()[-1]
    assert re.fullmatch(rf"scripts/run: (encoding|making the GIF) failed: (.* )?No space left on device.* "
                        rf"\(writing in {re.escape(str(small_disk))}\)", last), done.stderr
    # The player stopped at the first frame it could not hand on, far from the track's 1500.
    rendered = int(re.search(r"^vishost: (\d+) frames rendered; the frame stream was closed$", done.stderr, re.M)[1])
    assert rendered < 500, done.stderr
    assert digests(out) == before
    assert work_folders(small_disk) == []


class Running:
    """scripts/run in the background, its messages read as they come."""

    def __init__(self, bin_folder, *arguments, env=None):
        self.process = subprocess.Popen([str(RUN), "--bin", str(bin_folder), *map(str, arguments)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        self.lines = []
        self.reader = threading.Thread(target=lambda: self.lines.extend(self.process.stderr))
        self.reader.start()

    def wait_for(self, start, seconds=180):
        until = time.monotonic() + seconds
        while not any(line.startswith(start) for line in self.lines):
            assert self.process.poll() is None and time.monotonic() < until, "".join(self.lines)
            time.sleep(0.05)

    def end(self):
        status = self.process.wait(timeout=300)
        self.reader.join()
        return status


def marked(marker):
    """The processes that carry a run's marker in their environment: the run and every
    program it started, and nothing of the shared session's keeper, which gets none."""
    return [pid for pid in keeper.carrying(f"HUEWHIRL_TEST_RUN={marker}") if alive(pid)]


def command_of(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().rstrip(b"\0")
    except OSError:
        return b""


def alive(pid):
    try:
        return not re.search(r"^State:\tZ", Path(f"/proc/{pid}/status").read_text(), re.M)
    except OSError:
        return False


def prefixes():
    """The Wine prefixes in the build: folders Wine has made a registry in."""
    return sorted(path.parent.name for path in (PROJECT / "build" / "windows").glob("*/system.reg"))


def running_keeper():
    return keeper.state(wineprefix.project_prefix(PROJECT))


@pytest.fixture
def virtual_display():
    """A display as a desktop's would be, for a live run."""
    display = Display((1024, 768))
    yield display.name
    display.stop()


def test_previews_at_once_and_a_live_run_share_one_prefix_and_an_interruption_ends_only_its_own(
        bin_folder, scratch, long_track, demo, virtual_display):
    def marking(name, **more):
        return dict(os.environ, HUEWHIRL_TEST_RUN=name, **more)
    before = prefixes()
    # Long enough to play on while the live run comes and goes: one player for each track
    # (split between several, they could end first).
    kept = Running(bin_folder, "--out", scratch / "previews" / "kept", "--make", "mp4", long_track(300),
                   env=marking("kept", HUEWHIRL_RANGE_STARTS=""))
    apart = scratch / "previews" / "apart"      # where the stopped run's work folder was
    stopped = Running(bin_folder, "--out", apart / "stopped", long_track(600),
                      env=marking("stopped", HUEWHIRL_RANGE_STARTS=""))
    for running in (kept, stopped):
        running.wait_for("playing: ")
    session = running_keeper()
    assert session, "no shared session while two previews play"
    live = subprocess.run([str(RUN), "--bin", str(bin_folder), "--live", "--silent", "--seconds", "2", str(demo)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120,
                          env=marking("live", DISPLAY=virtual_display))
    assert live.returncode == 0, live.stderr
    # Both previews played on while the live run came and went in the same session.
    assert kept.process.poll() is None and stopped.process.poll() is None, "".join(kept.lines + stopped.lines)
    # The kept run's sound is encoded beside its frames and may end on its own meanwhile.
    others = [pid for pid in marked("kept") if not command_of(pid).endswith(b"sound.m4a")]
    stopped_programs = marked("stopped")
    assert len(stopped_programs) > 2 and len(others) > 2
    stopped.process.send_signal(signal.SIGINT)
    assert stopped.end() == 130
    until = time.monotonic() + 10      # a Wine program told to end takes a moment
    while marked("stopped") and time.monotonic() < until:
        time.sleep(0.1)
    assert marked("stopped") == []
    assert [pid for pid in others if not alive(pid)] == []
    assert running_keeper() == session
    assert work_folders(apart) == []
    assert not (apart / "stopped").exists()
    assert kept.end() == 0, "".join(kept.lines)
    assert abs(float(probe(scratch / "previews" / "kept" / "preview.mp4", "v:0", "stream=duration")) - 300) <= 0.05
    assert "wineprefix" in prefixes() and prefixes() == before


def test_players_at_once_on_the_shared_display_capture_exactly_what_one_alone_does(bin_folder, scratch):
    """Their windows lie over one another at the same place; each capture reads its own
    player's back buffer at the present, so none sees another's pixels."""
    def player(name):
        copy = private_copy(bin_folder / "vis_hwb3.dll", scratch / "overlap" / name, (328, 264))
        return subprocess.Popen([str(PROJECT / "scripts" / "wine-run"), str(wineprefix.project_prefix(PROJECT)),
                                 str(bin_folder / "vishost.exe"), "--plugin", windows(copy), "--offline",
                                 "--frames", "150", "--stream", windows(copy.parent / "frames.ppm")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    (scratch / "overlap").mkdir()
    alone = player("alone")
    assert alone.wait(timeout=120) == 0, alone.stderr.read()
    together = [player(f"together{number}") for number in range(4)]
    for each in together:
        assert each.wait(timeout=120) == 0, each.stderr.read()
    frames = [(scratch / "overlap" / name / "frames.ppm").read_bytes()
              for name in ["alone"] + [f"together{number}" for number in range(4)]]
    width, height = map(int, frames[0].split(b"\n")[1].split())
    assert len(frames[0]) == 150 * (len(f"P6\n{width} {height}\n255\n") + width * height * 3)
    assert all(each == frames[0] for each in frames[1:])


def test_a_player_wine_cannot_start_is_named_with_wines_own_line(scratch, bin_folder):
    broken = scratch / "broken-bin"
    broken.mkdir()
    shutil.copyfile(bin_folder / "vis_hwb3.dll", broken / "vis_hwb3.dll")
    (broken / "vishost.exe").write_text("not a program")
    done = run(broken, "--out", scratch / "previews" / "broken", "--seconds", "1", "--make", "mp4")   # no GIF maker
    assert done.returncode == 1
    last = done.stderr.splitlines()[-1]
    assert last.startswith("scripts/run: the stand-in player does not start under Wine: "), done.stderr
    assert len(last) > len("scripts/run: the stand-in player does not start under Wine: ") + 5


def test_an_interrupted_preview_ends_everything_it_started_and_keeps_the_last(bin_folder, scratch, long_track,
                                                                               demo_preview):
    out = scratch / "previews" / "interrupted"
    shutil.copytree(demo_preview[0], out)
    before = digests(out)
    # Three players at once, on any machine.
    marker = f"{os.getpid()}.interrupted"    # this test's own: other checkouts may test at once
    running = Running(bin_folder, "--out", out, long_track(60),
                      env=dict(os.environ, HUEWHIRL_TEST_RUN=marker, HUEWHIRL_RANGE_STARTS="500,1000"))
    running.wait_for("playing: ")
    assert len(marked(marker)) > 2
    assert len([pid for pid in marked(marker) if b"vishost.exe" in command_of(pid)]) >= 3
    running.process.send_signal(signal.SIGINT)
    assert running.end() == 130
    assert digests(out) == before
    assert work_folders(out.parent) == []
    until = time.monotonic() + 10      # a Wine program told to end takes a moment
    while marked(marker) and time.monotonic() < until:
        time.sleep(0.1)
    assert marked(marker) == []


def test_the_folders_of_a_run_killed_outright_are_removed_by_the_next_and_a_live_runs_kept(
        bin_folder, scratch, long_track, demo):
    folder = scratch / "previews" / "killed"
    before = player_folders()

    def running(name):
        return Running(bin_folder, "--out", folder / name, "--make", "mp4", long_track(300),
                       env=dict(os.environ, HUEWHIRL_TEST_RUN=f"{os.getpid()}.{name}", HUEWHIRL_RANGE_STARTS=""))
    killed, live = running("killed"), running("live")
    try:
        for each in (killed, live):
            each.wait_for("playing: ")
        both = work_folders(folder)
        killed_player, live_player = (held_player_folders(f"{os.getpid()}.{name}") for name in ("killed", "live"))
        assert len(both) == 2 and len(killed_player) == 1 and len(live_player) == 1
        # Killed outright (SIGKILL, an OOM kill): its programs end as their pipes close,
        # and its folders stay.
        killed.process.send_signal(signal.SIGKILL)
        assert killed.end() == -signal.SIGKILL
        until = time.monotonic() + 30
        while marked(f"{os.getpid()}.killed") and time.monotonic() < until:
            time.sleep(0.1)
        assert marked(f"{os.getpid()}.killed") == []
        assert work_folders(folder) == both
        # The next run beside them removes the killed run's, and leaves the live run's.
        done = run(bin_folder, "--out", folder / "next", "--seconds", 1, "--make", "mp4", demo)
        assert done.returncode == 0, done.stderr
        kept = work_folders(folder)
        assert len(kept) == 1 and kept[0] in both
        assert not killed_player[0].exists() and live_player[0].is_dir()
        assert live.process.poll() is None, "".join(live.lines)
    finally:
        for each in (killed, live):
            if each.process.poll() is None:
                each.process.send_signal(signal.SIGINT)     # all it started ends with it
            each.end()
    assert live.process.returncode == 130
    assert work_folders(folder) == [] and not live_player[0].exists() and left_player_folders(before) == []


def test_a_track_longer_than_half_an_hour_makes_a_whole_preview(bin_folder, scratch, demo):
    # 32 minutes of the demo track, at the least size so that CI plays its 48,000 frames in
    # a minute or two; the player streams it, whatever its length.
    track = scratch / "track32min.flac"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-i", str(demo),
                    "-t", "1920", "-c:a", "flac", str(track)], check=True)
    out = scratch / "previews" / "long"
    done = run(bin_folder, "--out", out, "--size", "128x64", track)
    assert done.returncode == 0, done.stderr
    assert "(48000 frames at 25 per second" in done.stdout
    assert problems(track, out, 10, (128, 64)) == []


def encode(source, target, *settings):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(source), *settings, str(target)], check=True)


def samples_decoded(track, *reading):
    """The sample frames ffmpeg decodes from a track, and their rate."""
    rate = int(probe(track, "a:0", "stream=sample_rate"))
    channels = int(probe(track, "a:0", "stream=channels"))
    pcm = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", *reading, "-i", str(track), "-map", "0:a:0",
                          "-f", "s16le", "-c:a", "pcm_s16le", "-"], capture_output=True, check=True).stdout
    return len(pcm) // 2 // channels, rate


def chained_ogg(scratch, demo):
    """Three Vorbis streams one after another in one file, as the concat demuxer joins them
    with -c copy: the container's length and its last time stamp fall short of the sound by
    a few frames (each stream's first samples overlap the last one's stamps)."""
    listing = scratch / "chained.txt"
    pieces = []
    for number, (start, seconds) in enumerate([(0, 1.1), (2, 1.2), (4, 1.3)]):
        piece = scratch / f"piece{number}.ogg"
        encode(demo, piece, "-ss", str(start), "-t", str(seconds), "-ac", "1", "-ar", "8000", "-c:a", "libvorbis")
        pieces.append(f"file '{piece}'\n")
    listing.write_text("".join(pieces))
    track = scratch / "chained.ogg"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", str(listing),
                    "-c", "copy", str(track)], check=True)
    return track, samples_decoded(track)


def wav_said_short(scratch, demo):
    """The demo track with RIFF and data sizes that say a quarter of its sound."""
    data = bytearray(demo.read_bytes())
    assert data[36:40] == b"data"
    told = (len(data) - 44) // 4 // 4 * 4
    data[4:8], data[40:44] = (36 + told).to_bytes(4, "little"), told.to_bytes(4, "little")
    track = scratch / "said-short.wav"
    track.write_bytes(data)
    return track, ((len(data) - 44) // 4, 44100)


def flac_said_short(scratch, demo):
    """A FLAC file whose STREAMINFO says a quarter of the sound's samples."""
    track = scratch / "said-short.flac"
    encode(demo, track, "-c:a", "flac")
    data = bytearray(track.read_bytes())
    assert data[:4] == b"fLaC"
    fields = int.from_bytes(data[18:26], "big")
    total = fields & (1 << 36) - 1
    data[18:26] = (fields - total + total // 4).to_bytes(8, "big")
    track.write_bytes(data)
    return track, samples_decoded(track)


def mp3_cut_short(scratch, demo):
    """An MP3 cut in the middle of a frame, its header saying eight seconds."""
    whole = scratch / "whole.mp3"
    encode(demo, whole, "-c:a", "libmp3lame")
    track = scratch / "cut-short.mp3"
    track.write_bytes(whole.read_bytes()[:30001])
    return track, samples_decoded(track)


def test_the_sound_that_comes_through_decides_the_length_of_a_whole_preview(bin_folder, scratch, demo):
    """Whatever the container or a header says, a preview is of all the sound ffmpeg
    decodes: one frame per 1/25 s of it, video and sound both that long."""
    made = [make(scratch, demo) for make in (chained_ogg, wav_said_short, flac_said_short, mp3_cut_short)]
    said = {track.name: float(probe(track, "a:0", "format=duration")) for track, _ in made}
    # Each file says otherwise than it holds, by a frame or more.
    assert all(abs(said[track.name] - samples / rate) >= 0.04 for track, (samples, rate) in made), said
    out = scratch / "previews" / "sound-decides"
    done = run(bin_folder, "--out", out, "--size", "128x64", "--make", "mp4,strip", "--jobs", 4,
               *[track for track, _ in made])
    assert done.returncode == 0, done.stderr
    found = {}
    for (track, (samples, rate)), name in zip(made, plan.folder_names([track.name for track, _ in made])):
        frames = plan.sound_frames(samples, rate)
        video = out / name / "preview.mp4"
        seen = (int(probe(video, "v:0", "stream=nb_frames")), float(probe(video, "v:0", "stream=duration")),
                float(probe(video, "a:0", "stream=duration")))
        if seen[:2] != (frames, frames / 25) or abs(seen[2] - samples / rate) > 0.05:
            found[track.name] = f"video of {seen[0]} frames, {seen[1]} s, sound {seen[2]} s for {samples} samples at {rate} Hz"
        if not re.search(rf"^    {re.escape(name)}/ +{re.escape(str(track))} \({frames} frames\)$", done.stdout, re.M):
            found[track.name] = f"not said to be {frames} frames"
    assert found == {}, done.stdout


def test_a_track_named_like_an_option_or_by_dots_alone_makes_its_preview(bin_folder, scratch, demo):
    """"--" ends the options; a name that gives no folder name of its own ("..mp3" would
    give the output folder itself, ".mp3" a hidden one) gets a safe one."""
    folder = scratch / "odd names"
    folder.mkdir()
    for name in ("-x.flac", "..mp3", ".mp3"):
        encode(demo, folder / name, "-t", "1", "-f", "flac" if name.endswith("flac") else "mp3")
    out = scratch / "previews" / "odd"
    done = subprocess.run([str(RUN), "--bin", str(bin_folder), "--preview", "--out", str(out), "--make", "mp4",
                           "--", "-x.flac", "..mp3", ".mp3"], cwd=folder, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert sorted(path.name for path in out.iterdir()) == ["-x", "mp3", "mp3-2"]
    for name, track in (("-x", "-x.flac"), ("mp3", "..mp3"), ("mp3-2", ".mp3")):
        assert sorted(path.name for path in (out / name).iterdir()) == [".huewhirl-preview", "preview.mp4"]
        assert re.search(rf"^    {re.escape(name)}/ +{re.escape(str(folder / track))} \(\d+ frames\)$", done.stdout, re.M)
    # One track after "--" is a preview of its own, in the folder given.
    single = scratch / "previews" / "dash"
    done = subprocess.run([str(RUN), "--bin", str(bin_folder), "--out", str(single), "--make", "mp4",
                           "--", "-x.flac"], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert (single / "preview.mp4").exists()


def test_making_a_preview_again_keeps_what_a_user_put_in_its_folder(bin_folder, scratch, demo, demo_preview):
    out = scratch / "previews" / "again"
    shutil.copytree(demo_preview[0], out)
    (out / "notes.txt").write_text("the good part is at 0:05\n")
    shutil.copyfile(out / "preview.mp4", out / "take 1.mp4")
    (out / "stills").mkdir()
    shutil.copyfile(out / "strip.png", out / "stills" / "strip.png")
    kept = {name: hashlib.md5((out / name).read_bytes()).hexdigest()
            for name in ("notes.txt", "take 1.mp4", "stills/strip.png")}
    done = run(bin_folder, "--out", out, "--seconds", 1, "--make", "mp4", demo)
    assert done.returncode == 0, done.stderr
    assert {name: hashlib.md5((out / name).read_bytes()).hexdigest() for name in kept} == kept
    # The new preview in place of the last, whose files not made again are gone.
    assert sorted(path.name for path in out.iterdir()) == [
        ".huewhirl-preview", "notes.txt", "preview.mp4", "stills", "take 1.mp4"]
    assert abs(float(probe(out / "preview.mp4", "v:0", "stream=duration")) - 1) <= 0.05
    assert work_folders(out.parent) == []


@pytest.mark.parametrize("stalling, shim, cause", [
    # The video's encoder takes a little and then nothing, its input still open.
    ("encoder", 'case " $* " in *" libx264 "*) exec sleep 600 ;; esac\n',
     "the video's encoder (ffmpeg) took nothing for 2 s (it stopped reading); no preview made"),
    # The decoder sends a second and a half of sound, then nothing, its output still open:
    # the player waits for sound and makes no frame.
    ("decoder", 'case " $* " in *" -f wav - "*)\n    /usr/bin/ffmpeg "$@" | head -c 300000; exec sleep 600 ;;\nesac\n',
     "the stand-in player made no frame for 2 s (its rendering or its decoder stalled); it was ended; "
     "no preview made"),
])
def test_a_program_that_stalls_fails_the_preview_with_its_cause_and_leaves_nothing_running(
        bin_folder, scratch, long_track, demo_preview, stalling, shim, cause):
    # An ffmpeg before the real one on the PATH stands in for the one that stalls.
    shims = scratch / f"stalling-{stalling}"
    shims.mkdir()
    (shims / "ffmpeg").write_text(f'#!/bin/sh\n{shim}exec /usr/bin/ffmpeg "$@"\n')
    (shims / "ffmpeg").chmod(0o755)
    out = scratch / "previews" / f"stalled-{stalling}"
    shutil.copytree(demo_preview[0], out)
    before = digests(out)
    marker = f"{os.getpid()}.stalled-{stalling}"
    environment = dict(os.environ, PATH=f"{shims}:{os.environ['PATH']}", HUEWHIRL_STALL_SECONDS="2",
                       HUEWHIRL_TEST_RUN=marker)
    if stalling == "decoder":
        environment["HUEWHIRL_RANGE_STARTS"] = ""    # one player: the one named
    running = Running(bin_folder, "--out", out, "--size", "128x64", long_track(60), env=environment)
    try:
        status = running.process.wait(timeout=180)
    except subprocess.TimeoutExpired:
        running.process.send_signal(signal.SIGINT)     # all it started ends with it
        running.end()
        pytest.fail(f"the preview still waits after 180 s for a {stalling} that stalled")
    running.end()
    errors = "".join(running.lines)
    assert status == 1, errors
    assert running.lines[-1] == f"scripts/run: {cause}\n", errors
    if stalling == "encoder":
        # The player stopped at once, far from the track's 1500 frames.
        rendered = int(re.search(r"^vishost: (\d+) frames rendered; the frame stream was closed$", errors, re.M)[1])
        assert rendered < 1500
    assert digests(out) == before
    assert work_folders(out.parent) == []
    until = time.monotonic() + 10      # a player told to end takes a moment
    while marked(marker) and time.monotonic() < until:
        time.sleep(0.1)
    assert marked(marker) == []


@pytest.mark.parametrize("name, value", [("HUEWHIRL_PREVIEW_WAIT", "abc"), ("HUEWHIRL_STALL_SECONDS", "0")])
def test_a_bad_setting_is_named_on_one_line_before_anything_starts(bin_folder, scratch, demo, name, value):
    out = scratch / "previews" / "bad-setting"
    done = run(bin_folder, "--out", out, demo, env=dict(os.environ, **{name: value}))
    assert done.returncode == 2
    assert re.fullmatch(rf"scripts/run: {name} is '{value}'; it takes a number of seconds \([^)]*\)\n", done.stderr)
    assert not out.exists()
