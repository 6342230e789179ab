"""The setup program under Wine, as an administrator runs it: silent installs that find a
stand-in player folder registered the way the player registers itself, the visualization
folder its settings name, the Add/Remove Programs entry, an upgrade, the uninstaller, the
refusals (no player, the player running), and making Huewhirl the player's visualization."""
import shutil
import time

import pytest

from conftest import NEW_VERSION, OLD_VERSION

UNINSTALL = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENTRY = UNINSTALL + r"\Huewhirl Build 3"
PLAYER_ENTRY = UNINSTALL + r"\Winamp"
PLAYER_USER_KEY = r"HKEY_CURRENT_USER\Software\Winamp"
# The player where the tests install it: not the default folder, and with a space.
PLAYER = r"C:\Media\Win amp"
DEFAULT_PLAYER = r"C:\Program Files\Winamp"
PLAIN_PLAYER = r"C:\Media\Player"
UNINSTALLER = "vis_hwb3-uninstall.exe"
# The player's status codes the setup program documents.
NO_PLAYER = 2
PLAYER_RUNNING = 3
WINAMP_INI = "[Winamp]\r\nskin=Big Bento\r\nvolume=200\r\n[Other]\r\nkept=yes\r\n"
OTHERS_SETTINGS = "[Other Plugin]\r\nkey=1\r\n"


def reg_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


@pytest.fixture
def world(prefix, bin_folder):
    """A C: drive with no player and a registry that names none; the helpers below add one."""
    for folder in (r"C:\Media", DEFAULT_PLAYER, r"C:\Vis", r"C:\Elsewhere", r"C:\Other Player"):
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

    def uninstall(self, folder):
        return self.prefix.run(fr"{folder}\{UNINSTALLER}", "/S")

    def files(self):
        """Every file and folder on the C: drive but Wine's own and the temporary ones."""
        drive = self.prefix.drive
        return {str(path.relative_to(drive)): (path.stat().st_size, path.stat().st_mtime_ns) if path.is_file() else None
                for path in drive.rglob("*")
                if path.relative_to(drive).parts[0] != "windows" and "Temp" not in path.relative_to(drive).parts}


