#!/usr/bin/env python3
"""Serves the development stand-in for the chat service (dev/site/).

    python3 dev/serve.py [--port 3000]

Routes:
    /                 the conversation list (index.html)
    /login            the sign-in page (login.html)
    /chats/<id>       the chat page (chat.html; the page reads the id itself)
    /files/<name>     a file of site/files, sent as a download
    anything else     the file of that name under site/, or 404

It listens on localhost only (127.0.0.1 and, where the machine has it, ::1),
uses nothing outside the standard library, and is imported by the end-to-end
tests, which add their own routes on top of these.
"""

from __future__ import annotations

import argparse
import mimetypes
import re
import socket
import sys
import threading
from dataclasses import dataclass, field
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import unquote, urlsplit

SITE_DIR = Path(__file__).resolve().parent / "site"

PAGES = {"/": "index.html", "/login": "login.html"}
CHAT_PATH = re.compile(r"^/chats/[^/]+/?$")
FILE_PATH = re.compile(r"^/files/([^/]+)$")


@dataclass
class Response:
    status: int
    content_type: str
    body: bytes
    headers: dict[str, str] = field(default_factory=dict)


def content_type_of(path: Path) -> str:
    kind = mimetypes.guess_type(path.name)[0] or "application/octet-stream"
    if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
        kind += "; charset=utf-8"
    return kind


def site_file(site_dir: Path, relative: str) -> Path | None:
    """The regular file at `relative` under site_dir, never a path outside it."""
    candidate = (site_dir / relative.lstrip("/")).resolve()
    if not candidate.is_relative_to(site_dir.resolve()) or not candidate.is_file():
        return None
    return candidate


def site_response(path: str, site_dir: Path = SITE_DIR) -> Response | None:
    """The site's answer for a request path (without query), or None for 404."""
    if path in PAGES:
        page = site_dir / PAGES[path]
        return Response(HTTPStatus.OK, content_type_of(page), page.read_bytes())
    if CHAT_PATH.match(path):
        page = site_dir / "chat.html"
        return Response(HTTPStatus.OK, content_type_of(page), page.read_bytes())
    match = FILE_PATH.match(path)
    if match:
        name = unquote(match.group(1))
        found = site_file(site_dir / "files", name) if "/" not in name else None
        if found is None:
            return None
        return Response(
            HTTPStatus.OK,
            "application/octet-stream",
            found.read_bytes(),
            {"Content-Disposition": f'attachment; filename="{found.name}"'},
        )
    found = site_file(site_dir, unquote(path))
    if found is None:
        return None
    return Response(HTTPStatus.OK, content_type_of(found), found.read_bytes())


class SiteHandler(BaseHTTPRequestHandler):
    server_version = "QuillabergDev/1"
    protocol_version = "HTTP/1.1"
    site_dir = SITE_DIR
    quiet = False

    def do_GET(self) -> None:
        self.send(self.respond(urlsplit(self.path).path), head=False)

    def do_HEAD(self) -> None:
        self.send(self.respond(urlsplit(self.path).path), head=True)

    def respond(self, path: str) -> Response:
        found = site_response(path, self.site_dir)
        if found is None:
            return Response(HTTPStatus.NOT_FOUND, "text/plain; charset=utf-8", "없는 페이지입니다.\n".encode())
        return found

    def send(self, response: Response, head: bool = False) -> None:
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(response.body)))
        # The pages change while one develops them; never let them be cached.
        self.send_header("Cache-Control", "no-store")
        for name, value in response.headers.items():
            self.send_header(name, value)
        self.end_headers()
        if not head:
            self.wfile.write(response.body)

    def log_message(self, format: str, *args) -> None:
        if not self.quiet:
            super().log_message(format, *args)


class IPv6Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6


def loopback_servers(port: int, handler: type[BaseHTTPRequestHandler]) -> list[ThreadingHTTPServer]:
    """HTTP servers on 127.0.0.1 and ::1 (when the machine has IPv6 loopback),
    so that "localhost" answers whichever address the client tries first."""
    servers: list[ThreadingHTTPServer] = [ThreadingHTTPServer(("127.0.0.1", port), handler)]
    try:
        servers.append(IPv6Server(("::1", port), handler))
    except OSError:
        pass
    for server in servers:
        server.daemon_threads = True
    return servers


def serve_in_background(servers: list[ThreadingHTTPServer]) -> list[threading.Thread]:
    threads = [threading.Thread(target=s.serve_forever, name="http", daemon=True) for s in servers]
    for thread in threads:
        thread.start()
    return threads


def main() -> int:
    parser = argparse.ArgumentParser(description="Serves dev/site/ on localhost.")
    parser.add_argument("--port", type=int, default=3000)
    args = parser.parse_args()
    try:
        servers = loopback_servers(args.port, SiteHandler)
    except OSError as error:
        print(f"serve.py: cannot listen on port {args.port}: {error}", file=sys.stderr)
        return 1
    serve_in_background(servers)
    print(f"Serving {SITE_DIR} on http://localhost:{args.port}/", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    for server in servers:
        server.shutdown()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
