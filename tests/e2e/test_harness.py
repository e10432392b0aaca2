"""The harness checks itself: the desktop it builds must behave like the real
one where the program's tests rely on it. These run against the bare
WebKitGTK window of the benchmark, not the program."""

import subprocess

import pytest

from harness import procs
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


# A page whose layout is still moving when a test starts to click: once the
# pointer comes over the window the target jumps down over a few frames,
# leaving its place to the page's background, and a sheet covers everything
# for a while longer.
MOVING_PAGE = """<!doctype html><html><head><title>moving</title></head><body style="margin:0">
  <div id="spacer" style="height:0"></div>
  <button id="target" style="font-size:30px; height:60px; width:300px">target</button>
  %s
  <script>
    window.__pressed = [];
    addEventListener('mousedown', (e) => window.__pressed.push(e.target.id || e.target.tagName), true);
    addEventListener('mousemove', () => {
      let frame = 1;
      const spacer = document.getElementById('spacer');
      spacer.style.height = '100px';
      const step = () => {
        frame += 1;
        if (frame <= 3) spacer.style.height = (frame * 100) + 'px';
        if (frame === 40) document.getElementById('sheet')?.remove();
        if (frame < 40) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }, {once: true});
  </script></body></html>"""
SHEET = '<div id="sheet" style="position:fixed; inset:0; background:rgba(0,0,0,0.1)"></div>'
MOVING_PAGE = MOVING_PAGE % SHEET


@pytest.mark.parametrize("sheet", [True, False], ids=["covered-for-a-while", "moving-only"])
def test_a_click_lands_on_its_target_once_the_layout_holds_still(qb, sheet):
    qb.server.page("/__moving", MOVING_PAGE if sheet else MOVING_PAGE.replace(SHEET, ""))
    since = qb.server.reports.mark()
    bare = qb.bare("http://localhost:3000/__moving")
    page = bare.wait_load("http://localhost:3000/__moving", since=since)
    bare.wait_visible()
    bare.click("#target")
    procs.wait_until(lambda: page.eval("return window.__pressed"), timeout=10, what="the press")
    assert page.eval("return window.__pressed") == ["target"]
