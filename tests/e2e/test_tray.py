"""The tray icon: a StatusNotifierItem with its dbusmenu, as a tray host on
the private bus sees it, and what its clicks do to the program."""

from __future__ import annotations

import hashlib
import json
import struct
import subprocess
import zlib
from pathlib import Path

import pytest

from harness.app import APP, BUS_NAME, REPO
from harness.procs import holds_for, wait_until
from harness.tray import ITEM_INTERFACE, ITEM_PATH, WATCHER_NAME, Item, Watcher

NOT_SHOWN = "트레이 아이콘을 올리지 못했다: "

# The item's pixmap: TrayImage in ARGB32, network byte order. Its SHA-256
# pins the drawing; the structure is checked separately below.
PIXMAP_SHA256 = "d92d91b854f9e4acfe0317c2e63b61d00baf275f4ccf303dead18457288d457e"


@pytest.fixture
def watchers(desktop, artifacts):
    """Starts test watchers on demand; stops them when the test ends."""
    started: list[Watcher] = []

    def start(mode: str = "") -> Watcher:
        watcher = Watcher(desktop, artifacts, mode).start()
        started.append(watcher)
        return watcher

    yield start
    for watcher in reversed(started):
        watcher.stop()


def registered_item(qb, desktop, watcher: Watcher, count: int = 1) -> Item:
    registration = watcher.wait_registered(count)
    owner = desktop.name_owner(BUS_NAME)
    # The item is registered under the program's own connection.
    assert registration["service"] == owner, (registration, owner)
    assert registration["sender"] == owner
    return Item(desktop, owner)


def tray_lines(app) -> list[str]:
    return [line for line in app.process.stderr().splitlines() if line.startswith(NOT_SHOWN)]


def write_png(path, width: int, height: int, argb: bytes, scale: int = 8) -> None:
    """The pixmap over white, scaled up, for a person to look at."""
    rows = []
    for y in range(height * scale):
        row = bytearray(b"\0")
        for x in range(width * scale):
            i = ((y // scale) * width + x // scale) * 4
            a, r, g, b = argb[i:i + 4]
            row += bytes(round((c * a + 255 * (255 - a)) / 255) for c in (r, g, b))
        rows.append(bytes(row))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width * scale, height * scale, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows)))
                     + chunk(b"IEND", b""))


# A GTK tray host's way with a named icon: its own icon theme with the item's
# folder in front, the icon loaded as symbolic in the host's foreground colour.
# Prints what it drew: the alpha levels of its pixels and the colours of
# those at least half opaque.
GTK_HOST_LOAD = r"""
import json, sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
folder, name, colour, png = sys.argv[1:]
theme = Gtk.IconTheme.new()
theme.prepend_search_path(folder)
info = theme.lookup_icon(name, 64, Gtk.IconLookupFlags.FORCE_SIZE)
if info is None:
    print(json.dumps(None))
    sys.exit()
fg = Gdk.RGBA()
fg.parse(colour)
pixbuf, was_symbolic = info.load_symbolic(fg, None, None, None)
pixbuf.savev(png, "png", [], [])
data = pixbuf.get_pixels()
stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
colours, alphas = set(), set()
for y in range(pixbuf.get_height()):
    for x in range(pixbuf.get_width()):
        r, g, b, a = data[y * stride + x * channels:y * stride + x * channels + 4]
        if a:
            alphas.add(a)
        # Faint edge pixels carry their colour at a coarse precision.
        if a >= 128:
            colours.add((r, g, b))
print(json.dumps({"file": info.get_filename(), "symbolic": was_symbolic, "colours": sorted(colours),
                  "alphas": sorted(alphas)}))
"""


# ------------------------------------------------------------------ the item

