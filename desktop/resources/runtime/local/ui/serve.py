#!/usr/bin/env python3
"""Serves the stand-in local UI (standard library only).

Routes are exact: "/chat" and "/auth/..." answer as they are, never redirected to a trailing-slash
form, because the launcher navigates to those addresses verbatim. Only "/" redirects, to "/chat".
"""

from __future__ import annotations

import argparse
import http.server
import os
import signal
import sys
from pathlib import Path
from urllib.parse import urlsplit

UI_DIR = Path(__file__).resolve().parent

PAGES = {
    "/chat": "chat.html",
    "/settings": "chat.html",
    "/auth/local-callback": "local-callback.html",
    "/auth/local-connector-callback": "connector-callback.html",
}

ASSETS = {
    "/assets/app.css": ("assets/app.css", "text/css; charset=utf-8"),
    "/assets/settings.js": ("assets/settings.js", "text/javascript; charset=utf-8"),
    "/assets/callback.js": ("assets/callback.js", "text/javascript; charset=utf-8"),
}

# Pages reach the launcher's command bridge through the injected `window.__SHELL__`, which posts to
# the ipc scheme, so connect-src names it beside 'self'.
CONTENT_SECURITY_POLICY = (
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'"
)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "RuvoLocalUI/1"

    def version_string(self) -> str:
        return self.server_version

    def do_GET(self) -> None:
        self._respond(send_body=True)

    def do_HEAD(self) -> None:
        self._respond(send_body=False)

    def _respond(self, send_body: bool) -> None:
        path = urlsplit(self.path).path
        if path == "/":
            self._send(302, b"", "text/plain; charset=utf-8", send_body, location="/chat")
            return
        if path in PAGES:
            body = (UI_DIR / PAGES[path]).read_bytes()
            self._send(200, body, "text/html; charset=utf-8", send_body)
            return
        if path in ASSETS:
            relative, content_type = ASSETS[path]
            self._send(200, (UI_DIR / relative).read_bytes(), content_type, send_body)
            return
        self._send(404, b"Not found\n", "text/plain; charset=utf-8", send_body)

    def _send(
        self,
        status: int,
        body: bytes,
        content_type: str,
        send_body: bool,
        location: str | None = None,
    ) -> None:
        self.send_response(status)
        if location is not None:
            self.send_header("Location", location)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Security-Policy", CONTENT_SECURITY_POLICY)
        self.send_header("X-Content-Type-Options", "nosniff")
        # Callback addresses carry one-time tokens: keep them out of caches and Referer headers.
        self.send_header("Referrer-Policy", "no-referrer")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def log_message(self, format: str, *args: object) -> None:  # noqa: A002 - base signature
        # The request line holds the query, and callback queries hold sign-in tokens.
        if args and isinstance(args[0], str):
            request = args[0].split(" ")
            if len(request) >= 2:
                request[1] = urlsplit(request[1]).path
            args = (" ".join(request),) + args[1:]
        sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument(
        "--ready-file",
        help="created once the socket listens, so a supervisor can tell our port from another's",
    )
    options = parser.parse_args(argv)

    server = http.server.ThreadingHTTPServer((options.host, options.port), Handler)
    server.daemon_threads = True
    if options.ready_file:
        Path(options.ready_file).write_text(f"{os.getpid()}\n", encoding="utf-8")

    def stop(_signum: int, _frame: object) -> None:
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    print(f"Local UI on http://{options.host}:{options.port}", file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
