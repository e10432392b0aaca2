"""Starting the program (or the bare benchmark window) and driving its page.

The program is a black box: it is started from its bundle with arguments and
an environment, its output is captured to files, and everything about its page
is learnt from what the probe in the page reports to the fixture server.
"""

from __future__ import annotations

import itertools
import json
import os
import subprocess
import time
from pathlib import Path

from . import procs
from .desktop import Desktop
from .server import FixtureServer
from .x11 import X, Geometry

REPO = Path(__file__).resolve().parents[3]
BUILD = Path(os.environ.get("QUILLABERG_BUILD_DIR", REPO / "build"))
APP = BUILD / "Quillaberg.app" / "Contents" / "MacOS" / "quillaberg"
BARE_WEBVIEW = BUILD / "bench" / "bare_webview"
TITLE = "Quillaberg"
BUS_NAME = "com.quillaberg.desktop"
HOME_URL = "http://localhost:3000/"

_counter = itertools.count(1)


class Process:
    """One started process with its output in files."""

    def __init__(self, argv: list, env: dict[str, str], artifacts: Path, name: str, executable=None) -> None:
        artifacts.mkdir(parents=True, exist_ok=True)
        number = next(_counter)
        self.stdout_path = artifacts / f"{number:03d}-{name}.stdout"
        self.stderr_path = artifacts / f"{number:03d}-{name}.stderr"
        self.argv = argv
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = procs.spawn(argv, env, stdout=out, stderr=err, executable=executable)
        self.pid = self.process.pid
        self.started = time.monotonic()

    def running(self) -> bool:
        return self.process.poll() is None

    def wait(self, timeout: float = 20.0) -> int:
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.argv!r} still running after {timeout:.0f} s; stderr: {self.stderr()!r}")

    @property
    def returncode(self) -> int | None:
        return self.process.poll()

    def stdout(self) -> str:
        return self.stdout_path.read_text(encoding="utf-8", errors="replace")

    def stderr(self) -> str:
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    def stop(self) -> int | None:
        return procs.kill_group(self.process)


class Page:
    """One loaded top-level document, reached through its probe."""

    def __init__(self, server: FixtureServer, load_report: dict) -> None:
        self.server = server
        self.report = load_report
        self.id = load_report["page"]
        self.url = load_report["url"]

    def eval(self, js: str, timeout: float = 15.0):
        """Runs the body of an async function in the page; answers its value."""
        since = self.server.reports.mark()
        command = self.server.commands.push(self.id, js)
        result = self.server.reports.wait(
            lambda r: r["type"] == "result" and r.get("id") == command and r["page"] == self.id,
            timeout=timeout, since=since, what=f"the page's answer to {js[:60]!r}")
        if not result["ok"]:
            raise AssertionError(f"page script failed: {result['error']}")
        return result["value"]

    def do(self, js: str, timeout: float = 15.0) -> None:
        """Runs a script that may leave the page: it starts after this returns."""
        self.eval(f"setTimeout(() => {{ {js} }}, 0); return null;", timeout=timeout)


