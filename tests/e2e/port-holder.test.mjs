// Another program on port 3000 is never taken for the local UI: the control script's `status`
// decides, and until it says "api=up" the window stays on the launcher page, the page names the
// program that holds the port, and a sign-in callback waits. The name localhost never leads the
// window to a program on [::1]:3000.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { e2e } from "./lib/env.mjs";
import { preflightJson, writeControlScript } from "./lib/control-script.mjs";
import { LAUNCHER_PAGE, clickElement, goTo, invoke, startLauncher } from "./lib/launcher.mjs";
import { serve } from "./lib/listener-server.mjs";
import { waitForUrl } from "./lib/page.mjs";
import { startSignIn } from "./lib/questions.mjs";
import { settledScreenshot } from "./lib/screens.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

async function pageReady(driver) {
  await waitFor(
    () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
    { timeout: 20_000, message: "the page and its command interface" },
  );
}

// A plain HTTP server in a process of its own, as a web developer's server would be.
async function startDevServer(host = "127.0.0.1") {
  const child = spawn(
    process.execPath,
    [
      "-e",
      `require("http").createServer((q, r) => r.end("<title>Dev server</title>not the stack"))
         .listen({ port: 3000, host: ${JSON.stringify(host)}, ipv6Only: ${host.includes(":")} },
                 () => console.log("listening"));`,
    ],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  await new Promise((resolve, reject) => {
    child.stdout.once("data", resolve);
    child.once("exit", (code) => reject(new Error(`dev server exited with ${code}`)));
  });
  return {
    pid: child.pid,
    stop: () =>
      new Promise((resolve) => {
        child.once("exit", resolve);
        child.kill();
      }),
  };
}

function launchAgain(args) {
  return new Promise((resolve) => {
    execFile(e2e.launcher, args, { timeout: 20_000 }, (error) => resolve(error ? 1 : 0));
  });
}

function deepLinkLines(name) {
  try {
    return (
      fs.readFileSync(path.join(e2e.work, `webdriver-${name}.log`), "utf8").match(/\[ruvo deep-link\] [^\n]*/g) ?? []
    );
  } catch {
    return [];
  }
}

const text = (driver, id) =>
  driver.executeScript("return document.getElementById(arguments[0]).textContent", id);

describe("a program other than the stack on port 3000", () => {
  // `status` says api=up only once the test says the stack serves; preflight claims the API is up
  // (as a script that only knocks on the port would) while the test says so.
  const script = writeControlScript("port-holder", {
    status: `if [ -e "$RUVO_LOCAL_REPO/../stack-up" ]; then echo "docker=up env=ok api=up"; else echo "docker=up env=ok api=down"; fi`,
    preflight: `if [ -e "$RUVO_LOCAL_REPO/../preflight-api-up" ]; then
        echo '${preflightJson({ api_up: true, docker_installed: true, docker_running: true, can_start: true })}'
      else
        echo '${preflightJson({ docker_installed: true, docker_running: true, can_start: true })}'
      fi`,
    start: `echo "started"`,
  });
  const name = "port-holder";
  let session;
  let driver;
  let dev;
  let message;

  before(async () => {
    dev = await startDevServer();
    fs.writeFileSync(path.join(script.root, "preflight-api-up"), "");
    message = `Port 3000 is in use by node (pid ${dev.pid}). Quit it and click Retry.`;
    session = await startLauncher({ env: script.env, name });
    driver = session.driver;
    await pageReady(driver);
  });

  after(async () => {
    await session?.quit();
    await dev?.stop();
  });

  const stays = async () => assert.equal(await driver.getCurrentUrl(), LAUNCHER_PAGE);

  it("boot waits it out on the launcher page and names it in the install log", async () => {
    await waitFor(
      () => driver.executeScript("return !document.getElementById('step-start').classList.contains('hidden')"),
      { timeout: 40_000, message: "boot to give up and show the install step" },
    );
    await stays();
    assert.ok((await text(driver, "start-log")).includes(message), await text(driver, "start-log"));
  });

  it("the done step after an install names it, and the window stays", async () => {
    await clickElement(driver, "#btn-start-stack");
    await waitFor(async () => (await text(driver, "done-lede")) === message, {
      timeout: 30_000,
      message: "the done step to name the program",
    });
    await stays();
    await settledScreenshot(driver, "port-holder-done");
  });

  it("the panel's Open and Start name it in the status line, and the window stays", async () => {
    // Onboarding is complete now: a fresh page boots into the panel.
    await goTo(driver, LAUNCHER_PAGE);
    await pageReady(driver);
    await waitFor(
      () => driver.executeScript("return !document.getElementById('panel').classList.contains('hidden')"),
      { timeout: 40_000, message: "the control panel" },
    );
    for (const button of ["#btn-open", "#btn-start"]) {
      await waitFor(() => driver.executeScript("return !document.getElementById('btn-open').disabled"), {
        timeout: 60_000,
        message: "the panel to be idle",
      });
      await clickElement(driver, button);
      await waitFor(async () => (await text(driver, "status")) === message, {
        timeout: 20_000,
        message: `${button} to name the program`,
      });
      await stays();
    }
    await settledScreenshot(driver, "port-holder-panel");
  });

  it("a sign-in callback waits without going there, and goes to the stack once it serves", async () => {
    // A page that no longer polls for the local UI, so that only the callback can move the window.
    fs.rmSync(path.join(script.root, "preflight-api-up"));
    await goTo(driver, LAUNCHER_PAGE);
    await pageReady(driver);
    await waitFor(
      () => driver.executeScript("return !document.getElementById('panel').classList.contains('hidden')"),
      { timeout: 60_000, message: "the control panel" },
    );
    await startSignIn(driver);
    const before = deepLinkLines(name).length;
    assert.equal(await launchAgain(["ruvo://local-callback?exchange_token=held-token"]), 0);
    await waitFor(
      () => deepLinkLines(name).slice(before).some((line) => line.includes("waiting: ")),
      { timeout: 60_000, message: "the deep link to wait" },
    );
    assert.ok(
      deepLinkLines(name).slice(before).includes(
        `[ruvo deep-link] port held by another program; waiting: ${message}`,
      ),
    );
    await sleep(2000);
    await stays();

    // The program quits and the stack comes up on the port: everything works as before.
    await dev.stop();
    dev = null;
    fs.writeFileSync(path.join(script.root, "stack-up"), "");
    const stack = await serve([3000]);
    try {
      await waitFor(
        async () =>
          (await driver.getCurrentUrl()) ===
          "http://127.0.0.1:3000/auth/local-callback?exchange_token=held-token",
        { timeout: 30_000, message: "the callback to reach the stack" },
      ).catch((error) => {
        throw new Error(`${error.message}\n${deepLinkLines(name).slice(before).join("\n")}`);
      });
      // Boot finds the stack up and moves the window to its chat page, as before.
      fs.writeFileSync(path.join(script.root, "preflight-api-up"), "");
      await driver.get(LAUNCHER_PAGE);
      await waitFor(async () => (await driver.getCurrentUrl()) === "http://127.0.0.1:3000/chat", {
        timeout: 30_000,
        message: "boot to move the window to the stack's chat page",
      });
    } finally {
      fs.rmSync(path.join(script.root, "stack-up"), { force: true });
      await stack.close();
    }
  });
});

function canListenOnIpv6Loopback() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once("error", () => resolve(false));
    server.listen({ port: 0, host: "::1", ipv6Only: true }, () => server.close(() => resolve(true)));
  });
}

