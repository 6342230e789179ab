"""The command line: what each option takes, the messages for what it does not, the exit
statuses, and the defaults."""
import json
import os
import re

import pytest

import options
import preview


@pytest.mark.parametrize("arguments, field, value", [
    (["--start", "2.5"], "start_us", 2500000),
    (["--start", "0.000001"], "start_us", 1),
    (["--start", "2.3"], "start_us", 2300000),          # no binary rounding down to 2299999
    (["--seconds", "3.5"], "seconds_us", 3500000),
    (["--clip", "2"], "clip_frames", 50),
    (["--clip", "0.02"], "clip_frames", 1),             # half a frame rounds up, at least one
    (["--clip", "0.01"], "clip_frames", 1),
    (["--size", "128x64"], "width", 128),
    (["--size", "3840x2160"], "height", 2160),
    (["--size", "201x151"], "width", 201),
    (["--make", "strip,mp4"], "make", ("mp4", "strip")),
    (["--make", "gif"], "make", ("gif",)),
    (["--jobs", "4"], "jobs", 4),
    (["--out", "-x"], "out", "-x"),                     # a value is taken as it stands
    (["--bin", "some/dir"], "bin", "some/dir"),
    (["--live"], "mode", "live"),
    (["--preview"], "mode", "preview"),
    (["--live", "--silent"], "silent", True),
    (["a.mp3", "--size", "200x150", "b.ogg"], "tracks", ["a.mp3", "b.ogg"]),
    (["--start", "1", "--start", "2"], "start_us", 2000000),   # the last one counts
    # "--" ends the options: what follows is a track, whatever its name.
    (["--preview", "--", "-x.flac", "--size", "--", "-"], "tracks", ["-x.flac", "--size", "--", "-"]),
    (["a.mp3", "--", "--help"], "tracks", ["a.mp3", "--help"]),
    (["--", "--live"], "mode", "auto"),
    (["--out", "--", "a.mp3"], "out", "--"),                  # a value is still a value
])
def test_each_option_sets_its_value(arguments, field, value):
    assert getattr(options.parse(arguments), field) == value


def test_defaults():
    parsed = options.parse([])
    assert (parsed.mode, parsed.tracks, parsed.start_us, parsed.seconds_us, parsed.clip_frames,
            parsed.width, parsed.height, parsed.out, parsed.bin, parsed.make, parsed.jobs) == \
        ("auto", [], 0, None, 250, 320, 240, "build/preview", None, ("mp4", "gif", "strip"), None)


@pytest.mark.parametrize("arguments, message, usage", [
    (["--start"], "--start needs a value", True),
    (["--out", ""], "--out needs a value", True),
    (["--start", "-1"], "--start takes seconds, not '-1'", False),
    (["--start", "1e3"], "--start takes seconds, not '1e3'", False),
    (["--seconds", "0"], "--seconds takes a length in seconds above 0, not '0'", False),
    (["--clip", "0.0"], "--clip takes a length in seconds above 0, not '0.0'", False),
    (["--clip", ".5"], "--clip takes a length in seconds above 0, not '.5'", False),
    (["--size", "127x64"], "--size takes WIDTHxHEIGHT from 128x64 to 3840x2160, not '127x64'", False),
    (["--size", "3841x100"], "--size takes WIDTHxHEIGHT from 128x64 to 3840x2160, not '3841x100'", False),
    (["--size", "320X240"], "--size takes WIDTHxHEIGHT from 128x64 to 3840x2160, not '320X240'", False),
    (["--make", "mp4,,gif"], "--make takes mp4, gif and strip, comma-separated, not 'mp4,,gif'", False),
    (["--make", "avi"], "--make takes mp4, gif and strip, comma-separated, not 'avi'", False),
    (["--jobs", "0"], "--jobs takes a number of previews at once from 1 to 64, not '0'", False),
    (["--jobs", "65"], "--jobs takes a number of previews at once from 1 to 64, not '65'", False),
    (["--jobs", "two"], "--jobs takes a number of previews at once from 1 to 64, not 'two'", False),
    (["--frobnicate"], "unknown option --frobnicate", True),
    (["-"], "unknown option -", True),
    (["--live", "a.mp3", "b.mp3"], "--live plays one track, not 2", False),
    (["--live", "--", "-a.mp3", "-b.mp3"], "--live plays one track, not 2", False),
])
def test_a_bad_command_line_gets_one_line_and_status_2(arguments, message, usage, capsys):
    assert preview.main(arguments) == 2
    out, err = capsys.readouterr()
    assert out == ""
    assert err.splitlines()[0] == f"scripts/run: {message}"
    assert (options.USAGE in err) == usage
    assert len(err.splitlines()) == (1 + options.USAGE.count("\n") if usage else 1)


