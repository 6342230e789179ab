"""scripts/setup's and scripts/run's checks, which skip their work when nothing changed:
each on a copy of the script in a project folder of its own, with a dpkg database of its
own (DPKG_ADMINDIR, which dpkg and dpkg-query read) and fakes on PATH that record what
they are asked. Nothing is installed or built: `id` says a plain user, so the set-up only
prints what is missing, and `apt-get` and `cmake` only record that they were called."""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

PROJECT = Path(__file__).resolve().parents[2]
SETUP = PROJECT / "scripts" / "setup"


def packages_listed(script_text):
    """The names in the script's packages=( ... ) list, comments left out."""
    body = re.search(r"^packages=\((.*?)^\)", script_text, re.S | re.M)[1]
    return [word for line in body.splitlines() for word in line.split("#")[0].split()]


def stanza(package):
    name, _, arch = package.partition(":")
    return (f"Package: {name}\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
            f"Maintainer: nobody <nobody@localhost>\nArchitecture: {arch or 'amd64'}\n"
            f"Multi-Arch: {'same' if arch else 'foreign'}\nVersion: 1\nDescription: test\n\n")


def fake(folder, name, body):
    path = folder / name
    path.write_text(f"#!/bin/sh\n{body}\n")
    path.chmod(0o755)


class Machine:
    """A project folder, a dpkg database and the fakes, for one test."""

    def __init__(self, root):
        self.root = root
        self.project = root / "project"
        (self.project / "scripts").mkdir(parents=True)
        self.setup = self.project / "scripts" / "setup"
        shutil.copy(SETUP, self.setup)
        self.packages = packages_listed(SETUP.read_text())
        self.admin = root / "dpkg"
        (self.admin / "updates").mkdir(parents=True)
        (self.admin / "arch").write_text("amd64\ni386\n")
        self.write_status(self.packages)
        self.log = root / "calls.log"
        self.bin = root / "bin"
        self.bin.mkdir()
        fake(self.bin, "id", 'echo 1000')
        fake(self.bin, "apt-get", f'echo "apt-get $*" >>"{self.log}"; exit 97')
        real = shutil.which("dpkg-query")
        fake(self.bin, "dpkg-query", f'echo "dpkg-query $*" >>"{self.log}"; exec "{real}" "$@"')
        self.environment = dict(os.environ, DPKG_ADMINDIR=str(self.admin),
                                PATH=f"{self.bin}:{os.environ['PATH']}")

    def write_status(self, installed):
        """As dpkg writes it: a new file put in place of the old."""
        new = self.admin / "status-new"
        new.write_text("".join(stanza(package) for package in installed))
        new.rename(self.admin / "status")

    def calls(self):
        """What the fakes were asked since the last look."""
        text = self.log.read_text() if self.log.exists() else ""
        self.log.unlink(missing_ok=True)
        return text.splitlines()

    def run_setup(self):
        return subprocess.run([str(self.setup)], env=self.environment, capture_output=True, text=True,
                              timeout=60)


@pytest.fixture
def machine(tmp_path):
    return Machine(tmp_path)


def test_the_set_up_asks_dpkg_once_then_nothing_while_nothing_changes(machine):
    first = machine.run_setup()
    assert first.returncode == 0, first.stderr
    assert len(machine.calls()) == len(machine.packages)
    for _ in range(2):
        again = machine.run_setup()
        assert again.returncode == 0, again.stderr
        assert machine.calls() == []


def remove_by_rewriting(machine, package):
    machine.write_status([p for p in machine.packages if p != package])


def remove_in_place(machine, package):
    """Same file, same inode: only its size and times move."""
    status = machine.admin / "status"
    text = status.read_text()
    start = text.index(stanza(package))
    with open(status, "r+") as file:
        file.write(text[:start] + text[start + len(stanza(package)):])
        file.truncate()


def remove_by_journal(machine, package):
    """A dpkg run cut short: the removal is only in its journal, which dpkg-query reads."""
    (machine.admin / "updates" / "0000").write_text(
        stanza(package).replace("install ok installed", "deinstall ok config-files"))


@pytest.mark.parametrize("remove", [remove_by_rewriting, remove_in_place, remove_by_journal])
def test_a_package_removed_after_the_stamp_is_still_found_missing(machine, remove):
    assert machine.run_setup().returncode == 0
    machine.calls()
    gone = "zip"
    remove(machine, gone)
    checked = machine.run_setup()
    assert checked.returncode == 1
    assert f"These packages are missing: {gone}\n" in checked.stderr
    assert len(machine.calls()) == len(machine.packages)
    assert not any(call.startswith("apt-get") for call in machine.calls())


def test_a_package_added_to_the_list_is_checked_although_the_database_did_not_change(machine):
    assert machine.run_setup().returncode == 0
    machine.calls()
    text = machine.setup.read_text()
    machine.setup.write_text(text.replace("packages=(\n", "packages=(\n    huewhirl-new-tool   # added\n", 1))
    checked = machine.run_setup()
    assert checked.returncode == 1
    assert "These packages are missing: huewhirl-new-tool\n" in checked.stderr


def test_a_missing_architecture_is_found_after_the_stamp(machine):
    assert machine.run_setup().returncode == 0
    (machine.admin / "arch").write_text("amd64\n")
    checked = machine.run_setup()
    assert checked.returncode == 1
    assert f"These packages are missing: {' '.join(machine.packages)}\n" in checked.stderr


