"""Notification servers that users run, from Debian, on the test desktop: they
draw real bubbles on the test display and answer clicks with their own
signals. Each runs in the test's HOME and XDG folders on the private bus.

xfce4-notifyd shows every action that has a label, "default" included, as a
button and closes the bubble on any other click; GNOME's notification-daemon
takes a click on the bubble as the "default" action; dunst takes a middle
click as it (with Debian's settings, which the tests pin in a file of their
own). What such a server shows is found in a screenshot of its bubble
window: the harness has no accessibility bus to ask.
"""

from __future__ import annotations

import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

from . import procs
from .notifications import NAME, PATH, INTERFACE

XFCE4_NOTIFYD = "/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd"
XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
XFCONF_NAME = "org.xfce.Xfconf"
NOTIFICATION_DAEMON = "/usr/lib/notification-daemon/notification-daemon"
DUNSTRC = Path(__file__).resolve().parent / "dunstrc"


@dataclass
class Server:
    """How to start one server and how its bubbles look on the display."""
    name: str  # GetServerInformation's name
    argv: list[str]
    window_class: str  # WM_CLASS of its bubble windows
    # What runs the notification's own action: a click of this mouse button
    # on its action button, or on the bubble itself.
    mouse_button: int = 1
    on_action_button: bool = False
    helpers: tuple[tuple[str, list[str]], ...] = ()  # (bus name, argv) started first

    @property
    def short_name(self) -> str:
        return Path(self.argv[0]).name


XFCE = Server("Xfce Notify Daemon", [XFCE4_NOTIFYD], "Xfce4-notifyd", on_action_button=True,
              helpers=((XFCONF_NAME, [XFCONFD]),))
GNOME = Server("Notification Daemon", [NOTIFICATION_DAEMON], "Notification-daemon")
DUNST = Server("dunst", ["/usr/bin/dunst", "-config", str(DUNSTRC)], "Dunst", mouse_button=2)


class RealNotificationServer:
    def __init__(self, desktop, x, server: Server, log_path: Path) -> None:
        self.desktop = desktop
        self.x = x
        self.server = server
        self.log_path = log_path
        self._processes: list[subprocess.Popen] = []

    def start(self) -> "RealNotificationServer":
        for bus_name, argv in self.server.helpers:
            self._spawn(argv)
            procs.wait_until(lambda: self.desktop.name_owner(bus_name), timeout=20, what=f"{bus_name} on the bus")
        self._spawn(self.server.argv)
        procs.wait_until(lambda: self.desktop.name_owner(NAME), timeout=20, what=f"{self.server.name} on the bus")
        info = self.desktop.call(NAME, PATH, INTERFACE, "GetServerInformation")
        assert info[0] == self.server.name, info
        return self

    def _spawn(self, argv: list[str]) -> None:
        self._processes.append(procs.spawn(argv, self.desktop.env(), stdout=subprocess.DEVNULL,
                                           stderr=open(self.log_path, "ab")))

    def stop(self) -> None:
        for process in reversed(self._processes):
            procs.kill_group(process)
        self._processes.clear()
        procs.wait_until(lambda: self.desktop.name_owner(NAME) is None, timeout=10,
                         what="the notification server to leave the bus")

    def bubbles(self) -> list[int]:
        """The server's bubble windows now on screen (its hidden helper
        windows are a few pixels small or unmapped)."""
        out = self.x.run("xdotool", "search", "--onlyvisible", "--class", "^" + self.server.window_class + "$",
                         check=False)
        found = []
        for window in (int(w) for w in out.split()):
            geometry = self.x.geometry(window)
            if geometry and geometry.viewable and geometry.width > 40 and geometry.height > 40:
                found.append(window)
        return found

    def wait_bubble(self, timeout: float = 20.0) -> int:
        [bubble] = procs.wait_until(self.bubbles, timeout=timeout, what=f"a bubble of {self.server.name}")
        # Drawn once the server has had a moment to paint it: wait until two
        # pictures of it in a row are the same.
        previous = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            picture = window_picture(self.x, bubble)
            if picture is not None and picture == previous:
                return bubble
            previous = picture
            time.sleep(0.1)
        raise AssertionError(f"the bubble of {self.server.name} did not settle")

    def click(self, x: int, y: int) -> None:
        """A click as a user makes it: the pointer comes to rest over the
        spot, then the server's button goes down and up (a server may ignore
        a click whose press arrives with the pointer's first motion)."""
        button = str(self.server.mouse_button)
        self.x.move_mouse(x, y)
        time.sleep(0.2)
        self.x.run("xdotool", "mousedown", button)
        time.sleep(0.1)
        self.x.run("xdotool", "mouseup", button)


