"""The built programs the end-to-end tests run, and the tracks they play: the demo track as
the stand-in player writes it, then encoded here in the formats people have."""
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from plan import windows_path as windows
from session import private_copy

PROJECT = Path(__file__).resolve().parents[3]


def pytest_addoption(parser):
    parser.addoption("--bin", required=True, help="the folder of the built vis_hwb3.dll and vishost.exe")
    parser.addoption("--prefix", required=True, help="a Wine prefix for the stand-in player run alone")


@pytest.fixture(scope="session")
def bin_folder(request):
    return Path(request.config.getoption("--bin")).resolve()


@pytest.fixture(scope="session")
def player(request, bin_folder, scratch):
    """Runs the stand-in player alone, in a prefix of the tests' own, with a copy of the
    DLL of its own: the plug-in's settings land beside the copy, not beside the build's."""
    copy = private_copy(bin_folder / "vis_hwb3.dll", scratch / "player-plugin")

    def run(*arguments):
        return subprocess.run([str(PROJECT / "scripts" / "wine-run"), os.path.abspath(request.config.getoption("--prefix")),
                               str(bin_folder / "vishost.exe"), "--plugin", windows(copy),
                               *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True, env=dict(os.environ, HUEWHIRL_DISPLAY=""))
    return run


def encode(source, target, *settings):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(source), *settings, str(target)], check=True)


@pytest.fixture(scope="session")
def scratch():
    folder = Path(tempfile.mkdtemp(prefix="huewhirl_preview_test."))
    yield folder
    shutil.rmtree(folder)


@pytest.fixture(scope="session")
def demo(scratch, player):
    path = scratch / "demo.wav"
    done = player("--frames", "0", "--save-track", windows(path))
    assert done.returncode == 0, done.stderr.decode()
    return path


FORMATS = {
    "demo.ogg": ["-c:a", "libvorbis"],
    "demo.flac": ["-c:a", "flac"],
    "demo.mp3": ["-c:a", "libmp3lame"],
    "demo24.wav": ["-c:a", "pcm_s24le"],
    "demo32.wav": ["-c:a", "pcm_s32le"],
    # Louder than full scale in places: clipping is part of the conversion.
    "demof32.wav": ["-af", "volume=1.5", "-c:a", "pcm_f32le"],
    "demo51.wav": ["-af", "pan=5.1|FL=c0|FR=c1|FC=0.5*c0+0.5*c1|LFE=0.1*c0|BL=c0|BR=c1", "-c:a", "pcm_s16le"],
    "demo-mono-8k.flac": ["-ac", "1", "-ar", "8000", "-c:a", "flac"],
}


@pytest.fixture(scope="session")
def formats(scratch, demo):
    for name, settings in FORMATS.items():
        encode(demo, scratch / name, *settings)
    return [scratch / name for name in FORMATS]
