"""Self-updates against real servers: release bundles of versions 0.1.4 and
0.1.5, the service page on https://localhost:8443 and the update channel with
its archives on https://localhost:8444, both with a certificate of a test CA
that only the program under test trusts (a mount namespace of its own), and
archives signed with a minisign key made for this run.

What the program does with each answer of the channel is seen through the
page (`desktop_update_check`, `desktop_update_install`, `desktop_update_status`),
its standard error, its dialogs and its bundle folder.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import tarfile
import time
from http import HTTPStatus
from pathlib import Path

import pytest

from harness import gtk_menus, procs, updates
from harness.app import BUS_NAME, TITLE, Instance, Page, Process
from harness.procs import holds_for, wait_until
from harness.server import FixtureServer, Response

NOTHING_TO_INSTALL = "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요."
PROMPT = "업데이트"

pytestmark = pytest.mark.skipif(
    not updates.bundles_built() and not os.environ.get("QUILLABERG_REQUIRE_RELEASE_BUNDLES"),
    reason="the release bundles are not built (scripts/build-release-bundles)")

CALL = """
  try {
    return { ok: true, value: await window.__QUILLABERG_IPC__.invoke(%s, {}) };
  } catch (error) {
    return { ok: false, error: error };
  }
"""


def call(page, command, timeout=60.0):
    return page.eval(CALL % json.dumps(command), timeout=timeout)


def snapshot(state, **extra):
    return {"currentVersion": "0.1.4", "state": state, **extra}


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    if not updates.bundles_built():
        pytest.fail(f"the release bundles are not built in {updates.BUNDLES} (scripts/build-release-bundles)")
    return updates.TestCA(tmp_path_factory.mktemp("ca"))


@pytest.fixture(scope="module")
def service(ca):
    server = FixtureServer(updates.SERVICE_PORT, tls=ca.server_context())
    yield server
    server.close()


class Channel:
    """The update channel on :8444: the manifest answer and the archives."""

    def __init__(self, ca, tls=None) -> None:
        self.server = FixtureServer(updates.CHANNEL_PORT, inject_probe=False, tls=tls or ca.server_context())
        self.origin = self.server.origin

    def answer(self, status: int, body: bytes = b"", content_type: str = "application/json",
               headers: dict | None = None) -> None:
        self.server.route(updates.CHANNEL_PATH,
                          lambda _: Response(status, content_type, body, headers or {}))

    def archive(self, name: str, data: bytes, status: int = 200) -> str:
        path = "/archives/" + name
        self.server.route(path, lambda _: Response(status, "application/octet-stream", data))
        return self.origin + path

    def offer(self, version: str, archive: bytes, signature: str, key: str = updates.PLATFORM_KEY,
              archive_status: int = 200) -> None:
        url = self.archive(f"quillaberg-{version}.tar.gz", archive, archive_status)
        self.answer(200, updates.manifest(version, url, signature, key))

    def requests(self, path: str = updates.CHANNEL_PATH):
        return self.server.requested(path)

    def close(self) -> None:
        self.server.close()


@pytest.fixture
def channel(ca):
    c = Channel(ca)
    yield c
    c.close()


class Release:
    """Starts copies of the release bundles and ends what they started."""

    def __init__(self, desktop, service, x, ca, artifacts: Path, folder: Path) -> None:
        self.desktop = desktop
        self.service = service
        self.x = x
        self.ca = ca
        self.artifacts = artifacts
        self.folder = folder
        self.processes: list[Process] = []

    def bundle(self, version: str = "0.1.4") -> Path:
        return updates.copy_bundle(version, self.folder / "Applications")

    def launch(self, bundle: Path, *args: str, wait_load: bool = True) -> Instance:
        exe = bundle / "Contents" / "MacOS" / "quillaberg"
        since = self.service.reports.mark()
        argv = updates.trusting(self.ca.ca_cert, [str(exe), *args])
        process = Process(argv, self.desktop.env(), self.artifacts, "release")
        self.processes.append(process)
        instance = Instance(self.desktop, self.service, self.x, process, TITLE)
        if wait_load:
            instance.wait_load(updates.SERVICE_HOME, since=since)
        return instance

    def cleanup(self) -> None:
        for process in self.processes:
            process.stop()
        # A restarted instance is in the same process group; anything left
        # holding the name is ended by its process id.
        pid = self.desktop.name_owner_pid(BUS_NAME)
        if pid:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        procs.wait_until(lambda: self.desktop.name_owner(BUS_NAME) is None, timeout=10,
                         what=f"{BUS_NAME} to leave the bus")


@pytest.fixture
def release(request, desktop, service, x, ca, artifacts, tmp_path):
    procs.wait_until(lambda: desktop.name_owner(BUS_NAME) is None, timeout=10,
                     what="no running instance before the test")
    service.reset()
    r = Release(desktop, service, x, ca, artifacts, tmp_path)
    yield r
    report = getattr(request.node, "rep_call", None)
    if report is not None and report.failed:
        x.screenshot(artifacts / f"FAILED-update-{request.node.name}.png")
    r.cleanup()


def prompt_windows(x, pid: int | None = None):
    return x.windows(PROMPT, pid=pid)


def signed_bundle(release: Release, version: str = "0.1.5", comment: str | None = None, key: Path | None = None,
                  extra=()) -> tuple[bytes, str]:
    archive = updates.bundle_archive(updates.bundle(version), extra=list(extra))
    comment = comment if comment is not None else f"timestamp:{int(time.time())}\tfile:quillaberg.tar.gz\tversion:{version}"
    return archive, updates.sign(archive, release.folder / "sign", comment, key)


# ------------------------------------------------------------------ checks


def test_channel_answering_204_is_up_to_date(release, channel):
    channel.answer(HTTPStatus.NO_CONTENT)
    app = release.launch(release.bundle(), "--autostart")
    assert call(app.page, "desktop_update_check") == {"ok": True, "value": snapshot("up-to-date")}
    # The start-up check and the page's: two requests, no prompt.
    assert len(channel.requests()) == 2
    assert not prompt_windows(release.x, app.process.pid)
    request = channel.requests()[0]
    assert request.host == "localhost:8444"


@pytest.mark.parametrize("version, expected", [
    ("0.1.4", snapshot("up-to-date")),
    ("0.1.3", snapshot("up-to-date")),
    ("0.1.4+1", snapshot("available", version="0.1.4+1")),
    ("0.1.5", snapshot("available", version="0.1.5")),
])
def test_the_manifest_version_decides(release, channel, version, expected):
    channel.offer(version, b"unused", "unused")
    app = release.launch(release.bundle(), "--autostart")
    assert call(app.page, "desktop_update_check") == {"ok": True, "value": expected}
    assert call(app.page, "desktop_update_status") == {"ok": True, "value": expected}


def test_a_newer_version_prompts_once_at_start_even_when_hidden(release, channel, artifacts):
    archive, signature = signed_bundle(release)
    channel.offer("0.1.5", archive, signature)
    app = release.launch(release.bundle(), "--autostart")
    windows = wait_until(lambda: prompt_windows(release.x, app.process.pid), timeout=30, what="the install prompt")
    assert len(windows) == 1
    assert not app.visible()
    release.x.screenshot(artifacts / "update-install-prompt.png")
    # A page check finds the same update and shows nothing more.
    assert call(app.page, "desktop_update_check") == {"ok": True, "value": snapshot("available", version="0.1.5")}
    assert holds_for(lambda: len(prompt_windows(release.x, app.process.pid)) == 1, 1.5)
    # Escape answers "나중에": the update stays available.
    release.x.key(windows[0], "Escape")
    wait_until(lambda: not prompt_windows(release.x, app.process.pid), timeout=10, what="the prompt to close")
    assert call(app.page, "desktop_update_status") == {"ok": True, "value": snapshot("available", version="0.1.5")}
    assert app.process.running()


@pytest.mark.parametrize("name, answer, message", [
    ("missing platform", lambda c: c.offer("0.1.5", b"x", "x", key="windows-x86_64"),
     'None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the response '
     '`platforms` object'),
    ("500", lambda c: c.answer(HTTPStatus.INTERNAL_SERVER_ERROR, b"oops", "text/plain"),
     "Could not fetch a valid release JSON from the remote"),
])
def test_a_failed_check_is_reported_not_rejected(release, channel, name, answer, message):
    answer(channel)
    app = release.launch(release.bundle(), "--autostart")
    assert call(app.page, "desktop_update_check") == {"ok": True, "value": snapshot("failed", message=message)}
    assert f"업데이트 확인 실패: {message}\n" in app.process.stderr()
    assert not prompt_windows(release.x, app.process.pid)


def failed_check_message(release) -> str:
    app = release.launch(release.bundle(), "--autostart")
    result = call(app.page, "desktop_update_check")
    assert result["ok"] is True
    value = result["value"]
    assert value["state"] == "failed"
    assert value["message"]
    assert f"업데이트 확인 실패: {value['message']}\n" in app.process.stderr()
    return value["message"]


def test_an_unreachable_endpoint_fails_with_the_transfer_error(release):
    # Nothing listens on the channel's port.
    message = failed_check_message(release)
    assert message != "Could not fetch a valid release JSON from the remote"


def test_a_channel_with_an_unknown_certificate_is_refused(release, ca, tmp_path):
    cert, key = updates.self_signed(tmp_path / "self")
    rogue = Channel(ca, tls=ca.server_context(cert, key))
    try:
        rogue.answer(HTTPStatus.NO_CONTENT)
        failed_check_message(release)
        assert rogue.requests() == []
    finally:
        rogue.close()


def test_a_redirect_to_plain_http_is_refused(release, channel):
    channel.answer(HTTPStatus.FOUND, headers={"Location": "http://localhost:3000/channels/stable.json"})
    failed_check_message(release)


# A platform key that ends the program's own text early and carries a fake
# warning over several lines, then a thousand characters more.
FORGED_KEY = ("linux-x86_64`: expected an object\n\n\u26a0 SECURITY WARNING\r\nYour copy is damaged. "
              "Repair it at https://repair.example/fix\u202e\n" + "x" * 1000)


def one_line(text):
    """What standard error and the dialogs show: each run of controls, separators and bidirectional marks is
    one space."""
    return re.sub("[\x00-\x1f\x7f-\x9f\u2028\u2029\u200e\u200f\u202a-\u202e\u2066-\u2069]+", " ", text)


def test_server_text_is_bounded_and_shown_on_one_line(release, channel, artifacts):
    channel.answer(200, json.dumps({"version": "0.1.5", "platforms": {FORGED_KEY: "not an object"}}).encode())
    app = release.launch(release.bundle(), "--autostart")
    result = call(app.page, "desktop_update_check")
    # The page's message keeps the line breaks (it is escaped JSON), bounded.
    message = result["value"]["message"]
    assert message.startswith("invalid type for platform `linux-x86_64`: expected an object\n\n\u26a0 SECURITY "
                              "WARNING\r\nYour copy is damaged. Repair it at https://repair.example/fix\u202e\nxxx")
    assert len(message) == 300 and message.endswith("x\u2026")
    # Standard error gets one line.
    line = one_line(message)
    assert line.startswith("invalid type for platform `linux-x86_64`: expected an object \u26a0 SECURITY "
                           "WARNING Your copy is damaged. Repair it at https://repair.example/fix xxx")
    assert f"업데이트 확인 실패: {line}\n" in app.process.stderr()

    # The menu's check shows the same line in its error dialog, which stays
    # narrower than the screen.
    gtk_menus.activate(release.desktop, BUS_NAME, "app.menu-event", "check-update")
    dialog = wait_until(lambda: prompt_windows(release.x, app.process.pid), timeout=30, what="the error dialog")
    release.x.screenshot(artifacts / "update-check-failed-long-text.png")
    assert release.x.geometry(dialog[0]).width < 1920
    release.x.key(dialog[0], "Return")
    wait_until(lambda: not prompt_windows(release.x, app.process.pid), timeout=10, what="the dialog to close")


def test_a_version_longer_than_64_bytes_is_refused(release, channel):
    channel.offer("0.1.5-" + "a" * 1000, b"unused", "unused")
    app = release.launch(release.bundle(), "--autostart")
    assert call(app.page, "desktop_update_check") == {
        "ok": True, "value": snapshot("failed", message="invalid value for `version`: longer than 64 bytes")}
    assert not prompt_windows(release.x, app.process.pid)


# ----------------------------------------------------------------- installs


def check_then_install(release, app):
    assert call(app.page, "desktop_update_check")["value"]["state"] == "available"
    return call(app.page, "desktop_update_install", timeout=120)


def hardlink(name, target):
    return updates.entry(name, kind=tarfile.LNKTYPE, target=target)


def symlink(name, target):
    return updates.entry(name, kind=tarfile.SYMTYPE, target=target)


TAMPERING_TEXT = ("The update was signed for version 0.1.6 but the update endpoint announced version 0.1.5. The endpoint "
                  "response may have been tampered with to force installing a different release.")
NO_VERSION_TEXT = ("The update signature does not specify the version it was signed for, which `requireSignedVersion` "
                   "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.")


def bad_offer(kind: str, release: Release):
    """The archive, its signature and the archive's HTTP status for `kind`."""
    if kind == "wrong key":
        return (*signed_bundle(release, key=updates.new_key(release.folder / "other")), 200)
    if kind == "tampered":
        archive, signature = signed_bundle(release)
        return archive[:-1] + bytes([archive[-1] ^ 1]), signature, 200
    if kind == "no version":
        return (*signed_bundle(release, comment="timestamp:1\tfile:quillaberg.tar.gz"), 200)
    if kind == "other version":
        return (*signed_bundle(release, comment="timestamp:1\tfile:quillaberg.tar.gz\tversion:0.1.6"), 200)
    if kind == "404":
        archive, signature = signed_bundle(release)
        return archive, signature, 404
    extra = {
        "dot-dot": [updates.entry("Quillaberg.app/Contents/../../escaped", b"out")],
        "absolute": [updates.entry("/tmp/quillaberg-escaped", b"out")],
        "hard link": [hardlink("Quillaberg.app/Contents/passwd", "/etc/passwd")],
        "symlink out": [symlink("Quillaberg.app/Contents/out", "../../..")],
    }[kind]
    return (*signed_bundle(release, extra=extra), 200)


