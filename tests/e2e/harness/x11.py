"""The X side of a test: finding windows, their state, keys, clicks, screenshots.

There is no window manager on the test display. What a window manager would
send on a click of the close button, a WM_DELETE_WINDOW client message, is
sent directly (xdotool's windowclose would destroy the window instead).
"""

from __future__ import annotations

import ctypes
import ctypes.util
import re
import subprocess
from dataclasses import dataclass
from pathlib import Path


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int
    viewable: bool


class X:
    def __init__(self, display: str, env: dict[str, str]) -> None:
        self.display = display
        self.env = env

    def run(self, *argv: str, check: bool = True, timeout: float = 10.0) -> str:
        result = subprocess.run(list(argv), env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise RuntimeError(f"{argv} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def windows(self, title: str, pid: int | None = None) -> list[int]:
        """Top-level windows whose title is exactly `title`, mapped or not.

        GDK's hidden client-leader window (10x10, never mapped, named after
        the program) is left out: it is its own client leader."""
        argv = ["xdotool", "search"]
        if pid is not None:
            argv += ["--pid", str(pid)]
        argv += ["--name", "^" + re.escape(title) + "$"]
        out = self.run(*argv, check=False)
        found = []
        for window in (int(w) for w in out.split()):
            leader = re.search(r"window id # (0x[0-9a-f]+)", self.property(window, "WM_CLIENT_LEADER"))
            if leader and int(leader.group(1), 16) == window:
                continue
            if self.title(window) == title:
                found.append(window)
        return found

    def title(self, window: int) -> str | None:
        """The window's _NET_WM_NAME (UTF-8), exactly."""
        out = self.property(window, "_NET_WM_NAME")
        match = re.search(r'= "(.*)"$', out.strip())
        return re.sub(r"\\(.)", r"\1", match.group(1)) if match else None

    def geometry(self, window: int) -> Geometry | None:
        out = self.run("xwininfo", "-id", str(window), check=False)
        if not out:
            return None

        def field(name: str) -> str:
            match = re.search(rf"^\s*{name}:\s*(.+)$", out, re.M)
            return match.group(1).strip() if match else ""

        return Geometry(int(field("Absolute upper-left X")), int(field("Absolute upper-left Y")),
                        int(field("Width")), int(field("Height")), field("Map State") == "IsViewable")

    def property(self, window: int, name: str) -> str:
        return self.run("xprop", "-id", str(window), name, check=False)

    def focused_window(self) -> int:
        return int(self.run("xdotool", "getwindowfocus").split()[0])

    def toplevel_of(self, window: int) -> int:
        """The child of the root window that contains `window`."""
        current = window
        while True:
            tree = self.run("xwininfo", "-id", str(current), "-tree", check=False)
            root = re.search(r"Root window id: (0x[0-9a-f]+)", tree)
            parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
            if not root or not parent or parent.group(1) == root.group(1):
                return current
            current = int(parent.group(1), 16)

    def focus(self, window: int) -> None:
        self.run("xdotool", "windowfocus", "--sync", str(window))

    def key(self, window: int, *keys: str) -> None:
        """Types key combinations into the window, one after another, as the
        keyboard would."""
        self.focus(window)
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def move_mouse(self, x: int, y: int) -> None:
        self.run("xdotool", "mousemove", "--sync", str(x), str(y))

    def click(self, x: int, y: int, button: int = 1) -> None:
        """A real pointer click (XTEST) at absolute screen coordinates."""
        self.move_mouse(x, y)
        self.run("xdotool", "click", str(button))

    def mouse_location(self) -> tuple[int, int]:
        out = self.run("xdotool", "getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def request_close(self, window: int) -> None:
        """Asks the window to close, as the close button of a window manager does."""
        send_wm_delete(self.display, window)

    def screenshot(self, path: Path) -> Path | None:
        path.parent.mkdir(parents=True, exist_ok=True)
        result = subprocess.run(["import", "-window", "root", str(path)], env=self.env, capture_output=True,
                                timeout=30)
        return path if result.returncode == 0 else None


# --------------------------------------------------------------- Xlib by hand

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_NO_EVENT_MASK = 0


def send_wm_delete(display: str, window: int) -> None:
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    dpy = xlib.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        xlib.XSendEvent(dpy, window, 0, _NO_EVENT_MASK, ctypes.byref(event))
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)
