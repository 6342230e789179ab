#!/usr/bin/env python3
"""The stand-in player with names outside Wine's ANSI code page, run from Linux as the
preview driver runs it.

A copy of the DLL, a WAV track, the frame stream and the saved track all live in a folder
with a Japanese name (and, as before, one with Latin accents); the player plays, each file
appears on the Linux side under its own name, and every report line names them in UTF-8.

    wide_names_test.py BIN PREFIX    (the built programs; the Wine prefix to run them in)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(PROJECT, "scripts", "wine-run")
sys.path.insert(0, os.path.join(PROJECT, "driver"))
from plan import windows_path  # noqa: E402  (the driver's own)
BIN = PREFIX = None   # from the command line
FRAMES = 6


def with_locale(locale):
    """The environment with only the locale's variables given."""
    environment = {name: value for name, value in os.environ.items() if name != "LANG" and not name.startswith("LC_")}
    return dict(environment, **locale)


def write_track(path, seconds=1, rate=44100):
    """A 16-bit stereo WAV whose samples change from frame to frame."""
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(bytes((i * 7) % 251 for i in range(seconds * rate * 4)))


def pictures(data):
    """The sizes of a stream of binary PPM pictures; fails on anything else."""
    sizes = []
    while data:
        fields = data.split(maxsplit=4)
        assert fields[0] == b"P6" and fields[3] == b"255", data[:20]
        width, height = int(fields[1]), int(fields[2])
        header = len(b" ".join(fields[:4])) + 1
        sizes.append((width, height))
        data = data[header + width * height * 3:]
    return sizes


class WideNames(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="huewhirl_names_")
        self.addCleanup(shutil.rmtree, self.root)

    def play(self, folder_name, names, locale):
        """Plays the track `names["track"]` from a folder of this name through a DLL copy in
        it, streaming to the file `names["stream"]` there and saving the track as
        `names["saved"]`, with the caller's locale given; returns the folder, the Windows
        paths, the status and the report."""
        folder = os.path.join(self.root, folder_name)
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        shutil.copy(os.path.join(BIN, "vis_hwb3.dll"), folder)
        write_track(os.path.join(folder, names["track"]))
        names = dict(names, plugin="vis_hwb3.dll")
        path = {key: windows_path(os.path.join(folder, name)) for key, name in names.items()}
        player = subprocess.run(
            [WINE_RUN, PREFIX, os.path.join(BIN, "vishost.exe"), "--plugin", path["plugin"],
             "--offline", "--frames", str(FRAMES), "--stream", path["stream"],
             "--save-track", path["saved"], path["track"]],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=with_locale(locale))
        return folder, path, player.returncode, player.stdout.decode("utf-8")

    def test_every_file_plays_and_appears_under_its_name(self):
        # The plug-in finds its settings file by its library's ANSI name: in a folder
        # outside the code page it plays with its defaults and saves nothing.
        cases = [
            ("音楽 フォルダ", {"track": "トラック 1.wav", "stream": "フレーム.ppm", "saved": "保存された曲.wav"},
             []),
            ("Chansons à écouter", {"track": "Été.wav", "stream": "images déjà vues.ppm",
                                    "saved": "gardée.wav"}, ["plugin.ini"]),
        ]
        # Wine reads its command line by the caller's character set: under C (ASCII) the
        # names must still arrive whole.
        locales = [{"LC_ALL": "C"}, {"LANG": "C.UTF-8"}, {"LANG": "POSIX", "LC_CTYPE": "C"}]
        for (folder_name, names, settings), locale in [(case, locale) for case in cases for locale in locales]:
            with self.subTest(folder_name, locale=locale):
                folder, path, status, report = self.play(folder_name, names, locale)
                self.assertEqual(0, status, report)
                self.assertEqual(sorted(["vis_hwb3.dll"] + settings + list(names.values())), sorted(os.listdir(folder)))
                with open(os.path.join(folder, names["stream"]), "rb") as stream:
                    self.assertEqual(FRAMES, len(pictures(stream.read())))
                with wave.open(os.path.join(folder, names["track"])) as track, \
                        wave.open(os.path.join(folder, names["saved"])) as saved:
                    self.assertEqual(track.readframes(track.getnframes()),
                                     saved.readframes(saved.getnframes()))
                lines = report.splitlines()
                self.assertIn("vishost: plug-in %s, module 0: Huewhirl Build 3" % path["plugin"], lines)
                self.assertIn("vishost: %d frames captured into %s, read as presented"
                              % (FRAMES, path["stream"]), lines)
                self.assertTrue(any(line.startswith("vishost: track %s: 44100 Hz" % path["track"])
                                    for line in lines), report)

    def test_a_missing_file_is_named_in_utf8(self):
        track = windows_path(os.path.join(self.root, "無い フォルダ", "曲.wav"))
        player = subprocess.run([WINE_RUN, PREFIX, os.path.join(BIN, "vishost.exe"), "--offline", track],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(1, player.returncode)
        self.assertEqual("vishost: %s: cannot open" % track,
                         player.stderr.decode("utf-8").split("\n")[0][:len(track) + 22])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BIN, PREFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