def test_item_registers_and_shows_id_tooltip_and_image(qb, desktop, watchers, artifacts):
    watcher = watchers()
    app = qb.launch("--autostart")
    item = registered_item(qb, desktop, watcher)
    assert watcher.items() == [item.bus_name + ITEM_PATH]

    properties = item.get_all()
    assert properties["Id"] == "main"
    assert properties["Category"] == "ApplicationStatus"
    assert properties["Status"] == "Active"
    assert properties["Title"] == "Quillaberg"
    assert properties["ItemIsMenu"] is False
    assert properties["Menu"].startswith("/")
    # The symbolic icon in the bundle, for trays that colour icons to suit
    # their bar; the pixmap stays for those that draw pixels.
    assert properties["IconName"] == "quillaberg-tray-symbolic"
    assert properties["IconThemePath"] == str(APP.resolve().parents[1] / "Resources" / "icons")
    svg = Path(properties["IconThemePath"]) / "quillaberg-tray-symbolic.svg"
    assert svg.read_bytes() == (REPO / "config" / "icons" / "quillaberg-tray-symbolic.svg").read_bytes()

    [(width, height, argb)] = properties["IconPixmap"]
    argb = bytes(argb)
    write_png(artifacts / "tray-icon-pixmap.png", width, height, argb)
    assert (width, height, len(argb)) == (36, 36, 5184)
    assert set(argb[1::4]) == set(argb[2::4]) == set(argb[3::4]) == {0}, "not black"
    alphas = argb[0::4]
    assert {0, 153, 255} <= set(alphas)
    assert len(set(alphas) - {0, 153, 255}) > 5, "edges are not anti-aliased"
    for y in range(36):
        for x in range(36):
            if min(x, y) < 6 or max(x, y) >= 30:
                assert alphas[y * 36 + x] == 0, f"margin pixel ({x}, {y}) is not transparent"
    assert hashlib.sha256(argb).hexdigest() == PIXMAP_SHA256, "the drawing changed: look at the PNG, then update"

    icon_name, tooltip_pixmaps, title, text = properties["ToolTip"]
    assert (icon_name, title, text) == ("", "Quillaberg", "")
    assert [(w, h, bytes(b)) for w, h, b in tooltip_pixmaps] == [(36, 36, argb)]
    assert tray_lines(app) == []


@pytest.mark.parametrize("colour,rgb", [("#ffffff", [255, 255, 255]), ("#202020", [32, 32, 32])])
def test_a_gtk_tray_colours_the_named_icon_as_its_own(qb, desktop, watchers, artifacts, colour, rgb):
    watcher = watchers()
    qb.launch("--autostart")
    properties = registered_item(qb, desktop, watcher).get_all()
    png = artifacts / f"tray-icon-symbolic-{colour[1:]}.png"
    loaded = subprocess.run(["/usr/bin/python3", "-c", GTK_HOST_LOAD, properties["IconThemePath"],
                             properties["IconName"], colour, str(png)],
                            env=desktop.env(), capture_output=True, text=True, timeout=60)
    assert loaded.returncode == 0, loaded.stderr
    drawn = json.loads(loaded.stdout)
    assert drawn is not None, "GTK does not find the icon in the item's folder"
    assert drawn["file"] == str(Path(properties["IconThemePath"]) / "quillaberg-tray-symbolic.svg")
    assert drawn["symbolic"] is True
    # In the host's colour; the front bubble opaque, the one behind at 60 %,
    # and anti-aliased edges.
    assert all(abs(c - want) <= 2 for colour in drawn["colours"] for c, want in zip(colour, rgb)), drawn["colours"]
    assert 255 in drawn["alphas"] and 153 in drawn["alphas"]
    assert len(drawn["alphas"]) > 5


def test_menu_holds_the_four_entries(qb, desktop, watchers):
    watcher = watchers()
    qb.launch("--autostart")
    menu = registered_item(qb, desktop, watcher).menu()
    entries = [properties for _id, properties in menu.entries()]
    assert [e.get("type", "standard") for e in entries] == ["standard", "standard", "separator", "standard"]
    assert [e.get("label") for e in entries] == ["Quillaberg 열기", "업데이트 확인…", None, "종료"]
    assert len("업데이트 확인…".encode()) == 22
    for entry in entries:
        assert entry.get("enabled", True) is True
        assert entry.get("visible", True) is True
        assert "shortcut" not in entry
        assert "toggle-type" not in entry
    ids = [item_id for item_id, _ in menu.entries()]
    assert len(set(ids)) == 4 and 0 not in ids


# ------------------------------------------------------------------ clicks

def test_activate_shows_the_hidden_window(qb, desktop, watchers):
    watcher = watchers()
    app = qb.launch("--autostart")
    item = registered_item(qb, desktop, watcher)
    assert holds_for(lambda: not app.visible(), 0.5)
    item.activate(100, 5)
    app.wait_visible()


