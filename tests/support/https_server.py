#!/usr/bin/env python3
"""A small HTTPS (and HTTP) fixture server for tests.

Answers come from a JSON routes file, read again on every request, so a test
can change them while the server runs:

    {"/channels/stable.json": {"status": 200,
                               "headers": {"Content-Type": "application/json"},
                               "body": "...", "body_file": "/path", "redirect": "http://..."}}

"body_file" wins over "body"; "redirect" answers 302 with that Location;
"stall": N sends the headers and half the body, then waits N seconds;
"drip": [BYTES, SECONDS] sends the body BYTES at a time, SECONDS apart;
"burst": N with "drip" sends the first N bytes at once, then drips the rest;
"no_length": true leaves out Content-Length and closes the connection after
the body instead.
A path without a route answers 404. Every request is appended to the log file
as one JSON line: {"port", "method", "path", "headers"}.

    https_server.py --routes routes.json --log requests.log \
        --https 8444 server.crt server.key [--https 8445 other.crt other.key] [--http 8080]

Prints "ready" on standard output once every port listens.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time


def make_handler(routes_path, log_path, port, lock):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with lock:
                with open(log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps({"port": port, "method": "GET", "path": self.path,
                                          "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
            try:
                with open(routes_path, encoding="utf-8") as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path.split("?")[0])
            if route is None:
                self.answer(404, {}, b"not found")
                return
            if "redirect" in route:
                self.answer(route.get("status", 302), {"Location": route["redirect"]}, b"")
                return
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode("utf-8")
            self.answer(route.get("status", 200), route.get("headers", {}), body, route.get("stall", 0),
                        route.get("drip"), route.get("no_length", False), route.get("burst", 0))

        def answer(self, status, headers, body, stall=0, drip=None, no_length=False, burst=0):
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            if no_length:
                self.send_header("Connection", "close")
                self.close_connection = True
            elif status not in (204, 304):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status in (204, 304):
                return
            if stall:
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(stall)
            if drip:
                size, pause = drip
                try:
                    if burst:
                        self.wfile.write(body[:burst])
                        self.wfile.flush()
                    for at in range(burst, len(body), size):
                        self.wfile.write(body[at:at + size])
                        self.wfile.flush()
                        time.sleep(pause)
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    self.close_connection = True
                return
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--https", nargs=3, action="append", default=[], metavar=("PORT", "CERT", "KEY"))
    parser.add_argument("--http", type=int, action="append", default=[])
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()

    lock = threading.Lock()
    servers = []
    for port, cert, key in args.https:
        server = http.server.ThreadingHTTPServer(
            (args.host, int(port)), make_handler(args.routes, args.log, int(port), lock))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    for port in args.http:
        servers.append(http.server.ThreadingHTTPServer(
            (args.host, port), make_handler(args.routes, args.log, port, lock)))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    try:
        sys.stdin.read()  # ends when the test closes our standard input
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