def check_installed(world, dlls, vis_folder, version=NEW_VERSION, dll="new"):
    """The DLL and the uninstaller in the visualization folder, and an entry in Add/Remove
    Programs that names them."""
    folder = world.prefix.c(vis_folder)
    assert (folder / "vis_hwb3.dll").read_bytes() == dlls[dll]
    uninstaller = folder / UNINSTALLER
    assert uninstaller.is_file()
    entry = world.prefix.key(ENTRY)
    assert entry is not None, "no Add/Remove Programs entry"
    assert entry["displayname"].startswith("Huewhirl Build 3")
    assert entry["displayversion"] == version
    assert entry["publisher"]
    kib = -(-(len(dlls[dll]) + uninstaller.stat().st_size) // 1024)
    assert entry["estimatedsize"] == kib
    assert entry["uninstallstring"] == f'"{vis_folder}\\{UNINSTALLER}"'
    assert entry["installlocation"] == vis_folder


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
    assert sorted(path.name for path in plugins.iterdir()) == ["plugin.ini", UNINSTALLER, "vis_hwb3.dll", "vis_other.dll"]
    assert (plugins / "plugin.ini").read_bytes() == settings.encode()
    entries = [key for key in world.prefix.registry(UNINSTALL) if key.startswith(UNINSTALL.lower() + "\\huewhirl")]
    assert entries == [ENTRY.lower()]


def test_an_upgrade_into_a_new_visualization_folder_leaves_one_copy(world, setups, dlls):
    plugins = world.player() / "Plugins"
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    assert world.install(setups["old"]) == 0
    world.prefix.c(r"C:\Vis").mkdir()
    world.prefix.c(PLAYER + r"\winamp.ini").write_bytes(b"[Winamp]\r\nVisDir=C:\\Vis\r\n")

    assert world.install(setups["new"]) == 0
    check_installed(world, dlls, r"C:\Vis")
    assert sorted(path.name for path in plugins.iterdir()) == ["vis_other.dll"]


@pytest.mark.parametrize("plugin_ini, expected", [
    # Its own section goes; the other plug-ins' stay, in their order.
    (OTHERS_SETTINGS + "[Huewhirl Build 3]\r\nscreen_x=5\r\nscreen_w=300\r\n[Last]\r\nz=2\r\n",
     {"Other Plugin": ["key=1"], "Last": ["z=2"]}),
    # Its section alone: the file stays, empty of it.
    ("[Huewhirl Build 3]\r\nscreen_x=5\r\n", {}),
    # No settings file (the window never opened): none is made.
    (None, None),
], ids=["with-other-sections", "only-its-section", "no-plugin-ini"])
def test_the_uninstaller_removes_only_what_was_installed(world, setups, plugin_ini, expected):
    player = world.player()
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"', user_folder=PLAYER)
    assert world.install(setups["new"], "/ACTIVATE") == 0
    if plugin_ini is not None:
        (player / "Plugins" / "plugin.ini").write_bytes(plugin_ini.encode())
    winamp_ini = (player / "winamp.ini").read_bytes()
    player_files = {path: path.read_bytes() for path in player.rglob("*")
                    if path.is_file() and path.name not in ("vis_hwb3.dll", UNINSTALLER, "plugin.ini")}

    assert world.uninstall(PLAYER + r"\Plugins") == 0
    plugins = player / "Plugins"
    assert not (plugins / "vis_hwb3.dll").exists()
    assert not (plugins / UNINSTALLER).exists()
    if expected is None:
        assert not (plugins / "plugin.ini").exists()
    else:
        assert ini_sections(ini_text(plugins / "plugin.ini")) == expected
    # The player's files, its settings (the choice of visualization included) and its
    # registry entries stay as they were.
    assert {path: path.read_bytes() for path in player_files} == player_files
    assert (player / "winamp.ini").read_bytes() == winamp_ini
    assert world.prefix.key(ENTRY) is None
    assert world.prefix.key(PLAYER_ENTRY) == {"uninstallstring": fr'"{PLAYER}\UninstWA.exe"'}
    assert world.prefix.key(PLAYER_USER_KEY) == {"": PLAYER}


def test_waits_for_the_running_player_to_close(world, setups, dlls, scratch):
    """While the player's main window exists the DLL may be loaded: silent mode answers the
    request to close it with cancel, so the install and the uninstall fail and change
    nothing; once it is closed, both go through."""
    # A folder without spaces: the uninstaller takes _?= unquoted.
    player = world.player(PLAIN_PLAYER)
    world.register(uninstall_string=fr'"{PLAIN_PLAYER}\UninstWA.exe"')
    assert world.install(setups["old"]) == 0
    running = start_player(world, player, scratch)
    files = world.files()
    assert world.install(setups["new"], "/ACTIVATE") == PLAYER_RUNNING
    # In place (_?=) the uninstaller's status is its own.
    assert world.prefix.run(player / "Plugins" / UNINSTALLER, "/S", fr"_?={PLAIN_PLAYER}\Plugins") == PLAYER_RUNNING
    assert world.uninstall(PLAIN_PLAYER + r"\Plugins") == 0
    assert world.files() == files
    check_installed(world, dlls, PLAIN_PLAYER + r"\Plugins", OLD_VERSION, "old")

    # Closed the way a user closes it: its window gets WM_CLOSE.
    assert world.prefix.run("taskkill", "/im", "winamp.exe") == 0
    assert running.wait(timeout=60) == 0
    assert world.install(setups["new"]) == 0
    check_installed(world, dlls, PLAIN_PLAYER + r"\Plugins")
    assert world.uninstall(PLAIN_PLAYER + r"\Plugins") == 0
    assert not (player / "Plugins" / "vis_hwb3.dll").exists()


def start_player(world, player, scratch):
    ready = scratch / "player-ready"
    ready.unlink(missing_ok=True)
    running = world.prefix.start(player / "winamp.exe", world.prefix.windows(ready))
    wait_for(lambda: ready.exists() or running.poll() is not None)
    assert ready.exists(), "the stand-in player did not start"
    return running


@pytest.mark.parametrize("switches, typed, choice, shown, expected_winamp", [
    # The folder found is shown; the offer is ticked; taken.
    ((), "-", "tick", [f"folder: {PLAYER}", "next: enabled"],
     ["skin=Big Bento", "volume=200", "visplugin_name=vis_hwb3.dll", "visplugin_num=0"]),
    # Declined.
    ((), "-", "untick", [f"folder: {PLAYER}", "next: enabled"], ["skin=Big Bento", "volume=200"]),
    # A folder without the player: Next only once the player's folder is typed in.
    ((r"/D=C:\Vis",), PLAYER, "tick", [r"folder: C:\Vis", "next: disabled", f"typed: {PLAYER}", "next: enabled"],
     ["skin=Big Bento", "volume=200", "visplugin_name=vis_hwb3.dll", "visplugin_num=0"]),
], ids=["offer-taken", "offer-declined", "typed-folder"])
def test_the_pages_show_the_folder_and_offer_the_visualization(world, setups, dlls, bin_folder,
                                                                switches, typed, choice, shown, expected_winamp):
    world.prefix.c(r"C:\Vis").mkdir()
    world.player()
    world.register(uninstall_string=fr'"{PLAYER}\UninstWA.exe"')
    status, printed = world.prefix.output(bin_folder / "drive_setup.exe", world.prefix.windows(setups["new"]),
                                          typed, choice, *switches)
    assert status == 0, printed
    assert printed.splitlines() == shown + ["offer: ticked", "status: 0"]
    check_installed(world, dlls, PLAYER + r"\Plugins")
    sections = ini_sections(ini_text(world.prefix.c(PLAYER + r"\winamp.ini")))
    assert sections == {"Winamp": expected_winamp, "Other": ["kept=yes"]}


def test_the_folder_page_goes_on_only_where_the_player_is(world, setups, bin_folder):
    world.prefix.c(r"C:\Vis").mkdir()
    files = world.files()
    status, printed = world.prefix.output(bin_folder / "drive_setup.exe", world.prefix.windows(setups["new"]),
                                          "-", "tick")
    # Nothing found: the default folder, where the player is not.
    assert printed.splitlines() == [f"folder: {DEFAULT_PLAYER}", "next: disabled", "status: 1"]
    assert status == 1
    assert world.files() == files
    assert world.prefix.key(ENTRY) is None


def test_the_pages_ask_to_close_the_running_player_until_it_is(world, setups, dlls, bin_folder, scratch):
    player = world.player()
    world.register(user_folder=PLAYER)
    running = start_player(world, player, scratch)
    status, printed = world.prefix.output(bin_folder / "drive_setup.exe", world.prefix.windows(setups["new"]),
                                          "-", "untick")
    request = ("request: Winamp is running. Close it, then choose Retry: its visualization plug-in cannot be "
               "replaced or removed while Winamp has it loaded.")
    # Retry with the player still running asks again; once it is closed, the install goes on.
    assert printed.splitlines() == [f"folder: {PLAYER}", "next: enabled", request, request, "closed the player",
                                    "offer: ticked", "status: 0"]
    assert status == 0
    assert running.wait(timeout=60) == 0
    check_installed(world, dlls, PLAYER + r"\Plugins")


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
