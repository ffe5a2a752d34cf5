// The local UI's streams in the real launcher, with the stand-in pack's own UI server behind the
// fake docker: an event stream, a WebSocket echo and a 100 MiB download all work from the window,
// every connection of theirs goes through the launcher's relay (the web engine's network process
// is connected to the relay and never to port 3000 itself, which the socket table of the run's own
// network namespace shows), and after the UI server restarts the page works again without a
// relaunch.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "./lib/env.mjs";
import { FAKE_DOCKER, fakeDockerUnavailable, fakeEngine, portOpen } from "./lib/fake-docker.mjs";
import { clickElement, invoke, realClick } from "./lib/launcher.mjs";
import { bootDecision, waitForUrl } from "./lib/page.mjs";
import { descendants, processTable } from "./lib/processes.mjs";
import { settledScreenshot } from "./lib/screens.mjs";
import { launcherProcesses, withLauncher } from "./lib/sessions.mjs";
import { waitFor } from "./lib/wait.mjs";

const run = promisify(execFile);

const LOCAL = "http://127.0.0.1:3000";
const DOWNLOAD_BYTES = 100 * 1024 * 1024;
const TEST_TIMEOUT = 240_000;

const skip = await fakeDockerUnavailable();
if (skip) console.log(`# local UI stream tests skipped: ${skip}`);

// --- the socket table --------------------------------------------------------------------------

// Every TCP socket of this network namespace (the run's own): its ports, state and inode.
function tcpSockets() {
  const sockets = [];
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text;
    try {
      text = fs.readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.trim().split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      const port = (address) => parseInt(address.split(":")[1], 16);
      sockets.push({
        localPort: port(fields[1]),
        remotePort: port(fields[2]),
        state: fields[3],
        inode: fields[9],
      });
    }
  }
  return sockets;
}

// The processes holding each socket, by inode (a socket a child inherited has several).
function socketOwners() {
  const owners = new Map();
  for (const pid of fs.readdirSync("/proc").filter((entry) => /^[0-9]+$/.test(entry))) {
    let fds;
    try {
      fds = fs.readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        const inode = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];
        if (inode) owners.set(inode, [...(owners.get(inode) ?? []), Number(pid)]);
      } catch {
        // closed meanwhile
      }
    }
  }
  return owners;
}

const ESTABLISHED = "01";
const LISTEN = "0A";

// The connections the local UI's server holds, each with the processes holding its client end;
// the web engine's network process (the launcher's child that makes the page's connections), with
// the ports it is connected to; and the ports the launcher listens on.
function localUiConnections(launcherPid) {
  const sockets = tcpSockets();
  const owners = socketOwners();
  const established = sockets.filter((s) => s.state === ESTABLISHED);
  const comm = (pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    } catch {
      return "";
    }
  };
  const network = descendants(processTable(), launcherPid).filter((pid) =>
    comm(pid).startsWith("WebKitNetwork"),
  );
  // A server end has local port 3000; its client end is the socket whose own port is the server
  // end's peer port and whose peer is port 3000.
  const clients = established
    .filter((s) => s.localPort === 3000)
    .map((server) => {
      const client = established.find((s) => s.localPort === server.remotePort && s.remotePort === 3000);
      return { port: server.remotePort, owners: (client && owners.get(client.inode)) ?? [] };
    });
  const networkConnectsTo = established
    .filter((s) => (owners.get(s.inode) ?? []).some((pid) => network.includes(pid)))
    .map((s) => s.remotePort);
  const launcherListens = sockets
    .filter((s) => s.state === LISTEN && (owners.get(s.inode) ?? []).includes(launcherPid))
    .map((s) => s.localPort);
  return { clients, network, networkConnectsTo, launcherListens };
}

// Checks that the local UI's server holds connections it did not hold in `before` (a socket table
// read earlier), that every connection it holds comes from the launcher's own process (the relay),
// and that the web engine's network process is connected to the launcher's listeners and never to
// port 3000 itself. Answers the new connections' client ports.
function assertThroughRelay(launcherPid, before, what) {
  const now = localUiConnections(launcherPid);
  const known = new Set(before.clients.map((c) => c.port));
  const fresh = now.clients.filter((c) => !known.has(c.port));
  const seen = JSON.stringify(now);
  assert.ok(fresh.length > 0, `${what}: a new connection to port 3000 (${seen})`);
  for (const client of now.clients) {
    assert.deepEqual(client.owners, [launcherPid], `${what}: held by the launcher alone (${seen})`);
  }
  assert.equal(now.network.length, 1, `${what}: one network process (${seen})`);
  assert.ok(now.networkConnectsTo.length > 0, `${what}: the network process is connected (${seen})`);
  for (const port of now.networkConnectsTo) {
    assert.notEqual(port, 3000, `${what}: the network process never connects to port 3000 (${seen})`);
    assert.ok(now.launcherListens.includes(port), `${what}: only to the launcher (${seen})`);
  }
  return fresh.map((c) => c.port);
}

