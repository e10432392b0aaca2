"""Launch at login from the page: the XDG autostart entry it writes, reads and
removes, and the system's texts when it cannot."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from harness.bridge import call
from harness.app import APP, BUILD, BUS_NAME, TITLE, Instance, Process

ENTRY_NAME = "com.quillaberg.desktop.desktop"





@pytest.fixture
def config_home():
    root = Path(tempfile.mkdtemp(prefix="quillaberg-autostart-"))
    yield root / "config"
    shutil.rmtree(root, ignore_errors=True)


def launch(qb, config_home: Path, executable: Path = APP) -> Instance:
    env = qb.env(XDG_CONFIG_HOME=str(config_home))
    since = qb.server.reports.mark()
    if executable == APP:
        process = qb.start(env=env)
    else:
        process = Process([str(executable)], env, qb.artifacts, "moved", executable=str(executable))
        qb.processes.append(process)
    app = Instance(qb.desktop, qb.server, qb.x, process, TITLE)
    app.wait_load("http://localhost:3000/", since=since)
    return app


def exec_arguments(entry: Path) -> list[str]:
    """The argument list a session starts from the entry, as GIO reads it."""
    from gi.repository import Gio, GLib
    info = Gio.DesktopAppInfo.new_from_filename(str(entry))
    assert info is not None, f"GIO refuses the entry:\n{entry.read_text()}"
    ok, argv = GLib.shell_parse_argv(info.get_string("Exec").replace("%%", "%"))
    assert ok
    return argv


def test_switching_on_and_off_from_the_page(qb, config_home):
    config_home.mkdir(parents=True)
    app = launch(qb, config_home)
    entry = config_home / "autostart" / ENTRY_NAME
    assert call(app.page, "desktop_autostart") == {"ok": True, "value": False}
    assert call(app.page, "desktop_set_autostart", "{enabled: true}") == {"ok": True, "value": True}
    assert call(app.page, "desktop_set_autostart", "{enabled: true}") == {"ok": True, "value": True}
    assert call(app.page, "desktop_autostart") == {"ok": True, "value": True}
    assert exec_arguments(entry) == [str(APP.resolve()), "--autostart"]
    assert sorted(p.name for p in entry.parent.iterdir()) == [ENTRY_NAME], "a temporary file was left"

    assert call(app.page, "desktop_set_autostart", "{enabled: false}") == {"ok": True, "value": False}
    assert not entry.exists()
    assert call(app.page, "desktop_autostart") == {"ok": True, "value": False}
    assert call(app.page, "desktop_set_autostart", "{enabled: false}") == {"ok": True, "value": False}


def test_a_missing_parent_folder_is_the_systems_text(qb, config_home):
    app = launch(qb, config_home)
    assert call(app.page, "desktop_set_autostart", "{enabled: true}") == {
        "ok": False, "error": "No such file or directory (os error 2)"}
    assert not config_home.exists()
    assert call(app.page, "desktop_autostart") == {"ok": True, "value": False}


def test_a_folder_in_the_entrys_place(qb, config_home):
    (config_home / "autostart" / ENTRY_NAME).mkdir(parents=True)
    app = launch(qb, config_home)
    assert call(app.page, "desktop_autostart") == {"ok": True, "value": True}
    assert call(app.page, "desktop_set_autostart", "{enabled: false}") == {
        "ok": False, "error": "Is a directory (os error 21)"}
    assert call(app.page, "desktop_set_autostart", "{enabled: true}") == {
        "ok": False, "error": "Is a directory (os error 21)"}
    assert (config_home / "autostart" / ENTRY_NAME).is_dir()


def test_a_development_build_writes_no_default_at_start(qb, config_home):
    config_home.mkdir(parents=True)
    app = launch(qb, config_home)
    app.wait_visible()
    assert not (config_home / "autostart").exists()
    assert not (qb.desktop.data_home / "com.quillaberg.desktop" / "autostart-default-applied").exists()


def validation_errors(entry: Path) -> str:
    result = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
    return "" if result.returncode == 0 else result.stdout + result.stderr


def moved_bundle(config_home: Path, folder: bytes) -> Path:
    """A copy of the bundle under `folder`, a name of any bytes; answers its executable."""
    root = Path(os.fsdecode(os.fsencode(config_home.parent) + b"/" + folder))
    shutil.copytree(BUILD / "Quillaberg.app", root / "Quillaberg.app", symlinks=True)
    return root / "Quillaberg.app" / "Contents" / "MacOS" / "quillaberg"


@pytest.mark.parametrize("folder", [
    "we&ird <dir> \"quoted\" 'single' $HOME `id` 100% back\\slash done".encode(),
    b"not \xff\xfe utf-8",
], ids=["reserved-characters", "not-utf-8"])
def test_a_hostile_install_path_starts_the_program(qb, config_home, folder):
    config_home.mkdir(parents=True)
    executable = moved_bundle(config_home, folder)
    app = launch(qb, config_home, executable)
    assert call(app.page, "desktop_set_autostart", "{enabled: true}") == {"ok": True, "value": True}
    entry = config_home / "autostart" / ENTRY_NAME
    assert validation_errors(entry) == ""
    arguments = exec_arguments(entry)
    # Such a path reaches the shell in a form that every reader of the line,
    # GIO and systemd's generator alike, takes the same way.
    assert arguments[:2] == ["/bin/sh", "-c"] and len(arguments) == 3
    assert not set(arguments[2]) & set("\\$`%\"'")
    # Run as the session would, it starts this program with "--autostart": a
    # second launch that the running instance takes without showing itself.
    started = subprocess.run(arguments, env=qb.env(XDG_CONFIG_HOME=str(config_home)), capture_output=True,
                             timeout=60)
    assert (started.returncode, started.stderr) == (0, b"")


def test_a_control_character_in_the_install_path_is_refused(qb, config_home):
    config_home.mkdir(parents=True)
    executable = moved_bundle(config_home, b"bell\x07")
    app = launch(qb, config_home, executable)
    assert call(app.page, "desktop_set_autostart", "{enabled: true}") == {
        "ok": False, "error": f"app path holds a control character: {executable}"}
    assert not (config_home / "autostart").exists()
    assert call(app.page, "desktop_autostart") == {"ok": True, "value": False}
