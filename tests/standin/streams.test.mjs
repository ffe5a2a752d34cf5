// The streams of the stand-in local UI, against its server started directly on a port of its own,
// over real sockets: the event stream's lines as they arrive, the WebSocket echo frame by frame,
// and a large download counted to its last byte.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { packRoot } from "./sandbox.mjs";

const serveScript = join(packRoot, "local/ui/serve.py");
const MIB = 1024 * 1024;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Reads the event stream until `count` events came, then ends the request.
function readEvents(port, count, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: "127.0.0.1", port, path: "/events", headers }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => {
        text += chunk;
        const blocks = text.split("\n\n").slice(0, -1).filter((block) => block.includes("data:"));
        if (blocks.length >= count) {
          request.destroy();
          resolve({ response, text, blocks: blocks.slice(0, count) });
        }
      });
    });
    request.once("error", reject);
  });
}

// A client frame: always masked, as RFC 6455 asks of clients (unless `masked` is false).
function clientFrame(opcode, payload, { fin = true, masked = true } = {}) {
  const body = Buffer.from(payload);
  let head;
  if (body.length < 126) {
    head = Buffer.from([(fin ? 0x80 : 0) | opcode, body.length]);
  } else if (body.length < 65536) {
    head = Buffer.alloc(4);
    head.writeUInt16BE(body.length, 2);
    head[1] = 126;
  } else {
    head = Buffer.alloc(10);
    head.writeBigUInt64BE(BigInt(body.length), 2);
    head[1] = 127;
  }
  head[0] = (fin ? 0x80 : 0) | opcode;
  if (!masked) return Buffer.concat([head, body]);
  head[1] |= 0x80;
  const mask = crypto.randomBytes(4);
  const maskedBody = Buffer.from(body.map((byte, i) => byte ^ mask[i % 4]));
  return Buffer.concat([head, mask, maskedBody]);
}

// A WebSocket to the server after a handshake with `key`: its answer's head, the frames it sent
// (as { fin, opcode, masked, payload }), and whether the server ended the connection.
async function openSocket(port, key = crypto.randomBytes(16).toString("base64")) {
  const socket = net.connect({ host: "127.0.0.1", port });
  await new Promise((resolve, reject) => socket.once("connect", resolve).once("error", reject));
  socket.write(
    `GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:${port}\r\n\r\n`,
  );
  let buffer = Buffer.alloc(0);
  let head = null;
  const frames = [];
  let ended = false;
  const waiters = new Set();
  const wake = () => waiters.forEach((waiter) => waiter());
  socket.on("data", (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    if (head === null) {
      const end = buffer.indexOf("\r\n\r\n");
      if (end < 0) return;
      head = buffer.subarray(0, end).toString("latin1");
      buffer = buffer.subarray(end + 4);
    }
    for (;;) {
      if (buffer.length < 2) break;
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffer.length < 4) break;
        length = buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffer.length < 10) break;
        length = Number(buffer.readBigUInt64BE(2));
        offset = 10;
      }
      const masked = (buffer[1] & 0x80) !== 0;
      if (masked) offset += 4;
      if (buffer.length < offset + length) break;
      frames.push({
        fin: (buffer[0] & 0x80) !== 0,
        opcode: buffer[0] & 0x0f,
        masked,
        payload: Buffer.from(buffer.subarray(offset, offset + length)),
      });
      buffer = buffer.subarray(offset + length);
    }
    wake();
  });
  socket.on("close", () => {
    ended = true;
    wake();
  });
  socket.on("error", () => {});
  const until = (check, what) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiters.delete(poll);
        reject(new Error(`timed out waiting for ${what}`));
      }, 10_000);
      const poll = () => {
        if (!check()) return;
        clearTimeout(timer);
        waiters.delete(poll);
        resolve();
      };
      waiters.add(poll);
      poll();
    });
  await until(() => head !== null || ended, "the handshake's answer");
  return {
    head,
    frames,
    ended: () => ended,
    send: (frame) => socket.write(frame),
    // The next `count` frames after those seen so far.
    async next(count = 1) {
      const seen = frames.length;
      await until(() => frames.length >= seen + count, `${count} frame(s)`);
      return frames.slice(seen, seen + count);
    },
    closed: () => until(() => ended, "the server to end the connection"),
    destroy: () => socket.destroy(),
  };
}