def test_help_goes_to_standard_output_with_status_0(capsys):
    assert preview.main(["--size", "200x150", "--help", "--size", "1x1"]) == 0
    out, err = capsys.readouterr()
    assert out == options.USAGE and err == ""
    # The size's range is stated, and how to end the options.
    assert "from 128x64 to 3840x2160" in out
    assert re.search(r"^  --  +ends the options", out, re.M)


@pytest.mark.parametrize("present, arguments, missing", [
    ([], ["--preview"], "vis_hwb3.dll, vishost.exe and gifmaker.exe"),
    (["vis_hwb3.dll", "vishost.exe"], ["--preview"], "gifmaker.exe"),
    (["vis_hwb3.dll", "vishost.exe"], ["--preview", "--make", "strip,gif"], "gifmaker.exe"),
    (["vis_hwb3.dll", "vishost.exe", "gifmaker.exe/"], ["--preview"], "gifmaker.exe"),   # a folder of that name
    (["vishost.exe", "gifmaker.exe"], ["--preview", "--make", "mp4"], "vis_hwb3.dll"),
    (["vis_hwb3.dll", "gifmaker.exe"], ["--live"], "vishost.exe"),
])
def test_programs_missing_from_the_bin_folder_are_named_before_anything_starts(tmp_path, capsys, present,
                                                                               arguments, missing):
    for name in present:
        (tmp_path / name).mkdir() if name.endswith("/") else (tmp_path / name).write_bytes(b"MZ")
    assert preview.main(["--bin", str(tmp_path), *arguments, "a.mp3"]) == 2
    assert capsys.readouterr() == ("", f"scripts/run: {tmp_path}: no {missing} there\n")


@pytest.mark.parametrize("mode, make, needed", [
    ("preview", ("mp4", "gif", "strip"), ["vis_hwb3.dll", "vishost.exe", "gifmaker.exe"]),
    ("preview", ("mp4", "strip"), ["vis_hwb3.dll", "vishost.exe"]),
    ("live", ("mp4", "gif", "strip"), ["vis_hwb3.dll", "vishost.exe"]),     # live play makes nothing
])
def test_the_gif_maker_is_needed_only_for_a_gif(mode, make, needed):
    assert options.programs(mode, make) == needed