# ------------------------------------------------------------------ pictures

@dataclass
class Picture:
    width: int
    height: int
    pixels: bytes  # RGB, rows from the top

    def __repr__(self) -> str:
        return f"Picture({self.width}x{self.height})"

    def __getitem__(self, at: tuple[int, int]) -> tuple[int, int, int]:
        x, y = at
        i = (y * self.width + x) * 3
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]


def read_ppm(data: bytes) -> Picture:
    """A binary PPM (P6, 8 bits) as ImageMagick writes it."""
    fields: list[bytes] = []
    i = 0
    while len(fields) < 4:
        while data[i:i + 1].isspace():
            i += 1
        if data[i:i + 1] == b"#":
            i = data.index(b"\n", i) + 1
            continue
        start = i
        while not data[i:i + 1].isspace():
            i += 1
        fields.append(data[start:i])
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"not an 8-bit P6 picture: {fields}")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[i + 1:i + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("truncated picture")
    return Picture(width, height, pixels)


def window_picture(x, window: int) -> Picture | None:
    result = subprocess.run(["import", "-window", str(window), "-depth", "8", "ppm:-"], env=x.env, capture_output=True, timeout=30)
    return read_ppm(result.stdout) if result.returncode == 0 and result.stdout else None


def file_picture(path: Path) -> Picture:
    """An image file flattened on white, through ImageMagick."""
    result = subprocess.run(["convert", str(path), "-background", "white", "-flatten", "-depth", "8", "ppm:-"],
                            capture_output=True, timeout=30, check=True)
    return read_ppm(result.stdout)


def _distance(a: tuple[int, int, int], b: tuple[int, int, int]) -> int:
    return sum(abs(p - q) for p, q in zip(a, b))


def dominant_colour(picture: Picture, ignore: tuple[int, int, int] | None = None) -> tuple[int, int, int]:
    counts: dict[tuple[int, int, int], int] = {}
    for y in range(picture.height):
        for x in range(picture.width):
            colour = picture[x, y]
            if ignore is None or _distance(colour, ignore) > 30:
                counts[colour] = counts.get(colour, 0) + 1
    return max(counts, key=counts.get)


def pixels_near(picture: Picture, colour: tuple[int, int, int], tolerance: int = 30) -> int:
    return sum(1 for y in range(picture.height) for x in range(picture.width)
               if _distance(picture[x, y], colour) <= tolerance)


@dataclass
class Box:
    left: int
    top: int
    right: int  # exclusive
    bottom: int  # exclusive
    size: int  # pixels in the region

    @property
    def width(self) -> int:
        return self.right - self.left

    @property
    def height(self) -> int:
        return self.bottom - self.top

    @property
    def centre(self) -> tuple[int, int]:
        return (self.left + self.right) // 2, (self.top + self.bottom) // 2


def regions(picture: Picture, background: tuple[int, int, int], tolerance: int = 12) -> list[Box]:
    """The bounding boxes of the connected regions (4-neighbours) that differ
    from the background, leaving out those that touch the window's edge (its
    frame and corners)."""
    w, h = picture.width, picture.height
    seen = bytearray(w * h)
    boxes = []
    for start in range(w * h):
        if seen[start] or _distance(picture[start % w, start // w], background) <= tolerance:
            continue
        seen[start] = 1
        stack = [start]
        box = [w, h, 0, 0]
        size = 0
        while stack:
            i = stack.pop()
            x, y = i % w, i // w
            size += 1
            box = [min(box[0], x), min(box[1], y), max(box[2], x + 1), max(box[3], y + 1)]
            for nx, ny in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)):
                if 0 <= nx < w and 0 <= ny < h:
                    j = ny * w + nx
                    if not seen[j] and _distance(picture[nx, ny], background) > tolerance:
                        seen[j] = 1
                        stack.append(j)
        if box[0] > 0 and box[1] > 0 and box[2] < w and box[3] < h:
            boxes.append(Box(box[0], box[1], box[2], box[3], size))
    return boxes


def action_button(picture: Picture) -> Box | None:
    """xfce4-notifyd's row of action buttons is the bubble's last row, below
    the icon and the texts: the lowest region that is large enough to be a
    button (a filled, framed box at least 16 pixels high and wider than
    high). None when the bubble shows no button."""
    background = dominant_colour(picture)
    candidates = [box for box in regions(picture, background)
                  if box.height >= 16 and box.width > box.height and box.size >= box.width * box.height // 2]
    if not candidates:
        return None
    return max(candidates, key=lambda box: box.top)
