#!/usr/bin/python3
"""Cold start and memory of Quillaberg against a bare WebKitGTK window.

    /usr/bin/python3 bench/startup.py [--runs 5] [--settle 2.0] [--build build]

In one run under its own Xvfb and private session bus, it starts each program
N times (alternating, after one warm-up each) on the development page, served
by a local server on port 3000, and measures:

- start: from just before the process is started to the page's load event,
  which the page reports to the local server with its own clock;
- memory: the proportional set size (PSS) of the whole process tree (the UI
  process with its WebKitWebProcess, WebKitNetworkProcess and any other
  children) from /proc/<pid>/smaps_rollup, taken `--settle` seconds after the
  load event.

Every run gets a fresh, empty HOME, so neither program finds website data or
caches of an earlier run. It prints the medians and the ratio Quillaberg/bare
(goal: at most 1.10). It is a benchmark, not a test: it judges nothing and
scripts/test never runs it.
"""

from __future__ import annotations

import argparse
import json
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from harness import procs  # noqa: E402
from harness.desktop import Desktop  # noqa: E402
from harness.server import FixtureServer, Response  # noqa: E402

SITE = REPO / "dev" / "site"
URL = "http://localhost:3000/"
BUS_NAME = "com.quillaberg.desktop"
GOAL = 1.10

# Reports the load event with the page's own clock (milliseconds since the epoch).
REPORTER = (b"<script>addEventListener('load', () => fetch('/__report', {method: 'POST', keepalive: true, "
            b"body: JSON.stringify({type: 'load', top: true, page: 'bench', url: location.href, "
            b"at: performance.timeOrigin + performance.now()})}));</script>")


def pss_kib(pid: int) -> int:
    """PSS of a process and all its descendants, in KiB."""
    total = 0
    for member in procs.process_tree(pid):
        try:
            with open(f"/proc/{member}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass  # ended meanwhile
    return total


def tree_names(pid: int) -> list[str]:
    return sorted(procs.command_name(p) for p in procs.process_tree(pid))


class Bench:
    def __init__(self, build: Path, settle: float) -> None:
        self.settle = settle
        self.programs = {
            "quillaberg": [str(build / "Quillaberg.app" / "Contents" / "MacOS" / "quillaberg")],
            "bare": [str(build / "bench" / "bare_webview"), URL],
        }
        for argv in self.programs.values():
            if not Path(argv[0]).exists():
                sys.exit(f"not built: {argv[0]} (cmake --build {build})")
        self.scratch = Path(tempfile.mkdtemp(prefix="quillaberg-bench-"))
        self.desktop = Desktop(self.scratch / "artifacts")
        self.desktop.start()
        self.server = FixtureServer(3000, inject_probe=False)
        page = (SITE / "index.html").read_bytes().replace(b"<head>", b"<head>" + REPORTER, 1)
        self.server.route("/", lambda _: Response(200, "text/html; charset=utf-8", page))

    def close(self) -> None:
        self.server.close()
        self.desktop.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def run_once(self, name: str) -> tuple[float, int, list[str]]:
        home = Path(tempfile.mkdtemp(dir=self.scratch, prefix=name + "-home-"))
        env = self.desktop.env(HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                               XDG_DATA_HOME=str(home / ".local/share"), XDG_CACHE_HOME=str(home / ".cache"))
        since = self.server.reports.mark()
        started = time.time() * 1000.0
        process = procs.spawn(self.programs[name], env)
        try:
            report = self.server.reports.wait(lambda r: r["type"] == "load", timeout=60, since=since,
                                              what=f"the load event of {name}")
            start_ms = report["at"] - started
            time.sleep(self.settle)
            memory = pss_kib(process.pid)
            names = tree_names(process.pid)
        finally:
            procs.kill_group(process)
            procs.wait_until(lambda: self.desktop.name_owner(BUS_NAME) is None, timeout=10,
                             what="the instance to leave the bus")
            shutil.rmtree(home, ignore_errors=True)
        return start_ms, memory, names


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="counted runs of each program")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the load event before PSS")
    parser.add_argument("--build", type=Path, default=REPO / "build", help="the CMake build folder")
    parser.add_argument("--json", action="store_true", help="print the raw figures as JSON as well")
    args = parser.parse_args()

    bench = Bench(args.build.resolve(), args.settle)
    figures: dict[str, dict[str, list]] = {name: {"start_ms": [], "pss_kib": []} for name in bench.programs}
    trees: dict[str, list[str]] = {}
    try:
        for name in bench.programs:  # warm-up: the system's file caches
            bench.run_once(name)
        for run in range(args.runs):
            for name in bench.programs:
                start_ms, memory, names = bench.run_once(name)
                figures[name]["start_ms"].append(start_ms)
                figures[name]["pss_kib"].append(memory)
                trees[name] = names
                print(f"run {run + 1}/{args.runs} {name:>10}: start {start_ms:7.1f} ms, PSS {memory / 1024:7.1f} MiB",
                      flush=True)
    finally:
        bench.close()

    print()
    medians = {name: (statistics.median(f["start_ms"]), statistics.median(f["pss_kib"]))
               for name, f in figures.items()}
    for name, (start_ms, memory) in medians.items():
        print(f"{name:>10}: median start {start_ms:7.1f} ms, median PSS {memory / 1024:7.1f} MiB "
              f"(processes: {', '.join(trees[name])})")
    start_ratio = medians["quillaberg"][0] / medians["bare"][0]
    memory_ratio = medians["quillaberg"][1] / medians["bare"][1]
    print(f"ratio quillaberg/bare: start {start_ratio:.3f}, PSS {memory_ratio:.3f} (goal: at most {GOAL:.2f} each)")
    if args.json:
        print(json.dumps({"figures": figures, "start_ratio": start_ratio, "pss_ratio": memory_ratio}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