// --- the sandbox ---------------------------------------------------------------------------------

function sandbox(name) {
  const root = fs.mkdtempSync(path.join(e2e.work, `streams-${name}-`));
  const home = path.join(root, "home");
  const data = path.join(home, "Library", "Application Support", "Ruvo");
  fs.mkdirSync(data, { recursive: true });
  const engine = fakeEngine(path.join(root, "fake-docker"));
  const env = {
    HOME: home,
    RUVO_LOCAL_DATA: data,
    RUVO_FAKE_DOCKER_STATE: engine.stateDir,
    DOCKER_BIN: FAKE_DOCKER,
  };
  return { name, root, home, data, engine, env };
}

// `docker compose up -d` of the installed runtime's stack, through the fake docker, as the control
// script runs it.
function composeUp(box) {
  return run(
    FAKE_DOCKER,
    ["compose", "-f", path.join(box.data, "app/local/docker-compose.yml"), "-p", "ruvo-local", "up", "-d"],
    { env: { ...process.env, ...box.env } },
  );
}

// --- the page ------------------------------------------------------------------------------------

const pageText = (driver, id) =>
  driver.executeScript("return document.getElementById(arguments[0])?.textContent ?? ''", id);

// Opens an EventSource from the page, left open as window.__testEvents, once its first event came.
function openEventsFromPage(driver) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const source = new EventSource("/events");
     window.__testEvents = { source, data: [] };
     source.addEventListener("tick", (event) => {
       window.__testEvents.data.push(event.data);
       if (window.__testEvents.data.length === 1) done({ open: true });
     });
     source.addEventListener("error", () => done({ open: false }), { once: true });`,
  );
}

// The first `count` events of the page's test EventSource, which is closed then.
function eventsFromPage(driver, count) {
  return driver.executeAsyncScript(
    `const [count, done] = [arguments[0], arguments[arguments.length - 1]];
     const events = window.__testEvents;
     const poll = () => {
       if (events.data.length < count) { setTimeout(poll, 50); return; }
       events.source.close();
       done(events.data.slice(0, count));
     };
     poll();`,
    count,
  );
}

// Opens a WebSocket from the page, left open as window.__testSocket.
function openSocketFromPage(driver) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const socket = new WebSocket("ws://127.0.0.1:3000/ws");
     window.__testSocket = socket;
     socket.addEventListener("open", () => done({ open: true }));
     socket.addEventListener("close", (event) => done({ open: false, code: event.code }));`,
  );
}

// Sends `message` over the page's test WebSocket and answers with the echo.
function echoFromPage(driver, message) {
  return driver.executeAsyncScript(
    `const [message, done] = [arguments[0], arguments[arguments.length - 1]];
     const socket = window.__testSocket;
     if (!socket || socket.readyState !== WebSocket.OPEN) { done({ error: "not open" }); return; }
     socket.addEventListener("message", (event) => done({ echo: event.data }), { once: true });
     socket.send(message);`,
    message,
  );
}

// Closes the page's test WebSocket; answers with the close code it ended with.
function closeSocketFromPage(driver) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const socket = window.__testSocket;
     socket.addEventListener("close", (event) => done(event.code), { once: true });
     socket.close(1000);`,
  );
}

function fetchFromPage(driver, address) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0], { cache: "no-store" }).then(
       async (response) => done({ status: response.status, length: (await response.text()).length }),
       (error) => done({ error: String(error) }));`,
    address,
  );
}

// Signals the local UI server's whole process group (the fake docker made it a group leader).
function signalServer(box, signal) {
  process.kill(-box.engine.serverPid(), signal);
}