class Instance:
    """A running program (or bare window) with a window and a page."""

    def __init__(self, desktop: Desktop, server: FixtureServer, x: X, process: Process, title: str) -> None:
        self.desktop = desktop
        self.server = server
        self.x = x
        self.process = process
        self.title = title
        self.page: Page | None = None
        self._offset: tuple[int, int] | None = None

    # --------------------------------------------------------- page loads

    def wait_load(self, url: str | None = None, since: int = 0, timeout: float = 30.0) -> Page:
        """Waits for a top-level load report (of `url`, when given)."""
        def matches(r: dict) -> bool:
            return r["type"] == "load" and r["top"] and (url is None or r["url"] == url)

        def failed() -> bool:
            return not self.process.running()

        deadline = time.monotonic() + timeout
        while True:
            try:
                report = self.server.reports.wait(matches, timeout=min(1.0, max(0.05, deadline - time.monotonic())),
                                                  since=since, what=f"a load of {url or 'any page'}")
                break
            except AssertionError:
                if failed():
                    raise AssertionError(f"the process ended ({self.process.returncode}) before loading "
                                         f"{url or 'a page'}; stderr: {self.process.stderr()!r}")
                if time.monotonic() >= deadline:
                    raise
        self.page = Page(self.server, report)
        return self.page

    def navigate(self, url: str, timeout: float = 30.0) -> Page:
        """Moves the page to a same-origin address by script and waits for it."""
        since = self.server.reports.mark()
        self.page.do(f"location.assign({url!r})")
        return self.wait_load(url, since=since, timeout=timeout)

    def settle(self) -> None:
        """Waits until the page's fonts are in and two frames were painted, so
        that a screenshot shows the page rather than its background."""
        self.page.eval("""
            await document.fonts.ready;
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            return null;""")

    # --------------------------------------------------------- the window

    def windows(self) -> list[int]:
        return self.x.windows(self.title, pid=self.process.pid)

    def window(self, timeout: float = 20.0) -> int:
        found = procs.wait_until(self.windows, timeout=timeout, what=f"a window titled {self.title!r}")
        return found[0]

    def geometry(self) -> Geometry | None:
        windows = self.windows()
        return self.x.geometry(windows[0]) if windows else None

    def visible(self) -> bool:
        return any((g := self.x.geometry(w)) is not None and g.viewable for w in self.windows())

    def wait_visible(self, timeout: float = 20.0) -> Geometry:
        procs.wait_until(self.visible, timeout=timeout, what="the window to be shown")
        return self.geometry()

    def wait_hidden(self, timeout: float = 20.0) -> None:
        procs.wait_until(lambda: not self.visible(), timeout=timeout, what="the window to be hidden")

    def request_close(self) -> None:
        self.x.request_close(self.window())

    def key(self, *keys: str) -> None:
        self.x.key(self.window(), *keys)

    # --------------------------------------------------------- the pointer

    def calibrate(self) -> tuple[int, int]:
        """The screen position of the page's (0, 0): the pointer is moved over
        the window and the page reports where it saw it."""
        geometry = self.wait_visible()
        self.page.eval("""
            window.__probe.nextMove = new Promise((resolve) => addEventListener('mousemove',
              (e) => resolve({x: e.clientX, y: e.clientY}), {once: true}));
            return null;""")
        x, y = geometry.x + geometry.width // 2, geometry.y + geometry.height // 2
        self.x.move_mouse(x - 7, y - 5)
        self.x.move_mouse(x, y)
        seen = self.page.eval("return await window.__probe.nextMove;")
        at = self.x.mouse_location()
        self._offset = (at[0] - seen["x"], at[1] - seen["y"])
        return self._offset

    # The element's place once it holds still: scrolled into view, fonts in,
    # and the same box over consecutive frames (a page still laying out moves
    # it between frames). Then the page says what is under the point a click
    # would hit, with the engine's own hit test, which also sees anything that
    # covers the element. Answers {x, y} on the screen, or what is in the way.
    _SPOT_JS = """
        const [selector, frameSelector, offsetX, offsetY] = %s;
        const frame = frameSelector === null ? null : document.querySelector(frameSelector);
        if (frameSelector !== null && !frame) throw new Error('no frame ' + frameSelector);
        const doc = frame ? frame.contentDocument : document;
        const element = doc.querySelector(selector);
        if (!element) throw new Error('no element ' + selector);
        (frame || element).scrollIntoView({block: 'center'});
        await document.fonts.ready;
        await doc.fonts.ready;
        const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        // The element's box in the top document's coordinates.
        const box = () => {
          const r = element.getBoundingClientRect();
          if (!frame) return {left: r.left, top: r.top, width: r.width, height: r.height};
          const outer = frame.getBoundingClientRect();
          return {left: outer.left + frame.clientLeft + r.left, top: outer.top + frame.clientTop + r.top,
                  width: r.width, height: r.height};
        };
        const same = (a, b) => a && b && a.left === b.left && a.top === b.top
                               && a.width === b.width && a.height === b.height;
        let last = null;
        let still = 0;
        for (let i = 0; i < 600 && still < 3; i++) {
          await nextFrame();
          const now = box();
          still = same(now, last) ? still + 1 : 0;
          last = now;
        }
        if (still < 3) return {moving: last};
        // The screen point, rounded as the caller clicks it, back in the page.
        const x = Math.trunc(offsetX + last.left + last.width / 2);
        const y = Math.trunc(offsetY + last.top + last.height / 2);
        let hit = document.elementFromPoint(x - offsetX, y - offsetY);
        if (frame && hit === frame) {
          const outer = frame.getBoundingClientRect();
          hit = doc.elementFromPoint(x - offsetX - outer.left - frame.clientLeft,
                                     y - offsetY - outer.top - frame.clientTop);
        }
        if (hit && (hit === element || element.contains(hit))) return {x, y};
        return {blocked: hit ? hit.outerHTML.slice(0, 120) : null, box: last};"""

    def element_center(self, selector: str, frame: str | None = None, timeout: float = 10.0) -> tuple[int, int]:
        """The screen point at the centre of an element (in a same-origin frame
        of the page when `frame` names one), once the element holds still and
        the point is on it rather than on something covering it."""
        offset = self.calibrate()
        args = json.dumps([selector, frame, offset[0], offset[1]])
        deadline = time.monotonic() + timeout
        while True:
            spot = self.page.eval(self._SPOT_JS % args)
            if "x" in spot:
                return spot["x"], spot["y"]
            if time.monotonic() >= deadline:
                raise AssertionError(f"no point of {selector} to click: {spot}")

    def click(self, selector: str, button: int = 1, frame: str | None = None) -> None:
        """A real click (XTEST) on an element of the page, at a point the page
        itself says is on the element."""
        x, y = self.element_center(selector, frame)
        self.x.click(x, y, button)

    def click_to_focus(self, selector: str, timeout: float = 10.0) -> None:
        """Gives a field of the page the focus with one real click. The click
        is not repeated: a click the program lost must fail the test. What
        the page saw tells a lost click from one that did not focus."""
        self.page.eval(f"""
            const field = document.querySelector({json.dumps(selector)});
            window.__probe.pressed = [];
            addEventListener('mousedown', (e) => window.__probe.pressed.push(field.contains(e.target)),
                             {{capture: true, once: true}});
            return null;""")
        self.click(selector)
        check = f"return document.activeElement === document.querySelector({json.dumps(selector)});"
        try:
            procs.wait_until(lambda: self.page.eval(check), timeout=timeout, what=f"the focus on {selector}")
        except AssertionError as error:
            pressed = self.page.eval("return window.__probe.pressed;")
            raise AssertionError(f"{error}; the page saw mouse presses on the field: {pressed}") from None

    # --------------------------------------------------------- the end

    def stop(self) -> int | None:
        return self.process.stop()
