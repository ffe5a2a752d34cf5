// The stack through the fake docker: the local UI really answers on 127.0.0.1:3000 after `start`
// and is gone, with every process it ran, after `stop`. The launcher's contract fixes the port, so
// these tests skip when something else already listens there.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { composeFile, createSandbox, portAccepts, processRunning } from "./sandbox.mjs";

const BASE = "http://127.0.0.1:3000";
const portTaken = await portAccepts(3000);
const skip = portTaken ? "127.0.0.1:3000 is already in use; the local UI needs that port" : false;

describe("local stack", { skip }, () => {
  let sandbox;
  const pidFile = () => join(sandbox.dockerState, "ruvo-local.pid");
  const serverPid = () => Number(readFileSync(pidFile(), "utf8").trim());
  const status = () => sandbox.run(["status"]).stdout;
  const compose = (action) => sandbox.docker(["compose", "-f", composeFile, "-p", "ruvo-local", action]);

  before(() => {
    sandbox = createSandbox();
    assert.equal(sandbox.run(["bootstrap"]).status, 0);
  });
  after(() => {
    compose("down");
    sandbox.cleanup();
  });

  test("start brings the local UI up and status and preflight see it", async () => {
    assert.match(status(), /\bapi=down\b/);
    const result = sandbox.run(["start"]);
    assert.equal(result.status, 0, result.stderr);
    assert.notEqual(result.stdout.trim(), "");
    assert.equal(await portAccepts(3000), true);
    assert.match(status(), /\bapi=up\b/);
    const record = JSON.parse(sandbox.run(["preflight"]).stdout);
    assert.equal(record.api_up, true);
    assert.equal(record.ready, true);
  });

  test("start again leaves the running server alone", () => {
    const pid = serverPid();
    const result = sandbox.run(["start"]);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(serverPid(), pid);
    assert.match(compose("ps").stdout, /ruvo-local-ui\s+running/);
  });

  test("a UI that accepts connections but does not answer reads as down", () => {
    const pid = serverPid();
    process.kill(pid, "SIGSTOP");
    try {
      assert.match(status(), /\bapi=down\b/);
    } finally {
      process.kill(pid, "SIGCONT");
    }
    assert.match(status(), /\bapi=up\b/);
  });

  test("serves the launcher's paths as they are, with scripts from files only", async () => {
    const pages = [
      ["/chat", /id="openai-key"/],
      ["/settings", /id="result"/],
      ["/auth/local-callback?exchange_token=tok-SECRET-1", /Signed in/],
      ["/auth/local-connector-callback?connector_exchange=tok-SECRET-2", /connected/i],
    ];
    for (const [path, marker] of pages) {
      const response = await fetch(BASE + path, { redirect: "manual" });
      assert.equal(response.status, 200, path);
      const body = await response.text();
      assert.match(body, marker, path);
      assert.doesNotMatch(body, /SECRET/, `${path} echoes its token`);
      assert.doesNotMatch(body, /<script(?![^>]*\bsrc=)[^>]*>/, `${path} has an inline script`);
      assert.match(response.headers.get("content-security-policy") ?? "", /script-src 'self'/);
    }

    const root = await fetch(`${BASE}/`, { redirect: "manual" });
    assert.equal(root.status, 302);
    assert.equal(root.headers.get("location"), "/chat");
    assert.equal((await fetch(`${BASE}/nowhere`, { redirect: "manual" })).status, 404);
    for (const asset of ["/assets/settings.js", "/assets/callback.js", "/assets/app.css"]) {
      assert.equal((await fetch(BASE + asset)).status, 200, asset);
    }

    const log = readFileSync(join(sandbox.dockerState, "ruvo-local.log"), "utf8");
    assert.match(log, /local-callback/);
    assert.doesNotMatch(log, /SECRET/, "the server log keeps callback tokens");
  });

  test("stop takes the local UI down with its process", async () => {
    const pid = serverPid();
    const result = sandbox.run(["stop"]);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(await portAccepts(3000), false);
    assert.equal(processRunning(pid), false);
    assert.ok(!existsSync(pidFile()));
    assert.match(status(), /\bapi=down\b/);
    assert.equal(JSON.parse(sandbox.run(["preflight"]).stdout).ready, false);
  });

  test("a port held by another program fails start and leaves nothing behind", async () => {
    const squatter = net.createServer((socket) => socket.destroy());
    await new Promise((resolve) => squatter.listen(3000, "127.0.0.1", resolve));
    try {
      const result = sandbox.run(["start"]);
      assert.equal(result.status, 1);
      assert.match(result.stderr, /Could not start the Ruvo stack/);
      assert.ok(!existsSync(pidFile()));
    } finally {
      await new Promise((resolve) => squatter.close(resolve));
    }
  });

  test("another program answering on the port is not the stack's UI", async () => {
    const impostor = http.createServer((_request, response) => response.end("not ruvo"));
    await new Promise((resolve) => impostor.listen(3000, "127.0.0.1", resolve));
    try {
      assert.equal((await fetch(`${BASE}/chat`)).status, 200);
      assert.match(status(), /\bapi=down\b/);
      assert.equal(JSON.parse(sandbox.run(["preflight"]).stdout).api_up, false);
    } finally {
      await new Promise((resolve) => impostor.close(resolve));
    }
  });
});
