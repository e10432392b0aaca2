"""The fixture HTTP server: dev/site/ plus what the tests need.

It serves the development site exactly as dev/serve.py routes it, with the
test probe (probe.js) put at the top of every HTML page, and adds:

    POST /__report        the probe's reports (JSON), kept in order
    GET  /__poll?page=ID  long poll through which a page receives commands
    GET  /__probe.js      the probe itself
    GET  /__redirect?to=URL   a 302 to URL
    routes that a test sets with `route()` or `page()`

Every request is logged (method, path, Host), so a test can prove that
something was never fetched.
"""

from __future__ import annotations

import itertools
import json
import ssl
import sys
import threading
import time
from dataclasses import dataclass, field
from http import HTTPStatus
from pathlib import Path
from typing import Callable
from urllib.parse import parse_qs, urlsplit

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "dev"))

import serve  # noqa: E402  (dev/serve.py)

Response = serve.Response
PROBE = Path(__file__).resolve().parent / "probe.js"


def with_probe(html: bytes, origin: str) -> bytes:
    """The page with the probe as the first script of its document."""
    tag = f'<script src="{origin}/__probe.js"></script>'.encode()
    lower = html.lower()
    head = lower.find(b"<head>")
    if head >= 0:
        at = head + len(b"<head>")
        return html[:at] + tag + html[at:]
    doctype_end = lower.find(b">") + 1 if lower.startswith(b"<!doctype") else 0
    return html[:doctype_end] + tag + html[doctype_end:]


@dataclass
class Request:
    method: str
    path: str
    host: str
    body: bytes
    time: float


class Reports:
    """The probe's reports in arrival order, with waiting."""

    def __init__(self) -> None:
        self._items: list[dict] = []
        self._changed = threading.Condition()

    def add(self, report: dict) -> None:
        with self._changed:
            report["_index"] = len(self._items)
            report["_time"] = time.monotonic()
            self._items.append(report)
            self._changed.notify_all()

    def mark(self) -> int:
        """A position: wait(since=mark) sees only later reports."""
        with self._changed:
            return len(self._items)

    def all(self, since: int = 0) -> list[dict]:
        with self._changed:
            return list(self._items[since:])

    def wait(self, predicate: Callable[[dict], bool], timeout: float = 20.0, since: int = 0,
             what: str = "a report") -> dict:
        deadline = time.monotonic() + timeout
        with self._changed:
            checked = since
            while True:
                while checked < len(self._items):
                    item = self._items[checked]
                    checked += 1
                    if predicate(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [(r["type"], r.get("url")) for r in self._items[since:]][-15:]
                    raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}; reports since: {seen}")
                self._changed.wait(left)