@pytest.mark.parametrize("kind, text", [
    ("wrong key", "The signature was created with a different key than the one provided"),
    ("tampered", "The signature verification failed"),
    ("no version", NO_VERSION_TEXT),
    ("other version", TAMPERING_TEXT),
    ("404", "Download request failed with status: 404 Not Found"),
    ("dot-dot", None),
    ("absolute", None),
    ("hard link", None),
    ("symlink out", None),
])
def test_a_refused_install_leaves_the_bundle_as_it_was(release, channel, kind, text):
    archive, signature, status = bad_offer(kind, release)
    channel.offer("0.1.5", archive, signature, archive_status=status)
    bundle = release.bundle()
    before = updates.tree(bundle.parent)
    app = release.launch(bundle, "--autostart")
    result = check_then_install(release, app)
    assert result["ok"] is False
    if text is not None:
        assert result["error"] == text
    assert result["error"]
    message = result["error"]
    assert call(app.page, "desktop_update_status") == {"ok": True, "value": snapshot("failed", message=message)}
    assert f"업데이트 설치 실패: {message}\n" in app.process.stderr()
    assert updates.tree(bundle.parent) == before
    assert not Path("/tmp/quillaberg-escaped").exists()
    assert not (release.folder / "Applications" / "escaped").exists()
    # The update has to be found again before another install.
    assert call(app.page, "desktop_update_install") == {"ok": False, "error": NOTHING_TO_INSTALL}
    assert app.process.running()


