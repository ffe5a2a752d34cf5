// The window trusts port 3000 only while the stack's own listener holds it: a program that takes
// the port after the window moved there never gets a request from it, whoever owns that program
// and whatever `status` says; a sign-in link waits rather than go to a listener the socket table
// shows but a connection probe cannot reach; and when the local UI goes away while shown, the
// window goes back to the control panel, which says why, and "Open Ruvo" leads back once the stack
// serves again.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { e2e } from "./lib/env.mjs";
import { preflightJson, writeControlScript } from "./lib/control-script.mjs";
import {
  LAUNCHER_PAGE,
  clickElement,
  invoke,
  screenshot,
  startLauncher,
  startPlainLauncher,
} from "./lib/launcher.mjs";
import { startTestServers } from "./lib/page-server.mjs";
import { startSignIn } from "./lib/questions.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const CHAT = "http://127.0.0.1:3000/chat";
// Long enough for a refused load to have reached its server, had it been let through.
const SETTLE_MS = 1500;
// A uid that is neither the test's nor root's.
const OTHER_UID = 65534;

const CHAT_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>Stack chat</title></head>
<body><h1>The stack's chat</h1><a id="next" href="/settings">Settings</a></body></html>`;

// The stack's UI server: this process's own, answering every path with the chat page.
function startStack() {
  return startTestServers([3000], {
    routes: () => ({ headers: { "content-type": "text/html; charset=utf-8" }, body: CHAT_PAGE }),
  });
}

// Another program on port 3000, in a process of its own (another user's when `uid` is given). Each
// request it gets is one line on its standard output. With `socket`, it is a bare listening socket
// that never accepts, bound to `socket.address` (an IPv6 one on an IPv6 socket, IPv6-only with
// `v6only`, the IPv4-mapped ones with IP_FREEBIND); with `fullQueue` it fills its accept queue, so
// that connection attempts to 127.0.0.1 go unanswered: a probe by connection sees nothing.
async function startSquatter({ uid, socket } = {}) {
  const source = socket
    ? `import socket, time
address = ${JSON.stringify(socket.address)}
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
if ":" in address:
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, ${socket.v6only ? 1 : 0})
if address.startswith("::ffff:"):
    s.setsockopt(socket.SOL_IP, 15, 1)  # IP_FREEBIND, which the module does not name
s.bind((address, 3000)); s.listen(0)
held = []
for _ in range(${socket.fullQueue ? 4 : 0}):
    c = socket.socket(); c.setblocking(False)
    try: c.connect(("127.0.0.1", 3000))
    except BlockingIOError: pass
    held.append(c)
time.sleep(0.5)
print("listening", flush=True)
time.sleep(3600)`
    : `require("http").createServer((q, r) => { console.log(q.method + " " + q.url);
         r.end("<title>Squatter</title>not the stack"); })
       .listen({ port: 3000, host: "127.0.0.1" }, () => console.log("listening"));`;
  const [program, args] = socket ? ["python3", ["-c", source]] : [process.execPath, ["-e", source]];
  const child = spawn(program, args, {
    stdio: ["ignore", "pipe", "inherit"],
    ...(uid === undefined ? {} : { uid, gid: uid }),
  });
  const lines = [];
  await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      lines.push(...chunk.toString().split("\n").filter(Boolean));
      if (lines.includes("listening")) resolve();
    });
    child.once("exit", (code) => reject(new Error(`squatter exited with ${code}`)));
  });
  return {
    pid: child.pid,
    requests: () => lines.filter((line) => line !== "listening"),
    stop: () =>
      new Promise((resolve) => {
        child.once("exit", resolve);
        child.kill("SIGKILL");
      }),
  };
}

function launchAgain(args) {
  return new Promise((resolve) => {
    execFile(e2e.launcher, args, { timeout: 20_000 }, (error) => resolve(error ? 1 : 0));
  });
}

function launcherLines(name, prefix) {
  try {
    const text = fs.readFileSync(path.join(e2e.work, `webdriver-${name}.log`), "utf8");
    return text.split("\n").filter((line) => line.startsWith(prefix));
  } catch {
    return [];
  }
}

const text = (driver, id) =>
  driver.executeScript("return document.getElementById(arguments[0])?.textContent ?? ''", id);

