"""The plan of a preview: the part played and the frames it implies, the folder names of
several tracks, what runs with which arguments, and ffmpeg's reasons on one line."""
import subprocess
from pathlib import Path

import pytest

import plan
from plan import Failure, Track

SONG = Track("/music/song.flac", "/music/song.flac", 44100, 2, 8_000_000)


@pytest.mark.parametrize("tracks, names", [
    (["a.mp3", "b.ogg"], ["a", "b"]),
    (["x/demo.ogg", "demo.flac", "y/demo.mp3"], ["demo", "demo-2", "demo-3"]),
    # A track's own name is kept for it, whatever comes before it.
    (["song.mp3", "song.ogg", "song-2.flac"], ["song", "song-3", "song-2"]),
    (["a/song.mp3", "b/song.mp3"], ["song", "song-2"]),
    (["live.at.home.wav", "noext"], ["live.at.home", "noext"]),
    (["Song.mp3", "song.mp3"], ["Song", "song"]),
    # Never the folder itself, its parent or a hidden folder (the work folders are hidden).
    (["..mp3", ".mp3", "/m/....", "/m/.preview.abc.flac", "a/.hidden.ogg"],
     ["mp3", "mp3-2", "track", "preview.abc", "hidden"]),
    (["-x.flac", "a/-x.ogg"], ["-x", "-x-2"]),
])
def test_several_tracks_get_distinct_folders_named_after_them(tracks, names):
    assert plan.folder_names(tracks) == names
    assert len(set(plan.folder_names(tracks))) == len(tracks)


@pytest.mark.parametrize("length_us, start_us, seconds_us, frames, first", [
    (8_000_000, 0, None, 200, 34),             # the whole demo: 25 a second
    (8_000_001, 0, None, 201, 34),             # a partial last frame counts
    (8_000_000, 2_000_000, 3_500_000, 88, 14), # --start 2 --seconds 3.5
    (8_000_000, 7_000_000, 5_000_000, 25, 3),  # --seconds past the end: to the end
    (100_000, 0, None, 3, 0),                  # shorter than the strip
])
def test_the_part_and_its_frames(length_us, start_us, seconds_us, frames, first):
    track = Track("t", "t", 44100, 2, length_us)
    part = plan.plan_part(track, "s", start_us, seconds_us, 250)
    assert (part.frames, part.strip_first) == (frames, first)
    assert part.length_us == min(length_us - start_us, seconds_us or length_us)


def test_a_start_at_or_after_the_end_is_refused():
    with pytest.raises(Failure, match=r"^/music/song.flac: --start 8.0 is at or after its end \(8.00 s\)$"):
        plan.plan_part(SONG, "8.0", 8_000_000, None, 250)


@pytest.mark.parametrize("rate, channels, extra", [
    (44100, 2, []),
    (2000, 1, ["-ar", "4000"]),
    (384000, 2, ["-ar", "192000"]),
    (48000, 6, ["-ac", "2"]),
    (None, None, []),                         # the demo track: as the player wrote it
])
def test_the_decoder_gives_what_the_player_takes(rate, channels, extra):
    track = Track("t", "/t.wav", rate, channels, 8_000_000)
    part = plan.plan_part(track, "2", 2_000_000, 3_500_000, 250)
    assert plan.decoder_command(track, part) == [
        "ffmpeg", "-nostdin", "-v", "error", "-ss", "2.000000", "-t", "3.500000", "-i", "/t.wav",
        "-map", "0:a:0", "-af", "asetpts=N/SR/TB", "-c:a", "pcm_s16le", *extra, "-f", "wav", "-"]
    assert "-ss" not in plan.decoder_command(track)


@pytest.mark.parametrize("start_us, seconds_us, cut", [
    (0, None, ["-ss", "0.000000"]),
    (2_000_000, None, ["-ss", "2.000000"]),
    (0, 3_500_000, ["-ss", "0.000000", "-t", "3.500000"]),
    # Past the container's length: what was asked for, should the sound go on further.
    (2_000_000, 9_000_000, ["-ss", "2.000000", "-t", "9.000000"]),
])
def test_the_sound_is_cut_only_where_a_length_was_asked_for(start_us, seconds_us, cut):
    """The container's length only estimates the sound (chained Ogg streams, a short
    header): the decoder and the video's sound go to the end of the sound unless --seconds."""
    track = Track("t", "/t.ogg", 44100, 2, 8_000_000, ("-ignore_length", "1"))
    part = plan.plan_part(track, "s", start_us, seconds_us, 250)
    sound = plan.encoder_command(track, part, "/w", ("mp4",), 7, (320, 240))
    for command in (plan.decoder_command(track, part), sound[sound.index("-", sound.index("-i")):]):
        assert command[command.index("-ss"):command.index("-i")] == [*cut, "-ignore_length", "1"]
        assert command[command.index("-af") + 1] == "asetpts=N/SR/TB"


@pytest.mark.parametrize("minutes", [32, 120, 720])
def test_no_length_is_too_long(minutes):
    track = Track("/t.wav", "/t.wav", 44100, 2, minutes * 60_000_000)
    part = plan.plan_part(track, "0", 0, None, 250)
    assert part.frames == minutes * 60 * 25


