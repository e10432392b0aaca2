"""A hermetic desktop for one test session.

An Xvfb display of its own, a private D-Bus session bus (it starts the
services of the tests' own service folder, never the machine's), a temporary
HOME with its XDG folders (and a download folder named in user-dirs.dirs), a
default application for web, mail and telephone addresses that logs what
xdg-open hands it, and a FileManager1 peer (python3-dbusmock) that logs
ShowItems. Nothing of the user's own session is used. `new_home()` gives the programs
started after it a fresh HOME, so nothing one test's program wrote (cookies,
site data, an autostart entry) is seen by the next.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path
from urllib.parse import unquote, urlsplit
from xml.sax.saxutils import escape as xml_escape

from . import procs

HERE = Path(__file__).resolve().parent

# Schemes and file types the logging handler is registered for. Only the
# first four should ever reach it; the others catch an address that the
# program should have refused but handed to xdg-open all the same.
HANDLED_SCHEMES = ["http", "https", "mailto", "tel"]
TRAP_SCHEMES = ["ftp", "file", "ws", "wss", "javascript", "about", "data", "blob", "x-quillaberg-dev",
                "x-private"]
TRAP_TYPES = ["text/plain", "text/html", "application/octet-stream", "inode/directory",
              "application/x-shellscript"]

# The private bus: a session bus whose services are only those of the
# tests' own service folder (the configuration the unit tests' buses use too).
BUS_CONFIG = Path(__file__).resolve().parents[2] / "support" / "session-bus.conf"

FILE_MANAGER = "org.freedesktop.FileManager1"
FILE_MANAGER_PATH = "/org/freedesktop/FileManager1"


class Desktop:
    def __init__(self, artifacts: Path) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="quillaberg-e2e-"))
        self.artifacts = artifacts
        self.runtime_dir = self.root / "runtime"
        # The only folder the bus starts services from.
        self.service_dir = self.root / "services"
        self.handler_log = self.root / "url-handler.log"
        self._homes = 0
        self._set_home(self.root / "home")
        self.display = ""
        self.bus_address = ""
        self._processes: list[subprocess.Popen] = []
        self._bus = None

    # ----------------------------------------------------------- start/stop

    def start(self) -> None:
        self.runtime_dir.mkdir(mode=0o700)
        self._install_url_handler()
        self._make_home()
        self._start_xvfb()
        self._start_bus()
        self._start_file_manager()

    def stop(self) -> None:
        for process in reversed(self._processes):
            procs.kill_group(process)
        self._processes.clear()
        shutil.rmtree(self.root, ignore_errors=True)

    # ----------------------------------------------------------- HOME

    def _set_home(self, home: Path) -> None:
        self.home = home
        self.config_home = home / ".config"
        self.data_home = home / ".local" / "share"
        self.cache_home = home / ".cache"
        self.downloads = home / "Downloads"

    def _make_home(self) -> None:
        for folder in (self.config_home, self.data_home / "applications", self.cache_home, self.downloads):
            folder.mkdir(parents=True, exist_ok=True)
        (self.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self._register_url_handler()

    def new_home(self) -> Path:
        """A fresh HOME (with its XDG folders, download folder and URL
        handler) for the processes started from now on. The previous one is
        removed unless it is the session's first, which the desktop's own
        services were started with."""
        previous = self.home
        self._homes += 1
        self._set_home(self.root / "homes" / str(self._homes))
        self._make_home()
        if previous != self.root / "home":
            shutil.rmtree(previous, ignore_errors=True)
        return self.home

    # ----------------------------------------------------------- environment

    def env(self, **overrides: str | None) -> dict[str, str]:
        """The environment of a process of this desktop. An override of None
        removes the variable."""
        env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": str(self.home),
            "USER": os.environ.get("USER", "root"),
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "XDG_CONFIG_DIRS": "/etc/xdg",
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
        }
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        for key, value in overrides.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return env

    # ----------------------------------------------------------- X server

    def _start_xvfb(self) -> None:
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(self.root / "xvfb.log", "wb"), start_new_session=True)
        os.close(write_end)
        self._processes.append(xvfb)
        number = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or xvfb.poll() is not None:
                    raise RuntimeError("Xvfb did not start: " + (self.root / "xvfb.log").read_text(errors="replace"))
                chunk = pipe.read(16)
                if not chunk:
                    break
                number += chunk
        self.display = ":" + number.decode().strip()

    # ----------------------------------------------------------- session bus

    def _start_bus(self) -> None:
        # A configuration of its own: the standard session one also reads
        # the machine's service folders, so a notification server or a file
        # manager installed there would answer the tests.
        self.service_dir.mkdir()
        config = self.root / "bus.conf"
        config.write_text(BUS_CONFIG.read_text().replace(
            "@SERVICEDIR@", f"<servicedir>{xml_escape(str(self.service_dir))}</servicedir>"))
        bus = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile", "--print-address=1"],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=open(self.root / "dbus.log", "wb"), start_new_session=True)
        self._processes.append(bus)
        line = bus.stdout.readline().decode().strip()
        if not line:
            raise RuntimeError("dbus-daemon did not start: " + (self.root / "dbus.log").read_text(errors="replace"))
        self.bus_address = line

    def bus(self):
        """A GDBus connection of the harness to the private bus."""
        if self._bus is None:
            from gi.repository import Gio
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self._bus = Gio.DBusConnection.new_for_address_sync(self.bus_address, flags, None, None)
        return self._bus

    def call(self, name: str, path: str, interface: str, method: str, signature: str | None = None,
             args: tuple = (), timeout_ms: int = 5000):
        from gi.repository import GLib
        parameters = GLib.Variant(signature, args) if signature else None
        reply = self.bus().call_sync(name, path, interface, method, parameters, None, 0, timeout_ms, None)
        return reply.unpack() if reply is not None else None

    def _ask_bus(self, method: str, name: str):
        """A question about a name to the bus; None when nobody owns the name
        (any more: an owner may leave between two questions)."""
        from gi.repository import Gio, GLib
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, "(s)",
                             (name,))[0]
        except GLib.Error as error:
            if (error.matches(Gio.DBusError.quark(), Gio.DBusError.NAME_HAS_NO_OWNER)
                    or Gio.DBusError.get_remote_error(error) == "org.freedesktop.DBus.Error.NameHasNoOwner"):
                return None
            raise

    def name_owner(self, name: str) -> str | None:
        """The unique name owning a well-known bus name, or None."""
        return self._ask_bus("GetNameOwner", name)

    def name_owner_pid(self, name: str) -> int | None:
        """The process id of the name's owner, or None when there is none."""
        owner = self.name_owner(name)
        if owner is None:
            return None
        return self._ask_bus("GetConnectionUnixProcessID", owner)

    # ----------------------------------------------------------- file manager

    def _start_file_manager(self) -> None:
        mock = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--session", FILE_MANAGER, FILE_MANAGER_PATH, FILE_MANAGER],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(self.root / "file-manager.log", "wb"), start_new_session=True)
        self._processes.append(mock)
        procs.wait_until(lambda: self.name_owner(FILE_MANAGER), timeout=20, what="the FileManager1 mock on the bus")
        for method, signature in (("ShowItems", "ass"), ("ShowFolders", "ass"), ("ShowItemProperties", "ass")):
            self.call(FILE_MANAGER, FILE_MANAGER_PATH, "org.freedesktop.DBus.Mock", "AddMethod", "(sssss)",
                      (FILE_MANAGER, method, signature, "", ""))

    def file_manager_calls(self, method: str = "ShowItems") -> list[list]:
        """The arguments of each call of a FileManager1 method, in order."""
        calls = self.call(FILE_MANAGER, FILE_MANAGER_PATH, "org.freedesktop.DBus.Mock", "GetMethodCalls", "(s)",
                          (method,))[0]
        return [list(arguments) for _timestamp, arguments in calls]

    def revealed_paths(self) -> list[list[str]]:
        """For each ShowItems call, the local paths of its URIs."""
        result = []
        for uris, _startup_id in self.file_manager_calls("ShowItems"):
            result.append([unquote(urlsplit(uri).path) if uri.startswith("file://") else uri for uri in uris])
        return result

    def clear_file_manager_calls(self) -> None:
        self.call(FILE_MANAGER, FILE_MANAGER_PATH, "org.freedesktop.DBus.Mock", "ClearCalls")

    # ----------------------------------------------------------- URL handler

    def _install_url_handler(self) -> None:
        handler = self.root / "bin" / "url-handler"
        handler.parent.mkdir()
        shutil.copy(HERE / "url_handler.py", handler)
        handler.chmod(0o755)
        self.handler_log.touch()

    def _register_url_handler(self) -> None:
        """Makes the logging handler the current HOME's default application."""
        handler = self.root / "bin" / "url-handler"
        types = [f"x-scheme-handler/{s}" for s in HANDLED_SCHEMES + TRAP_SCHEMES] + TRAP_TYPES
        entry = "quillaberg-test-url-handler.desktop"
        (self.data_home / "applications" / entry).write_text(
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Test URL handler\n"
            f"Exec=/usr/bin/python3 {handler} {self.handler_log} %u\n"
            f"MimeType={';'.join(types)};\n"
            "NoDisplay=true\n")
        (self.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{t}={entry}\n" for t in types))

    def handled(self) -> list[list[str]]:
        """The argument lists that reached the URL handler, in order."""
        lines = self.handler_log.read_text(encoding="utf-8").splitlines()
        return [json.loads(line)["argv"] for line in lines if line.strip()]

    def clear_handled(self) -> None:
        self.handler_log.write_text("")

    def wait_handled(self, count: int = 1, timeout: float = 20.0) -> list[list[str]]:
        return procs.wait_until(lambda: (lambda h: h if len(h) >= count else None)(self.handled()),
                                timeout=timeout, what=f"{count} address(es) at the URL handler")