def test_install_before_any_check_is_refused(release, channel):
    channel.answer(HTTPStatus.NO_CONTENT)
    app = release.launch(release.bundle(), "--autostart")
    assert call(app.page, "desktop_update_install") == {"ok": False, "error": NOTHING_TO_INSTALL}


# -------------------------------------------------------------- full cycle


def test_full_cycle_installs_and_restarts_hidden_on_the_new_version(release, channel, desktop, artifacts):
    archive, signature = signed_bundle(release)
    channel.offer("0.1.5", archive, signature)
    bundle = release.bundle("0.1.4")
    app = release.launch(bundle, "--autostart")
    old_pid = app.process.pid
    assert desktop.name_owner_pid(BUS_NAME) == old_pid
    assert call(app.page, "desktop_update_check") == {"ok": True, "value": snapshot("available", version="0.1.5")}

    since = release.service.reports.mark()
    started = time.monotonic()
    # Any answer to the call would be reported; a restart gives none.
    app.page.do("window.__QUILLABERG_IPC__.invoke('desktop_update_install', {}).then("
                "value => __probe.send('install-settled', { ok: true, value: value }), "
                "error => __probe.send('install-settled', { ok: false, error: String(error) }))")

    # The old process ends with status 0; a new one takes the name and loads the page.
    assert app.process.wait(120) == 0
    new_pid = wait_until(lambda: desktop.name_owner_pid(BUS_NAME), timeout=60, what="the new instance on the bus")
    report = release.service.reports.wait(lambda r: r["type"] == "load" and r["top"], since=since, timeout=60,
                                          what="the new process's page")
    elapsed = time.monotonic() - started
    (artifacts / "update-install-seconds.txt").write_text(f"{len(archive)} bytes, {elapsed:.2f} s to the new page\n")
    assert new_pid != old_pid

    # The bundle holds the new version's tree, at the same path, and runs
    # from there with the old arguments.
    assert updates.tree(bundle) == updates.tree(updates.bundle("0.1.5"))
    exe = bundle / "Contents" / "MacOS" / "quillaberg"
    assert os.readlink(f"/proc/{new_pid}/exe") == str(exe)
    assert Path(f"/proc/{new_pid}/cmdline").read_bytes().split(b"\0")[:-1] == [str(exe).encode(), b"--autostart"]
    page = Page(release.service, report)
    assert call(page, "desktop_update_status")["value"]["currentVersion"] == "0.1.5"
    # The old page's call never settled: the process ended with it open.
    assert [r for r in release.service.reports.all(since) if r["type"] == "install-settled"] == []
    # The previous bundle is gone from beside the new one.
    assert sorted(p.name for p in bundle.parent.iterdir()) == [bundle.name]

    # Hidden, as it was started at login; exactly one instance of the group.
    assert holds_for(lambda: not any((g := release.x.geometry(w)) is not None and g.viewable
                                     for w in release.x.windows(TITLE, pid=new_pid)), 1.0)
    assert instances_in_group(old_pid) == [new_pid]