def test_activate_brings_back_a_closed_window(qb, desktop, watchers):
    watcher = watchers()
    app = qb.launch()
    app.wait_visible()
    item = registered_item(qb, desktop, watcher)
    app.request_close()
    app.wait_hidden()
    item.activate()
    app.wait_visible()
    assert app.process.running()


@pytest.mark.parametrize("method,signature,args", [
    ("SecondaryActivate", "(ii)", (10, 10)),
    ("ContextMenu", "(ii)", (10, 10)),
    ("Scroll", "(is)", (120, "vertical")),
    ("Scroll", "(is)", (-1, "horizontal")),
], ids=["middle-click", "context-menu", "scroll-vertical", "scroll-horizontal"])
def test_other_item_methods_do_nothing(qb, desktop, watchers, method, signature, args):
    watcher = watchers()
    app = qb.launch("--autostart")
    item = registered_item(qb, desktop, watcher)
    item.call(method, signature, args)
    assert holds_for(lambda: not app.visible() and app.process.running(), 1.0)


def test_show_entry_shows_the_window(qb, desktop, watchers):
    watcher = watchers()
    app = qb.launch("--autostart")
    menu = registered_item(qb, desktop, watcher).menu()
    menu.click(menu.id_of("Quillaberg 열기"))
    app.wait_visible()


def test_quit_entry_ends_the_program_with_status_0(qb, desktop, watchers):
    watcher = watchers()
    app = qb.launch()
    app.wait_visible()
    menu = registered_item(qb, desktop, watcher).menu()
    menu.click(menu.id_of("종료"))
    assert app.process.wait(20) == 0
    wait_until(lambda: desktop.name_owner(BUS_NAME) is None, timeout=10, what="the program to leave the bus")
    wait_until(lambda: watcher.items() == [], timeout=10, what="the watcher to drop the item")


def test_separator_and_menu_events_other_than_clicks_do_nothing(qb, desktop, watchers):
    from gi.repository import GLib
    watcher = watchers()
    app = qb.launch("--autostart")
    menu = registered_item(qb, desktop, watcher).menu()
    separator = [item_id for item_id, p in menu.entries() if p.get("type") == "separator"][0]
    menu.click(separator)
    for label in ("Quillaberg 열기", "종료"):
        for event in ("hovered", "opened", "closed"):
            menu.call("Event", "(isvu)", (menu.id_of(label), event, GLib.Variant("s", ""), 0))
    menu.call("AboutToShow", "(i)", (0,))
    assert holds_for(lambda: not app.visible() and app.process.running(), 1.0)


# ------------------------------------------------------------------ bad input

@pytest.mark.parametrize("interface,method,signature,args,error", [
    (ITEM_INTERFACE, "Frobnicate", None, (), "UnknownMethod"),
    (ITEM_INTERFACE, "ProvideXdgActivationToken", "(s)", ("token",), "UnknownMethod"),
    (ITEM_INTERFACE, "Activate", "(s)", ("10,10",), "InvalidArgs"),
    (ITEM_INTERFACE, "Activate", None, (), "InvalidArgs"),
    (ITEM_INTERFACE, "Activate", "(iii)", (1, 2, 3), "InvalidArgs"),
    (ITEM_INTERFACE, "Scroll", "(si)", ("vertical", 1), "InvalidArgs"),
    ("org.kde.StatusNotifierItemX", "Activate", "(ii)", (1, 1), "Unknown"),
    ("org.freedesktop.DBus.Properties", "Get", "(ss)", (ITEM_INTERFACE, "NoSuchProperty"), "InvalidArgs"),
    ("org.freedesktop.DBus.Properties", "Set", "(ssv)", (ITEM_INTERFACE, "Id", None), "not writable"),
], ids=["unknown-method", "unsupported-extension", "wrong-argument-type", "no-arguments", "too-many-arguments",
        "scroll-swapped", "unknown-interface", "unknown-property", "read-only-property"])
