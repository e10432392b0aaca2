#!/usr/bin/env python3
"""Round trip of the page bridge: Quillaberg's `desktop_update_status` from the
page, beside a bare WebKitGTK script message handler with reply, in one run.

    xvfb-run -a dbus-run-session -- /usr/bin/python3 bench/bridge.py [--calls 3000] [--rounds 3]

Serves a bench page on http://localhost:3000/ (the development build's home,
so the call passes the origin guard), starts each program on it in turn, and
prints calls per second (sequential round trips) and p50/p99 latency (each
the mean of a batch of 20 sequential calls, since the page's clock is coarse), with
the ratio of Quillaberg's rate to the bare handler's. The goal is at least
0.9x. A benchmark, not a test: nothing here passes or fails.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = Path(os.environ.get("QUILLABERG_BUILD", ROOT / "build"))
APP = BUILD / "Quillaberg.app/Contents/MacOS/quillaberg"
BARE = BUILD / "bench/bare_bridge"

PAGE = """<!doctype html><meta charset="utf-8"><title>bridge bench</title><script>
const CALLS = %d, WARMUP = 300, BATCH = 20;
const call = window.__QUILLABERG_IPC__
  ? () => window.__QUILLABERG_IPC__.invoke('desktop_update_status', {})
  : () => window.webkit.messageHandlers.bench
      .postMessage(JSON.stringify({ command: 'desktop_update_status', args: {} })).then(JSON.parse);
(async () => {
  for (let i = 0; i < WARMUP; i++) await call();
  // The page's clock is coarse (about 1 ms), so latency is timed over
  // batches of sequential calls and divided by the batch size.
  const latencies = [];
  const start = performance.now();
  for (let i = 0; i < CALLS; i += BATCH) {
    const t0 = performance.now();
    for (let j = 0; j < BATCH; j++) {
      const answer = await call();
      if (answer.state !== 'unsupported') throw new Error('unexpected answer');
    }
    latencies.push((performance.now() - t0) / BATCH);
  }
  const seconds = (performance.now() - start) / 1000;
  await fetch('/result', { method: 'POST', body: JSON.stringify({ rate: CALLS / seconds, latencies }) });
})().catch((e) => fetch('/result', { method: 'POST', body: JSON.stringify({ error: String(e) }) }));
</script>"""


class Bench:
    def __init__(self, calls: int) -> None:
        self.page = (PAGE % calls).encode()
        self.result: dict | None = None
        self.done = threading.Event()
        bench = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args) -> None:
                pass

            def do_GET(self) -> None:
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(bench.page)))
                self.end_headers()
                self.wfile.write(bench.page)

            def do_POST(self) -> None:
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                bench.result = json.loads(body)
                bench.done.set()
                self.send_response(204)
                self.end_headers()

        self.server = ThreadingHTTPServer(("127.0.0.1", 3000), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def run(self, argv: list[str], env: dict[str, str]) -> dict:
        self.result = None
        self.done.clear()
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            if not self.done.wait(300):
                raise RuntimeError(f"{argv[0]} gave no result")
        finally:
            os.killpg(process.pid, 15)
            process.wait(10)
        if "error" in self.result:
            raise RuntimeError(self.result["error"])
        return self.result


def percentile(values: list[float], fraction: float) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=3000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    bench = Bench(args.calls)
    home = tempfile.mkdtemp(prefix="bridge-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    programs = {"quillaberg": [str(APP)], "bare handler": [str(BARE), "http://localhost:3000/"]}
    runs: dict[str, list[dict]] = {name: [] for name in programs}
    for _ in range(args.rounds):
        for name, argv in programs.items():
            runs[name].append(bench.run(argv, env))

    print(f"{'':14}{'calls/s':>10}{'p50 ms':>10}{'p99 ms':>10}   ({args.rounds} rounds of {args.calls} calls)")
    rates = {}
    for name, results in runs.items():
        rates[name] = statistics.median(r["rate"] for r in results)
        latencies = [value for r in results for value in r["latencies"]]
        print(f"{name:14}{rates[name]:>10.0f}{percentile(latencies, 0.5):>10.3f}{percentile(latencies, 0.99):>10.3f}")
    print(f"rate ratio quillaberg / bare handler: {rates['quillaberg'] / rates['bare handler']:.2f} (goal >= 0.90)")
    bench.server.shutdown()


if __name__ == "__main__":
    main()
