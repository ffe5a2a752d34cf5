#!/usr/bin/env python3
"""Serves the stand-in local UI (standard library only).

Routes are exact: "/chat" and "/auth/..." answer as they are, never redirected to a trailing-slash
form, because the launcher navigates to those addresses verbatim. Only "/" redirects, to "/chat".

The streams page exercises what a product UI keeps open or sends at length: an event stream
("/events"), a WebSocket echo ("/ws") and a download of any size ("/download/sample.bin?mb=N").
Each request has a thread of its own, so a stream never holds up another request.
"""

from __future__ import annotations

import argparse
import base64
import hashlib
import http.server
import os
import signal
import socket
import struct
import sys
import time
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

UI_DIR = Path(__file__).resolve().parent

PAGES = {
    "/chat": "chat.html",
    "/settings": "chat.html",
    "/streams": "streams.html",
    "/auth/local-callback": "local-callback.html",
    "/auth/local-connector-callback": "connector-callback.html",
}

ASSETS = {
    "/assets/app.css": ("assets/app.css", "text/css; charset=utf-8"),
    "/assets/settings.js": ("assets/settings.js", "text/javascript; charset=utf-8"),
    "/assets/callback.js": ("assets/callback.js", "text/javascript; charset=utf-8"),
    "/assets/streams.js": ("assets/streams.js", "text/javascript; charset=utf-8"),
}

# The event stream's pace, and how long a client that lost it waits before it asks again.
EVENT_INTERVAL_SECONDS = 0.25
EVENT_RETRY_MS = 1000

# The download: its size is asked for in MiB, within these bounds, and sent a block at a time.
DOWNLOAD_MAX_MIB = 4096
DOWNLOAD_BLOCK = bytes(range(256)) * 256
MIB = 1024 * 1024

# RFC 6455.
WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA
CLOSE_NORMAL, CLOSE_PROTOCOL_ERROR, CLOSE_INVALID_DATA, CLOSE_TOO_BIG = 1000, 1002, 1007, 1009
# An echo server has no use for larger messages; a client sending one is told so and closed.
WEBSOCKET_MAX_MESSAGE = 1 * MIB
LINGER_SECONDS = 2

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
        address = urlsplit(self.path)
        path = address.path
        if path == "/events" and send_body:
            self._event_stream()
            return
        if path == "/ws" and send_body:
            self._websocket()
            return
        if path == "/download/sample.bin":
            self._download(address.query, send_body)
            return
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
        self._common_headers(content_type, len(body))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def _common_headers(self, content_type: str, length: int | None) -> None:
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Content-Security-Policy", CONTENT_SECURITY_POLICY)
        self.send_header("X-Content-Type-Options", "nosniff")
        # Callback addresses carry one-time tokens: keep them out of caches and Referer headers.
        self.send_header("Referrer-Policy", "no-referrer")
        self.send_header("Cache-Control", "no-store")

    def _event_stream(self) -> None:
        # A client that comes back after losing the stream names the last event it had, and the
        # count goes on from there.
        last = self.headers.get("Last-Event-ID", "")
        count = int(last) + 1 if last.isdigit() else 0
        self.send_response(200)
        self._common_headers("text/event-stream; charset=utf-8", None)
        self.end_headers()
        try:
            self.wfile.write(f"retry: {EVENT_RETRY_MS}\n\n".encode())
            while True:
                self.wfile.write(f"id: {count}\nevent: tick\ndata: {count}\n\n".encode())
                self.wfile.flush()
                count += 1
                time.sleep(EVENT_INTERVAL_SECONDS)
        except OSError:
            pass  # the client went away

    def _download(self, query: str, send_body: bool) -> None:
        values = parse_qs(query).get("mb", ["1"])
        size = values[-1]
        if not size.isdigit() or not 1 <= int(size) <= DOWNLOAD_MAX_MIB:
            body = f"mb must be a whole number from 1 to {DOWNLOAD_MAX_MIB}\n".encode()
            self._send(400, body, "text/plain; charset=utf-8", send_body)
            return
        length = int(size) * MIB
        self.send_response(200)
        self._common_headers("application/octet-stream", length)
        self.send_header("Content-Disposition", 'attachment; filename="sample.bin"')
        self.end_headers()
        if not send_body:
            return
        try:
            for _ in range(length // len(DOWNLOAD_BLOCK)):
                self.wfile.write(DOWNLOAD_BLOCK)
        except OSError:
            pass  # the download was cancelled

    def _websocket(self) -> None:
        key = self.headers.get("Sec-WebSocket-Key", "")
        upgrade = self.headers.get("Upgrade", "").lower() == "websocket"
        tokens = self.headers.get("Connection", "").lower().replace(" ", "").split(",")
        connection = "upgrade" in tokens
        try:
            key_valid = len(base64.b64decode(key, validate=True)) == 16
        except ValueError:
            key_valid = False
        if not (upgrade and connection and key_valid):
            body = b"A WebSocket handshake is expected here\n"
            self._send(400, body, "text/plain; charset=utf-8", True)
            return
        if self.headers.get("Sec-WebSocket-Version", "") != "13":
            self.send_response(426)
            self.send_header("Sec-WebSocket-Version", "13")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest()).decode()
        # The handshake's answer is HTTP/1.1 whatever the server's other answers speak.
        self.protocol_version = "HTTP/1.1"
        self.send_response(101, "Switching Protocols")
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        try:
            WebSocketEcho(self.connection, self.rfile, self.wfile).run()
        except OSError:
            pass  # the client went away

    def log_message(self, format: str, *args: object) -> None:  # noqa: A002 - base signature
        # The request line holds the query, and callback queries hold sign-in tokens.
        if args and isinstance(args[0], str):
            request = args[0].split(" ")
            if len(request) >= 2:
                request[1] = urlsplit(request[1]).path
            args = (" ".join(request),) + args[1:]
        sys.stderr.write("%s - %s\n" % (self.address_string(), format % args))