def test_malformed_item_calls_get_an_error_and_the_program_lives(qb, desktop, watchers, interface, method,
                                                                   signature, args, error):
    from gi.repository import GLib
    watcher = watchers()
    app = qb.launch("--autostart")
    item = registered_item(qb, desktop, watcher)
    if method == "Set":
        args = (ITEM_INTERFACE, "Id", GLib.Variant("s", "other"))
    with pytest.raises(GLib.Error) as failure:
        item.call(method, signature, args, interface=interface)
    assert error in failure.value.message, failure.value.message
    assert item.get("Id") == "main"
    assert holds_for(lambda: not app.visible() and app.process.running(), 0.5)
    item.activate()
    app.wait_visible()


@pytest.mark.parametrize("item_id", [-1, 999, 2**31 - 1])
def test_menu_event_for_an_unknown_entry_gets_an_error(qb, desktop, watchers, item_id):
    from gi.repository import GLib
    watcher = watchers()
    app = qb.launch("--autostart")
    menu = registered_item(qb, desktop, watcher).menu()
    with pytest.raises(GLib.Error):
        menu.click(item_id)
    assert holds_for(lambda: not app.visible() and app.process.running(), 0.5)
    assert len(menu.entries()) == 4


def test_host_that_leaves_mid_call_does_not_disturb_the_program(qb, desktop, watchers):
    from gi.repository import Gio, GLib
    watcher = watchers()
    app = qb.launch("--autostart")
    item = registered_item(qb, desktop, watcher)
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    for method, signature, args in (("ContextMenu", "(ii)", (1, 1)), ("Frobnicate", None, None),
                                    ("Activate", "(ii)", (1, 1))):
        host = Gio.DBusConnection.new_for_address_sync(desktop.bus_address, flags, None, None)
        message = Gio.DBusMessage.new_method_call(item.bus_name, ITEM_PATH, ITEM_INTERFACE, method)
        if signature:
            message.set_body(GLib.Variant(signature, args))
        host.send_message(message, Gio.DBusSendMessageFlags.NONE)
        host.flush_sync(None)
        host.close_sync(None)
    # The last call was Activate: it was carried out though nobody took the reply.
    app.wait_visible()
    assert holds_for(app.process.running, 0.5)
    assert item.get("Id") == "main"


# ------------------------------------------------------------------ the watcher

def test_without_a_tray_the_program_starts_and_says_so_once(qb, desktop):
    assert desktop.name_owner(WATCHER_NAME) is None
    app = qb.launch()
    app.wait_visible()
    wait_until(lambda: tray_lines(app), timeout=10, what="the line about the missing tray")
    assert holds_for(app.process.running, 1.0)
    [line] = tray_lines(app)
    assert len(line) > len(NOT_SHOWN)


def test_watcher_started_after_the_program_receives_the_item(qb, desktop, watchers):
    app = qb.launch("--autostart")
    wait_until(lambda: tray_lines(app), timeout=10, what="the line about the missing tray")
    watcher = watchers()
    item = registered_item(qb, desktop, watcher)
    assert item.get("Id") == "main"
    item.activate()
    app.wait_visible()
    assert len(tray_lines(app)) == 1


def test_restarted_watcher_receives_the_item_again(qb, desktop, watchers):
    first = watchers()
    app = qb.launch("--autostart")
    registered_item(qb, desktop, first)
    first.stop()
    second = watchers()
    item = registered_item(qb, desktop, second)
    assert second.items() == [item.bus_name + ITEM_PATH]
    # A tray that went away and came back is no failure to report.
    assert tray_lines(app) == []
    assert len(item.menu().entries()) == 4
    item.activate()
    app.wait_visible()


def test_watcher_that_refuses_the_item_is_reported(qb, desktop, watchers):
    watchers("--refuse")
    app = qb.launch("--autostart")
    wait_until(lambda: tray_lines(app), timeout=10, what="the line about the refusal")
    [line] = tray_lines(app)
    assert "refused by the test" in line
    assert holds_for(app.process.running, 0.5)


def test_watcher_that_dies_mid_registration_does_not_disturb_the_program(qb, desktop, watchers):
    hanging = watchers("--hang")
    app = qb.launch("--autostart")
    wait_until(hanging.calls, timeout=20, what="the registration call at the hanging watcher")
    hanging.stop()
    watcher = watchers()
    item = registered_item(qb, desktop, watcher)
    assert holds_for(app.process.running, 0.5)
    assert tray_lines(app) == []
    item.activate()
    app.wait_visible()
