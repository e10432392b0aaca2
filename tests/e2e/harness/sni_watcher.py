"""A StatusNotifierWatcher for the tests: the peer a tray item registers with.

Run as `python3 sni_watcher.py LOG [--refuse | --hang]`. It owns
org.kde.StatusNotifierWatcher on the session bus, keeps the registered items
as a real watcher does (dropping one whose owner leaves the bus) and writes
one JSON line per event to LOG:

    {"event": "ready"}
    {"event": "registered", "sender": ":1.5", "service": ":1.5"}
    {"event": "unregistered", "service": ":1.5"}

--refuse answers every registration with a D-Bus error; --hang never
answers one (a watcher that dies mid-call).
"""

from __future__ import annotations

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"

XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, log_path: str, mode: str) -> None:
        self.log = open(log_path, "a", buffering=1, encoding="utf-8")
        self.mode = mode
        self.items: dict[str, int] = {}  # "<bus name><path>" → name watch id
        self.pending = []  # invocations never answered (--hang)
        self.connection = None
        self.loop = GLib.MainLoop()

    def write(self, **record) -> None:
        self.log.write(json.dumps(record) + "\n")

    def start(self) -> None:
        self.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        self.connection.register_object(PATH, info, self.on_call, self.on_get, None)
        Gio.bus_own_name_on_connection(self.connection, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                       self.on_name_acquired, self.on_name_lost)
        self.loop.run()

    def on_name_acquired(self, connection, name) -> None:
        self.write(event="ready")

    def on_name_lost(self, connection, name) -> None:
        self.write(event="lost")
        self.loop.quit()

    def emit(self, member: str, parameters) -> None:
        self.connection.emit_signal(None, PATH, NAME, member, parameters)

    def on_call(self, connection, sender, path, interface, method, parameters, invocation) -> None:
        if method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
            return
        (service,) = parameters.unpack()
        self.write(event="call", sender=sender, service=service)
        if self.mode == "--refuse":
            invocation.return_dbus_error("org.kde.StatusNotifierWatcher.Error.Refused", "refused by the test")
            return
        if self.mode == "--hang":
            self.pending.append(invocation)
            return
        # A path alone names an object of the caller; a bus name means the
        # item sits at the standard path.
        if service.startswith("/"):
            bus_name, item_path = sender, service
        else:
            bus_name, item_path = service, ITEM_PATH
        key = bus_name + item_path
        if key not in self.items:
            self.items[key] = Gio.bus_watch_name_on_connection(
                connection, bus_name, Gio.BusNameWatcherFlags.NONE, None,
                lambda _c, _n, key=key: self.drop(key))
        invocation.return_value(None)
        self.write(event="registered", sender=sender, service=service, key=key)
        self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (key,)))

    def drop(self, key: str) -> None:
        watch = self.items.pop(key, None)
        if watch is None:
            return
        Gio.bus_unwatch_name(watch)
        self.write(event="unregistered", key=key)
        self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (key,)))

    def on_get(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


if __name__ == "__main__":
    Watcher(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "").start()
