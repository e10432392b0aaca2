"""The launch-at-login default of a released build: applied at the first
start, never again once its marker exists, retried after a failure.

The released bundle is the update tests' 0.1.4 build; its service origin is
a local address where nothing answers, which does not matter here: the
default is applied during setup, before the page loads."""

from __future__ import annotations

import os
import shutil
import tempfile
from pathlib import Path

import pytest

from harness import procs, updates
from harness.app import BUS_NAME, Process

ENTRY_NAME = "com.quillaberg.desktop.desktop"


@pytest.fixture(scope="module")
def release_app() -> Path:
    """The released 0.1.4 bundle that scripts/build-release-bundles made for the update tests."""
    app = updates.bundle("0.1.4") / "Contents" / "MacOS" / "quillaberg"
    if not app.exists():
        if os.environ.get("QUILLABERG_REQUIRE_RELEASE_BUNDLES"):
            pytest.fail(f"the release bundles are not built in {updates.BUNDLES} (scripts/build-release-bundles)")
        pytest.skip("the release bundles are not built (scripts/build-release-bundles)")
    return app


def autostart_lines(process: Process) -> list[str]:
    """The program's standard-error lines about launch at login; the test desktop
    has no tray host and no update channel, whose lines are not looked at here."""
    return [line for line in process.stderr().splitlines(keepends=True) if line.startswith("자동 시작")]


@pytest.fixture
def home():
    root = Path(tempfile.mkdtemp(prefix="quillaberg-default-"))
    yield root
    shutil.rmtree(root, ignore_errors=True)


def start_once(qb, app: Path, home: Path) -> Process:
    """Starts the released program with HOME in `home`, waits until setup has
    run (the window is built and the name is on the bus), then ends it."""
    env = qb.env(HOME=str(home), XDG_CONFIG_HOME=None, XDG_DATA_HOME=None)
    process = Process([str(app), "--autostart"], env, qb.artifacts, "release", executable=str(app))
    qb.processes.append(process)
    procs.wait_until(lambda: qb.desktop.name_owner_pid(BUS_NAME) == process.pid or not process.running(),
                     timeout=30, what="the released program to start")
    # The default runs in setup, after the bus name is taken: wait for the marker or a reported failure.
    procs.wait_until(lambda: marker(home).exists() or autostart_lines(process) or not process.running(), timeout=15,
                     what="the default to be applied")
    process.stop()
    procs.wait_until(lambda: qb.desktop.name_owner(BUS_NAME) is None, timeout=10, what="the bus name to be free")
    return process


def entry(home: Path) -> Path:
    return home / ".config" / "autostart" / ENTRY_NAME


def marker(home: Path) -> Path:
    return home / ".local" / "share" / "com.quillaberg.desktop" / "autostart-default-applied"


def test_the_default_is_applied_once_and_never_again(qb, release_app, home):
    (home / ".config").mkdir()
    start_once(qb, release_app, home)
    assert entry(home).is_file()
    assert marker(home).is_file() and marker(home).stat().st_size == 0
    assert f"Exec={release_app} --autostart\n" in entry(home).read_text()

    # Switched off by hand: the marker keeps it off.
    entry(home).unlink()
    start_once(qb, release_app, home)
    assert not entry(home).exists()

    # Without the marker, the next start switches it on again.
    marker(home).unlink()
    start_once(qb, release_app, home)
    assert entry(home).is_file()


def test_a_failed_default_is_reported_and_tried_again(qb, release_app, home):
    process = start_once(qb, release_app, home)
    assert autostart_lines(process) == ["자동 시작을 켜지 못했다: No such file or directory (os error 2)\n"]
    assert not marker(home).exists()
    (home / ".config").mkdir()
    start_once(qb, release_app, home)
    assert entry(home).is_file() and marker(home).is_file()