class WebSocketEcho:
    """Answers each message of a client with the same message, until either side closes."""

    def __init__(self, connection: socket.socket, reader, writer) -> None:
        self.connection = connection
        self.reader = reader
        self.writer = writer

    def run(self) -> None:
        message = bytearray()
        message_opcode = None
        while True:
            frame = self._read_frame()
            if frame is None:
                return
            fin, opcode, payload = frame
            if opcode == OP_CLOSE:
                # Answered with the client's own status code, or none when it sent none.
                if len(payload) == 1:
                    self._close(CLOSE_PROTOCOL_ERROR)
                else:
                    self._send_frame(OP_CLOSE, payload[:2])
                return
            if opcode == OP_PING:
                self._send_frame(OP_PONG, payload)
                continue
            if opcode == OP_PONG:
                continue
            if opcode in (OP_TEXT, OP_BINARY):
                if message_opcode is not None:
                    self._close(CLOSE_PROTOCOL_ERROR)
                    return
                message_opcode = opcode
            elif opcode != OP_CONTINUATION or message_opcode is None:
                self._close(CLOSE_PROTOCOL_ERROR)
                return
            message += payload
            if len(message) > WEBSOCKET_MAX_MESSAGE:
                self._close(CLOSE_TOO_BIG)
                return
            if not fin:
                continue
            if message_opcode == OP_TEXT:
                try:
                    message.decode("utf-8")
                except UnicodeDecodeError:
                    self._close(CLOSE_INVALID_DATA)
                    return
            self._send_frame(message_opcode, bytes(message))
            message = bytearray()
            message_opcode = None

    def _read_exactly(self, size: int) -> bytes | None:
        data = self.reader.read(size) if size else b""
        return data if len(data) == size else None

    # (fin, opcode, unmasked payload), or None once the connection ended or broke the protocol.
    def _read_frame(self) -> tuple[bool, int, bytes] | None:
        head = self._read_exactly(2)
        if head is None:
            return None
        fin, reserved, opcode = head[0] & 0x80, head[0] & 0x70, head[0] & 0x0F
        masked, length = head[1] & 0x80, head[1] & 0x7F
        control = opcode >= OP_CLOSE
        # Every frame of a client is masked; no extension was agreed, so no reserved bit is set;
        # control frames are short and whole.
        known = opcode in (OP_CONTINUATION, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG)
        if not masked or reserved or not known or (control and (not fin or length > 125)):
            self._close(CLOSE_PROTOCOL_ERROR)
            return None
        if length == 126:
            extended = self._read_exactly(2)
            if extended is None:
                return None
            (length,) = struct.unpack("!H", extended)
        elif length == 127:
            extended = self._read_exactly(8)
            if extended is None:
                return None
            (length,) = struct.unpack("!Q", extended)
        if length > WEBSOCKET_MAX_MESSAGE:
            self._close(CLOSE_TOO_BIG)
            return None
        mask = self._read_exactly(4)
        payload = self._read_exactly(length)
        if mask is None or payload is None:
            return None
        # XOR with the mask repeated over the payload, as one big-integer operation.
        key = (mask * (length // 4 + 1))[:length]
        unmasked = int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")
        return bool(fin), opcode, unmasked.to_bytes(length, "big")

    def _send_frame(self, opcode: int, payload: bytes) -> None:
        length = len(payload)
        if length < 126:
            head = struct.pack("!BB", 0x80 | opcode, length)
        elif length < 1 << 16:
            head = struct.pack("!BBH", 0x80 | opcode, 126, length)
        else:
            head = struct.pack("!BBQ", 0x80 | opcode, 127, length)
        self.writer.write(head + payload)
        self.writer.flush()

    def _close(self, code: int) -> None:
        """Ends the connection of a client that broke the protocol, telling it why."""
        self._send_frame(OP_CLOSE, struct.pack("!H", code))
        # Closing a socket with unread data resets the connection, and a reset may destroy the
        # close frame before the client reads it: read on, for a little while, what it still
        # sends.
        self.connection.shutdown(socket.SHUT_WR)
        deadline = time.monotonic() + LINGER_SECONDS
        try:
            while (left := deadline - time.monotonic()) > 0:
                self.connection.settimeout(left)
                if not self.reader.read1(64 * 1024):
                    break
        except OSError:
            pass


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