def instances_in_group(group: int) -> list[int]:
    """The processes of a process group that run a quillaberg executable."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            stat = Path(f"/proc/{name}/stat").read_text()
            fields = stat[stat.rindex(")") + 2:].split()
            exe = os.readlink(f"/proc/{name}/exe")
        except (OSError, ValueError):
            continue
        if int(fields[2]) == group and os.path.basename(exe).startswith("quillaberg") and fields[0] != "Z":
            found.append(int(name))
    return found


def test_enter_in_the_prompt_installs_and_restarts_with_the_same_arguments(release, channel, desktop):
    archive, signature = signed_bundle(release)
    channel.offer("0.1.5", archive, signature)
    bundle = release.bundle("0.1.4")
    app = release.launch(bundle)
    app.wait_visible()
    prompt = wait_until(lambda: prompt_windows(release.x, app.process.pid), timeout=30, what="the install prompt")
    since = release.service.reports.mark()
    release.x.key(prompt[0], "Return")
    assert app.process.wait(120) == 0
    new_pid = wait_until(lambda: desktop.name_owner_pid(BUS_NAME), timeout=60, what="the new instance on the bus")
    release.service.reports.wait(lambda r: r["type"] == "load" and r["top"], since=since, timeout=60,
                                 what="the new process's page")
    exe = bundle / "Contents" / "MacOS" / "quillaberg"
    assert Path(f"/proc/{new_pid}/cmdline").read_bytes().split(b"\0")[:-1] == [str(exe).encode()]
    # Started without arguments, it comes back with its window shown.
    wait_until(lambda: any((g := release.x.geometry(w)) is not None and g.viewable
                           for w in release.x.windows(TITLE, pid=new_pid)), timeout=30, what="the new window")
    assert instances_in_group(app.process.pid) == [new_pid]


def test_a_failed_install_from_the_prompt_shows_the_error_dialog(release, channel, artifacts):
    archive, signature, _ = bad_offer("tampered", release)
    channel.offer("0.1.5", archive, signature)
    bundle = release.bundle()
    before = updates.tree(bundle.parent)
    app = release.launch(bundle, "--autostart")
    prompt = wait_until(lambda: prompt_windows(release.x, app.process.pid), timeout=30, what="the install prompt")
    release.x.key(prompt[0], "Return")
    error = wait_until(lambda: [w for w in prompt_windows(release.x, app.process.pid) if w not in prompt],
                       timeout=60, what="the error dialog")
    release.x.screenshot(artifacts / "update-install-failed.png")
    assert call(app.page, "desktop_update_status") == {
        "ok": True, "value": snapshot("failed", message="The signature verification failed")}
    assert "업데이트 설치 실패: The signature verification failed\n" in app.process.stderr()
    assert updates.tree(bundle.parent) == before
    release.x.key(error[0], "Return")
    wait_until(lambda: not prompt_windows(release.x, app.process.pid), timeout=10, what="the dialog to close")
    assert app.process.running()


# ----------------------------------------------------------------- hand-over

DID_NOT_START = "새 버전이 시작되지 않았습니다: "


def altered_release(release: Release, name: str, program: str, keep_real_as: str | None = None) -> Path:
    """A copy of the 0.1.5 bundle whose program is `program`, the real program
    kept beside it under `keep_real_as` when given."""
    bundle = updates.copy_bundle("0.1.5", release.folder / "altered" / name)
    exe = bundle / "Contents" / "MacOS" / "quillaberg"
    if keep_real_as:
        exe.rename(exe.parent / keep_real_as)
    else:
        exe.unlink()
    exe.write_text(program)
    exe.chmod(0o755)
    return bundle


def offer_signed(release: Release, channel: Channel, bundle: Path) -> None:
    """Offers `bundle` as the signed release 0.1.5."""
    archive = updates.bundle_archive(bundle)
    comment = f"timestamp:{int(time.time())}\tfile:quillaberg.tar.gz\tversion:0.1.5"
    channel.offer("0.1.5", archive, updates.sign(archive, release.folder / "sign", comment))


def connections_of(desktop, pid: int) -> list[str]:
    """The bus connections that the process `pid` holds."""
    names = desktop.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]
    found = []
    for name in names:
        if name.startswith(":"):
            try:
                if desktop._ask_bus("GetConnectionUnixProcessID", name) == pid:
                    found.append(name)
            except Exception:
                pass
    return found


@pytest.mark.parametrize("kind, program", [
    ("ends at once", "#!/bin/sh\nexit 0\n"),
    ("empty", ""),
    ("never takes the name", "#!/bin/sh\nexec sleep 600\n"),
])
def test_a_release_that_does_not_become_the_instance_leaves_the_previous_version_running(
        release, channel, desktop, kind, program):
    offer_signed(release, channel, altered_release(release, kind.replace(" ", "-"), program))
    bundle = release.bundle("0.1.4")
    exe = bundle / "Contents" / "MacOS" / "quillaberg"
    before = updates.tree(bundle.parent)
    app = release.launch(bundle, "--autostart")
    old_pid = app.process.pid

    result = check_then_install(release, app)
    assert result["ok"] is False
    message = result["error"]
    assert message.startswith(DID_NOT_START) and str(exe) in message, message
    assert call(app.page, "desktop_update_status") == {"ok": True, "value": snapshot("failed", message=message)}
    assert f"업데이트 설치 실패: {message}\n" in app.process.stderr()

    # The previous bundle is back, exactly as it was, and the previous
    # version runs on from it as the one instance.
    assert updates.tree(bundle.parent) == before
    assert app.process.running()
    assert os.readlink(f"/proc/{old_pid}/exe") == str(exe)
    assert desktop.name_owner_pid(BUS_NAME) == old_pid
    assert instances_in_group(old_pid) == [old_pid]
    # The release that never took the name was ended, not left behind.
    assert all(procs.command_name(p) != "sleep" for p in procs.process_tree(old_pid))

    # A later launch reaches it and brings its window forward.
    launch = release.launch(bundle, wait_load=False)
    assert launch.process.wait(30) == 0
    app.wait_visible()
    assert call(app.page, "desktop_update_status")["value"]["currentVersion"] == "0.1.4"


# The first start (the restart's) waits at a gate; every later start goes
# straight on to the real program, which keeps the process id.
GATED_PROGRAM = """#!/bin/sh
if mkdir '{once}' 2>/dev/null; then
  echo $$ > '{waiting}.part' && mv '{waiting}.part' '{waiting}'
  while [ ! -e '{gate}' ]; do sleep 0.05; done