@dataclass
class Commands:
    """Commands queued for pages, by page id, handed out by /__poll."""

    queues: dict[str, list[dict]] = field(default_factory=dict)
    changed: threading.Condition = field(default_factory=threading.Condition)
    ids: itertools.count = field(default_factory=lambda: itertools.count(1))

    def push(self, page: str, js: str) -> int:
        with self.changed:
            command_id = next(self.ids)
            self.queues.setdefault(page, []).append({"id": command_id, "js": js})
            self.changed.notify_all()
            return command_id

    def take(self, page: str, after: int, timeout: float) -> list[dict]:
        """The page's commands newer than `after`. A command stays until the
        page has asked past it, so one handed to a poll that the engine then
        cancelled (a navigation stops the page's loads) is handed out again."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                waiting = [c for c in self.queues.get(page, []) if c["id"] > after]
                self.queues[page] = waiting
                if waiting:
                    return waiting
                left = deadline - time.monotonic()
                if left <= 0:
                    return []
                self.changed.wait(left)


Handler = Callable[["FixtureHandler"], "serve.Response | None"]


class FixtureHandler(serve.SiteHandler):
    quiet = True
    fixture: "FixtureServer"  # set on the subclass made per server

    def handle(self) -> None:
        # The engine drops connections when a page goes away; that is no error.
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self) -> None:
        self.handle_request("GET")

    def do_HEAD(self) -> None:
        self.handle_request("HEAD")

    def do_POST(self) -> None:
        self.handle_request("POST")

    def do_OPTIONS(self) -> None:
        self.read_body()
        self.send(serve.Response(HTTPStatus.NO_CONTENT, "text/plain", b"", self.cors()))

    def cors(self) -> dict[str, str]:
        return {
            "Access-Control-Allow-Origin": "*",
            "Access-Control-Allow-Methods": "GET, POST",
            "Access-Control-Allow-Headers": "Content-Type",
        }

    def read_body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_request(self, method: str) -> None:
        fixture = self.fixture
        url = urlsplit(self.path)
        body = self.read_body() if method == "POST" else b""
        if url.path not in ("/__report", "/__poll"):
            fixture.log(Request(method, self.path, self.headers.get("Host", ""), body, time.monotonic()))

        if url.path == "/__report" and method == "POST":
            try:
                fixture.reports.add(json.loads(body.decode("utf-8")))
            except ValueError:
                pass
            self.send(serve.Response(HTTPStatus.NO_CONTENT, "text/plain", b"", self.cors()))
            return
        if url.path == "/__poll":
            query = parse_qs(url.query)
            page = query.get("page", [""])[0]
            after = int(query.get("after", ["0"])[0] or 0)
            commands = fixture.commands.take(page, after, timeout=15.0)
            self.send(serve.Response(HTTPStatus.OK, "application/json", json.dumps(commands).encode(), self.cors()))
            return
        if url.path == "/__probe.js":
            self.send(serve.Response(HTTPStatus.OK, "application/javascript; charset=utf-8", PROBE.read_bytes(),
                                     self.cors()), head=method == "HEAD")
            return
        if url.path == "/__redirect":
            target = parse_qs(url.query).get("to", ["/"])[0]
            self.send(serve.Response(HTTPStatus.FOUND, "text/plain", b"", {"Location": target}))
            return

        route = fixture.routes.get(url.path)
        if route is not None:
            response = route(self)
            if response is None:  # the route wrote its own answer
                self.close_connection = True
                return
        elif method == "POST":
            response = serve.Response(HTTPStatus.METHOD_NOT_ALLOWED, "text/plain", b"")
        else:
            response = self.respond(url.path)
        if fixture.inject_probe and response.content_type.startswith("text/html"):
            response = serve.Response(response.status, response.content_type, with_probe(response.body, fixture.origin),
                                      response.headers)
        self.send(response, head=method == "HEAD")


class FixtureServer:
    """The fixture server on port 3000 of 127.0.0.1 and ::1 ("localhost")."""

    def __init__(self, port: int = 3000, inject_probe: bool = True, tls: "ssl.SSLContext | None" = None) -> None:
        self.port = port
        self.inject_probe = inject_probe
        self.scheme = "https" if tls is not None else "http"
        self.reports = Reports()
        self.commands = Commands()
        self.routes: dict[str, Handler] = {}
        self.requests: list[Request] = []
        self._lock = threading.Lock()
        handler = type("BoundFixtureHandler", (FixtureHandler,), {"fixture": self})
        self._servers = serve.loopback_servers(port, handler)
        if tls is not None:
            for server in self._servers:
                server.socket = tls.wrap_socket(server.socket, server_side=True)
        serve.serve_in_background(self._servers)

    @property
    def origin(self) -> str:
        return f"{self.scheme}://localhost:{self.port}"

    def url(self, path: str) -> str:
        return self.origin + path

    def log(self, request: Request) -> None:
        with self._lock:
            self.requests.append(request)

    def requested(self, path: str, host: str | None = None, method: str | None = None) -> list[Request]:
        with self._lock:
            return [r for r in self.requests
                    if urlsplit(r.path).path == path and (host is None or r.host == host)
                    and (method is None or r.method == method)]

    def route(self, path: str, handler: Handler) -> None:
        self.routes[path] = handler

    def page(self, path: str, html: str, status: int = 200) -> None:
        """A test page; the probe is added like to every other HTML page."""
        body = html.encode("utf-8")
        self.routes[path] = lambda _: serve.Response(status, "text/html; charset=utf-8", body)

    def reset(self) -> None:
        self.routes.clear()

    def close(self) -> None:
        for server in self._servers:
            server.shutdown()
            server.server_close()