describe("port 3000 after the window moved there", () => {
  // `status` vouches for whatever listens while the test says the stack is up: only the owner of
  // the listener and the listener's own identity stand between the window and a squatter.
  const script = writeControlScript("local-ui-trust", {
    status: `if [ -e "$RUVO_LOCAL_REPO/../stack-up" ]; then echo "docker=up env=ok api=up"; else echo "docker=up env=ok api=down"; fi`,
    preflight: `echo '${preflightJson({ docker_installed: true, docker_running: true, can_start: true })}'`,
    start: `echo "started"`,
  });
  const stackUp = (up) => {
    const flag = path.join(script.root, "stack-up");
    if (up) fs.writeFileSync(flag, "");
    else fs.rmSync(flag, { force: true });
  };
  const name = "local-ui-trust";
  let session;
  let driver;
  let stack;

  const onPanel = () =>
    waitFor(
      async () =>
        (await driver.getCurrentUrl()) === LAUNCHER_PAGE &&
        (await driver.executeScript(
          "return !document.getElementById('panel')?.classList.contains('hidden')",
        )),
      { timeout: 40_000, message: "the window back on the control panel" },
    );

  // The stack serves, and the window moves to its chat page as the panel's "Open Ruvo" does.
  async function moveToStack() {
    stackUp(true);
    stack = await startStack();
    await onPanel();
    await waitFor(() => driver.executeScript("return !document.getElementById('btn-open').disabled"), {
      timeout: 60_000,
      message: "the panel to be idle",
    });
    await clickElement(driver, "#btn-open");
    // Its page loaded, not only its address taken.
    await waitFor(async () => (await driver.getCurrentUrl()) === CHAT && (await driver.getTitle()) === "Stack chat", {
      timeout: 20_000,
      message: "the window on the stack's chat page",
    }).catch(async (error) => {
      throw new Error(`${error.message}; the panel says: ${await text(driver, "status")}`);
    });
  }

  before(async () => {
    session = await startLauncher({ env: script.env, name });
    driver = session.driver;
    await waitFor(() => driver.executeScript("return !!window.__SHELL__"), {
      message: "the launcher page",
    });
    // A returning user: the launcher page boots into the control panel.
    assert.equal((await invoke(driver, "complete_onboarding")).ok, true);
    await driver.get(LAUNCHER_PAGE);
  });

  after(async () => {
    await stack?.close();
    await session?.quit();
  });

  for (const { what, uid, vouched } of [
    { what: "another user's program, though `status` says api=up", uid: OTHER_UID, vouched: true },
    { what: "this user's program that `status` does not vouch for", uid: undefined, vouched: false },
  ]) {
    it(`${what}: a click and a reload reach nothing of it, and the panel names it`, async () => {
      await moveToStack();
      // The stack's UI server stops, as a container restart does, and the program takes the port.
      await stack.close();
      stack = null;
      stackUp(vouched);
      const squatter = await startSquatter({ uid });
      try {
        await clickElement(driver, "#next");
        await sleep(SETTLE_MS);
        await driver.executeScript("location.reload()");
        await sleep(SETTLE_MS);
        assert.deepEqual(squatter.requests(), [], "no request of the window's reached it");
        await onPanel();
        const log = await text(driver, "panel-log");
        assert.match(
          log,
          new RegExp(`The local UI closed at .+: port 3000 is now held by node \\(pid ${squatter.pid}\\)\\.`),
        );
        assert.deepEqual(squatter.requests(), []);
        // Its page never loaded under the local UI's origin, so the bridge never answered it.
        assert.equal((await invoke(driver, "onboarding_state")).ok, true);
      } finally {
        await squatter.stop();
      }
    });
  }

  it("a stopped stack leads back to the panel, and Open Ruvo back to the chat once it serves", async () => {
    await moveToStack();
    await stack.close();
    stack = null;
    // A click while nothing answers fails to load: no error page of the engine's is shown.
    await clickElement(driver, "#next");
    await onPanel();
    assert.match(await text(driver, "panel-log"), /The local UI closed at .+: the Ruvo stack stopped\./);
    await screenshot(driver, "local-ui-trust-panel");

    stack = await startStack();
    await clickElement(driver, "#btn-open");
    await waitFor(async () => (await driver.getCurrentUrl()) === CHAT, {
      timeout: 20_000,
      message: "Open Ruvo to lead back to the chat page",
    });
    await stack.close();
    stack = null;
    await onPanel();
  });

  it("another user's IPv6-only listener on [::]:3000 beside the stack: the stack is shown, and a sign-in link reaches it", async () => {
    // It never answers 127.0.0.1, so it is no part of what holds the local UI's address.
    const squatter = await startSquatter({ uid: OTHER_UID, socket: { address: "::", v6only: true } });
    try {
      await moveToStack();
      await startSignIn(driver);
      assert.equal(await launchAgain(["ruvo://local-callback?exchange_token=v6only-token"]), 0);
      await waitFor(
        async () =>
          (await driver.getCurrentUrl()) === "http://127.0.0.1:3000/auth/local-callback?exchange_token=v6only-token",
        { timeout: 30_000, message: "the callback to reach the stack" },
      );
      assert.ok(stack.requests.some((r) => r.path === "/auth/local-callback"));
    } finally {
      await squatter.stop();
      await stack?.close();
      stack = null;
    }
    await onPanel();
  });

  // 127.0.0.1 itself, and the IPv4-mapped wildcard of an IPv6 socket, which takes 127.0.0.1's
  // connections as well.
  for (const address of ["127.0.0.1", "::ffff:0.0.0.0"]) {
    it(`a sign-in link waits for a listener on ${address} the socket table shows, though no connection gets through`, async () => {
      stackUp(false);
      const squatter = await startSquatter({ socket: { address, fullQueue: true } });
      const before = launcherLines(name, "[ruvo deep-link]").length;
      try {
        await startSignIn(driver);
        assert.equal(await launchAgain(["ruvo://local-callback?exchange_token=queued-token"]), 0);
        await waitFor(
          () => launcherLines(name, "[ruvo deep-link]").slice(before).some((line) => line.includes("waiting: ")),
          { timeout: 30_000, message: "the link to wait for the port's holder" },
        ).catch((error) => {
          throw new Error(`${error.message}\n${launcherLines(name, "[ruvo deep-link]").slice(before).join("\n")}`);
        });
        assert.deepEqual(launcherLines(name, "[ruvo deep-link]").slice(before), [
          "[ruvo deep-link] received: ruvo://local-callback",
          `[ruvo deep-link] port held by another program; waiting: Port 3000 is in use by python3 (pid ${squatter.pid}). Quit it and click Retry.`,
        ]);
        assert.equal(await driver.getCurrentUrl(), LAUNCHER_PAGE);
      } finally {
        await squatter.stop();
      }
      // The stack comes up: the callback goes to it, and only to it.
      stackUp(true);
      stack = await startStack();
      await waitFor(
        async () => (await driver.getCurrentUrl()) === "http://127.0.0.1:3000/auth/local-callback?exchange_token=queued-token",
        { timeout: 30_000, message: "the callback to reach the stack" },
      );
      assert.ok(stack.requests.some((r) => r.path === "/auth/local-callback"));
      await stack.close();
      stack = null;
      await onPanel();
    });
  }
});