def test_the_player_plays_the_private_copy_offline_into_its_standard_output():
    assert plan.player_arguments("/w/.scratch/plugin/vis_hwb3.dll", "plain", (1280, 720)) == [
        "--plugin", "Z:\\w\\.scratch\\plugin\\vis_hwb3.dll", "--offline", "--fps", "25",
        "--stream", "-", "--raw-size", "1280x720", "--progress", "plain", "-"]
    assert "--progress" not in plan.player_arguments("/d.dll", None, (320, 240))


def test_the_demo_track_is_saved_by_a_private_copy_that_plays_no_frame():
    assert plan.save_demo_arguments("/w/demo-plugin/vis_hwb3.dll", "/w/demo.wav") == [
        "--plugin", "Z:\\w\\demo-plugin\\vis_hwb3.dll", "--frames", "0", "--save-track", "Z:\\w\\demo.wav"]


@pytest.mark.parametrize("size, threads", [
    ((128, 64), 2), ((320, 240), 2), ((400, 300), 2), ((401, 300), 4), ((800, 600), 4),
    ((801, 600), 8), ((1280, 720), 8), ((1920, 1080), 8), ((3840, 2160), 8),
])
def test_the_player_draws_with_the_threads_its_frame_size_needs(size, threads):
    session = {"WINEPREFIX": "/p", "DISPLAY": ":5", "LP_NUM_THREADS": "15"}
    environment = plan.player_environment(session, *size)
    assert environment == dict(session, LP_NUM_THREADS=str(threads))
    assert session["LP_NUM_THREADS"] == "15", "the session's own environment changed"
    # The same rule as the script a player's caller uses by hand.
    script = Path(__file__).resolve().parents[3] / "scripts" / "render-threads"
    printed = subprocess.run([str(script), str(size[0]), str(size[1])], capture_output=True, text=True)
    assert printed.stdout.strip() == str(threads)


def test_the_video_has_an_encoder_of_its_own_and_the_strip_another():
    part = plan.plan_part(SONG, "0", 0, None, 250)
    command = plan.encoder_command(SONG, part, "/w", ("mp4", "gif", "strip"), 7, (201, 151))
    # The player's bare frames, of the size asked for, padded to even sizes.
    assert command[command.index("-f"):command.index("-i")] == [
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "201x151", "-framerate", "25"]
    assert command[command.index("-vf") + 1] == "pad=ceil(iw/2)*2:ceil(ih/2)*2"
    assert [word for word in command if word.startswith("/w/")] == ["/w/preview.mp4"]
    # Frames on standard input, the sound from the track itself, over the same part.
    assert command[command.index("-i") + 1] == "-"
    assert command[command.index("-i", command.index("-i") + 1) + 1] == SONG.path
    assert command[-2:] == ["-progress", "pipe:7"]
    assert plan.encoder_command(SONG, part, "/w", ("strip", "gif"), 7, (201, 151)) is None
    strip = plan.strip_command("/w", (201, 151))
    assert strip[strip.index("-i") + 1:] == ["-", "-vf", "tile=4x2", "-frames:v", "1", "-update", "1", "/w/strip.png"]
    assert "201x151" in strip


def test_no_encoder_for_the_gif_alone_and_the_gif_takes_the_clip():
    part = plan.plan_part(SONG, "0", 0, None, 50)
    assert plan.encoder_command(SONG, part, "/w", ("gif",), 7, (320, 240)) is None
    copy, gif = plan.gif_commands(part, "/w/.scratch", "/w", (320, 240))
    assert copy[copy.index("-f"):copy.index("-i")] == [
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "320x240", "-framerate", "25"]
    assert copy[copy.index("-frames:v") + 1] == "50" and copy[-1] == "/w/.scratch/clip.ppm"
    assert gif[gif.index("-i") + 1] == "/w/.scratch/clip.ppm" and gif[-1] == "/w/preview.gif"


def test_the_window_is_sized_so_that_its_client_area_is_the_size_asked_for():
    assert plan.outer_size(1280, 720, (8, 24)) == (1288, 744)
    assert plan.plugin_ini((1288, 744)) == (
        "[Huewhirl Build 3]\r\nscreen_x=0\r\nscreen_y=0\r\nscreen_w=1288\r\nscreen_h=744\r\n")
    # The virtual screen holds the window, frame and all.
    assert plan.display_size(3840, 2160) == (3968, 2288)
    assert plan.display_size(320, 240) == (1024, 768)


@pytest.mark.parametrize("log, reason", [
    ("", "no reason given"),
    ("/x/a.mp3: Invalid data found when processing input\n", "Invalid data found when processing input"),
    ("[mp3 @ 0x55d0c0] Failed to read frame size: Could not seek to 1032.\n/x/a.mp3: Invalid argument\n",
     "Invalid argument (Failed to read frame size: Could not seek to 1032.)"),
    ("av_interleaved_write_frame(): No space left on device\n"
     "Error writing trailer of /m/.preview.x/preview.mp4: No space left on device\n",
     "No space left on device"),
    ("[png @ 0x1] Invalid maxval\nLast message repeated 3 times\n/x: Broken pipe\n", "Broken pipe"),
])
def test_ffmpegs_reason_on_one_line(log, reason):
    assert plan.ffmpeg_reason(log) == reason