describe("the local UI's streams through the launcher", { skip: skip ?? false }, () => {
  it(
    "events, a WebSocket and a 100 MiB download work through the relay, also after the UI server restarted",
    { timeout: TEST_TIMEOUT },
    async () => {
      const box = sandbox("returning");
      const downloads = path.join(box.home, "Downloads");
      try {
        // A returning user whose stack runs: a finished first run, left with its stack up.
        await withLauncher(box, "setup", async (driver) => {
          assert.equal((await bootDecision(driver)).step, "start");
          assert.equal((await invoke(driver, "stack_start")).ok, true);
          assert.equal((await invoke(driver, "complete_onboarding")).ok, true);
        });
        assert.ok(await portOpen(), "the stack serves after the setup session");

        await withLauncher(box, "streams", async (driver) => {
          await waitForUrl(driver, `${LOCAL}/chat`);
          await clickElement(driver, 'nav a[href="/streams"]');
          await waitForUrl(driver, `${LOCAL}/streams`);
          const [launcherPid] = launcherProcesses(box.data).map(Number);
          const lastEvent = async () => Number(await pageText(driver, "events-last"));
          // The page's own echo: sent again until it comes back, since its socket may be opening.
          const pageEcho = (message) =>
            waitFor(
              async () => {
                await driver.executeScript("document.getElementById('echo-text').value = arguments[0];", message);
                await clickElement(driver, "#btn-echo");
                return (await pageText(driver, "echo-reply")) === message;
              },
              { timeout: 30_000, interval: 500, message: `the page's echo of "${message}"` },
            );

          // The page's own event stream and WebSocket, as a user sees them.
          await waitFor(async () => Number(await pageText(driver, "events-count")) >= 3, {
            timeout: 20_000,
            message: "the page's event stream to bring three events",
          });
          await pageEcho("Hello, Ruvo");
          await settledScreenshot(driver, "local-ui-streams");

          // An event stream of the page's script: a connection of its own, through the relay.
          let before = localUiConnections(launcherPid);
          assert.deepEqual(await openEventsFromPage(driver), { open: true });
          assertThroughRelay(launcherPid, before, "an event stream");
          assert.deepEqual(await eventsFromPage(driver, 4), ["0", "1", "2", "3"]);

          // A WebSocket: its upgrade, a message longer than 125 bytes each way, its close.
          before = localUiConnections(launcherPid);
          assert.deepEqual(await openSocketFromPage(driver), { open: true });
          assertThroughRelay(launcherPid, before, "a WebSocket");
          const long = "echo ".repeat(60);
          assert.deepEqual(await echoFromPage(driver, long), { echo: long });
          assert.equal(await closeSocketFromPage(driver), 1000);

          // The user clicks the page's download link. The server is held still until the
          // download's connection is seen, so that the download cannot be over before the socket
          // table is read.
          signalServer(box, "SIGSTOP");
          try {
            before = localUiConnections(launcherPid);
            await realClick(driver, "#download");
            await waitFor(() => assertThroughRelay(launcherPid, before, "a download"), {
              timeout: 20_000,
              message: "the download's connection through the relay",
            });
          } finally {
            signalServer(box, "SIGCONT");
          }
          const saved = path.join(downloads, "sample.bin");
          await waitFor(
            () =>
              fs.existsSync(saved) &&
              fs.statSync(saved).size === DOWNLOAD_BYTES &&
              String(fs.readdirSync(downloads)) === "sample.bin",
            { timeout: 120_000, interval: 250, message: "sample.bin saved in full, alone" },
          );
          fs.rmSync(saved);
          assert.equal(await driver.getCurrentUrl(), `${LOCAL}/streams`);
          // The page's event stream outlived the download.
          const atDownload = await lastEvent();
          await waitFor(async () => (await lastEvent()) > atDownload, {
            message: "the page's event stream to go on after the download",
          });

          // The UI server ends at once, as a crashed container does, and compose starts it again
          // while the window shows the page.
          await driver.executeScript("window.__beforeRestart = true;");
          const oldServer = box.engine.serverPid();
          signalServer(box, "SIGKILL");
          await waitFor(async () => !(await portOpen()), { message: "the UI server to be gone" });
          const atRestart = await lastEvent();
          await composeUp(box);
          assert.notEqual(box.engine.serverPid(), oldServer, "another UI server");

          await waitFor(async () => (await driver.getCurrentUrl()) === `${LOCAL}/streams`, {
            timeout: 30_000,
            message: "the window on the streams page",
          });
          const samePage = await driver.executeScript("return window.__beforeRestart === true;");
          console.log(`after the restart the window ${samePage ? "kept its page" : "loaded the page again"}`);
          if (samePage) {
            // The page's own stream came back on its own, going on from the last event it had.
            await waitFor(async () => (await lastEvent()) > atRestart + 1, {
              timeout: 30_000,
              message: "the page's event stream to go on after the restart",
            });
          }
          await pageEcho("Back again");
          const chat = fs.readFileSync(path.join(e2e.repo, "desktop/resources/runtime/local/ui/chat.html"), "utf8");
          assert.deepEqual(await fetchFromPage(driver, "/chat"), { status: 200, length: chat.length });
          before = localUiConnections(launcherPid);
          assert.deepEqual(await openEventsFromPage(driver), { open: true });
          assert.deepEqual(await openSocketFromPage(driver), { open: true });
          assertThroughRelay(launcherPid, before, "an event stream and a WebSocket after the restart");
          assert.equal((await eventsFromPage(driver, 2)).length, 2);
          assert.deepEqual(await echoFromPage(driver, "again"), { echo: "again" });
          assert.equal(await closeSocketFromPage(driver), 1000);
        });
      } finally {
        await box.engine.stopServer();
      }
    },
  );
});