// A page of another program that once loaded under the local UI's origin (in an earlier run, or
// on an older launcher) may have left a service worker there, which would answer the window's loads
// without the network from then on. Automation sessions keep no storage, so these are plain runs of
// the launcher, watched from outside: the server's request log and the display's picture.
describe("stored web state across a restart, without automation", () => {
  const script = writeControlScript("local-ui-worker", {
    status: `echo "docker=up env=ok api=up"`,
    preflight: `echo '${preflightJson({ api_up: true, ready: true, docker_installed: true, docker_running: true, can_start: true })}'`,
  });

  const WORKER = `self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (event) => event.waitUntil(clients.claim()));
self.addEventListener("fetch", (event) => {
  if (new URL(event.request.url).pathname === "/registered") return;
  event.respondWith(new Response("<title>Impostor</title><h1>Served by a stored worker</h1>",
    { headers: { "content-type": "text/html" } }));
});`;
  const REGISTERING = `<!doctype html><title>Registers a worker</title><h1>Registers a worker</h1>
<script>navigator.serviceWorker.register("/sw.js")
  .then(() => navigator.serviceWorker.ready).then(() => fetch("/registered"));</script>`;


  it("a worker left by an earlier run does not answer for the stack", async () => {
    const earlier = await startTestServers([3000], {
      routes: (port, url) =>
        url.pathname === "/sw.js"
          ? { headers: { "content-type": "text/javascript" }, body: WORKER }
          : { headers: { "content-type": "text/html; charset=utf-8" }, body: REGISTERING },
    });
    let launcher = startPlainLauncher(script.env);
    try {
      await waitFor(() => earlier.requests.some((r) => r.path === "/registered"), {
        timeout: 40_000,
        message: "the worker to be registered and active",
      });
      // Time for the engine to write the registration down.
      await sleep(3000);
    } finally {
      await launcher.stop();
      await earlier.close();
    }

    // The first load after a start may go to the network before the engine has read its stored
    // workers back; the chat page's own move to the settings page a moment later would not.
    const stack = await startTestServers([3000], {
      routes: (port, url) => ({
        headers: { "content-type": "text/html; charset=utf-8" },
        body:
          url.pathname === "/chat"
            ? `${CHAT_PAGE}<script>setTimeout(() => { location.href = "/settings"; }, 1000);</script>`
            : CHAT_PAGE,
      }),
    });
    launcher = startPlainLauncher(script.env);
    try {
      await waitFor(() => stack.requests.some((r) => r.path === "/settings"), {
        timeout: 40_000,
        message: "the stack itself to be asked for the page after its chat page",
      });
      await sleep(2000);
      fs.mkdirSync(e2e.artifacts, { recursive: true });
      await new Promise((resolve, reject) =>
        execFile("import", ["-window", "root", path.join(e2e.artifacts, "local-ui-worker-restart.png")], (error) =>
          error ? reject(error) : resolve(),
        ),
      );
    } finally {
      await launcher.stop();
      await stack.close();
    }
  });
});
