"""The plan of a preview: the part played and the frames it implies, the folder names of
several tracks, what runs with which arguments, and ffmpeg's reasons on one line."""
import os
import subprocess
from pathlib import Path

import pytest

import ffmpeg
import plan
import player
from failures import Failure
from plan import Track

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
    assert ffmpeg.decoder_command(track, part) == [
        "ffmpeg", "-nostdin", "-v", "error", "-ss", "2.000000", "-t", "3.500000", "-i", "/t.wav",
        "-map", "0:a:0", "-af", "asetpts=N/SR/TB", "-c:a", "pcm_s16le", *extra, "-f", "wav", "-"]
    assert "-ss" not in ffmpeg.decoder_command(track)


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
    for command in (ffmpeg.decoder_command(track, part), ffmpeg.sound_command(track, part, "/w/.s")):
        assert command[command.index("-ss"):command.index("-i")] == [*cut, "-ignore_length", "1"]
        assert command[command.index("-af") + 1] == "asetpts=N/SR/TB"


@pytest.mark.parametrize("minutes", [32, 120, 720])
def test_no_length_is_too_long(minutes):
    track = Track("/t.wav", "/t.wav", 44100, 2, minutes * 60_000_000)
    part = plan.plan_part(track, "0", 0, None, 250)
    assert part.frames == minutes * 60 * 25


def test_the_player_plays_the_private_copy_offline_into_its_standard_output():
    assert player.arguments("/w/.scratch/plugin/vis_hwb3.dll", "plain", (1280, 720)) == [
        "--plugin", "Z:\\w\\.scratch\\plugin\\vis_hwb3.dll", "--offline", "--fps", "25",
        "--stream", "-", "--raw-size", "1280x720", "--raw-pixels", "rgb0", "--progress", "plain", "-"]
    assert "--progress" not in player.arguments("/d.dll", None, (320, 240))


@pytest.mark.parametrize("stall, given", [(30, "40"), (2, "12"), (0.5, "10.5")])
def test_the_players_own_bound_on_its_stream_lies_beyond_the_relays(stall, given):
    arguments = player.arguments("/d.dll", None, (320, 240), stall_seconds=stall)
    assert arguments[arguments.index("--stall-timeout") + 1] == given
    assert "--stall-timeout" not in player.arguments("/d.dll", None, (320, 240))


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


def test_each_piece_has_an_encoder_of_its_own_the_sound_another_and_the_join_copies_them():
    part = plan.plan_part(SONG, "2", 2_000_000, 3_500_000, 250)
    command = ffmpeg.piece_command("/w/.s", 3, (201, 151), 7, threads=4)
    # The player's bare frames, of the size asked for, padded to even sizes, with no sound.
    assert command[command.index("-f"):command.index("-i")] == [
        "-f", "rawvideo", "-pix_fmt", plan.RAW_PIXELS, "-s", "201x151", "-framerate", "25"]
    assert command[command.index("-i") + 1] == "-"
    # Padded to even sizes, then YUV by the matrix and range the stream is tagged with.
    assert command[command.index("-vf") + 1] == (
        "pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv:flags=bicubic+full_chroma_inp,"
        "format=yuv420p")
    assert command[command.index("-c:v"):command.index("-c:v") + 16] == [
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-x264-params", plan.piece_x264(201, 151),
        "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"]
    assert command[command.index("-threads") + 1] == "4" and "-an" in command
    assert [word for word in command if word.startswith("/w/")] == ["/w/.s/piece-3.mp4"]
    assert command[-2:] == ["-progress", "pipe:7"]
    assert "-threads" not in ffmpeg.piece_command("/w/.s", 0, (201, 151), 7)
    lossless = ffmpeg.piece_command("/w/.s", 0, (201, 151), 7, lossless=True)
    assert lossless[lossless.index("-c:v"):lossless.index("-c:v") + 6] == [
        "-c:v", "libx264rgb", "-qp", "0", "-pix_fmt", "rgb24"]
    assert lossless[lossless.index("-vf") + 1] == "pad=ceil(iw/2)*2:ceil(ih/2)*2"
    # The sound from the track itself, over the part, encoded once.
    sound = ffmpeg.sound_command(SONG, part, "/w/.s")
    assert sound[sound.index("-ss"):sound.index("-i") + 2] == ["-ss", "2.000000", "-t", "3.500000", "-i", SONG.path]
    assert sound[sound.index("-c:a"):] == ["-c:a", "aac", "-aac_coder", "fast", "-b:a", "160k", "/w/.s/sound.m4a"]
    # The pieces in order, named beside the list, joined with the sound as they are.
    # Only the ranges that got frames: the sound may end before a range's first.
    assert plan.pieces_list([0, 2]) == "file 'piece-0.mp4'\nfile 'piece-2.mp4'\n"
    join = ffmpeg.join_command("/w/.s", "/w")
    assert join[join.index("-f"):] == ["-f", "concat", "-safe", "0", "-i", "/w/.s/pieces.txt", "-i",
                                       "/w/.s/sound.m4a", "-map", "0:v", "-map", "1:a", "-c", "copy",
                                       "-movflags", "+faststart", "/w/preview.mp4"]
    strip = ffmpeg.strip_command("/w", (201, 151))
    assert strip[strip.index("-i") + 1:] == ["-", "-vf", "tile=4x2", "-frames:v", "1", "-update", "1", "/w/strip.png"]
    assert "201x151" in strip