const closeCode = (frame) => frame.payload.readUInt16BE(0);

describe("the stand-in UI's streams", () => {
  let server;
  let port;

  before(async () => {
    port = await freePort();
    server = spawn("python3", ["-B", serveScript, "--host", "127.0.0.1", "--port", String(port)], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    await new Promise((resolve, reject) => {
      server.stderr.on("data", (chunk) => {
        if (chunk.toString().includes("Local UI on")) resolve();
      });
      server.once("exit", (code) => reject(new Error(`serve.py exited with ${code}`)));
    });
  });

  after(async () => {
    server.kill("SIGTERM");
    if (server.exitCode === null) await new Promise((resolve) => server.once("exit", resolve));
  });

  test("the event stream sends numbered events as they happen, and goes on from the last one a client had", async () => {
    const first = await readEvents(port, 3);
    assert.equal(first.response.statusCode, 200);
    assert.equal(first.response.headers["content-type"], "text/event-stream; charset=utf-8");
    assert.equal(first.response.headers["cache-control"], "no-store");
    assert.match(first.text, /^retry: \d+\n\n/);
    assert.deepEqual(first.blocks, [0, 1, 2].map((n) => `id: ${n}\nevent: tick\ndata: ${n}`));

    const resumed = await readEvents(port, 1, { "Last-Event-ID": "41" });
    assert.deepEqual(resumed.blocks, ["id: 42\nevent: tick\ndata: 42"]);
  });

  test("an open event stream and WebSocket hold up no other request", async () => {
    const stream = http.get({ host: "127.0.0.1", port, path: "/events" });
    const streaming = new Promise((resolve) => stream.once("response", resolve));
    const socket = await openSocket(port);
    try {
      await streaming;
      const response = await fetch(`http://127.0.0.1:${port}/streams`, {
        signal: AbortSignal.timeout(5000),
      });
      assert.equal(response.status, 200);
      const page = await response.text();
      for (const id of ["events-count", "echo-reply", "download"]) assert.match(page, new RegExp(`id="${id}"`));
      assert.equal((await fetch(`http://127.0.0.1:${port}/assets/streams.js`)).status, 200);
      assert.match(await (await fetch(`http://127.0.0.1:${port}/chat`)).text(), /href="\/streams"/);
    } finally {
      stream.destroy();
      socket.destroy();
    }
  });

  test("the WebSocket handshake answers with the key's accept value", async () => {
    // The example of RFC 6455, section 1.3.
    const socket = await openSocket(port, "dGhlIHNhbXBsZSBub25jZQ==");
    try {
      const lines = socket.head.split("\r\n");
      assert.equal(lines[0], "HTTP/1.1 101 Switching Protocols");
      assert.ok(lines.includes("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), socket.head);
      assert.ok(lines.some((line) => /^upgrade: websocket$/i.test(line)), socket.head);
    } finally {
      socket.destroy();
    }

    for (const [what, request, status] of [
      ["no upgrade", "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n", 400],
      [
        "another version",
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n" +
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
        426,
      ],
    ]) {
      const raw = net.connect({ host: "127.0.0.1", port });
      raw.write(request);
      let answer = "";
      raw.setEncoding("latin1");
      raw.on("data", (chunk) => (answer += chunk));
      await new Promise((resolve) => raw.once("close", resolve));
      assert.match(answer, new RegExp(`^HTTP/1\\.[01] ${status} `), what);
    }
  });

  test("the WebSocket echoes each message, whatever its length and however it was split", async () => {
    const socket = await openSocket(port);
    try {
      const long = "0123456789".repeat(30); // 300 bytes: a 16-bit length
      const binary = crypto.randomBytes(70_000); // a 64-bit length
      const cases = [
        ["a short text", [clientFrame(1, "hello")], 1, Buffer.from("hello")],
        ["a text longer than 125 bytes", [clientFrame(1, long)], 1, Buffer.from(long)],
        ["non-ASCII text", [clientFrame(1, "grüße, 世界")], 1, Buffer.from("grüße, 世界")],
        ["a large binary message", [clientFrame(2, binary)], 2, binary],
        [
          "a text in three fragments",
          [
            clientFrame(1, "one ", { fin: false }),
            clientFrame(0, "two ", { fin: false }),
            clientFrame(0, "three"),
          ],
          1,
          Buffer.from("one two three"),
        ],
      ];
      for (const [what, frames, opcode, payload] of cases) {
        const reply = socket.next();
        frames.forEach((frame) => socket.send(frame));
        const [frame] = await reply;
        assert.deepEqual(
          { fin: frame.fin, opcode: frame.opcode, masked: frame.masked, length: frame.payload.length },
          { fin: true, opcode, masked: false, length: payload.length },
          what,
        );
        assert.ok(frame.payload.equals(payload), what);
      }

      // A ping in the middle of a fragmented message is answered at once, the message after it.
      const replies = socket.next(2);
      socket.send(clientFrame(1, "before ", { fin: false }));
      socket.send(clientFrame(9, "are you there"));
      socket.send(clientFrame(0, "after"));
      const [pong, echo] = await replies;
      assert.deepEqual([pong.opcode, pong.payload.toString()], [10, "are you there"]);
      assert.deepEqual([echo.opcode, echo.payload.toString()], [1, "before after"]);

      const closing = socket.next();
      socket.send(clientFrame(8, Buffer.from([0x03, 0xe8])));
      const [close] = await closing;
      assert.deepEqual([close.opcode, closeCode(close)], [8, 1000]);
      await socket.closed();
    } finally {
      socket.destroy();
    }
  });

  test("a WebSocket client that breaks the protocol is closed with its reason", async () => {
    for (const [what, frame, code] of [
      ["an unmasked frame", clientFrame(1, "hi", { masked: false }), 1002],
      ["a continuation with no message begun", clientFrame(0, "hi"), 1002],
      ["a fragmented ping", clientFrame(9, "hi", { fin: false }), 1002],
      ["a text that is not UTF-8", clientFrame(1, Buffer.from([0xc3, 0x28])), 1007],
      ["a message over 1 MiB", clientFrame(2, Buffer.alloc(MIB + 1)), 1009],
    ]) {
      const socket = await openSocket(port);
      try {
        const reply = socket.next();
        socket.send(frame);
        const [close] = await reply;
        assert.deepEqual([close.opcode, closeCode(close)], [8, code], what);
        await socket.closed();
      } finally {
        socket.destroy();
      }
    }
  });

  test("the download is an attachment of the size asked for, sent as it is read", async () => {
    const address = (mb) => `http://127.0.0.1:${port}/download/sample.bin?mb=${mb}`;
    const response = await fetch(address(5));
    assert.equal(response.status, 200);
    assert.equal(response.headers.get("content-disposition"), 'attachment; filename="sample.bin"');
    assert.equal(response.headers.get("content-type"), "application/octet-stream");
    assert.equal(response.headers.get("content-length"), String(5 * MIB));
    let received = 0;
    for await (const chunk of response.body) received += chunk.length;
    assert.equal(received, 5 * MIB);

    const head = await fetch(address(7), { method: "HEAD" });
    assert.equal(head.headers.get("content-length"), String(7 * MIB));
    for (const mb of ["0", "-1", "x", "4097"]) assert.equal((await fetch(address(mb))).status, 400, mb);

    // A client that reads slowly finds the server holding a little of the file at a time, not
    // the whole of it.
    const status = `/proc/${server.pid}/status`;
    if (!existsSync(status)) return;
    const large = await fetch(address(1024));
    const reader = large.body.getReader();
    let read = 0;
    while (read < 16 * MIB) read += (await reader.read()).value.length;
    await new Promise((resolve) => setTimeout(resolve, 500));
    const peakKb = Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(status, "utf8"))[1]);
    await reader.cancel();
    assert.ok(peakKb < 256 * 1024, `the server's memory peaked at ${peakKb} kB`);
  });
});