def test_no_stamp_is_left_while_a_package_is_missing(machine):
    remove_by_rewriting(machine, "zip")
    assert machine.run_setup().returncode == 1
    machine.calls()
    assert machine.run_setup().returncode == 1
    assert len(machine.calls()) == len(machine.packages)


# scripts/run's build check, in a project whose set-up passes and whose driver only says it
# ran; the fake cmake records each call and, as a build, makes the two programs.
class Project:
    def __init__(self, root):
        self.root = root / "project"
        for folder in ("scripts", "driver", "plugin", "build/windows"):
            (self.root / folder).mkdir(parents=True)
        shutil.copy(PROJECT / "scripts" / "run", self.root / "scripts" / "run")
        fake(self.root / "scripts", "setup", f'[ -f "{self.root}/build/setup-checked" ] || touch "{self.root}/build/setup-checked"')
        (self.root / "driver" / "preview.py").write_text("print('driver ran')\n")
        (self.root / "CMakePresets.json").write_text("{}\n")
        (self.root / "plugin" / "vis.cpp").write_text("// a source\n")
        self.log = root / "cmake.log"
        self.during_build = root / "during-build"
        self.bin = root / "bin"
        self.bin.mkdir()
        fake(self.bin, "cmake", f'''echo "cmake $1" >>"{self.log}"
case "$1" in
--preset) touch build/windows/CMakeCache.txt ;;
--build) mkdir -p build/windows/bin && touch build/windows/bin/vis_hwb3.dll build/windows/bin/vishost.exe build/windows/bin/gifmaker.exe
         [ -f "{self.during_build}" ] && {{ sh "{self.during_build}" || exit $?; }} ;;
esac
exit 0''')
        self.environment = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}")

    def run(self):
        done = subprocess.run([str(self.root / "scripts" / "run"), "--help"], env=self.environment,
                              capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        assert "driver ran" in done.stdout
        calls = self.log.read_text().splitlines() if self.log.exists() else []
        self.log.unlink(missing_ok=True)
        return calls

    def touch_later(self, relative):
        """A change after the last build: mtime a second past every stamp's."""
        path = self.root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.touch()
        later = max(p.stat().st_mtime for p in (self.root / "build").rglob("*")) + 1
        os.utime(path, (later, later))


@pytest.mark.parametrize("change, expected", [
    (lambda project: None, []),
    (lambda project: project.touch_later("plugin/vis.cpp"), ["cmake --build"]),
    (lambda project: project.touch_later("plugin/new.h"), ["cmake --build"]),
    (lambda project: (project.root / "plugin" / "vis.cpp").unlink(), ["cmake --build"]),
    (lambda project: (project.root / "build/windows/bin/vishost.exe").unlink(), ["cmake --build"]),
    (lambda project: (project.root / "build/windows/bin/gifmaker.exe").unlink(), ["cmake --build"]),
    (lambda project: project.touch_later("build/setup-checked"), ["cmake --build"]),
    (lambda project: project.touch_later("build/windows/CMakeCache.txt"), ["cmake --build"]),
    (lambda project: project.touch_later("CMakePresets.json"), ["cmake --preset", "cmake --build"]),
    (lambda project: (project.root / "build/windows/CMakeCache.txt").unlink(), ["cmake --preset", "cmake --build"]),
    # Outside the check: the build's own folder.
    (lambda project: project.touch_later("build/windows/other.obj"), []),
], ids=["nothing", "a source edited", "a file added", "a file removed", "a program gone", "the GIF maker gone",
        "packages changed", "reconfigured", "presets changed", "no cache", "build folder only"])
def test_the_build_runs_only_when_something_it_depends_on_changed(tmp_path, change, expected):
    project = Project(tmp_path)
    assert project.run() == ["cmake --preset", "cmake --build"]
    change(project)
    assert project.run() == expected


def test_an_edit_made_during_a_build_builds_again_next_time(tmp_path):
    project = Project(tmp_path)
    # Later than the build's start by more than a tick of the file system's clock.
    project.during_build.write_text(f'sleep 0.05; echo "// edited" >>"{project.root}/plugin/vis.cpp"\n')
    project.run()
    project.during_build.unlink()
    assert project.run() == ["cmake --build"]
    assert project.run() == []


def test_a_build_whose_output_nobody_reads_still_hands_over_to_the_driver(tmp_path):
    project = Project(tmp_path)
    ran = tmp_path / "driver-ran"
    (project.root / "driver" / "preview.py").write_text(f"open({str(ran)!r}, 'w').close()\n")
    # Far more than a pipe holds, so a writer to the closed pipe meets it.
    project.during_build.write_text("seq 200000\n")
    done = subprocess.run(["bash", "-c", '"$0" --help 2>&1 | head -n 1; exit "${PIPESTATUS[0]}"',
                           str(project.root / "scripts" / "run")],
                          env=project.environment, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0
    assert ran.exists()


def test_a_failing_build_off_a_terminal_shows_the_end_of_its_log(tmp_path):
    project = Project(tmp_path)
    project.during_build.write_text('echo "error: vis.cpp:1: no such thing"; exit 1\n')
    done = subprocess.run([str(project.root / "scripts" / "run"), "--help"], env=project.environment,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    assert "error: vis.cpp:1: no such thing" in done.stderr
    assert "the build failed (build/windows/run-build.log)" in done.stderr
    assert "driver ran" not in done.stdout
