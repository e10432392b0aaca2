"""Start-up: launch modes, the window the program opens, and what it keeps."""

import re
from pathlib import Path

import pytest

from harness.app import HOME_URL, TITLE
from harness.procs import holds_for
from harness.server import Response

SCREEN = (1920, 1080)
SIZE = (1200, 820)

# Arguments after the program path, and whether the window is shown. Only the
# exact bytes "--autostart" and "-Embedding" count, wherever they stand.
LAUNCH_MODES = [
    ((), True),
    (("--autostart",), False),
    (("-Embedding",), False),
    (("-Embedding", "--autostart"), False),
    (("--autostart", "-Embedding"), False),
    (("--other", "--autostart", "file.txt"), False),
    (("x", "-Embedding", "y"), False),
    (("--AUTOSTART",), True),
    (("--autostart=1",), True),
    (("-embedding",), True),
    (("--embedding",), True),
    ((" --autostart",), True),
    (("--autostart ",), True),
    (("-Embedding=yes",), True),
    (("autostart", "Embedding"), True),
    (("--", "--auto"), True),
]


@pytest.mark.parametrize("args,shown", LAUNCH_MODES, ids=lambda v: repr(v) if isinstance(v, tuple) else None)
def test_launch_mode_decides_whether_the_window_is_shown(qb, args, shown):
    app = qb.launch(*args)
    # The window is shown at the end of the setup step, which runs before the
    # page can finish loading: at the load report the decision is visible.
    # (A GTK window that was never shown has no X window yet: the loaded page
    # is what proves that the hidden window was built.)
    if shown:
        app.wait_visible()
    else:
        assert holds_for(lambda: not app.visible(), 0.5), "the window was shown"
    assert app.process.running()


@pytest.mark.parametrize("argv0", ["--autostart", "-Embedding"])
def test_program_path_is_never_read_as_an_argument(qb, argv0):
    app = qb.launch(argv0=argv0)
    app.wait_visible()


def test_window_opens_centred_with_title_size_and_minimum(qb, x):
    app = qb.launch()
    geometry = app.wait_visible()
    assert (geometry.width, geometry.height) == SIZE
    assert (geometry.x, geometry.y) == ((SCREEN[0] - SIZE[0]) // 2, (SCREEN[1] - SIZE[1]) // 2)
    window = app.window()
    assert x.title(window) == TITLE
    # The minimum size is what the window tells the window manager.
    hints = x.property(window, "WM_NORMAL_HINTS")
    assert re.search(r"minimum size: 720 by 560", hints), hints
    assert app.page.url == HOME_URL
    app.settle()
    assert qb.screenshot("main-window")


def test_transfer_library_is_not_loaded_before_a_transfer(qb):
    # The HTTP library, with the TLS, LDAP and SSH libraries it needs, is
    # opened by the first update transfer; a development build makes none, so
    # none of it is mapped once the page is up.
    app = qb.launch()
    app.wait_visible()
    maps = Path(f"/proc/{app.process.pid}/maps").read_text()
    assert "libcurl" not in maps
    assert app.process.running()


def test_one_window_only(qb, x):
    app = qb.launch()
    app.wait_visible()
    mapped = [w for w in x.windows(TITLE, pid=app.process.pid) if x.geometry(w).viewable]
    assert len(mapped) == 1


def test_website_data_persists_across_restarts(qb, desktop):
    # A cookie set by the server survives a restart: the web view is not
    # incognito and keeps its data in the application's data folder.
    qb.server.route("/__set-cookie", lambda _: Response(
        200, "text/plain", b"ok", {"Set-Cookie": "qb_session=kept-42; Max-Age=3600; Path=/"}))
    app = qb.launch()
    assert app.page.eval("const r = await fetch('/__set-cookie'); return await r.text();") == "ok"
    assert "qb_session=kept-42" in app.page.eval("return document.cookie")
    app.stop()
    qb.cleanup()

    app = qb.launch()
    assert "qb_session=kept-42" in app.page.eval("return document.cookie")
    data_dir = desktop.data_home / "com.quillaberg.desktop"
    assert data_dir.is_dir() and any(data_dir.iterdir()), f"no website data under {data_dir}"
