"""scripts/run once the programs are built: shows Huewhirl dancing to a track without the
player, live on a display or as a preview (a video of the track with its sound, a short
GIF and a strip of stills), for one track or several side by side.
  python3 driver/preview.py [options] [TRACK...]   (scripts/run --help lists them)
"""
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import children
import cpu_account
import ffmpeg
import options as command_line
import plan
import progress
import ranges
import tracks
import wineprefix
from failures import Failure
from job import Preview, Request
from pool import Pool
from session import private_copy

PROJECT = Path(__file__).resolve().parent.parent
# Live play's sound server holds half this before it plays: a player starved of CPU that long is not heard.
LIVE_SOUND_LATENCY_MSEC = "600"


def say(text):
    print(f"{command_line.PROGRAM}: {text}", file=sys.stderr, flush=True)


def real_display():
    """A display counts as real unless it is an Xvfb started for this display number."""
    display = os.environ.get("DISPLAY")
    if not display:
        return False
    number = display.partition(":")[2].partition(".")[0]
    for process in Path("/proc").iterdir():
        try:
            arguments = (process / "cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if os.path.basename(arguments[0]) == b"Xvfb" and f":{number}".encode() in arguments:
            return False
    return True


def live_arguments(options, dll, streamed):
    """What the player is given to play live: a private copy of the DLL (its settings land
    beside the copy, not beside the build's), the sound unless --silent, and the part of
    the track on standard input when there is a track to decode."""
    arguments = ["--plugin", plan.windows_path(dll)]
    if options.silent:
        arguments.append("--silent")
    return arguments + (["-"] if streamed else [])


def live_part(options):
    """Whether --start or --seconds picks a part of the track."""
    return options.start_us > 0 or options.seconds_us is not None


def play_live(options, bin_folder):
    """The window live on $DISPLAY, in real time, with the sound, in the build's own prefix."""
    if not os.environ.get("DISPLAY"):
        raise Failure("--live needs a display (DISPLAY is not set)")
    track = tracks.probe(options.tracks[0]) if options.tracks else None
    environment = dict(os.environ, HUEWHIRL_DISPLAY=os.environ["DISPLAY"])
    environment.setdefault("PULSE_LATENCY_MSEC", LIVE_SOUND_LATENCY_MSEC)
    wine_run = [str(PROJECT / "scripts" / "wine-run"), str(wineprefix.project_prefix(PROJECT)),
                str(bin_folder / "vishost.exe")]
    with tempfile.TemporaryDirectory(prefix="huewhirl-live.") as private:
        dll = private_copy(bin_folder / "vis_hwb3.dll", Path(private) / "plugin")
        if track is None and live_part(options):
            # The demo track, written once, then cut like any other track.
            demo = Path(private) / "demo.wav"
            saved = children.run([*wine_run, *plan.save_demo_arguments(dll, demo)],
                                 env=environment, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stage="players")
            if saved.returncode != 0 or not demo.exists():
                raise Failure("the stand-in player could not write the demo track")
            track = plan.Track("the demo track", str(demo), length_us=tracks.decoded_length_us(str(demo)))
        part = None
        if track:
            part = plan.plan_part(track, options.start, options.start_us, options.seconds_us,
                                  options.clip_frames)
        name = track.name if track else "the demo track"
        print(f"Playing {name} live on {os.environ['DISPLAY']}; close the Huewhirl window to stop.",
              flush=True)
        return run_live(ffmpeg.decoder_command(track, part) if track else None,
                        [*wine_run, *live_arguments(options, dll, track is not None)], environment)


def run_live(decoder_command, player_command, environment):
    """Runs the decoder into the player until the player ends; an interruption is handed
    to each of them and to everything the player started (Wine and the stand-in player
    itself), as a Ctrl-C at the terminal would, so that the sound stops at once and
    scripts/wine-run cleans up after itself. Returns the player's status, 130 if stopped."""
    decoder = None
    if decoder_command:
        decoder = children.start(decoder_command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stage="decoders")
    played = children.start(player_command, env=environment, stage="players",
                            stdin=decoder.stdout if decoder else None)
    if decoder:
        decoder.stdout.close()
    started = [child for child in (decoder, played) if child]
    try:
        status = children.wait(played)
    except KeyboardInterrupt:
        children.interrupt(started)
        status = 130
    for child in started:
        children.wait(child)
    return status


class Board:
    """Progress for several tracks: a line for each track done, with the overall count;
    on a terminal, an overall line updated in place below them."""

    def __init__(self, previews, terminal):
        self.previews, self.terminal = previews, terminal
        self.finished = 0
        self.began = time.monotonic()

    def _overall(self):
        done = [p for p in self.previews if p.phase in ("done", "failed")]
        failed = sum(p.phase == "failed" for p in done)
        making = [p for p in self.previews if p.phase == "making"]
        shares = ", ".join(f"{Path(p.name).name} {self._share(p)}" for p in making)
        line = (f"previews: {len(done)} of {len(self.previews)} done"
                f"{f' ({failed} failed)' if failed else ''}, {plan.clock(time.monotonic() - self.began)} elapsed")
        if making:
            line += f"; making {shares}"
        return line[:max(20, shutil.get_terminal_size().columns - 1)]

    @staticmethod
    def _share(preview):
        """How far a preview is: its frames played, then its encoders finishing."""
        if preview.waiting:
            return "waiting for cores"
        if not preview.part:
            return "starting"
        if not preview.played:
            # Of the frames planned, which the sound may outlast.
            return f"{min(99, preview.frames_done * 100 // max(preview.part.frames, 1))}%"
        return "encoding"

    def show(self):
        if self.terminal:
            sys.stderr.write(f"\r{self._overall()}\033[K")
            sys.stderr.flush()

    def finish(self, preview):
        self.finished += 1
        count = f"[{self.finished}/{len(self.previews)}]"
        if preview.phase == "done":
            line = f"{count} made: {preview.name} in {preview.seconds:.1f} s ({preview.frames_done} frames)"
        else:
            line = f"{count} failed: {preview.cause()}"
        sys.stderr.write(f"\r\033[K{line}\n" if self.terminal else f"{line}\n")
        self.show()

    def end(self):
        if self.terminal:
            sys.stderr.write(f"\r{self._overall()}\033[K\n")
            sys.stderr.flush()


def run_previews(previews, jobs, board=None, step=Preview.make):
    """Takes the previews through a step (by default: makes them), `jobs` at once, while
    this thread keeps the progress and takes the signals."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        pending = {pool.submit(step, preview): preview for preview in previews}
        try:
            while pending:
                done, _ = concurrent.futures.wait(pending, timeout=0.2,
                                                  return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    preview = pending.pop(future)
                    error = future.exception()
                    if error:
                        preview.failure, preview.phase = f"{type(error).__name__}: {error}", "failed"
                    if board and preview.phase in ("done", "failed"):
                        board.finish(preview)
                if board and not done:
                    board.show()
        except KeyboardInterrupt:
            # Everything this run started ends (its programs' process groups); each preview
            # then removes what it made. The shared Wine session stays for others.
            children.stop_all()
            pool.shutdown(wait=True, cancel_futures=True)
            raise


def one_preview(request, options):
    given = options.tracks[0] if options.tracks else None
    preview = Preview(request, given, os.path.abspath(options.out), report=say_plain)
    preview.probe()
    run_previews([preview], 1)
    if preview.failure:
        raise Failure(preview.failure)
    part, out = preview.part, preview.out
    print()
    print(f"Preview of Huewhirl playing {preview.name} ({preview.frames_done} frames at {plan.FPS} per second, "
          f"made in {preview.seconds:.1f} s):")
    if "mp4" in options.make:
        print(f"    {out}/preview.mp4    video with the track's sound")
    if "gif" in options.make:
        print(f"    {out}/preview.gif    the first {min(part.clip_frames, preview.frames_done) / plan.FPS:g} s as an animation")
    if "strip" in options.make:
        print(f"    {out}/strip.png      eight frames in a row, in two rows")
    return 0


def say_plain(text):
    print(text, file=sys.stderr, flush=True)


def share_the_cores(previews, request, options):
    """The tracks' ranges made from one pool of the machine's cores, their counts planned
    for the whole batch (ranges.shared_counts) from each track's frames, and x264's threads
    for each piece from its range's share of the batch's cores."""
    request.pool = Pool(request.cores)
    planned = []
    for preview in previews:
        try:
            planned.append((preview, plan.plan_part(preview.track, options.start, options.start_us,
                                                    options.seconds_us, options.clip_frames).frames))
        except Failure:
            pass           # its own preview names why
    parts = [frames for _, frames in planned]
    counts = ranges.shared_counts(parts, options.width, options.height, request.cores)
    threads = ranges.batch_threads(parts, counts, options.width, options.height, request.cores)
    for (preview, _), count in zip(planned, counts):
        preview.range_count, preview.piece_threads = count, threads


def several_previews(request, options, jobs):
    folder = Path(os.path.abspath(options.out))
    if folder.exists() and not folder.is_dir():
        raise Failure(f"{folder} exists and is not a folder; it is left alone")
    names = plan.folder_names(options.tracks)
    previews = [Preview(request, track, folder / name) for track, name in zip(options.tracks, names)]
    terminal = sys.stderr.isatty()
    print(f"Making the previews of {len(previews)} tracks, {jobs} at once, at "
          f"{options.width} x {options.height}, in {folder}...", file=sys.stderr, flush=True)
    board = Board(previews, terminal)
    began = time.monotonic()
    # Every track probed first: one ffmpeg cannot read is named at once.
    run_previews(previews, jobs, board, step=Preview.check_track)
    making = [p for p in previews if p.phase != "failed"]
    share_the_cores(making, request, options)
    run_previews(making, jobs, board)
    board.end()
    made = [p for p in previews if p.phase == "done"]
    print()
    print(f"Previews of Huewhirl in {folder} ({len(made)} of {len(previews)} made, "
          f"in {time.monotonic() - began:.1f} s; each folder holds {', '.join(plan.output_files(options.make))}):")
    width = max(len(name) for name in names) + 1
    for preview, name in zip(previews, names):
        if preview.phase == "done":
            print(f"    {name + '/':<{width}}  {preview.name} ({preview.frames_done} frames)")
        else:
            print(f"    {'failed':<{width}}  {preview.cause()}")
    return 0 if len(made) == len(previews) else 1


def main(arguments):
    try:
        options = command_line.parse(arguments)
        settings = command_line.settings(os.environ) if not options.help else {}
    except command_line.UsageError as error:
        say(str(error))
        if error.show_usage:
            sys.stderr.write(command_line.USAGE)
        return 2
    if options.help:
        sys.stdout.write(command_line.USAGE)
        return 0
    # A Ctrl-C, a closed terminal or a termination: everything started ends, status 130.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.default_int_handler)
    try:
        bin_folder = Path(os.path.realpath(options.bin or PROJECT / "build" / "windows" / "bin"))
        mode = options.mode
        if mode == "auto":
            mode = "live" if len(options.tracks) <= 1 and real_display() else "preview"
        missing = [name for name in command_line.programs(mode, options.make) if not (bin_folder / name).is_file()]
        if missing:
            # Named now, not by Wine once the first of them is started; a folder the
            # command line gave is the command line's fault.
            text = f"{bin_folder}: no {command_line.listed(missing)} there"
            if not options.bin:
                raise Failure(text)
            say(text)
            return 2
        if mode == "live":
            return play_live(options, bin_folder)
        cores = ranges.machine_cores()
        jobs = min(options.jobs or command_line.default_jobs(options.tracks, cores), max(len(options.tracks), 1))
        single = len(options.tracks) <= 1
        request = Request(PROJECT, bin_folder, options, wineprefix.project_prefix(PROJECT),
                          settings["wait_seconds"], ("terminal" if sys.stderr.isatty() else "plain") if single else None,
                          settings["stall_seconds"], cores)
        if single:
            return one_preview(request, options)
        return several_previews(request, options, jobs)
    except Failure as failure:
        say(str(failure))
        return 1
    except KeyboardInterrupt:
        children.stop_all()
        return 130


def accounted(arguments):
    """main, and with HUEWHIRL_CPU_ACCOUNT=FILE the run's CPU account written at its end
    (a FILE main refuses, none). A file that cannot be written after all is said on one
    line; the status stays the run's."""
    try:
        path = command_line.setting(os.environ, "cpu_account")
    except command_line.UsageError:
        path = None
    account = cpu_account.Account(wineprefix.project_prefix(PROJECT)) if path else None
    status = main(arguments)
    if account:
        try:
            account.write(path)
        except OSError as error:
            say(f"HUEWHIRL_CPU_ACCOUNT: the CPU account was not written: {path}: {error.strerror}")
    return status


if __name__ == "__main__":
    progress.unfailing_standard_streams()
    sys.exit(accounted(sys.argv[1:]))
