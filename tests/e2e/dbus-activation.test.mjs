// Links handed over the session bus, as GIO-based desktops and browsers hand them: the desktop
// entry is D-Bus activatable, so `gio open ruvo://…` calls org.freedesktop.Application.Open on the
// running launcher, or has the bus start the launcher through its service file when none runs.
// Each test gets a bus of its own that finds the build's entry and service through XDG_DATA_DIRS,
// as a desktop session finds installed ones.
import assert from "node:assert/strict";
import { execFile, spawn, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "./lib/env.mjs";
import { writeFakeRepo } from "./lib/fake-repo.mjs";
import { startLauncher } from "./lib/launcher.mjs";
import { startTestServers } from "./lib/page-server.mjs";
import { processAlive } from "./lib/processes.mjs";
import { SIGN_IN, SIGN_IN_QUESTION, answerQuestion, startSignIn } from "./lib/questions.mjs";
import { waitFor } from "./lib/wait.mjs";

const run = promisify(execFile);
const APP_ID = "app.ruvo.mac";
const OBJECT_PATH = "/app/ruvo/mac";
const LOCAL_UI = "http://127.0.0.1:3000";
const buildBin = path.dirname(e2e.launcher);
const buildShare = path.resolve(buildBin, "../share");
const repo = writeFakeRepo(path.join(e2e.work, "dbus-repo"), { servesLocalUi: true });

// A session bus of its own, with the environment a desktop session gives the programs it starts:
// the build's data directory first, a user who chose the launcher for ruvo: addresses, and the
// build's bin on PATH (GIO only lists entries whose Exec it can find). What the bus starts
// inherits this environment; what they write on standard error lands in the bus's log.
async function startBus(name) {
  const dir = path.join(e2e.work, `bus-${name}`);
  const config = path.join(dir, "config");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(
    path.join(config, "mimeapps.list"),
    `[Default Applications]\nx-scheme-handler/ruvo=${APP_ID}.desktop\n`,
  );
  const address = `unix:path=${path.join(dir, "socket")}`;
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    XDG_DATA_DIRS: `${buildShare}:/usr/local/share:/usr/share`,
    XDG_CONFIG_HOME: config,
    XDG_CURRENT_DESKTOP: "",
    PATH: `${buildBin}:${process.env.PATH}`,
    RUVO_LOCAL_REPO: repo.root,
    RUVO_LOCAL_DATA: path.join(dir, "data"),
  };
  const logFile = path.join(dir, "bus.log");
  const log = fs.openSync(logFile, "w");
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", `--address=${address}`], {
    env,
    stdio: ["ignore", log, log],
  });
  fs.closeSync(log);
  await waitFor(() => fs.existsSync(path.join(dir, "socket")), { message: "the bus to listen" });
  const launchers = new Set();
  return {
    address,
    env,
    // The deep-link lines of the launchers the bus started.
    deepLinkLines: () => fs.readFileSync(logFile, "utf8").match(/\[ruvo deep-link\] [^\n]*/g) ?? [],
    // The process that owns the application's name, if any.
    async owner() {
      const { stdout } = await run(
        "gdbus",
        ["call", "--address", address, "--dest", "org.freedesktop.DBus", "--object-path",
          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
          APP_ID],
        { env },
      );
      const pid = Number(/\(uint32 (\d+),\)/.exec(stdout)[1]);
      launchers.add(pid);
      return pid;
    },
    async stop() {
      await this.owner().catch(() => {});
      for (const pid of launchers) {
        if (!processAlive(pid)) continue;
        process.kill(pid, "SIGTERM");
        await waitFor(() => !processAlive(pid), { message: `launcher ${pid} to end` });
      }
      daemon.kill();
      await new Promise((resolve) => (daemon.exitCode !== null ? resolve() : daemon.once("exit", resolve)));
    },
  };
}

// What a browser does with a ruvo: link it cannot show itself.
function gioOpen(bus, link) {
  return run("gio", ["open", link], { env: bus.env, timeout: 30_000 });
}

// Another user's view of a process's arguments, as `ps` shows them to everyone.
function argumentsSeenByOthers(pid) {
  const read =
    process.getuid() === 0
      ? spawnSync("setpriv", ["--reuid=65534", "--regid=65534", "--clear-groups", "cat",
          `/proc/${pid}/cmdline`])
      : spawnSync("cat", [`/proc/${pid}/cmdline`]);
  assert.equal(read.status, 0, String(read.stderr));
  return read.stdout.toString("latin1").split("\0").filter(Boolean);
}

// The local UI's stand-in, keeping the query of every callback it is asked for.
async function localUi() {
  const callbacks = [];
  const servers = await startTestServers([3000], {
    routes: (port, url) => {
      if (url.pathname.startsWith("/auth/")) callbacks.push(url.pathname + url.search);
      return undefined;
    },
  });
  return { callbacks, close: () => servers.close() };
}

const token = () => `bus-token-${crypto.randomUUID()}`;

