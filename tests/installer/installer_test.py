"""The setup program under Wine, as an administrator runs it: silent installs that find a
stand-in player folder registered the way the player registers itself, the visualization
folder its settings name, the Add/Remove Programs entry, an upgrade, the uninstaller, the
refusals (no player, the player running), making Huewhirl the player's visualization and
giving the player its choice back, settings kept where the player's paths.ini says, a copy
for each player, the registered uninstall commands and the version resources."""
import os
import re
import shutil
import subprocess
import time

import pytest

from conftest import NEW_VERSION, OLD_VERSION, PROJECT

UNINSTALL = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENTRY = UNINSTALL + r"\Huewhirl Build 3"
PLAYER_ENTRY = UNINSTALL + r"\Winamp"
PLAYER_USER_KEY = r"HKEY_CURRENT_USER\Software\Winamp"
# The player where the tests install it: not the default folder, and with a space.
PLAYER = r"C:\Media\Win amp"
DEFAULT_PLAYER = r"C:\Program Files\Winamp"
PLAIN_PLAYER = r"C:\Media\Player"
UNINSTALLER = "vis_hwb3-uninstall.exe"
# The uninstaller's folder: its own, not a player's.
OWN_FOLDER = r"C:\Program Files\Huewhirl Build 3"
# The player's status codes the setup program documents.
NO_PLAYER = 2
PLAYER_RUNNING = 3
WINAMP_INI = "[Winamp]\r\nskin=Big Bento\r\nvolume=200\r\n[Other]\r\nkept=yes\r\n"
OTHERS_SETTINGS = "[Other Plugin]\r\nkey=1\r\n"
OWN_SETTINGS = "[Huewhirl Build 3]\r\nscreen_x=10\r\nscreen_y=20\r\nscreen_w=640\r\nscreen_h=480\r\n"
# The uninstaller's statuses beyond 0 and the player running.
NOT_REMOVED = 4
# The setup program's status for a file it could not write.
NOT_WRITTEN = 4
# What the folder page says when Next is disabled.
NOT_FOUND_TEXT = ("text: Setup found no Winamp on this computer. Choose the folder Winamp is installed in: "
                  "the one that holds winamp.exe.")
# What it says otherwise, forward slashes typed in included: NSIS refuses them before
# the page can say why.
FOLDER_TEXT = ("text: vis_hwb3.dll goes into the visualization folder of this Winamp: its Plugins folder, or the one "
               "its settings name. Write the folder with backslashes (\\): Next stays disabled on a folder written "
               "with forward slashes (/).")
NO_PLAYER_TEXT = ("text: There is no winamp.exe in this folder. Choose the folder Winamp is installed in: "
                  "the one that holds winamp.exe (not its Plugins folder).")


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


@pytest.fixture
def world(prefix, bin_folder):
    """A C: drive with no player and a registry that names none; the helpers below add one."""
    # A stand-in player an earlier case left running would make every install refuse.
    prefix.stop_background()
    for folder in (r"C:\Media", DEFAULT_PLAYER, r"C:\Vis", r"C:\Elsewhere", r"C:\Other Player", r"C:\Other Place",
                   r"C:\Settings", prefix.appdata + r"\Winamp", OWN_FOLDER):
        shutil.rmtree(prefix.c(folder), ignore_errors=True)
    prefix.import_registry(f"[-{PLAYER_ENTRY}]\n[-{PLAYER_USER_KEY}]\n[-{ENTRY}]\n")
    return World(prefix, bin_folder)


class World:
    def __init__(self, prefix, bin_folder):
        self.prefix = prefix
        self.bin_folder = bin_folder

    def player(self, folder=PLAYER, winamp_ini=WINAMP_INI):
        """The player's folder as its own installer leaves it: winamp.exe (any small program
        does), its uninstaller, its settings and a plug-in of its own."""
        path = self.prefix.c(folder)
        (path / "Plugins").mkdir(parents=True)
        shutil.copyfile(self.bin_folder / "running_player.exe", path / "winamp.exe")
        (path / "UninstWA.exe").write_bytes(b"the player's uninstaller")
        (path / "Plugins" / "vis_other.dll").write_bytes(b"the player's own plug-in")
        if winamp_ini is not None:
            (path / "winamp.ini").write_bytes(winamp_ini.encode())
        return path

    def register(self, uninstall_string=None, user_folder=None):
        """Registers the player as it registers itself: its uninstall entry, and its folder
        under the user's key."""
        text = ""
        if uninstall_string is not None:
            text += f"[{PLAYER_ENTRY}]\n\"UninstallString\"={reg_string(uninstall_string)}\n"
        if user_folder is not None:
            text += f"[{PLAYER_USER_KEY}]\n@={reg_string(user_folder)}\n"
        self.prefix.import_registry(text)

    def install(self, setup, *switches):
        return self.prefix.run(setup, "/S", *switches)

    def uninstall(self):
        """Runs the uninstaller by hand, without _?=: NSIS's copy of it does the work."""
        return self.prefix.run(fr"{OWN_FOLDER}\{UNINSTALLER}", "/S")

    def registered_uninstall(self, value="QuietUninstallString"):
        """Runs the entry's uninstall command as Add/Remove Programs does, waiting for that
        process only (not for any copy it starts): its status."""
        command = self.prefix.key(ENTRY)[value.lower()]
        status, printed = self.prefix.output(self.bin_folder / "run_command.exe", command)
        assert printed.splitlines()[-1:] == [f"status: {status}"], printed
        if status == 0:
            self.wait_for_uninstaller_to_go(command)
        return status

    def wait_for_uninstaller_to_go(self, command):
        """Run in place, the uninstaller's file and folder are deleted by a copy of it once it
        has ended, and that copy's folder in %TEMP% once the copy has ended: nothing of it
        stays."""
        uninstaller = self.prefix.c(re.match(r'"([^"]+)"', command)[1])
        wait_for(lambda: not uninstaller.parent.exists() and not self.temporary_copies())
        assert not uninstaller.exists()
        assert not uninstaller.parent.exists()
        assert self.temporary_copies() == []

    def temporary_copies(self):
        """What NSIS's copies of the uninstaller left in %TEMP%."""
        return sorted(path.name for path in self.prefix.c(self.prefix.temp).glob("~nsu*"))

    def files(self):
        """Every file and folder on the C: drive but Wine's own and the temporary ones."""
        drive = self.prefix.drive
        return {str(path.relative_to(drive)): (path.stat().st_size, path.stat().st_mtime_ns) if path.is_file() else None
                for path in drive.rglob("*")
                if path.relative_to(drive).parts[0] != "windows" and "Temp" not in path.relative_to(drive).parts}


