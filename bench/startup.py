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
  load event;
- idle CPU: the CPU time the whole process tree spends over `--idle` seconds
  while nothing happens, from `--quiet-after` seconds after the load event on
  (the first paints of the page under software rendering on a busy machine
  take seconds, and they are not idle), in milliseconds per second,
  from the scheduler's own accounting of every thread
  (/proc/<pid>/task/<tid>/schedstat), also split by process.

Every run gets a fresh, empty HOME, so neither program finds website data or
caches of an earlier run. It prints the medians, the ratios Quillaberg/bare
(goal: at most 1.10) and the idle CPU difference (goal: at most 1 ms/s). It is
a benchmark, not a test: it judges nothing and scripts/test never runs it.
"""

from __future__ import annotations

import argparse
import json
import os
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
IDLE_GOAL_MS_PER_S = 1.0
# How often the idle meter reads the threads' run times: a thread that ends
# between two readings loses at most this much of its time.
IDLE_SAMPLE_S = 0.25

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


def read_text(path: str) -> str | None:
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None  # ended meanwhile


def thread_run_times(pid: int) -> dict[tuple[int, int], tuple[int, str, str]]:
    """Every thread of the process tree: (pid, tid) -> (nanoseconds run, process name, thread name)."""
    found = {}
    for member in procs.process_tree(pid):
        process_name = procs.command_name(member)
        try:
            tids = os.listdir(f"/proc/{member}/task")
        except OSError:
            continue
        for tid in tids:
            stat = read_text(f"/proc/{member}/task/{tid}/schedstat")
            if stat is None:
                continue
            name = (read_text(f"/proc/{member}/task/{tid}/comm") or "").strip()
            found[(member, int(tid))] = (int(stat.split()[0]), process_name, name)
    return found


class IdleCpu:
    """CPU time of a process tree over a quiet period, by process and by thread."""

    def __init__(self, seconds: float, by_process: dict[str, float], by_thread: dict[tuple[str, str], float]):
        self.seconds = seconds
        self.by_process = by_process  # process name -> milliseconds
        self.by_thread = by_thread  # (process name, thread name) -> milliseconds

    @property
    def ms_per_s(self) -> float:
        return sum(self.by_process.values()) / self.seconds

    def process_ms_per_s(self, name: str) -> float:
        return self.by_process.get(name, 0.0) / self.seconds

    @staticmethod
    def measure(pid: int, seconds: float) -> "IdleCpu":
        # Each thread's run time is read often and its growth added up, so a
        # thread born in the period counts whole and one that ends loses little.
        by_process: dict[str, float] = {}
        by_thread: dict[tuple[str, str], float] = {}
        last = thread_run_times(pid)
        started = time.monotonic()
        deadline = started + seconds
        while True:
            time.sleep(max(0.0, min(IDLE_SAMPLE_S, deadline - time.monotonic())))
            now = thread_run_times(pid)
            for key, (ns, process_name, thread_name) in now.items():
                grown = (ns - last[key][0]) if key in last else ns
                if grown > 0:
                    ms = grown / 1e6
                    by_process[process_name] = by_process.get(process_name, 0.0) + ms
                    by_thread[(process_name, thread_name)] = by_thread.get((process_name, thread_name), 0.0) + ms
            last = now
            if time.monotonic() >= deadline:
                break
        return IdleCpu(time.monotonic() - started, by_process, by_thread)


class Bench:
    def __init__(self, build: Path, settle: float, quiet_after: float, idle: float) -> None:
        self.settle = settle
        self.quiet_after = quiet_after
        self.idle = idle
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

    def run_once(self, name: str, measure_idle: bool = True) -> tuple[float, int, IdleCpu | None, list[str]]:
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
            loaded = time.monotonic() - (time.time() * 1000.0 - report["at"]) / 1000.0
            time.sleep(self.settle)
            memory = pss_kib(process.pid)
            names = tree_names(process.pid)
            idle = None
            if measure_idle and self.idle > 0:
                time.sleep(max(0.0, loaded + self.quiet_after - time.monotonic()))
                idle = IdleCpu.measure(process.pid, self.idle)
        finally:
            procs.kill_group(process)
            procs.wait_until(lambda: self.desktop.name_owner(BUS_NAME) is None, timeout=10,
                             what="the instance to leave the bus")
            shutil.rmtree(home, ignore_errors=True)
        return start_ms, memory, idle, names


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="counted runs of each program")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the load event before PSS")
    parser.add_argument("--quiet-after", type=float, default=15.0,
                        help="seconds after the load event when the idle CPU measurement starts")
    # The web process measures its own memory footprint every 30 s by reading
    # /proc/self/smaps, tens of milliseconds each time: a window of 30 s holds
    # exactly one such reading, wherever it falls; a shorter one holds one or none.
    parser.add_argument("--idle", type=float, default=30.0, help="seconds of idle CPU measured (0: none)")
    parser.add_argument("--threads", type=int, default=0, metavar="N",
                        help="print the N threads of each program that ran most while idle")
    parser.add_argument("--build", type=Path, default=REPO / "build", help="the CMake build folder")
    parser.add_argument("--json", action="store_true", help="print the raw figures as JSON as well")
    args = parser.parse_args()

    bench = Bench(args.build.resolve(), args.settle, args.quiet_after, args.idle)
    figures: dict[str, dict[str, list]] = {
        name: {"start_ms": [], "pss_kib": [], "idle_ms_per_s": [], "idle_by_process": []} for name in bench.programs}
    threads: dict[str, dict[tuple[str, str], float]] = {name: {} for name in bench.programs}
    trees: dict[str, list[str]] = {}
    try:
        for name in bench.programs:  # warm-up: the system's file caches
            bench.run_once(name, measure_idle=False)
        for run in range(args.runs):
            for name in bench.programs:
                start_ms, memory, idle, names = bench.run_once(name)
                figures[name]["start_ms"].append(start_ms)
                figures[name]["pss_kib"].append(memory)
                trees[name] = names
                line = f"run {run + 1}/{args.runs} {name:>10}: start {start_ms:7.1f} ms, PSS {memory / 1024:7.1f} MiB"
                if idle:
                    figures[name]["idle_ms_per_s"].append(idle.ms_per_s)
                    figures[name]["idle_by_process"].append(
                        {process: ms / idle.seconds for process, ms in idle.by_process.items()})
                    for key, ms in idle.by_thread.items():
                        threads[name][key] = threads[name].get(key, 0.0) + ms / idle.seconds / args.runs
                    split = ", ".join(f"{process} {ms / idle.seconds:.2f}"
                                      for process, ms in sorted(idle.by_process.items()))
                    line += f", idle {idle.ms_per_s:5.2f} ms/s ({split})"
                print(line, flush=True)
    finally:
        bench.close()

    print()
    medians = {name: (statistics.median(f["start_ms"]), statistics.median(f["pss_kib"]))
               for name, f in figures.items()}
    for name, (start_ms, memory) in medians.items():
        line = f"{name:>10}: median start {start_ms:7.1f} ms, median PSS {memory / 1024:7.1f} MiB"
        if figures[name]["idle_ms_per_s"]:
            line += f", median idle {statistics.median(figures[name]['idle_ms_per_s']):5.2f} ms/s"
        print(f"{line} (processes: {', '.join(trees[name])})")
    start_ratio = medians["quillaberg"][0] / medians["bare"][0]
    memory_ratio = medians["quillaberg"][1] / medians["bare"][1]
    print(f"ratio quillaberg/bare: start {start_ratio:.3f}, PSS {memory_ratio:.3f} (goal: at most {GOAL:.2f} each)")
    idle_difference = None
    if args.idle > 0:
        idle_difference = (statistics.median(figures["quillaberg"]["idle_ms_per_s"])
                           - statistics.median(figures["bare"]["idle_ms_per_s"]))
        print(f"idle CPU quillaberg - bare: {idle_difference:+.2f} ms/s (goal: at most {IDLE_GOAL_MS_PER_S:.1f})")
    if args.threads > 0:
        for name, by_thread in threads.items():
            print(f"\nbusiest threads of {name} while idle (mean ms/s over the runs):")
            for (process, thread), rate in sorted(by_thread.items(), key=lambda item: -item[1])[:args.threads]:
                print(f"  {rate:6.3f}  {process} / {thread}")
    if args.json:
        print(json.dumps({"figures": figures, "start_ratio": start_ratio, "pss_ratio": memory_ratio,
                          "idle_difference_ms_per_s": idle_difference}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
