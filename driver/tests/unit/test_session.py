"""A preview's place in the session: the DLL's private copy with its plugin.ini, the
window's frame measured once for each build of the DLL under each version of Wine, and
the session's checks bounded, each named when Wine does not end it."""
import time

import pytest

import session
import wineprefix
from failures import Failure
from plan import plugin_ini

pytestmark = pytest.mark.usefixtures("fresh_run")


def test_a_private_copy_of_the_dll_keeps_its_settings_in_a_folder_of_its_own(tmp_path):
    built = tmp_path / "bin" / "vis_hwb3.dll"
    built.parent.mkdir()
    built.write_bytes(b"MZ dll")
    plain = session.private_copy(built, tmp_path / "plain")
    sized = session.private_copy(built, tmp_path / "sized", (328, 264))
    assert plain.read_bytes() == sized.read_bytes() == b"MZ dll"
    assert sorted(p.name for p in plain.parent.iterdir()) == ["vis_hwb3.dll"]
    assert (sized.parent / "plugin.ini").read_bytes() == plugin_ini((328, 264)).encode()
    assert sorted(p.name for p in built.parent.iterdir()) == ["vis_hwb3.dll"]


# The player shows the window for its one frame with a client area of 312 x 216 (a frame of
# 8 x 24 at 320 x 240), under the Wine version the folder's "version" file names.
MEASURED = r"""
    here=$(dirname "$0")
    if [ "$1" = start ]; then exec -a 'C:\windows\system32\explorer.exe /desktop' sleep 600; fi
    if [ "$1" = --version ]; then cat "$here/version"; exit 0; fi
    echo "wine $*" >> "$here/calls"
    while [ $# -gt 0 ]; do
        if [ "$1" = --stream ]; then path=${2#Z:}; printf 'P6\n312 216\n255\n' > "${path//\\//}"; fi
        shift
    done
    """


def test_the_windows_frame_is_measured_again_under_another_wine(ready_prefix, stand_ins, tmp_path):
    stand_ins.add("wine", MEASURED)
    (stand_ins.folder / "version").write_text("wine-8.0\n")
    wineprefix.mark_ready(ready_prefix)
    built = tmp_path / "bin"
    built.mkdir()
    (built / "vis_hwb3.dll").write_bytes(b"MZ dll")
    preview = session.Session(ready_prefix, built, (1024, 768))
    preview.start()
    try:
        measured = []
        for number, version in enumerate(["wine-8.0", "wine-8.0", "wine-9.0"]):
            (stand_ins.folder / "version").write_text(f"{version}\n")
            scratch = tmp_path / f"scratch{number}"
            scratch.mkdir()
            assert preview.window_frame(built / "vis_hwb3.dll", scratch) == (8, 24)
            measured.append(len([call for call in stand_ins.calls() if "--frames 1" in call]))
        assert measured == [1, 1, 2]
    finally:
        preview.end()


# A player whose --help never ends: Wine's session is stuck.
STUCK = r"""
    if [ "$1" = start ]; then exec -a 'C:\windows\system32\explorer.exe /desktop' sleep 600; fi
    if [ "$1" = --version ]; then exit 0; fi
    echo "wine: the player starts" >&2
    exec sleep 10
    """


def test_a_check_of_the_session_that_never_ends_fails_at_its_bound_naming_it(ready_prefix, stand_ins, tmp_path,
                                                                                monkeypatch):
    stand_ins.add("wine", STUCK)
    monkeypatch.setattr(session, "CHECK_SECONDS", 0.5)
    preview = session.Session(ready_prefix, tmp_path, (320, 240))
    began = time.monotonic()
    try:
        with pytest.raises(Failure) as failure:
            preview.start()
    finally:
        preview.end()
    assert time.monotonic() - began < 8
    assert str(failure.value) == ("the stand-in player did not answer --help within 0.5 s under Wine (its session "
                                  "may be stuck): wine: the player starts")
