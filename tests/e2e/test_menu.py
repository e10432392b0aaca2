"""The menu bar: what it shows, what it exports on the bus and what its items do."""

import time

import pytest

from harness import gtk_menus
from harness.app import BUS_NAME
from harness.procs import holds_for, wait_until

ELLIPSIS_TITLE = "업데이트 확인\u2026"
# The test desktop runs no tray host, so every start writes this one line.
NO_TRAY_LINE = "트레이 아이콘을 올리지 못했다: "


def menu_stderr(app) -> str:
    """What the program wrote to standard error besides the missing tray's line."""
    return "".join(line for line in app.process.stderr().splitlines(keepends=True)
                   if not line.startswith(NO_TRAY_LINE))

EXPECTED = [
    ("Quillaberg", ["Quillaberg에 관하여", ELLIPSIS_TITLE, gtk_menus.SEPARATOR, ("Services", []),
                    gtk_menus.SEPARATOR, "Hide Quillaberg", "Hide Others", "Show All", gtk_menus.SEPARATOR, "종료"]),
    ("편집", ["Undo", "Redo", gtk_menus.SEPARATOR, "Cu_t", "_Copy", "_Paste", "Select _All"]),
    ("보기", ["새로고침", "Toggle Full Screen"]),
    ("윈도우", ["_Minimize", "Zoom", gtk_menus.SEPARATOR, "C_lose Window"]),
]


def test_the_menu_bar_on_the_bus_holds_every_title_in_order(qb, desktop):
    app = qb.launch()
    app.wait_visible()
    menubar = gtk_menus.read_menubar(desktop, BUS_NAME)
    assert menubar == EXPECTED
    assert ELLIPSIS_TITLE.encode() == "업데이트 확인…".encode() and len(ELLIPSIS_TITLE.encode()) == 22


def test_custom_items_carry_their_ids(qb, desktop):
    app = qb.launch()
    app.wait_visible()
    actions = gtk_menus.read_actions(desktop, BUS_NAME)
    assert actions[ELLIPSIS_TITLE] == ("app.menu-event", "check-update")
    assert actions["종료"] == ("app.menu-event", "quit")
    assert actions["새로고침"] == ("app.menu-event", "reload")
    # No item is the desktop's own quit, and nothing answers Ctrl+Q.
    assert all(action != "app.quit" for action, _ in actions.values())
    app.key("ctrl+q")
    assert holds_for(app.process.running, 1.0)


def test_quit_ends_with_status_zero(qb, desktop):
    app = qb.launch()
    app.wait_visible()
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "quit")
    assert app.process.wait(20) == 0


@pytest.mark.parametrize("id_", ["Quit", "QUIT", "Reload", "Show", "check-Update", "quit ", ""])
def test_ids_that_differ_in_case_or_spelling_do_nothing(qb, desktop, id_):
    app = qb.launch()
    app.wait_visible()
    since = qb.server.reports.mark()
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", id_)
    assert holds_for(app.process.running, 1.0)
    assert [r for r in qb.server.reports.all(since) if r["type"] == "load"] == []
    assert menu_stderr(app) == ""


def test_reload_reloads_the_page(qb, desktop):
    app = qb.launch()
    app.wait_visible()
    page = app.navigate("http://localhost:3000/chats/1")
    page.eval("window.__mark = 1; return null;")
    since = qb.server.reports.mark()
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "reload")
    reloaded = app.wait_load("http://localhost:3000/chats/1", since=since)
    assert reloaded.eval("return window.__mark === undefined") is True
    assert menu_stderr(app) == ""


def test_reload_of_a_hidden_window_keeps_it_hidden(qb, desktop):
    app = qb.launch("--autostart")
    since = qb.server.reports.mark()
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "reload")
    app.wait_load("http://localhost:3000/", since=since)
    assert not app.visible()


def test_show_shows_the_hidden_window(qb, desktop):
    app = qb.launch("--autostart")
    assert holds_for(lambda: not app.visible(), 0.5)
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "show")
    app.wait_visible()


def test_close_window_item_hides(qb, desktop):
    app = qb.launch()
    app.wait_visible()
    gtk_menus.activate(desktop, BUS_NAME, "app.close-window")
    app.wait_hidden()
    assert holds_for(app.process.running, 0.5)


def test_hide_item_and_ctrl_h_hide_the_window(qb, desktop):
    app = qb.launch()
    app.wait_visible()
    app.key("ctrl+h")
    app.wait_hidden()
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "show")
    app.wait_visible()
    gtk_menus.activate(desktop, BUS_NAME, "app.hide")
    app.wait_hidden()
    assert app.process.running()


def test_editing_items_act_on_the_page(qb, desktop):
    app = qb.launch()
    app.wait_visible()
    page = app.navigate("http://localhost:3000/chats/2")
    app.click_to_focus("form.compose input")
    page.eval("""const input = document.querySelector('form.compose input');
                 input.value = 'abc'; input.select(); return null;""")
    gtk_menus.activate(desktop, BUS_NAME, "app.cut")
    wait_until(lambda: page.eval("return document.querySelector('form.compose input').value") == "",
               timeout=10, what="the cut")
    gtk_menus.activate(desktop, BUS_NAME, "app.paste")
    gtk_menus.activate(desktop, BUS_NAME, "app.paste")
    wait_until(lambda: page.eval("return document.querySelector('form.compose input').value") == "abcabc",
               timeout=10, what="two pastes")
    app.key("ctrl+a")
    wait_until(lambda: page.eval("""const i = document.querySelector('form.compose input');
                                    return [i.selectionStart, i.selectionEnd]""") == [0, 6],
               timeout=10, what="select all")


COMPOSER = "document.querySelector('form.compose input')"


