"""Reading the menu bar a GTK application exports on the session bus
(org.gtk.Menus) and activating its actions (org.gtk.Actions), as a desktop
shell would."""

from __future__ import annotations

APP_PATH = "/com/quillaberg/desktop"
MENUBAR_PATH = APP_PATH + "/menus/menubar"
SEPARATOR = "---"


def _start(desktop, bus_name: str, path: str, groups: list[int]) -> dict:
    entries = desktop.call(bus_name, path, "org.gtk.Menus", "Start", "(au)", (groups,))[0]
    desktop.call(bus_name, path, "org.gtk.Menus", "End", "(au)", (groups,))
    return {(group, menu): items for group, menu, items in entries}


def read_menubar(desktop, bus_name: str, path: str = MENUBAR_PATH) -> list:
    """The menu bar as [(title, [item, ...]), ...]: an item is its label, or
    (label, action, target) with with_actions, a submenu is (title, items),
    and SEPARATOR stands between sections."""
    menus = _start(desktop, bus_name, path, [0])

    def menu(key) -> list:
        if key not in menus:
            menus.update(_start(desktop, bus_name, path, [key[0]]))
        out: list = []
        # An empty menu has no entry of its own.
        for item in menus.get(key, []):
            if ":section" in item:
                if out:
                    out.append(SEPARATOR)
                out.extend(menu(tuple(item[":section"])))
            elif ":submenu" in item:
                out.append((item["label"], menu(tuple(item[":submenu"]))))
            else:
                out.append(item["label"])
        return out

    return menu((0, 0))


def read_actions(desktop, bus_name: str, path: str = MENUBAR_PATH) -> dict:
    """Every item's label mapped to its (action, target) pair."""
    menus = _start(desktop, bus_name, path, [0])
    found: dict = {}
    pending = [(0, 0)]
    while pending:
        key = pending.pop()
        if key not in menus:
            menus.update(_start(desktop, bus_name, path, [key[0]]))
        for item in menus.get(key, []):
            for link in (":section", ":submenu"):
                if link in item:
                    pending.append(tuple(item[link]))
            if "action" in item:
                found[item["label"]] = (item["action"], item.get("target"))
    return found


def activate(desktop, bus_name: str, action: str, target=None) -> None:
    """Activates an application action ("app." stripped) with an optional
    string target, as a menu item would."""
    from gi.repository import GLib
    name = action.split(".", 1)[1] if action.startswith("app.") else action
    parameter = [GLib.Variant("s", target)] if target is not None else []
    desktop.bus().call_sync(bus_name, APP_PATH, "org.gtk.Actions", "Activate",
                            GLib.Variant("(sava{sv})", (name, parameter, {})), None, 0, 5000, None)