describe("the stack's own listener on port 3000", () => {
  // `start` returns once the test's stand-in for the stack listens on port 3000, as the engine
  // publishing the port would; `status` vouches for whatever listens there.
  const script = writeControlScript("stack-listener", {
    start: `touch "$RUVO_LOCAL_REPO/../start-asked"
      while [ ! -e "$RUVO_LOCAL_REPO/../listening" ]; do sleep 0.05; done
      echo started`,
    status: `echo "docker=up env=ok api=up"`,
    preflight: `echo '${preflightJson({ docker_installed: true, docker_running: true })}'`,
  });
  const marker = (name) => path.join(script.root, name);
  let session;
  let driver;
  let stack;

  before(async () => {
    session = await startLauncher({ env: script.env, name: "stack-listener" });
    driver = session.driver;
    await pageReady(driver);
  });

  after(async () => {
    await session?.quit();
    await stack?.close();
  });

  const statusRuns = () => script.events().filter((event) => event === "start status").length;
  const showLocalUi = async () => {
    await goTo(driver, LAUNCHER_PAGE);
    await pageReady(driver);
    // Not awaited: the move unloads the page that asked.
    await driver.executeScript("window.__SHELL__.invoke('show_local_ui');");
    await waitForUrl(driver, "http://127.0.0.1:3000/chat", 20_000);
  };

  it("is taken from a start that brought it up, and asked about again once replaced", async () => {
    const started = invoke(driver, "stack_start");
    await waitFor(() => fs.existsSync(marker("start-asked")), { message: "the start to run" });
    stack = await serve([3000]);
    fs.writeFileSync(marker("listening"), "");
    assert.equal((await started).ok, true);
    await showLocalUi();
    await showLocalUi();
    assert.equal(statusRuns(), 0, "no question about the listener the start brought up");

    await stack.close();
    stack = await serve([3000]);
    await showLocalUi();
    await showLocalUi();
    assert.equal(statusRuns(), 1, "one question about the new listener");
  });
});