def check_installed(world, dlls, vis_folder, version=NEW_VERSION, dll="new", copies=1):
    """The DLL and the uninstaller in the visualization folder, and an entry in Add/Remove
    Programs that names them."""
    folder = world.prefix.c(vis_folder)
    assert (folder / "vis_hwb3.dll").read_bytes() == dlls[dll]
    assert not (folder / UNINSTALLER).exists()
    own = world.prefix.c(OWN_FOLDER)
    uninstaller = own / UNINSTALLER
    assert uninstaller.is_file()
    assert (own / "INSTALL.txt").read_bytes() == (PROJECT / "docs" / "install.txt").read_bytes().replace(b"\n", b"\r\n")
    entry = world.prefix.key(ENTRY)
    assert entry is not None, "no Add/Remove Programs entry"
    assert entry["displayname"].startswith("Huewhirl Build 3")
    assert entry["displayversion"] == version
    assert entry["publisher"]
    # Each file counted in whole KiB: every copy's DLL, one uninstaller and INSTALL.txt.
    kib = copies * -(-len(dlls[dll]) // 1024) + sum(-(-path.stat().st_size // 1024) for path in own.iterdir())
    assert entry["estimatedsize"] == kib
    # Run in place, so that Add/Remove Programs (or whoever runs them) gets their status.
    assert entry["uninstallstring"] == f'"{OWN_FOLDER}\\{UNINSTALLER}" _?={OWN_FOLDER}'
    assert entry["quietuninstallstring"] == f'"{OWN_FOLDER}\\{UNINSTALLER}" /S _?={OWN_FOLDER}'
    assert entry["installlocation"] == OWN_FOLDER
    assert entry["readme"] == OWN_FOLDER + r"\INSTALL.txt"
    return entry


@pytest.mark.parametrize("registration, folder", [
    # The player's uninstall entry, quoted as the player writes it.
    ({"uninstall_string": fr'"{PLAYER}\UninstWA.exe"'}, PLAYER),
    # The same, unquoted.
    ({"uninstall_string": fr"{PLAYER}\UninstWA.exe"}, PLAYER),
    # The user's key alone.
    ({"user_folder": PLAYER}, PLAYER),
    # An uninstall entry left from a player since removed: the user's key still finds it.
    ({"uninstall_string": r'"C:\Gone\UninstWA.exe"', "user_folder": PLAYER}, PLAYER),
    # The uninstall entry first, though the user's key names another player.
    ({"uninstall_string": fr'"{PLAYER}\UninstWA.exe"', "user_folder": r"C:\Elsewhere"}, PLAYER),
    # Nothing registered: the default folder, though another player sits elsewhere.
    ({}, DEFAULT_PLAYER),
], ids=["uninstall-entry", "unquoted-entry", "user-key", "stale-entry", "entry-before-user-key", "default-folder"])
def test_finds_the_player_and_installs_into_its_plugins(world, setups, dlls, registration, folder):
    world.player(folder)
    world.player(r"C:\Elsewhere")
    world.register(**registration)
    assert world.install(setups["new"]) == 0
    check_installed(world, dlls, folder + r"\Plugins")
    assert world.prefix.c(folder + r"\winamp.ini").read_bytes() == WINAMP_INI.encode()
    assert not world.prefix.c(r"C:\Elsewhere\Plugins\vis_hwb3.dll").exists()


@pytest.mark.parametrize("folder", [r"C:\Elsewhere", r"C:\Other Player"], ids=["plain", "with-a-space"])
def test_a_folder_given_with_d_comes_before_the_registered_one(world, setups, dlls, folder):
    world.player()
    world.player(folder)
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    # /D= takes the rest of the command line, spaces and all, unquoted: through cmd, as
    # wine would quote an argument that holds a space.
    command = f"{world.prefix.windows(setups['new'])} /S /D={folder}"
    assert world.prefix.run("cmd", "/c", command) == 0
    check_installed(world, dlls, folder + r"\Plugins")
    assert not world.prefix.c(PLAYER + r"\Plugins\vis_hwb3.dll").exists()


@pytest.mark.parametrize("vis_dir, installed_in", [
    (r"C:\Vis", r"C:\Vis"),
    (r"C:\Vis\Missing", PLAYER + r"\Plugins"),
    ("", PLAYER + r"\Plugins"),
], ids=["existing-visdir", "missing-visdir", "empty-visdir"])
def test_installs_into_the_visualization_folder_the_player_names(world, setups, dlls, vis_dir, installed_in):
    world.prefix.c(r"C:\Vis").mkdir()
    world.player(winamp_ini=f"[Winamp]\r\nVisDir={vis_dir}\r\n")
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    assert world.install(setups["new"]) == 0
    check_installed(world, dlls, installed_in)
    for folder in {r"C:\Vis", PLAYER + r"\Plugins"} - {installed_in}:
        assert not (world.prefix.c(folder) / "vis_hwb3.dll").exists()


@pytest.mark.parametrize("setting_up, switches", [
    # Nothing registered, and no default folder.
    (lambda world: None, ()),
    # The player's entries name folders without winamp.exe (the player was removed by hand).
    (lambda world: world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"', user_folder=PLAYER), ()),
    # A folder given on the command line without the player, though one is registered.
    (lambda world: (world.player(r"C:\Elsewhere"), world.register(user_folder=r"C:\Elsewhere")), (r"/D=C:\Vis",)),
], ids=["nothing-registered", "player-gone", "d-without-player"])
def test_refuses_where_no_player_is_and_writes_nothing(world, setups, setting_up, switches):
    world.prefix.c(r"C:\Vis").mkdir()
    if switches == ():
        # The folder the entries name is there, with its Plugins, but without winamp.exe.
        world.prefix.c(PLAYER + r"\Plugins").mkdir(parents=True)
    setting_up(world)
    files = world.files()
    machine, user = world.prefix.registry(r"HKEY_LOCAL_MACHINE\Software"), world.prefix.registry(r"HKEY_CURRENT_USER\Software")
    assert world.install(setups["new"], "/ACTIVATE", *switches) == NO_PLAYER
    assert world.files() == files
    assert world.prefix.key(ENTRY) is None
    assert world.prefix.registry(r"HKEY_LOCAL_MACHINE\Software") == machine
    assert world.prefix.registry(r"HKEY_CURRENT_USER\Software") == user


def ini_text(path):
    return path.read_bytes().decode()


def ini_sections(text):
    """Section names to their lines, in order, as the player's and Windows' readers see them."""
    sections, name = {}, None
    for line in text.splitlines():
        if line.startswith("["):
            name = line.strip("[]")
            sections[name] = []
        elif line.strip():
            sections[name].append(line)
    return sections


@pytest.mark.parametrize("switches, expected_winamp", [
    ((), ["skin=Big Bento", "volume=200"]),
    (("/ACTIVATE",), ["skin=Big Bento", "volume=200", "visplugin_name=vis_hwb3.dll", "visplugin_num=0"]),
], ids=["silent", "silent-activate"])
def test_makes_huewhirl_the_players_visualization_only_when_asked(world, setups, dlls, switches, expected_winamp):
    world.player()
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    assert world.install(setups["new"], *switches) == 0
    check_installed(world, dlls, PLAYER + r"\Plugins")
    sections = ini_sections(ini_text(world.prefix.c(PLAYER + r"\winamp.ini")))
    assert sections == {"Winamp": expected_winamp, "Other": ["kept=yes"]}


def test_activate_replaces_another_visualization(world, setups):
    world.player(winamp_ini="[Winamp]\r\nvisplugin_name=vis_other.dll\r\nvisplugin_num=2\r\n")
    world.register(user_folder=PLAYER)
    assert world.install(setups["new"], "/ACTIVATE") == 0
    sections = ini_sections(ini_text(world.prefix.c(PLAYER + r"\winamp.ini")))
    assert sections == {"Winamp": ["visplugin_name=vis_hwb3.dll", "visplugin_num=0"]}


def test_an_upgrade_replaces_the_older_version_and_keeps_the_settings(world, setups, dlls):
    plugins = world.player() / "Plugins"
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    assert world.install(setups["old"]) == 0
    check_installed(world, dlls, PLAYER + r"\Plugins", OLD_VERSION, "old")
    settings = OTHERS_SETTINGS + "[Huewhirl Build 3]\r\nscreen_x=10\r\nscreen_y=20\r\nscreen_w=640\r\nscreen_h=480\r\n"
    (plugins / "plugin.ini").write_bytes(settings.encode())

    assert world.install(setups["new"]) == 0
    check_installed(world, dlls, PLAYER + r"\Plugins")
    assert sorted(path.name for path in plugins.iterdir()) == ["plugin.ini", "vis_hwb3.dll", "vis_other.dll"]
    assert (plugins / "plugin.ini").read_bytes() == settings.encode()
    entries = [key for key in world.prefix.registry(UNINSTALL) if re.fullmatch(re.escape(UNINSTALL.lower()) + r"\\huewhirl[^\\]*", key)]
    assert entries == [ENTRY.lower()]


def test_an_upgrade_into_a_new_visualization_folder_leaves_one_copy(world, setups, dlls):
    """The player's VisDir changed since: the copy moves, its settings with it."""
    plugins = world.player() / "Plugins"
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    assert world.install(setups["old"]) == 0
    (plugins / "plugin.ini").write_bytes((OTHERS_SETTINGS + OWN_SETTINGS).encode())
    vis = world.prefix.c(r"C:\Vis")
    vis.mkdir()
    (vis / "plugin.ini").write_bytes(b"[Vis Neighbour]\r\nn=1\r\n")
    world.prefix.c(PLAYER + r"\winamp.ini").write_bytes(b"[Winamp]\r\nVisDir=C:\\Vis\r\n")

    assert world.install(setups["new"]) == 0
    check_installed(world, dlls, r"C:\Vis")
    assert sorted(path.name for path in plugins.iterdir()) == ["plugin.ini", "vis_other.dll"]
    assert ini_sections(ini_text(plugins / "plugin.ini")) == {"Other Plugin": ["key=1"]}
    assert ini_sections(ini_text(vis / "plugin.ini")) == {
        "Vis Neighbour": ["n=1"], "Huewhirl Build 3": ["screen_x=10", "screen_y=20", "screen_w=640", "screen_h=480"]}
    # One copy, so one to remove.
    assert world.registered_uninstall() == 0
    assert sorted(path.name for path in vis.iterdir()) == ["plugin.ini"]
    assert ini_sections(ini_text(vis / "plugin.ini")) == {"Vis Neighbour": ["n=1"]}


@pytest.mark.parametrize("plugin_ini, expected", [
    # Its own section goes; the other plug-ins' stay, in their order.
    (OTHERS_SETTINGS + "[Huewhirl Build 3]\r\nscreen_x=5\r\nscreen_w=300\r\n[Last]\r\nz=2\r\n",
     {"Other Plugin": ["key=1"], "Last": ["z=2"]}),
    # Its section alone: the file, which would hold nothing, goes.
    ("[Huewhirl Build 3]\r\nscreen_x=5\r\n", None),
    # No settings file (the window never opened): none is made.
    (None, None),
    # Its section alone after a byte-order mark, UTF-16 or UTF-8: the mark alone would stay.
    ("\ufeff[Huewhirl Build 3]\r\nscreen_x=5\r\n".encode("utf-16-le"), None),
    (b"\xef\xbb\xbf[Huewhirl Build 3]\r\nscreen_x=5\r\n", None),
], ids=["with-other-sections", "only-its-section", "no-plugin-ini", "utf-16-only-its-section", "utf-8-only-its-section"])
@pytest.mark.parametrize("how", ["direct", "registered"])
def test_the_uninstaller_removes_only_what_was_installed(world, setups, plugin_ini, expected, how):
    player = world.player()
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"', user_folder=PLAYER)
    assert world.install(setups["new"], "/ACTIVATE") == 0
    if plugin_ini is not None:
        (player / "Plugins" / "plugin.ini").write_bytes(plugin_ini if isinstance(plugin_ini, bytes) else plugin_ini.encode())
    player_files = {path: path.read_bytes() for path in player.rglob("*")
                    if path.is_file() and path.name not in ("vis_hwb3.dll", UNINSTALLER, "plugin.ini", "winamp.ini")}

    if how == "direct":
        assert world.uninstall() == 0
        world.wait_for_uninstaller_to_go(f'"{OWN_FOLDER}\\{UNINSTALLER}"')
    else:
        assert world.registered_uninstall() == 0
    plugins = player / "Plugins"
    assert not (plugins / "vis_hwb3.dll").exists()
    assert not (plugins / UNINSTALLER).exists()
    if expected is None:
        assert not (plugins / "plugin.ini").exists()
    else:
        assert ini_sections(ini_text(plugins / "plugin.ini")) == expected
    # The player's files, its settings (given back the visualization choice they had: none)
    # and its registry entries stay as they were.
    assert {path: path.read_bytes() for path in player_files} == player_files
    assert ini_sections(ini_text(player / "winamp.ini")) == ini_sections(WINAMP_INI)
    assert world.prefix.key(ENTRY) is None
    assert world.prefix.key(PLAYER_ENTRY) == {"uninstallstring": fr'"{PLAYER}\UninstWA.exe"'}
    assert world.prefix.key(PLAYER_USER_KEY) == {"": PLAYER}


CHOICE = ["visplugin_name=vis_other.dll", "visplugin_num=2"]
OURS = ["visplugin_name=vis_hwb3.dll", "visplugin_num=0"]


def set_choice(ini, name, num):
    """The user picks a visualization in the player: its two keys, last in [Winamp]."""
    lines = [line for line in ini_text(ini).split("\r\n") if not line.startswith(("visplugin_name=", "visplugin_num="))]
    at = lines.index("[Winamp]") + 1
    while at < len(lines) and lines[at] and not lines[at].startswith("["):
        at += 1
    lines[at:at] = [f"visplugin_name={name}", f"visplugin_num={num}"]
    ini.write_bytes("\r\n".join(lines).encode())


def choose(world, name, num, folder=PLAYER):
    """The user picks another visualization in the player: it writes its winamp.ini."""
    ini = world.prefix.c(folder + r"\winamp.ini")
    text = ini_text(ini).replace("vis_hwb3.dll", name).replace("visplugin_num=0", f"visplugin_num={num}")
    ini.write_bytes(text.encode())


@pytest.mark.parametrize("winamp_ini, steps, after", [
    # Another plug-in was the player's choice: it is again.
    ("[Winamp]\r\nskin=Big Bento\r\n" + "\r\n".join(CHOICE) + "\r\n[Other]\r\nkept=yes\r\n", ["activate"],
     {"Winamp": ["skin=Big Bento"] + CHOICE, "Other": ["kept=yes"]}),
    # Made current twice: the second install keeps the choice from before the first.
    ("[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n", ["activate", "activate"], {"Winamp": CHOICE}),
    # None was chosen: none is.
    (WINAMP_INI, ["activate"], ini_sections(WINAMP_INI)),
    # The user has chosen another since: that choice stays.
    ("[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n", ["activate", "choose"],
     {"Winamp": ["visplugin_name=vis_third.dll", "visplugin_num=1"]}),
    # Installed without making it current: the player's choice is not touched.
    ("[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n", ["install"], {"Winamp": CHOICE}),
    # No winamp.ini: the one made for it goes.
    (None, ["activate"], None),
    # No winamp.ini, but the player has written settings of its own into the one made since.
    (None, ["activate", "player writes"], {"Winamp": ["volume=100"]}),
    # An empty winamp.ini: given back empty.
    ("", ["activate"], ""),
    # Huewhirl is the player's choice already, and no record says what was before: none is
    # made, and uninstalling clears the choice rather than leave a missing DLL named.
    ("[Winamp]\r\n" + "\r\n".join(OURS) + "\r\n", ["activate"], {"Winamp": []}),
    # Chosen by hand after an install that did not make it current, then made current: the
    # same.
    (WINAMP_INI, ["install", "choose ours", "activate"], ini_sections(WINAMP_INI)),
    # Chosen by hand, never made current by the setup program: cleared all the same.
    ("[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n", ["install", "choose ours"], {"Winamp": []}),
    # An earlier release's record that names Huewhirl itself as the choice before.
    ("[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n", ["activate", "recorded as itself"], {"Winamp": []}),
], ids=["other-plugin", "activated-twice", "none-chosen", "newer-choice-kept", "not-activated", "ini-made",
        "ini-made-then-used", "empty-ini", "named-already", "chosen-by-hand-then-activated", "chosen-by-hand",
        "recorded-as-itself"])
def test_uninstalling_gives_the_player_back_its_choice(world, setups, winamp_ini, steps, after):
    player = world.player(winamp_ini=winamp_ini)
    world.register(user_folder=PLAYER)
    for step in steps:
        if step == "activate":
            assert world.install(setups["new"], "/ACTIVATE") == 0
            assert ini_sections(ini_text(player / "winamp.ini"))["Winamp"][-2:] == OURS
        elif step == "install":
            assert world.install(setups["new"]) == 0
        elif step == "choose":
            choose(world, "vis_third.dll", 1)
        elif step == "choose ours":
            set_choice(player / "winamp.ini", "vis_hwb3.dll", 0)
        elif step == "recorded as itself":
            copies = [key for key in world.prefix.registry(ENTRY + r"\Copies") if key != (ENTRY + r"\Copies").lower()]
            assert len(copies) == 1, copies
            world.prefix.import_registry(f'[{copies[0]}]\n"OldName"="vis_hwb3.dll"\n"OldNum"="0"\n')
        else:
            (player / "winamp.ini").write_bytes(ini_text(player / "winamp.ini").replace(
                "[Winamp]\r\n", "[Winamp]\r\nvolume=100\r\n").encode())
    assert world.registered_uninstall() == 0
    if after is None:
        assert not (player / "winamp.ini").exists()
    elif after == "":
        assert (player / "winamp.ini").read_bytes() == b""
    else:
        assert ini_sections(ini_text(player / "winamp.ini")) == after


def test_waits_for_the_running_player_to_close(world, setups, dlls, scratch):
    """While the player's main window exists the DLL may be loaded: silent mode answers the
    request to close it with cancel, so the install and the uninstall fail and change
    nothing; once it is closed, both go through."""
    player = world.player(PLAIN_PLAYER)
    world.register(uninstall_string=fr'"{PLAIN_PLAYER}\UninstWA.exe"')
    assert world.install(setups["old"]) == 0
    running = start_player(world, player, scratch)
    files = world.files()
    assert world.install(setups["new"], "/ACTIVATE") == PLAYER_RUNNING
    # In place (_?=) the uninstaller's status is its own: the registered command's.
    assert world.registered_uninstall() == PLAYER_RUNNING
    assert world.files() == files
    check_installed(world, dlls, PLAIN_PLAYER + r"\Plugins", OLD_VERSION, "old")

    # Closed the way a user closes it: its window gets WM_CLOSE.
    assert world.prefix.run("taskkill", "/im", "winamp.exe") == 0
    assert running.wait(timeout=60) == 0
    assert world.install(setups["new"]) == 0
    check_installed(world, dlls, PLAIN_PLAYER + r"\Plugins")
    assert world.registered_uninstall() == 0
    assert not (player / "Plugins" / "vis_hwb3.dll").exists()


def drive(world, setup, typed, choice, *switches, options=()):
    """Goes through the setup program's pages: its status, the lines drive_setup printed
    but the space required, the version and the Browse dialog's text, and that space in KiB."""
    status, printed = world.prefix.output(world.bin_folder / "drive_setup.exe", *options, world.prefix.windows(setup),
                                          typed, choice, *switches)
    # Wine's own warnings (the Browse dialog looks at every drive) are not the pages'.
    # (The title bar ends in the page's subcaption, which the Modern UI leaves a space.)
    lines = [line.rstrip() for line in printed.splitlines() if not line.startswith("wine: ")]
    # Every page says which version it is; the Browse dialog asks for the player's folder.
    for line in (f"caption: Huewhirl Build 3 {NEW_VERSION} Setup", f"branding: Huewhirl Build 3 {NEW_VERSION}",
                 "browse: Select the folder Winamp is installed in (the one that holds winamp.exe):"):
        assert line in lines, printed
        lines.remove(line)
    spaces = [line for line in lines if line.startswith("space: ")]
    assert len(spaces) == 1, printed
    size = re.fullmatch(r"space: Space required: ([0-9.]+) (KB|MB)", spaces[0])
    assert size, spaces[0]
    kib = float(size[1]) * (1024 if size[2] == "MB" else 1)
    return status, [line for line in lines if line not in spaces], kib


@pytest.mark.parametrize("switches, typed, choice, shown, expected_winamp", [
    # The folder found is shown; the offer is ticked; taken.
    ((), "-", "tick", [f"folder: {PLAYER}", "next: enabled"],
     ["skin=Big Bento", "volume=200", "visplugin_name=vis_hwb3.dll", "visplugin_num=0"]),
    # Declined.
    ((), "-", "untick", [f"folder: {PLAYER}", "next: enabled"], ["skin=Big Bento", "volume=200"]),
    # A folder without the player: Next only once the player's folder is typed in, and
    # until then the page says why.
    ((r"/D=C:\Vis",), PLAYER, "tick",
     [r"folder: C:\Vis", "next: disabled", NO_PLAYER_TEXT, f"typed: {PLAYER}", "next: enabled"],
     ["skin=Big Bento", "volume=200", "visplugin_name=vis_hwb3.dll", "visplugin_num=0"]),
    # The player's Plugins folder typed in: the same.
    ((), PLAYER + r"\Plugins", "tick",
     [f"folder: {PLAYER}", "next: enabled", f"typed: {PLAYER}\\Plugins", "next: disabled", NO_PLAYER_TEXT],
     None),
    # Forward slashes typed in: NSIS will not go on; the page has said why.
    ((), "C:/Media/Win amp", "tick",
     [f"folder: {PLAYER}", "next: enabled", "typed: C:/Media/Win amp", "next: disabled", FOLDER_TEXT], None),
    # Given with /D=, they are the same folder.
    (("/D=C:/Media/Win amp",), "-", "tick", [f"folder: {PLAYER}", "next: enabled"],
     ["skin=Big Bento", "volume=200", "visplugin_name=vis_hwb3.dll", "visplugin_num=0"]),
], ids=["offer-taken", "offer-declined", "typed-folder", "plugins-typed", "slashes-typed", "slashes-given"])
def test_the_pages_show_the_folder_and_offer_the_visualization(world, setups, dlls,
                                                                switches, typed, choice, shown, expected_winamp):
    world.prefix.c(r"C:\Vis").mkdir()
    world.player()
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    files = world.files()
    status, lines, kib = drive(world, setups["new"], typed, choice, *switches)
    if expected_winamp is None:
        assert (status, lines) == (1, shown + ["status: 1"])
        assert world.files() == files
        return
    assert status == 0, lines
    assert lines == shown + ["offer: ticked", "status: 0"]
    # The page's space required is the entry's size.
    assert kib == check_installed(world, dlls, PLAYER + r"\Plugins")["estimatedsize"]
    sections = ini_sections(ini_text(world.prefix.c(PLAYER + r"\winamp.ini")))
    assert sections == {"Winamp": expected_winamp, "Other": ["kept=yes"]}


def test_the_installing_page_stays_when_its_details_matter(world, setups):
    """A paths.ini that names a missing folder: the page that says so waits to be read."""
    player = world.player()
    world.register(user_folder=PLAYER)
    (player / "paths.ini").write_bytes(b"[Winamp]\r\ninidir=C:\\Nowhere\r\n")
    status, lines, _ = drive(world, setups["new"], "-", "untick")
    assert lines == [f"folder: {PLAYER}", "next: enabled", "details: Completed", "offer: ticked", "status: 0"]
    assert status == 0


def test_the_folder_page_goes_on_only_where_the_player_is(world, setups):
    world.prefix.c(r"C:\Vis").mkdir()
    files = world.files()
    status, lines, _ = drive(world, setups["new"], "-", "tick")
    # Nothing found: the default folder, where the player is not, and the page says so.
    assert lines == [f"folder: {DEFAULT_PLAYER}", "next: disabled", NOT_FOUND_TEXT, "status: 1"]
    assert status == 1
    assert world.files() == files
    assert world.prefix.key(ENTRY) is None


def test_the_pages_ask_to_close_the_running_player_until_it_is(world, setups, dlls, scratch):
    player = world.player()
    world.register(user_folder=PLAYER)
    running = start_player(world, player, scratch)
    status, lines, _ = drive(world, setups["new"], "-", "untick")
    request = ("request: Winamp is running. Close it, then choose Retry: its visualization plug-in cannot be "
               "replaced or removed while Winamp has it loaded.")
    # Retry with the player still running asks again; once it is closed, the install goes on.
    assert lines == [f"folder: {PLAYER}", "next: enabled", request, request, "closed the player",
                     "offer: ticked", "status: 0"]
    assert status == 0
    assert running.wait(timeout=60) == 0
    check_installed(world, dlls, PLAYER + r"\Plugins")


@pytest.mark.parametrize("running", [False, True], ids=["closed", "running"])
def test_the_uninstallers_pages(world, setups, bin_folder, scratch, running):
    """Add/Remove Programs' uninstall command, through its pages: the page names the folder
    and what goes; a running player is asked to close; the status is the uninstaller's."""
    player = world.player(winamp_ini="[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n")
    world.register(user_folder=PLAYER)
    assert world.install(setups["new"], "/ACTIVATE") == 0
    (player / "Plugins" / "plugin.ini").write_bytes(OWN_SETTINGS.encode())
    if running:
        start_player(world, player, scratch)
    command = world.prefix.key(ENTRY)["uninstallstring"]
    program, arguments = re.fullmatch(r'"([^"]+)" (.*)', command).groups()
    status, printed = world.prefix.output(bin_folder / "drive_setup.exe", "--uninstall", program, arguments)
    request = ("request: Winamp is running. Close it, then choose Retry: its visualization plug-in cannot be "
               "replaced or removed while Winamp has it loaded.")
    text = ("text: Removes vis_hwb3.dll and its settings from every Winamp it was installed for, and gives each "
            "Winamp back the visualization it had, unless another was chosen since.")
    assert printed.splitlines() == ([request, request, "closed the player"] if running else []) + [
        text, f"folder: {PLAYER}\\Plugins", "title: Uninstallation Complete",
        "subtitle: Uninstall was completed successfully.", "status: 0"]
    assert status == 0
    world.wait_for_uninstaller_to_go(command)
    assert sorted(path.name for path in (player / "Plugins").iterdir()) == ["vis_other.dll"]
    assert ini_sections(ini_text(player / "winamp.ini")) == {"Winamp": CHOICE}
    assert world.prefix.key(ENTRY) is None


def start_player(world, player, scratch):
    ready = scratch / "player-ready"
    ready.unlink(missing_ok=True)
    running = world.prefix.start(player / "winamp.exe", world.prefix.windows(ready))
    wait_for(lambda: ready.exists() or running.poll() is not None)
    assert ready.exists(), "the stand-in player did not start"
    return running


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)


@pytest.mark.parametrize("inidir, settings", [
    # A shell folder by its CSIDL number: 26, the user's Application Data.
    (r"{26}\Winamp", "appdata"),
    # An environment variable.
    (r"%APPDATA%\Winamp", "appdata"),
    # A plain path, with a trailing backslash.
    ("C:\\Settings\\Winamp\\", r"C:\Settings\Winamp"),
    # Relative to the player's folder.
    ("Settings", PLAYER + r"\Settings"),
    # A folder that does not exist: the player's own folder, as if there were no paths.ini.
    (r"C:\Nowhere\Winamp", None),
], ids=["csidl", "variable", "plain", "relative", "missing"])
def test_follows_paths_ini_to_the_players_settings(world, setups, dlls, inidir, settings):
    """The visualization folder, the choice made and the choice given back are those of the
    winamp.ini paths.ini points to."""
    player = world.player(winamp_ini=WINAMP_INI)
    world.register(user_folder=PLAYER)
    (player / "paths.ini").write_bytes(f"[Winamp]\r\ninidir={inidir}\r\n".encode())
    world.prefix.c(r"C:\Vis").mkdir()
    if settings is None:
        ini, vis = player / "winamp.ini", PLAYER + r"\Plugins"
    else:
        folder = world.prefix.c(world.prefix.appdata + r"\Winamp" if settings == "appdata" else settings)
        folder.mkdir(parents=True)
        ini, vis = folder / "winamp.ini", r"C:\Vis"
        ini.write_bytes(("[Winamp]\r\nVisDir=C:\\Vis\r\n" + "\r\n".join(CHOICE) + "\r\n").encode())
    before = ini_sections(ini_text(ini))

    assert world.install(setups["new"], "/ACTIVATE") == 0
    check_installed(world, dlls, vis)
    assert ini_sections(ini_text(ini))["Winamp"][-2:] == OURS
    if settings is not None:
        # The player's folder's own settings are not its settings: untouched.
        assert (player / "winamp.ini").read_bytes() == WINAMP_INI.encode()
    assert world.registered_uninstall() == 0
    assert ini_sections(ini_text(ini)) == before
    assert not world.prefix.c(vis + r"\vis_hwb3.dll").exists()


def test_the_registered_silent_uninstall_returns_once_done(world, setups):
    """Run as Add/Remove Programs runs it: when it returns, everything is gone already."""
    player = world.player()
    world.register(user_folder=PLAYER)
    assert world.install(setups["new"], "/ACTIVATE") == 0
    (player / "Plugins" / "plugin.ini").write_bytes(OWN_SETTINGS.encode())
    command = world.prefix.key(ENTRY)["quietuninstallstring"]
    status, printed = world.prefix.output(world.bin_folder / "run_command.exe", command)
    # Looked at before any copy it might have started could have ended: all is done but the
    # uninstaller's own file, which a copy of it deletes once it has ended.
    left = sorted(path.name for path in (player / "Plugins").iterdir())
    assert (status, printed.splitlines()[-1]) == (0, "status: 0")
    assert left == ["vis_other.dll"]
    assert ini_sections(ini_text(player / "winamp.ini")) == ini_sections(WINAMP_INI)
    assert world.prefix.key(ENTRY) is None
    world.wait_for_uninstaller_to_go(command)
    assert sorted(path.name for path in (player / "Plugins").iterdir()) == ["vis_other.dll"]


def start_holder(world, path, scratch):
    """A program without the player's window that holds PATH open (no sharing for writers)."""
    ready = scratch / "holder-ready"
    ready.unlink(missing_ok=True)
    holder = world.prefix.start(world.bin_folder / "running_player.exe", world.prefix.windows(ready),
                                world.prefix.windows(path))
    wait_for(lambda: ready.exists() or holder.poll() is not None)
    assert ready.exists(), "the holder did not start"
    return holder


def test_a_file_that_cannot_be_removed_is_a_failure_named(world, setups, scratch):
    """The DLL held open by another program: status 4, the entry stays for another try; with
    pages, the last page says that not everything was removed."""
    player = world.player()
    world.register(user_folder=PLAYER)
    assert world.install(setups["new"]) == 0
    holder = start_holder(world, player / "Plugins" / "vis_hwb3.dll", scratch)
    command = world.prefix.key(ENTRY)["uninstallstring"]
    program, arguments = re.fullmatch(r'"([^"]+)" (.*)', command).groups()
    status, printed = world.prefix.output(world.bin_folder / "drive_setup.exe", "--uninstall", program, arguments)
    assert printed.splitlines()[2:] == [
        "message: Some of Huewhirl Build 3 could not be removed (see the details). Close the program that holds it "
        "and uninstall again.",
        "title: Not Everything Was Removed", "subtitle: A file is held by another program: see the details.",
        "status: 4"]
    assert status == NOT_REMOVED
    assert world.registered_uninstall() == NOT_REMOVED
    assert sorted(path.name for path in (player / "Plugins").iterdir()) == ["vis_hwb3.dll", "vis_other.dll"]
    assert (world.prefix.c(OWN_FOLDER) / UNINSTALLER).is_file()
    assert world.prefix.key(ENTRY) is not None
    assert world.prefix.run("taskkill", "/im", "running_player.exe") == 0
    assert holder.wait(timeout=60) == 0
    assert world.registered_uninstall() == 0
    assert sorted(path.name for path in (player / "Plugins").iterdir()) == ["vis_other.dll"]


@pytest.mark.parametrize("given, with_player", [
    (r"C:\Other Place\Winamp", True),
    (r"C:\Other Place\Winamp", False),
    # The same folder to Windows.
    ("C:/Other Place/Winamp", True),
    ("C:/Other Place/Winamp", False),
], ids=["player-there", "no-player-there", "forward-slashes", "forward-slashes-no-player"])
def test_a_quoted_d_installs_there_or_nowhere(world, setups, dlls, given, with_player):
    target = r"C:\Other Place\Winamp"
    world.player()
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    if with_player:
        world.player(target)
    files = world.files()
    command = f'"{world.prefix.windows(setups["new"])}" /S /D="{given}"'
    status, printed = world.prefix.output(world.bin_folder / "run_command.exe", command)
    assert not world.prefix.c(PLAYER + r"\Plugins\vis_hwb3.dll").exists()
    if with_player:
        assert status == 0, printed
        check_installed(world, dlls, target + r"\Plugins")
    else:
        assert status == NO_PLAYER, printed
        assert world.files() == files
        assert world.prefix.key(ENTRY) is None


def test_each_player_keeps_its_own_copy(world, setups, dlls):
    """A second player's install leaves the first's copy, settings and choice alone; the one
    entry's uninstaller removes both copies, each with its section and its choice given back."""
    first = world.player(winamp_ini="[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n")
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    assert world.install(setups["old"], "/ACTIVATE") == 0
    (first / "Plugins" / "plugin.ini").write_bytes((OTHERS_SETTINGS + OWN_SETTINGS).encode())
    first_files = {path: path.read_bytes() for path in first.rglob("*") if path.is_file()}

    second = world.player(r"C:\Other Player", winamp_ini=None)
    assert world.prefix.run("cmd", "/c", f"{world.prefix.windows(setups['new'])} /S /ACTIVATE /D=C:\\Other Player") == 0
    check_installed(world, dlls, r"C:\Other Player\Plugins", copies=2)
    assert {path: path.read_bytes() for path in first.rglob("*") if path.is_file()} == first_files
    (second / "Plugins" / "plugin.ini").write_bytes(OWN_SETTINGS.encode())

    assert world.registered_uninstall() == 0
    assert sorted(path.name for path in (first / "Plugins").iterdir()) == ["plugin.ini", "vis_other.dll"]
    assert ini_sections(ini_text(first / "Plugins" / "plugin.ini")) == {"Other Plugin": ["key=1"]}
    assert ini_sections(ini_text(first / "winamp.ini")) == {"Winamp": CHOICE}
    assert sorted(path.name for path in (second / "Plugins").iterdir()) == ["vis_other.dll"]
    assert not (second / "winamp.ini").exists()
    assert world.prefix.key(ENTRY) is None


def file_version(world, path):
    status, printed = world.prefix.output(world.bin_folder / "file_version.exe", world.prefix.windows(path))
    assert status == 0, printed
    return dict(line.split(": ", 1) for line in printed.splitlines())


def test_each_program_describes_itself_in_its_version_resource(world, setups, bin_folder, build_version):
    """The fields Explorer shows: the DLL's, the setup program's and the uninstaller's own."""
    numbers = ".".join((re.match(r"[0-9]+(\.[0-9]+){0,3}", build_version)[0].split(".") + ["0"] * 3)[:4])
    company = {"CompanyName": "The Huewhirl Build 3 developers",
               "LegalCopyright": "Copyright (C) The Huewhirl Build 3 developers", "ProductName": "Huewhirl Build 3"}
    assert file_version(world, bin_folder / "vis_hwb3.dll") == company | {
        "FileVersionNumbers": numbers, "ProductVersionNumbers": numbers,
        "FileVersion": build_version, "ProductVersion": build_version,
        "FileDescription": "Huewhirl Build 3, a Winamp visualization plug-in", "OriginalFilename": "vis_hwb3.dll"}
    setup = company | {
        "FileVersionNumbers": "2.0.0.0", "ProductVersionNumbers": "2.0.0.0",
        "FileVersion": NEW_VERSION, "ProductVersion": NEW_VERSION,
        "FileDescription": "Huewhirl Build 3 setup (Winamp visualization)",
        "OriginalFilename": f"vis_hwb3-{NEW_VERSION}-setup.exe"}
    assert file_version(world, setups["new"]) == setup
    world.player()
    world.register(user_folder=PLAYER)
    assert world.install(setups["new"]) == 0
    assert file_version(world, world.prefix.c(OWN_FOLDER) / UNINSTALLER) == setup | {
        "FileDescription": "Huewhirl Build 3 uninstaller", "OriginalFilename": UNINSTALLER}
    # Rewritten in place, it still passes its own integrity check.
    assert world.registered_uninstall() == 0


@pytest.fixture
def read_only():
    """Makes folders read-only, for root too (immutable), and writable again afterwards."""
    made = []

    def make(path):
        if os.geteuid() == 0:
            subprocess.run(["chattr", "+i", path], check=True)
        else:
            path.chmod(0o555)
        made.append(path)
    yield make
    for path in made:
        if os.geteuid() == 0:
            subprocess.run(["chattr", "-i", path], check=True)
        else:
            path.chmod(0o755)


def test_a_read_only_plugins_folder_is_a_failure_and_nothing_is_recorded(world, setups, read_only):
    player = world.player()
    world.register(user_folder=PLAYER)
    read_only(player / "Plugins")
    files, machine = world.files(), world.prefix.registry(r"HKEY_LOCAL_MACHINE\Software")
    assert world.install(setups["new"], "/ACTIVATE") == NOT_WRITTEN
    assert world.files() == files
    assert world.prefix.key(ENTRY) is None
    assert world.prefix.registry(r"HKEY_LOCAL_MACHINE\Software") == machine
    assert (player / "winamp.ini").read_bytes() == WINAMP_INI.encode()


@pytest.mark.parametrize("pages", [False, True], ids=["silent", "pages"])
def test_a_dll_another_program_holds_is_a_failure_and_the_old_copy_stays(world, setups, dlls, scratch, pages):
    """No player window to see (another user's player, a program that loaded the DLL), yet
    the DLL is held: a failure, with the old copy, its record and the entry as they were."""
    player = world.player()
    world.register(user_folder=PLAYER)
    assert world.install(setups["old"], "/ACTIVATE") == 0
    start_holder(world, player / "Plugins" / "vis_hwb3.dll", scratch)
    files, machine = world.files(), world.prefix.registry(r"HKEY_LOCAL_MACHINE\Software")
    held = PLAYER + r"\Plugins\vis_hwb3.dll"
    if pages:
        status, lines, _ = drive(world, setups["new"], "-", "tick", options=["--cancel"])
        assert lines == [
            f"folder: {PLAYER}", "next: enabled",
            f"request: Setup cannot replace {held}: another program has it open (a Winamp another user runs, or a "
            "program that loaded it), or it is read-only. Close that program, then choose Retry.",
            f"message: Setup could not write {held}: another program has it open, or it is read-only. "
            "Huewhirl Build 3 is not installed.",
            "status: 4"]
    else:
        status = world.install(setups["new"], "/ACTIVATE")
    assert status == NOT_WRITTEN
    assert world.files() == files
    assert world.prefix.registry(r"HKEY_LOCAL_MACHINE\Software") == machine
    check_installed(world, dlls, PLAYER + r"\Plugins", OLD_VERSION, "old")


def test_the_uninstaller_leaves_nothing_however_long_its_last_page_stays(world, setups):
    """Its last page read for a minute: its file, its folder and NSIS's copy in %TEMP% go."""
    world.player()
    world.register(user_folder=PLAYER)
    assert world.install(setups["new"]) == 0
    command = world.prefix.key(ENTRY)["uninstallstring"]
    program, arguments = re.fullmatch(r'"([^"]+)" (.*)', command).groups()
    status, printed = world.prefix.output(world.bin_folder / "drive_setup.exe", "--hold", "60", "--uninstall",
                                          program, arguments)
    assert status == 0, printed
    world.wait_for_uninstaller_to_go(command)


def test_the_entry_uninstalls_every_copy_once_a_players_folder_is_gone(world, setups):
    first = world.player(winamp_ini="[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n")
    world.register(user_folder=PLAYER)
    assert world.install(setups["new"], "/ACTIVATE") == 0
    second = world.player(r"C:\Other Player")
    assert world.prefix.run("cmd", "/c", f"{world.prefix.windows(setups['new'])} /S /D=C:\\Other Player") == 0
    # The last player installed for is removed, folder and all.
    shutil.rmtree(second)
    assert world.registered_uninstall() == 0
    assert sorted(path.name for path in (first / "Plugins").iterdir()) == ["vis_other.dll"]
    assert ini_sections(ini_text(first / "winamp.ini")) == {"Winamp": CHOICE}
    assert world.prefix.key(ENTRY) is None


@pytest.mark.parametrize("cancel", [False, True], ids=["closed", "cancelled"])
def test_a_player_started_before_finish_is_asked_to_close_before_the_choice_is_written(world, setups, scratch,
                                                                                        cancel):
    """Open while winamp.ini is written, the player would write its own over it as it ends."""
    player = world.player(winamp_ini="[Winamp]\r\n" + "\r\n".join(CHOICE) + "\r\n")
    world.register(user_folder=PLAYER)
    ready = scratch / "player-ready"
    ready.unlink(missing_ok=True)
    options = ["--start", world.prefix.windows(player / "winamp.exe"), "--ready", world.prefix.windows(ready)]
    try:
        status, lines, _ = drive(world, setups["new"], "-", "tick", options=options + ["--cancel"] * cancel)
        request = ("request: Winamp is running. Close it, then choose Retry: Winamp writes its settings when it "
                   "ends, and would undo the choice. Cancel leaves Huewhirl Build 3 installed, not chosen.")
        told = ("message: Huewhirl Build 3 is installed, but not made Winamp's visualization: choose it among "
                "Winamp's visualization plug-ins.")
        assert lines == [f"folder: {PLAYER}", "next: enabled", "offer: ticked", "started the player", request,
                         request] + ([told] if cancel else ["closed the player"]) + ["status: 0"]
        assert status == 0
        winamp = ini_sections(ini_text(player / "winamp.ini"))["Winamp"]
        assert winamp == (CHOICE if cancel else OURS)
        copies = world.prefix.registry(ENTRY + r"\Copies")
        assert [values.get("activated") for key, values in copies.items() if "player" in values] == [
            None if cancel else 1]
    finally:
        world.prefix.run("taskkill", "/im", "winamp.exe")


@pytest.mark.parametrize("dpi", [96, 144])
def test_the_uninstallers_first_page_shows_its_texts_whole(world, setups, dpi):
    """The text above the folder and the folder's label fit their boxes, at 96 and 144 DPI."""
    world.player()
    world.register(user_folder=PLAYER)
    assert world.install(setups["new"]) == 0
    desktop = r"HKEY_CURRENT_USER\Control Panel\Desktop"
    world.prefix.import_registry(f'[{desktop}]\n"LogPixels"=dword:{dpi:08x}\n')
    try:
        command = world.prefix.key(ENTRY)["uninstallstring"]
        program, arguments = re.fullmatch(r'"([^"]+)" (.*)', command).groups()
        status, printed = world.prefix.output(world.bin_folder / "drive_setup.exe", "--measure", "--uninstall",
                                              program, arguments)
        lines = printed.splitlines()
        assert [line for line in lines if line.startswith(("dpi:", "text ", "label "))] == [
            f"dpi: {dpi}", "text fits", "label fits"], printed
        assert status == 0
    finally:
        world.prefix.import_registry(f'[{desktop}]\n"LogPixels"=dword:00000060\n')