fi
exec "$(dirname "$0")/quillaberg-real" "$@"
"""


def test_a_launch_during_the_hand_over_ends_with_one_program_of_the_new_version(release, channel, desktop, artifacts):
    gates = release.folder / "gates"
    gates.mkdir()
    program = GATED_PROGRAM.format(once=gates / "once", waiting=gates / "waiting", gate=gates / "gate")
    offer_signed(release, channel, altered_release(release, "gated", program, keep_real_as="quillaberg-real"))
    bundle = release.bundle("0.1.4")
    app = release.launch(bundle, "--autostart")
    old_pid = app.process.pid
    assert call(app.page, "desktop_update_check") == {"ok": True, "value": snapshot("available", version="0.1.5")}
    since = release.service.reports.mark()
    app.page.do("window.__QUILLABERG_IPC__.invoke('desktop_update_install', {}).then("
                "value => __probe.send('install-settled', { ok: true, value: value }), "
                "error => __probe.send('install-settled', { ok: false, error: String(error) }))")

    # The new version waits at its gate; the previous one is still the instance.
    wait_until(lambda: (gates / "waiting").exists(), timeout=120, what="the new version to start")
    new_pid = int((gates / "waiting").read_text())
    assert desktop.name_owner_pid(BUS_NAME) == old_pid
    assert app.process.running()

    # A launch by the user now reaches the instance and is kept waiting for
    # the end of the hand-over, not refused and not run as a second program.
    launch = release.launch(bundle, wait_load=False)
    wait_until(lambda: connections_of(desktop, launch.process.pid) or not launch.process.running(), timeout=60,
               what="the launch on the bus")
    assert holds_for(lambda: launch.process.running() and desktop.name_owner_pid(BUS_NAME) == old_pid, 1.0)
    (gates / "gate").touch()

    # The launch ends as second launches do, and the old process with 0.
    assert launch.process.wait(60) == 0
    assert "Failed to register" not in launch.process.stderr()
    assert app.process.wait(120) == 0
    assert desktop.name_owner_pid(BUS_NAME) == new_pid
    assert instances_in_group(old_pid) == [new_pid]
    # It asked for the window, which the new instance shows, though that one
    # was started at login.
    wait_until(lambda: any((g := release.x.geometry(w)) is not None and g.viewable
                           for w in release.x.windows(TITLE, pid=new_pid)), timeout=30, what="the new window")
    assert Path(f"/proc/{new_pid}/cmdline").read_bytes().split(b"\0")[:-1] == [
        str(bundle / "Contents" / "MacOS" / "quillaberg-real").encode(), b"--autostart"]
    report = release.service.reports.wait(lambda r: r["type"] == "load" and r["top"], since=since, timeout=60,
                                          what="the new process's page")
    assert call(Page(release.service, report), "desktop_update_status")["value"]["currentVersion"] == "0.1.5"
    release.x.screenshot(artifacts / "update-launch-during-hand-over.png")
    # The new process took the hand-over's mark out of its environment at
    # once: the processes it started (the web view's) do not inherit it.
    assert b"PLATFORM_APP_HANDOVER=com.quillaberg.desktop\0" in Path(f"/proc/{new_pid}/environ").read_bytes()
    helpers = procs.children(new_pid)
    assert helpers
    assert all(b"PLATFORM_APP_HANDOVER=" not in Path(f"/proc/{p}/environ").read_bytes() for p in helpers)
    assert [r for r in release.service.reports.all(since) if r["type"] == "install-settled"] == []
    assert sorted(p.name for p in bundle.parent.iterdir()) == [bundle.name]


def test_launches_throughout_an_install_all_reach_the_one_instance(release, channel, desktop):
    archive, signature = signed_bundle(release)
    channel.offer("0.1.5", archive, signature)
    bundle = release.bundle("0.1.4")
    exe = bundle / "Contents" / "MacOS" / "quillaberg"
    app = release.launch(bundle, "--autostart")
    old_pid = app.process.pid
    assert call(app.page, "desktop_update_check") == {"ok": True, "value": snapshot("available", version="0.1.5")}
    app.page.do("window.__QUILLABERG_IPC__.invoke('desktop_update_install', {})")

    # Launches one after another from the install call until the old process
    # has ended, whichever bundle the path holds at each moment.
    launches = []
    deadline = time.monotonic() + 120
    while app.process.running() and time.monotonic() < deadline:
        launches.append(release.launch(bundle, wait_load=False))
        time.sleep(0.2)
    assert app.process.wait(5) == 0
    assert len(launches) >= 2
    for launch in launches:
        assert launch.process.wait(60) == 0, launch.process.stderr()
        assert "Failed to register" not in launch.process.stderr()

    # One program, of the new version, from the bundle's files.
    new_pid = desktop.name_owner_pid(BUS_NAME)
    assert new_pid and new_pid != old_pid
    assert os.readlink(f"/proc/{new_pid}/exe") == str(exe)
    assert instances_in_group(old_pid) == [new_pid]
    assert all(not launch.process.running() for launch in launches)
    assert updates.tree(bundle) == updates.tree(updates.bundle("0.1.5"))
