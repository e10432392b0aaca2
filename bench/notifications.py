#!/usr/bin/env python3
"""Notification latency: a click at the server to the page's open-chat call,
and a page's desktop_notify to the server's Notify.

    unshare -n bash -c 'ip link set lo up && /usr/bin/python3 bench/notifications.py [--rounds 300]'

Runs the program from its bundle on the development page in the end-to-end
tests' hermetic desktop (its own Xvfb, private session bus and HOME, the
fixture server on port 3000, hence the private network namespace), with
python3-dbusmock's notification daemon as the server, and prints the median
and p99 of each over the rounds:

- click: from just before the daemon emits ActionInvoked(id, "default") to
  the page's __QUILLABERG_OPEN_CHAT__ call (the development page keeps the
  time of each call in window.__openedChats);
- notify: from the page's invoke('desktop_notify', …) to the daemon's
  handling of Notify (its Notify records time.time() on arrival).

Both ends read the same wall clock; the page's clock is coarse (about 1 ms).
A benchmark, not a test: nothing here passes or fails. Goal: each under
20 ms at the median.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import procs  # noqa: E402
from harness.app import APP, HOME_URL, TITLE, Instance, Process  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.notifications import INTERFACE, NotificationDaemon  # noqa: E402
from harness.server import FixtureServer  # noqa: E402
from harness.x11 import X  # noqa: E402

# The daemon notes the time just before it emits the click, so that the
# bench's own call to the daemon is not counted.
STAMPED_CLICK = """import time
self.click_stamp = time.time()
self.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', [args[0], 'default'])
ret = self.click_stamp
"""

STAMPED_NOTIFY = """import time
self.stamps = getattr(self, 'stamps', []) + [time.time()]
if args[1]:
    ret = args[1]
else:
    ret = self.next_id
    self.next_id += 1
"""


def percentile(values: list[float], fraction: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def report(name: str, millis: list[float]) -> None:
    print(f"{name:7s} rounds={len(millis)} median={statistics.median(millis):.2f} ms "
          f"p99={percentile(millis, 0.99):.2f} ms min={min(millis):.2f} ms max={max(millis):.2f} ms")


def bench_clicks(app: Instance, daemon: NotificationDaemon, rounds: int) -> list[float]:
    page = app.page
    page.eval("window.__openedChats = []; return null;")
    answer = page.eval("return await window.__QUILLABERG_IPC__.invoke('desktop_notify', "
                       "{notice: ['bench', 'bench', 'click']});")
    assert answer is None, answer
    server_id = 1
    daemon.desktop.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        "org.freedesktop.DBus.Mock", "AddMethod", "(sssss)",
                        (INTERFACE, "ClickStamped", "u", "d", STAMPED_CLICK))
    millis = []
    for i in range(rounds):
        at = daemon.desktop.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", INTERFACE,
                                 "ClickStamped", "(u)", (server_id,))[0]
        entries = procs.wait_until(
            lambda: (lambda e: e if len(e) > i else None)(page.eval("return window.__openedChats;")),
            timeout=20, interval=0.05, what="the page's open-chat call")
        millis.append((entries[i]["at"] / 1000.0 - at) * 1000.0)
    return millis


def bench_notify(app: Instance, daemon: NotificationDaemon, rounds: int) -> list[float]:
    daemon.set_notify(STAMPED_NOTIFY)
    daemon.desktop.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                        "org.freedesktop.DBus.Mock", "AddMethod", "(sssss)",
                        (INTERFACE, "GetStamps", "", "ad", "ret = getattr(self, 'stamps', [])"))
    sent = app.page.eval("""
        const sent = [];
        for (let i = 0; i < %d; i++) {
          sent.push(performance.timeOrigin + performance.now());
          await window.__QUILLABERG_IPC__.invoke('desktop_notify', {notice: ['bench-' + (i %% 4), 't', 'b']});
        }
        return sent;""" % rounds, timeout=max(60, rounds * 0.5))
    stamps = daemon.desktop.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", INTERFACE,
                                 "GetStamps")[0]
    assert len(stamps) == len(sent), (len(stamps), len(sent))
    return [(stamp - start / 1000.0) * 1000.0 for start, stamp in zip(sent, stamps)]


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=300)
    options = parser.parse_args()
    if not APP.exists():
        print(f"build first: {APP} is missing", file=sys.stderr)
        return 2

    artifacts = Path(tempfile.mkdtemp(prefix="quillaberg-bench-"))
    desktop = Desktop(artifacts)
    server = None
    daemon = None
    process = None
    try:
        desktop.start()
        server = FixtureServer(3000)
        daemon = NotificationDaemon(desktop, artifacts / "notification-daemon.log").start()
        since = server.reports.mark()
        process = Process([str(APP)], desktop.env(), artifacts, "quillaberg", executable=str(APP))
        app = Instance(desktop, server, X(desktop.display, desktop.env()), process, TITLE)
        app.wait_load(HOME_URL, since=since)
        app.wait_visible()
        report("click", bench_clicks(app, daemon, options.rounds))
        report("notify", bench_notify(app, daemon, options.rounds))
    finally:
        if process is not None:
            process.stop()
        if daemon is not None:
            daemon.stop()
        if server is not None:
            server.close()
        desktop.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