def composer_page(qb, desktop):
    """The chat page with its composer focused by a real click and a
    listener that records every key the composer sees."""
    app = qb.launch()
    app.wait_visible()
    page = app.navigate("http://localhost:3000/chats/2")
    app.click_to_focus("form.compose input")
    assert page.eval(f"""const input = {COMPOSER};
                  window.__keys = [];
                  input.addEventListener('keydown', (e) => {{
                    if (e.key !== 'Control' && e.key !== 'Shift')
                      window.__keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key.toLowerCase());
                  }});
                  return document.activeElement === input;""") is True
    return app, page


def composer_state(page):
    return page.eval(f"const i = {COMPOSER}; return [i.value, i.selectionStart, i.selectionEnd]")


def test_the_page_sees_its_editing_keys_and_they_still_edit(qb, desktop):
    app, page = composer_page(qb, desktop)
    page.eval(f"const i = {COMPOSER}; i.value = 'abc'; i.select(); return null;")
    steps = [
        ("ctrl+x", ["", 0, 0]),
        ("ctrl+v", ["abc", 3, 3]),
        ("ctrl+v", ["abcabc", 6, 6]),
        ("ctrl+a", ["abcabc", 0, 6]),
        ("ctrl+c", ["abcabc", 0, 6]),
        # The web view leaves these two to the menu's Undo and Redo.
        ("ctrl+z", ["abc", 3, 3]),
        ("ctrl+shift+z", ["abcabc", 6, 6]),
        # What Ctrl+C copied, not what Ctrl+X cut.
        ("ctrl+v", ["abcabcabcabc", 12, 12]),
    ]
    for number, (keys, expected) in enumerate(steps, 1):
        app.key(keys)
        wait_until(lambda: len(page.eval("return window.__keys")) == number, timeout=10,
                   what=f"the page's keydown for {keys}; it saw {page.eval('return window.__keys')}")
        wait_until(lambda: composer_state(page) == expected, timeout=10,
                       what=f"{keys} to leave {expected}; the composer holds {composer_state(page)}")
    assert page.eval("return window.__keys") == [keys for keys, _ in steps]
    qb.screenshot("menu-editing-keys")
    assert menu_stderr(app) == ""


def test_an_editing_key_the_page_handles_is_not_acted_on_again(qb, desktop):
    app, page = composer_page(qb, desktop)
    page.eval(f"""const i = {COMPOSER};
                  i.value = 'keep'; i.setSelectionRange(1, 2);
                  i.addEventListener('keydown', (e) => {{ if (e.ctrlKey) e.preventDefault(); }});
                  return null;""")
    for number, keys in enumerate(["ctrl+a", "ctrl+x", "ctrl+v"], 1):
        app.key(keys)
        wait_until(lambda: len(page.eval("return window.__keys")) == number, timeout=10,
                   what=f"the page's keydown for {keys}")
    # Neither the web view nor the menu's shortcut selected, cut or pasted.
    assert holds_for(lambda: composer_state(page) == ["keep", 1, 2], 0.5), composer_state(page)


def test_window_keys_stay_the_programs(qb, desktop):
    app, page = composer_page(qb, desktop)
    app.key("ctrl+w")
    app.wait_hidden()
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "show")
    app.wait_visible()
    app.click_to_focus("form.compose input")
    app.key("ctrl+h")
    app.wait_hidden()
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "show")
    app.wait_visible()
    assert page.eval("return window.__keys") == []


def test_about_dialog_shows_name_and_version(qb, desktop, x):
    app = qb.launch()
    app.wait_visible()
    gtk_menus.activate(desktop, BUS_NAME, "app.about")
    wait_until(lambda: x.windows("About Quillaberg", pid=app.process.pid), timeout=10, what="the About dialog")
    qb.screenshot("menu-about")
    # A second choice brings the same dialog forward instead of a second one.
    gtk_menus.activate(desktop, BUS_NAME, "app.about")
    assert holds_for(lambda: len(x.windows("About Quillaberg", pid=app.process.pid)) == 1, 0.5)


def test_screenshots_of_the_menu_bar_and_each_submenu(qb, desktop):
    app = qb.launch()
    app.wait_visible()
    app.settle()
    qb.screenshot("menu-bar")
    app.key("F10")
    for name in ["app", "edit", "view", "window"]:
        time.sleep(0.5)
        qb.screenshot(f"menu-open-{name}")
        app.x.run("xdotool", "key", "Right")
    app.x.run("xdotool", "key", "Escape")


BUSY = "const until = Date.now() + 3000; while (Date.now() < until) {}"


def hide_by_menu(app, desktop):
    gtk_menus.activate(desktop, BUS_NAME, "app.hide")


@pytest.mark.parametrize("hide", ["ctrl+w", "ctrl+h", hide_by_menu], ids=["ctrl+w", "ctrl+h", "menu"])
def test_the_first_key_after_hiding_a_busy_page_reaches_the_page(qb, desktop, hide):
    # The web view answers every key press once the page has seen it. A
    # shortcut's Ctrl is pressed before the shortcut hides the window; with
    # the page busy, its answer comes while the window is hidden.
    app, page = composer_page(qb, desktop)
    page.do(BUSY)
    if callable(hide):
        hide(app, desktop)
    else:
        app.key(hide)
    app.wait_hidden()
    # The page answers once it is free again: the answers have come.
    assert page.eval("return window.__keys") == []
    gtk_menus.activate(desktop, BUS_NAME, "app.menu-event", "show")
    app.wait_visible()
    app.key(*"hello")
    wait_until(lambda: page.eval(f"return {COMPOSER}.value") == "hello", timeout=10,
               what=f"hello in the composer; it holds {page.eval(f'return {COMPOSER}.value')!r}")
    assert page.eval("return window.__keys") == list("hello")