def test_the_default_folders_missing_programs_are_a_failure(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(preview, "PROJECT", tmp_path)
    assert preview.main(["--preview", "a.mp3"]) == 1
    bin_folder = tmp_path / "build" / "windows" / "bin"
    assert capsys.readouterr().err == f"scripts/run: {bin_folder}: no vis_hwb3.dll, vishost.exe and gifmaker.exe there\n"


@pytest.mark.parametrize("tracks, cores, jobs", [
    (["a"], 15, 1), (["a", "b", "c"], 15, 3), (["a"] * 20, 15, 15), ([], 8, 1), (["a", "b"], 1, 1),
])
def test_jobs_default_to_the_cores_at_most_one_per_track(tracks, cores, jobs):
    assert options.default_jobs(tracks, cores) == jobs


def test_a_batchs_jobs_and_pool_count_the_cores_this_run_may_use(tmp_path, monkeypatch):
    """Under taskset the affinity, not the machine: --jobs's default and the pool agree."""
    for name in ("vis_hwb3.dll", "vishost.exe", "gifmaker.exe"):
        (tmp_path / name).write_bytes(b"MZ")
    monkeypatch.setattr(preview.ranges.os, "sched_getaffinity", lambda _: {0, 1})
    monkeypatch.setattr(os, "cpu_count", lambda: 15)
    seen = []
    monkeypatch.setattr(preview, "several_previews", lambda request, _, jobs: seen.append((jobs, request.cores)) or 0)
    assert preview.main(["--bin", str(tmp_path), "--preview", "a.mp3", "b.mp3", "c.mp3"]) == 0
    assert seen == [(2, 2)]


@pytest.mark.parametrize("arguments, streamed, expected", [
    (["--live"], False, ["--plugin", "Z:\\t\\vis_hwb3.dll"]),                      # the demo, whole
    (["--live", "a.mp3"], True, ["--plugin", "Z:\\t\\vis_hwb3.dll", "-"]),
    (["--live", "--silent", "a.mp3"], True, ["--plugin", "Z:\\t\\vis_hwb3.dll", "--silent", "-"]),
])
def test_a_live_run_plays_a_private_copy_of_the_dll_with_sound_unless_silent(arguments, streamed, expected):
    assert preview.live_arguments(options.parse(arguments), "/t/vis_hwb3.dll", streamed) == expected


@pytest.mark.parametrize("arguments, partial", [
    ([], False), (["--start", "0"], False), (["--start", "1"], True), (["--seconds", "2"], True),
])
def test_a_live_run_cuts_a_part_only_when_one_is_chosen(arguments, partial):
    assert preview.live_part(options.parse(["--live", *arguments])) == partial


UNSET = {"wait_seconds": 600, "stall_seconds": 30, "quiet_seconds": 30, "screen_depth": None, "range_starts": None,
         "cpu_account": None}


@pytest.mark.parametrize("environment, found", [
    ({}, {}),
    ({"HUEWHIRL_PREVIEW_WAIT": "", "HUEWHIRL_STALL_SECONDS": "", "HUEWHIRL_SCREEN_DEPTH": "",
      "HUEWHIRL_CPU_ACCOUNT": "", "HUEWHIRL_WINE_QUIET": ""}, {}),
    ({"HUEWHIRL_PREVIEW_WAIT": "0", "HUEWHIRL_STALL_SECONDS": "0.5", "HUEWHIRL_WINE_QUIET": "0"},
     {"wait_seconds": 0, "stall_seconds": 0.5, "quiet_seconds": 0}),
    ({"HUEWHIRL_PREVIEW_WAIT": "1.25", "HUEWHIRL_STALL_SECONDS": "3600", "HUEWHIRL_WINE_QUIET": "1"},
     {"wait_seconds": 1.25, "stall_seconds": 3600, "quiet_seconds": 1}),
    ({"HUEWHIRL_SCREEN_DEPTH": "8"}, {"screen_depth": 8}),
    ({"HUEWHIRL_SCREEN_DEPTH": "30"}, {"screen_depth": 30}),
    # Empty is one range, unlike unset.
    ({"HUEWHIRL_RANGE_STARTS": ""}, {"range_starts": []}),
    ({"HUEWHIRL_RANGE_STARTS": "37, 120"}, {"range_starts": [37, 120]}),
    ({"HUEWHIRL_CPU_ACCOUNT": "account.json"}, {"cpu_account": "account.json"}),
    ({"HUEWHIRL_CPU_ACCOUNT": "/dev/null"}, {"cpu_account": "/dev/null"}),
])
def test_settings_come_from_the_environment(environment, found, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert options.settings(environment) == dict(UNSET, **found)


SECONDS = "a number of seconds"
DEPTH = "a screen depth in bits, 8, 15, 16, 24 or 30 (unset: the session's own screen)"
STARTS = ("the first frames of the ranges after the first, as numbers separated by commas "
          "(empty: one range; unset: the driver's own choice)")
ACCOUNT = "a file for the run's CPU account, in a folder that exists and this run may write"


@pytest.mark.parametrize("name, value, rule", [
    ("HUEWHIRL_PREVIEW_WAIT", "abc", f"{SECONDS} (0 or more, default 600)"),
    ("HUEWHIRL_PREVIEW_WAIT", "-1", f"{SECONDS} (0 or more, default 600)"),
    ("HUEWHIRL_PREVIEW_WAIT", "1e3", f"{SECONDS} (0 or more, default 600)"),
    ("HUEWHIRL_PREVIEW_WAIT", " 5", f"{SECONDS} (0 or more, default 600)"),
    ("HUEWHIRL_STALL_SECONDS", "0", f"{SECONDS} (above 0, default 30)"),
    ("HUEWHIRL_STALL_SECONDS", "0.0", f"{SECONDS} (above 0, default 30)"),
    ("HUEWHIRL_STALL_SECONDS", "inf", f"{SECONDS} (above 0, default 30)"),
    ("HUEWHIRL_WINE_QUIET", "abc", f"{SECONDS} (0 or more, default 30)"),
    ("HUEWHIRL_SCREEN_DEPTH", "abc", DEPTH),
    ("HUEWHIRL_SCREEN_DEPTH", "12", DEPTH),          # a number Xvfb makes no screen of
    ("HUEWHIRL_SCREEN_DEPTH", "32", DEPTH),
    ("HUEWHIRL_SCREEN_DEPTH", "24.0", DEPTH),
    ("HUEWHIRL_RANGE_STARTS", "a,b", STARTS),
    ("HUEWHIRL_RANGE_STARTS", "37,,120", STARTS),
    ("HUEWHIRL_RANGE_STARTS", "-5", STARTS),
    ("HUEWHIRL_CPU_ACCOUNT", "{missing}/account.json", ACCOUNT),
    ("HUEWHIRL_CPU_ACCOUNT", "{folder}", ACCOUNT),              # a folder, not a file
    ("HUEWHIRL_CPU_ACCOUNT", "/proc/account.json", ACCOUNT),    # a folder nobody may write
])
def test_a_bad_setting_gets_one_line_naming_it_and_status_2(name, value, rule, monkeypatch, capsys, tmp_path):
    value = value.format(missing=tmp_path / "missing", folder=tmp_path)
    monkeypatch.setenv(name, value)
    # Before anything else is looked at or started.
    assert preview.main(["--bin", str(tmp_path), "--preview", "a.mp3"]) == 2
    out, err = capsys.readouterr()
    assert (out, err) == ("", f"scripts/run: {name} is '{value}'; it takes {rule}\n")


def test_the_cpu_account_is_written_at_the_end_with_the_runs_status(tmp_path, monkeypatch, capsys):
    account = tmp_path / "account.json"
    monkeypatch.setenv("HUEWHIRL_CPU_ACCOUNT", str(account))
    assert preview.accounted(["--help"]) == 0
    assert set(json.loads(account.read_text())) == {"wall", "stages"}


def test_a_cpu_account_that_cannot_be_written_keeps_the_runs_status_and_says_so_on_one_line(tmp_path, monkeypatch,
                                                                                          capsys):
    folder = tmp_path / "accounts"
    folder.mkdir()
    monkeypatch.setenv("HUEWHIRL_CPU_ACCOUNT", str(folder / "account.json"))

    def run_that_fails_and_loses_the_folder(arguments):
        folder.rmdir()
        return 1
    monkeypatch.setattr(preview, "main", run_that_fails_and_loses_the_folder)
    assert preview.accounted(["a.mp3"]) == 1
    assert capsys.readouterr().err == ("scripts/run: HUEWHIRL_CPU_ACCOUNT: the CPU account was not written: "
                                       f"{folder}/account.json: No such file or directory\n")


def test_a_cpu_account_refused_at_the_start_is_one_line_and_status_2(tmp_path, monkeypatch, capsys):
    path = tmp_path / "missing" / "account.json"
    monkeypatch.setenv("HUEWHIRL_CPU_ACCOUNT", str(path))
    assert preview.accounted(["--bin", str(tmp_path), "--preview", "a.mp3"]) == 2
    assert capsys.readouterr().err == (f"scripts/run: HUEWHIRL_CPU_ACCOUNT is '{path}'; it takes {ACCOUNT}\n")
    assert not path.parent.exists()