describe("the stack on 127.0.0.1:3000 and another program on [::1]:3000", () => {
  const script = writeControlScript("localhost-3000", {
    status: `echo "docker=up env=ok api=up"`,
    preflight: `echo '${preflightJson({ docker_installed: true, docker_running: true })}'`,
  });
  let session;
  let driver;
  let stack;
  let other;

  before(async () => {
    if (!(await canListenOnIpv6Loopback())) return;
    stack = await serve([3000], {
      page: (url) =>
        url === "/frame-host"
          ? `<!doctype html><title>Stack</title><iframe id="f" src="http://localhost:3000/framed"></iframe>`
          : "<!doctype html><title>Stack</title>the stack",
    });
    other = await serve([3000], {
      host: "::1",
      page: () =>
        `<!doctype html><title>Other</title><script>
           window.__SHELL__?.invoke("stack_status").then(() => { document.title = "Other with commands"; });
         </script>`,
    });
    session = await startLauncher({ env: script.env, name: "localhost-3000" });
    driver = session.driver;
    await pageReady(driver);
  });

  after(async () => {
    await session?.quit();
    await stack?.close();
    await other?.close();
  });

  it("never shows the other program nor lets it call a command", async (t) => {
    if (!session) {
      t.skip("no IPv6 loopback here");
      return;
    }
    // The stack's own page leads the window to localhost:3000, in the main frame and in a frame.
    await goTo(driver, "http://127.0.0.1:3000/frame-host");
    for (const address of ["http://localhost:3000/chat", "http://localhost:3000/auth/local-callback?exchange_token=x"]) {
      await driver.executeScript("window.location.href = arguments[0];", address);
      await sleep(1500);
      assert.equal(await driver.getTitle(), "Stack");
      assert.equal(await driver.getCurrentUrl(), "http://127.0.0.1:3000/frame-host");
    }
    await sleep(1500);
    assert.deepEqual(other.requests, [], "nothing reached the program on [::1]:3000");
    // The stack itself, by its own address, is shown and may call commands.
    const status = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__SHELL__.invoke("stack_status").then((v) => done(v), (e) => done("refused: " + e));`);
    assert.equal(status, "docker=up env=ok api=up\n");
  });
});
