"""The harness checks itself: the desktop it builds must behave like the real
one where the program's tests rely on it. These run against the bare
WebKitGTK window of the benchmark, not the program."""

import subprocess

import pytest

from harness.desktop import Desktop


@pytest.mark.parametrize("address", [
    "https://example.com/a b?c=1&d=\"x\"#f",
    "http://127.0.0.1:3000/",
    "mailto:hello@example.com?subject=%ED%95%9C",
    "tel:+82-2-123-4567",
])
def test_xdg_open_reaches_the_registered_handler_with_one_argument(desktop: Desktop, address: str):
    # With no desktop environment detected, xdg-open takes its generic path:
    # the x-scheme-handler association of mimeapps.list in XDG_CONFIG_HOME.
    desktop.clear_handled()
    env = desktop.env()
    assert "XDG_CURRENT_DESKTOP" not in env
    result = subprocess.run(["/usr/bin/xdg-open", address], env=env, capture_output=True, text=True, timeout=20)
    assert result.returncode == 0, result.stderr
    assert desktop.handled() == [[address]]


def test_xdg_open_refuses_an_option_before_the_address(desktop: Desktop):
    # Why the program must hand over the address alone: xdg-open knows no "--".
    desktop.clear_handled()
    result = subprocess.run(["/usr/bin/xdg-open", "--", "https://example.com/"], env=desktop.env(),
                            capture_output=True, text=True, timeout=20)
    assert result.returncode != 0
    assert desktop.handled() == []


def test_the_bus_starts_only_the_tests_own_services(desktop: Desktop):
    # The machine's service folders (a notification server, a file manager
    # installed there) must not answer the tests; the tests' own folder does.
    assert desktop.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "ListActivatableNames")[0] == ["org.freedesktop.DBus"]
    service = desktop.service_dir / "org.example.HarnessCheck.service"
    service.write_text("[D-BUS Service]\nName=org.example.HarnessCheck\nExec=/bin/false\n")
    try:
        desktop.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig")
        names = desktop.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ListActivatableNames")[0]
        assert sorted(names) == ["org.example.HarnessCheck", "org.freedesktop.DBus"]
    finally:
        service.unlink()
        desktop.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReloadConfig")


def test_file_manager_mock_logs_show_items(desktop: Desktop):
    desktop.clear_file_manager_calls()
    desktop.call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                 "ShowItems", "(ass)", (["file:///tmp/a%20b.txt"], ""))
    assert desktop.revealed_paths() == [["/tmp/a b.txt"]]


def test_bare_window_reports_load_and_takes_real_clicks(qb):
    qb.server.page("/__harness", """<!doctype html><html><head><title>h</title></head><body>
        <a id="next" href="/chats/2" style="position:absolute; left:400px; top:300px">next</a></body></html>""")
    since = qb.server.reports.mark()
    bare = qb.bare("http://localhost:3000/__harness")
    page = bare.wait_load("http://localhost:3000/__harness", since=since)
    geometry = bare.wait_visible()
    assert (geometry.width, geometry.height) == (1200, 820)
    assert page.report["desktop"] == {"present": False}
    assert page.eval("return 6 * 7") == 42

    since = qb.server.reports.mark()
    bare.click("#next")
    chat = bare.wait_load("http://localhost:3000/chats/2", since=since)
    assert chat.id != page.id
    assert qb.screenshot("harness-bare-window")


def test_wm_delete_reaches_the_window(qb):
    # The bare window ends when it is closed: proof that the client message is
    # what GTK takes for a click on the close button.
    since = qb.server.reports.mark()
    bare = qb.bare("http://localhost:3000/")
    bare.wait_load(since=since)
    bare.wait_visible()
    bare.request_close()
    assert bare.process.wait(10) == 0