describe("links handed over the session bus", () => {
  let bus;
  let ui;
  let session;

  after(async () => {
    await session?.quit().catch(() => {});
    await bus?.stop();
    await ui?.close();
  });

  it("reach the running launcher as one Open call, with no process started for them", async () => {
    ui = await localUi();
    bus = await startBus("running");
    session = await startLauncher({
      env: { DBUS_SESSION_BUS_ADDRESS: bus.address, RUVO_LOCAL_REPO: repo.root },
      name: "dbus-running",
    });
    await waitFor(() => session.driver.executeScript("return !!window.__SHELL__"), {
      message: "the launcher page",
    });
    const monitor = spawn("dbus-monitor", ["--address", bus.address,
      `type='method_call',destination='${APP_ID}'`], { stdio: ["ignore", "pipe", "ignore"] });
    let calls = "";
    monitor.stdout.on("data", (chunk) => (calls += chunk));
    try {
      // A call of our own marks the moment the monitor sees what follows.
      await waitFor(
        async () => {
          await run("gdbus", ["introspect", "--address", bus.address, "--dest", APP_ID,
            "--object-path", OBJECT_PATH], { env: bus.env });
          return calls.includes("member=Introspect");
        },
        { message: "the monitor to attach" },
      );
      await startSignIn(session.driver);
      calls = "";
      const secret = token();
      // Escapes arrive as the browser sent them, and leave re-encoded as from any other path.
      await gioOpen(bus, `ruvo://local-callback?exchange_token=${secret}%20a+b&other=dropped`);
      const callback = `${LOCAL_UI}/auth/local-callback?exchange_token=${secret}+a+b`;
      await waitFor(async () => (await session.driver.getCurrentUrl()) === callback, {
        timeout: 20_000,
        message: `the window to show ${callback}`,
      });
      const members = [...calls.matchAll(/interface=([\w.]+); member=(\w+)/g)].map(
        ([, iface, member]) => `${iface}.${member}`,
      );
      assert.deepEqual(members, ["org.freedesktop.Application.Open"]);
      assert.ok(calls.includes(secret), "the link crossed the bus in the call");
    } finally {
      monitor.kill();
    }
  });
});

describe("the launcher started by the bus", () => {
  let bus;
  let ui;

  after(async () => {
    await bus?.stop();
    await ui?.close();
  });

  it("opens the link it was started for, then takes later ones; its arguments never hold one", async () => {
    ui = await localUi();
    bus = await startBus("service");
    const first = token();
    await gioOpen(bus, `ruvo://local-callback?exchange_token=${first}`);
    // Nothing of this launcher sent the user to sign in: each link is asked about.
    await answerQuestion(SIGN_IN_QUESTION, SIGN_IN);
    await waitFor(() => ui.callbacks.length === 1, {
      timeout: 30_000,
      message: "the started launcher to follow its link",
    });
    assert.deepEqual(ui.callbacks, [`/auth/local-callback?exchange_token=${first}`]);

    const pid = await bus.owner();
    // The bus names itself to the services it starts.
    const environment = fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
    assert.ok(
      environment.some((entry) => entry.startsWith(`DBUS_STARTER_ADDRESS=${bus.address},`)),
      "started by the bus",
    );
    const seen = argumentsSeenByOthers(pid);
    assert.deepEqual(seen, [e2e.launcher], `another user reads: ${seen.join(" ")}`);

    // The instance now has its window: a later link is one more delivery to it.
    const second = token();
    await gioOpen(bus, `ruvo://local-callback?connector_exchange=${second}`);
    await answerQuestion(SIGN_IN_QUESTION, SIGN_IN);
    await waitFor(() => ui.callbacks.length === 2, { message: "the second link to be followed" });
    assert.equal(ui.callbacks[1], `/auth/local-connector-callback?connector_exchange=${second}`);
    assert.equal(await bus.owner(), pid, "the same instance took both");
    assert.deepEqual(bus.deepLinkLines(), [
      "[ruvo deep-link] received: ruvo://local-callback",
      `[ruvo deep-link] navigated to ${LOCAL_UI}/auth/local-callback`,
      "[ruvo deep-link] received: ruvo://local-callback",
      `[ruvo deep-link] navigated to ${LOCAL_UI}/auth/local-connector-callback`,
    ]);
  });

  it("shows the launcher page when the desktop activates it without a link (a menu start)", async () => {
    await bus?.stop();
    bus = await startBus("menu");
    const runsBefore = repo.runs().length;
    await run(
      "gdbus",
      ["call", "--address", bus.address, "--dest", APP_ID, "--object-path", OBJECT_PATH,
        "--method", "org.freedesktop.Application.Activate", "{}"],
      { env: bus.env, timeout: 30_000 },
    );
    const pid = await bus.owner();
    const { stdout } = await run("xdotool", ["search", "--sync", "--onlyvisible", "--pid", String(pid),
      "--name", "^Ruvo for Mac$"], { timeout: 30_000 });
    assert.ok(stdout.trim(), "a window of the started launcher");
    // The page's boot asks the control script how things stand.
    await waitFor(() => repo.runs().length > runsBefore, {
      timeout: 30_000,
      message: "the launcher page's boot to run",
    });
  });
});
