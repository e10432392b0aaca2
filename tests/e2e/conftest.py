"""Fixtures of the end-to-end tests.

Per test session: a hermetic desktop (Xvfb, a private session bus, a logging
URL handler, a FileManager1 mock) and the fixture server on
http://localhost:3000/. Per test: a HOME of its own with its XDG folders
(tests that share a module's running program through `browser` share its
HOME), and `qb`, which starts the program from its bundle and ends everything
it started when the test ends.

Run with Debian's Python: /usr/bin/python3 -m pytest tests/e2e -v
"""

from __future__ import annotations

import os
import re
import shutil
from pathlib import Path

import pytest

from harness import procs
from harness.app import APP, BARE_WEBVIEW, BUILD, BUS_NAME, HOME_URL, TITLE, Instance, Process
from harness.desktop import Desktop
from harness.notifications import NotificationDaemon
from harness.server import FixtureServer
from harness.x11 import X

ARTIFACTS = Path(os.environ.get("QUILLABERG_TEST_ARTIFACTS", BUILD / "test-artifacts" / "e2e"))


@pytest.fixture(scope="session")
def artifacts() -> Path:
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    ARTIFACTS.mkdir(parents=True)
    return ARTIFACTS


@pytest.fixture(scope="session")
def desktop(artifacts: Path):
    d = Desktop(artifacts)
    try:
        d.start()
        yield d
    finally:
        d.stop()


@pytest.fixture(scope="session")
def server():
    try:
        s = FixtureServer(3000)
    except OSError as error:
        pytest.exit(f"port 3000 is taken ({error}); stop the development server (scripts/run) first", returncode=3)
    yield s
    s.close()


@pytest.fixture(scope="session")
def x(desktop: Desktop) -> X:
    return X(desktop.display, desktop.env())


class Driver:
    """What a test uses to start the program and look at it."""

    def __init__(self, desktop: Desktop, server: FixtureServer, x: X, artifacts: Path) -> None:
        self.desktop = desktop
        self.server = server
        self.x = x
        self.artifacts = artifacts
        self.processes: list[Process] = []

    def env(self, **overrides: str | None) -> dict[str, str]:
        return self.desktop.env(**overrides)

    def start(self, *args, env: dict[str, str] | None = None, argv0=None, name: str = "quillaberg") -> Process:
        """Starts the program's executable without waiting for anything."""
        if not APP.exists():
            pytest.fail(f"the program is not built: {APP}")
        argv = [argv0 if argv0 is not None else str(APP), *args]
        process = Process(argv, env or self.env(), self.artifacts, name, executable=str(APP))
        self.processes.append(process)
        return process

    def launch(self, *args, env: dict[str, str] | None = None, argv0=None, wait_load: bool = True) -> Instance:
        """Starts the program as the running instance and waits for its page."""
        since = self.server.reports.mark()
        process = self.start(*args, env=env, argv0=argv0)
        instance = Instance(self.desktop, self.server, self.x, process, TITLE)
        if wait_load:
            instance.wait_load(HOME_URL, since=since)
        return instance

    def second(self, *args, argv0=None, cwd: str | None = None, timeout: float = 20.0) -> Process:
        """Starts a second launch and waits for it to end."""
        if not APP.exists():
            pytest.fail(f"the program is not built: {APP}")
        argv = [argv0 if argv0 is not None else str(APP), *args]
        process = Process(argv, self.env(), self.artifacts, "second", executable=str(APP))
        self.processes.append(process)
        process.wait(timeout)
        return process

    def bare(self, url: str) -> Instance:
        """The bare WebKitGTK window of the benchmark, for the harness's own checks."""
        if not BARE_WEBVIEW.exists():
            pytest.fail(f"the bare web view is not built: {BARE_WEBVIEW}")
        process = Process([str(BARE_WEBVIEW), url], self.env(), self.artifacts, "bare_webview")
        self.processes.append(process)
        return Instance(self.desktop, self.server, self.x, process, "bare_webview")

    def screenshot(self, name: str) -> Path | None:
        return self.x.screenshot(self.artifacts / f"{name}.png")

    def cleanup(self) -> None:
        for process in self.processes:
            process.stop()
        procs.wait_until(lambda: self.desktop.name_owner(BUS_NAME) is None, timeout=10,
                         what=f"{BUS_NAME} to leave the bus")


@pytest.fixture(scope="module")
def browser(desktop: Desktop, server: FixtureServer, x: X, artifacts: Path):
    """One running program shared by a module's tests; `browser()` answers
    it, starting it again when it has died or when asked to restart."""
    desktop.new_home()
    driver = Driver(desktop, server, x, artifacts)
    state = {"app": None}

    def current(restart: bool = False):
        if restart or state["app"] is None or not state["app"].process.running():
            if state["app"] is not None:
                state["app"].stop()
            driver.cleanup()
            state["app"] = driver.launch()
            state["app"].wait_visible()
        return state["app"]

    yield current
    driver.cleanup()


@pytest.fixture(autouse=True)
def home(request, desktop: Desktop) -> Path:
    """A fresh HOME for the test's programs, unless the test uses the
    module's shared program, which keeps the HOME it was started with."""
    if "browser" not in request.fixturenames:
        desktop.new_home()
    return desktop.home


@pytest.fixture
def qb(request, desktop: Desktop, server: FixtureServer, x: X, artifacts: Path):
    procs.wait_until(lambda: desktop.name_owner(BUS_NAME) is None, timeout=10,
                     what=f"no running instance on the bus before {request.node.name}")
    desktop.clear_handled()
    desktop.clear_file_manager_calls()
    server.reset()
    driver = Driver(desktop, server, x, artifacts)
    yield driver
    report = getattr(request.node, "rep_call", None)
    if report is not None and report.failed:
        driver.screenshot("FAILED-" + re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid))
    driver.cleanup()
    server.reset()


@pytest.fixture
def notification_daemon(desktop: Desktop, artifacts: Path):
    """A notification server (python3-dbusmock's notification_daemon
    template) on the test desktop's bus for one test; gone afterwards."""
    daemon = NotificationDaemon(desktop, artifacts / "notification-daemon.log")
    daemon.start()
    yield daemon
    daemon.stop()


@pytest.hookimpl(tryfirst=True, hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "rep_" + report.when, report)