def ffmpeg_output(*arguments, **settings):
    return subprocess.run(["ffmpeg", "-nostdin", "-v", "error", *arguments], capture_output=True, check=True,
                          **settings).stdout


def test_the_gif_takes_the_clip_from_the_copies_of_the_ranges_that_hold_it():
    copy = ffmpeg.clip_copy_command("/w/.s", 40, 50, (320, 240))
    assert copy[copy.index("-f"):copy.index("-i")] == [
        "-f", "rawvideo", "-pix_fmt", plan.RAW_PIXELS, "-s", "320x240", "-framerate", "25"]
    assert copy[copy.index("-frames:v") + 1] == "50"
    # A file a frame, numbered from the range's first frame in the clip.
    assert copy[-3:] == ["-start_number", "40", "/w/.s/clip-%05d.ppm"]


@pytest.mark.parametrize("cores, threads", [(15, "4"), (4, "4"), (2, "2"), (1, "1")])
def test_the_gif_is_made_from_every_copy_on_a_thread_a_core_at_most(cores, threads):
    assert plan.gif_arguments(250, cores) == ["--threads", threads, "--frames", "250", "clip-%05d.ppm", "-"]


@pytest.mark.parametrize("encoder, output, reading", [
    (lambda folder, pixels: ffmpeg.piece_command(folder, 0, (64, 48), 1, lossless=True, pixels=pixels),
     "piece-0.mp4", []),
    (lambda folder, pixels: ffmpeg.strip_command(folder, (64, 48), pixels=pixels), "strip.png", []),
    (lambda folder, pixels: ffmpeg.clip_copy_command(folder, 0, 8, (64, 48), pixels=pixels), "clip-%05d.ppm",
     ["-framerate", "25"]),
])
def test_each_encoder_takes_the_players_frames_in_the_pixel_layout_given(tmp_path, encoder, output, reading):
    """The same frames as bare RGB or as BGRA (the form the player can read back at copy
    speed) give the same output: the layout reaches the encoder's input."""
    source = ["-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-frames:v", "8", "-f", "rawvideo"]
    made = []
    for pixels in ("rgb24", "bgra"):
        folder = tmp_path / pixels
        folder.mkdir()
        frames = ffmpeg_output(*source, "-pix_fmt", pixels, "-")
        subprocess.run(encoder(folder, pixels), input=frames, stdout=subprocess.DEVNULL, check=True)
        made.append(ffmpeg_output(*reading, "-i", str(folder / output), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"))
    assert made[0] == made[1] and len(made[0]) == 64 * 48 * 3 * 8




@pytest.mark.parametrize("first, frames, added", [
    (0, None, []),
    (0, 120, ["--frames", "120"]),
    (120, 300, ["--first-frame", "120", "--frames", "300"]),
    (420, None, ["--first-frame", "420"]),            # the last range plays to the track's end
])
def test_a_ranges_player_reaches_its_first_frame_and_writes_its_frames(first, frames, added):
    arguments = player.arguments("/w/p/vis_hwb3.dll", None, (320, 240), first, frames)
    assert arguments == ["--plugin", "Z:\\w\\p\\vis_hwb3.dll", "--offline", "--fps", "25", "--stream", "-",
                         "--raw-size", "320x240", "--raw-pixels", "rgb0", *added, "-"]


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
    assert ffmpeg.ffmpeg_reason(log) == reason


@pytest.mark.parametrize("lossless", [False, True])
def test_a_pieces_encoder_writes_the_same_clip_as_the_copier_from_the_frames_it_reads(tmp_path, lossless):
    """Large frames are scaled for the GIF by the piece's encoder: the same files, numbered
    alike, from only the clip's frames, and the piece whole."""
    size = (640, 360)
    frames = ffmpeg_output("-f", "lavfi", "-i", f"testsrc2=size={size[0]}x{size[1]}:rate=25", "-frames:v", "12",
                           "-f", "rawvideo", "-pix_fmt", plan.RAW_PIXELS, "-")
    copied, pieced = tmp_path / "copied", tmp_path / "pieced"
    for folder in (copied, pieced):
        folder.mkdir()
    subprocess.run(ffmpeg.clip_copy_command(copied, 30, 5, size), input=frames, stdout=subprocess.DEVNULL,
                   check=True)
    read, written = os.pipe()
    subprocess.run(ffmpeg.piece_command(pieced, 2, size, written, lossless=lossless, clip=(30, 5)), input=frames,
                   stdout=subprocess.DEVNULL, pass_fds=[written], check=True)
    os.close(written)
    progress = os.read(read, 1 << 16).decode()
    os.close(read)
    names = [f"clip-{number:05d}.ppm" for number in range(30, 35)]
    assert sorted(path.name for path in copied.iterdir()) == names
    assert sorted(path.name for path in pieced.iterdir()) == sorted([*names, "piece-2.mp4"])
    assert all((copied / name).read_bytes() == (pieced / name).read_bytes() for name in names)
    assert (copied / names[0]).read_bytes().split()[1:3] == [b"480", b"270"]
    # The piece has every frame, and its progress counts them.
    assert len(ffmpeg_output("-i", str(pieced / "piece-2.mp4"), "-f", "rawvideo", "-pix_fmt", "rgb24", "-")) == \
        12 * size[0] * size[1] * 3
    assert "frame=12\n" in progress
