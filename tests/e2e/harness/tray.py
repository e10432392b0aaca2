"""The tray side of the desktop: a test StatusNotifierWatcher and a host's
view of the program's tray item and its dbusmenu.

The watcher (sni_watcher.py) is a process of its own on the private bus, so
a test can start it before or after the program, stop it and start it again.
The test itself plays the tray host: it reads the item's properties and
calls its methods over the bus as a panel does.
"""

from __future__ import annotations

import json
import time
from pathlib import Path

from . import procs
from .desktop import Desktop

HERE = Path(__file__).resolve().parent
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"


class Watcher:
    """One run of the test watcher; `mode` is "", "--refuse" or "--hang"."""

    def __init__(self, desktop: Desktop, artifacts: Path, mode: str = "") -> None:
        self.desktop = desktop
        self.log = artifacts / f"sni-watcher-{time.monotonic_ns()}.log"
        self.log.touch()
        self.mode = mode
        self.process = None

    def start(self) -> "Watcher":
        argv = ["/usr/bin/python3", str(HERE / "sni_watcher.py"), str(self.log)] + ([self.mode] if self.mode else [])
        self.process = procs.spawn(argv, self.desktop.env(), stderr=open(str(self.log) + ".stderr", "wb"))
        procs.wait_until(lambda: any(r["event"] == "ready" for r in self.records()), timeout=20,
                         what="the test watcher to own its name")
        return self

    def stop(self) -> None:
        if self.process is None:
            return
        procs.kill_group(self.process)
        self.process = None
        procs.wait_until(lambda: self.desktop.name_owner(WATCHER_NAME) is None, timeout=10,
                         what=f"{WATCHER_NAME} to leave the bus")

    def records(self) -> list[dict]:
        return [json.loads(line) for line in self.log.read_text(encoding="utf-8").splitlines() if line.strip()]

    def registrations(self) -> list[dict]:
        return [r for r in self.records() if r["event"] == "registered"]

    def calls(self) -> list[dict]:
        return [r for r in self.records() if r["event"] == "call"]

    def wait_registered(self, count: int = 1, timeout: float = 20.0) -> dict:
        found = procs.wait_until(lambda: (lambda r: r if len(r) >= count else None)(self.registrations()),
                                 timeout=timeout, what=f"{count} registration(s) at the test watcher")
        return found[count - 1]

    def items(self) -> list[str]:
        return self.desktop.call(WATCHER_NAME, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                                 "(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems"))[0]


class Item:
    """A tray host's handle on a registered item."""

    def __init__(self, desktop: Desktop, bus_name: str, path: str = ITEM_PATH) -> None:
        self.desktop = desktop
        self.bus_name = bus_name
        self.path = path

    def get(self, name: str):
        return self.desktop.call(self.bus_name, self.path, "org.freedesktop.DBus.Properties", "Get", "(ss)",
                                 (ITEM_INTERFACE, name))[0]

    def get_all(self) -> dict:
        return self.desktop.call(self.bus_name, self.path, "org.freedesktop.DBus.Properties", "GetAll", "(s)",
                                 (ITEM_INTERFACE,))[0]

    def call(self, method: str, signature: str | None = None, args: tuple = (), interface: str = ITEM_INTERFACE):
        return self.desktop.call(self.bus_name, self.path, interface, method, signature, args)

    def activate(self, x: int = 10, y: int = 10) -> None:
        self.call("Activate", "(ii)", (x, y))

    # ------------------------------------------------------------ the menu

    def menu(self) -> "Menu":
        return Menu(self.desktop, self.bus_name, self.get("Menu"))


class Menu:
    """The item's dbusmenu, as a host reads and clicks it."""

    def __init__(self, desktop: Desktop, bus_name: str, path: str) -> None:
        self.desktop = desktop
        self.bus_name = bus_name
        self.path = path

    def call(self, method: str, signature: str | None = None, args: tuple = ()):
        return self.desktop.call(self.bus_name, self.path, MENU_INTERFACE, method, signature, args)

    def layout(self) -> tuple[int, dict, list]:
        """The whole tree: (id, properties, children) with children alike."""
        _revision, root = self.call("GetLayout", "(iias)", (0, -1, []))
        return root

    def entries(self) -> list[tuple[int, dict]]:
        """The top level's entries: (id, properties)."""
        return [(child[0], child[1]) for child in self.layout()[2]]

    def id_of(self, label: str) -> int:
        for item_id, properties in self.entries():
            if properties.get("label") == label:
                return item_id
        raise AssertionError(f"no menu entry labelled {label!r} in {self.entries()!r}")

    def click(self, item_id: int) -> None:
        from gi.repository import GLib
        self.call("Event", "(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0))
