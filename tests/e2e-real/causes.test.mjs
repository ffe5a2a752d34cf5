// The install step names what really went wrong on a real engine, in the user's words: images
// that could not be fetched (the registry is down, as without a network), another program on
// port 3000, and a user the engine refuses. Each test starts from a fresh data folder, as a first
// run does, on the engine of scripts/real-engine.sh.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { e2e } from "../e2e/lib/env.mjs";
import { clickElement } from "../e2e/lib/launcher.mjs";
import { bootDecision } from "../e2e/lib/page.mjs";
import { settledScreenshot } from "../e2e/lib/screens.mjs";
import { withLauncher } from "../e2e/lib/sessions.mjs";
import { waitFor } from "../e2e/lib/wait.mjs";
import { containers, engineAnswers, startEngine, stopEngine, stopRegistry } from "./lib/engine.mjs";

const STACK_TIMEOUT = 180_000;
const TEST_TIMEOUT = 400_000;

// A first-time user: own home and data folder, readable by `owner` (the launcher's user).
function freshBox(name, { base = e2e.work, owner } = {}) {
  const home = fs.mkdtempSync(path.join(base, `${name}-`));
  const data = path.join(home, ".local", "share", "Ruvo");
  fs.mkdirSync(data, { recursive: true });
  const env = { HOME: home, RUVO_LOCAL_DATA: data };
  if (owner) {
    const runtime = path.join(home, "run");
    fs.mkdirSync(runtime, { mode: 0o700 });
    env.XDG_RUNTIME_DIR = runtime;
    for (const dir of [home, path.join(home, ".local"), path.join(home, ".local", "share"), data, runtime]) {
      fs.chownSync(dir, owner.uid, owner.gid);
    }
  }
  return { name, home, data, env };
}

const text = (driver, id) => driver.executeScript("return document.getElementById(arguments[0]).textContent", id);

// Runs the install step and waits for its failure banner; its title and body.
async function installFails(driver) {
  const page = await bootDecision(driver);
  assert.equal(page.step, "start", "the engine answers: the wizard opens at the install step");
  await clickElement(driver, "#btn-start-stack");
  try {
    await waitFor(
      () => driver.executeScript("return document.getElementById('start-error').classList.contains('show')"),
      { timeout: STACK_TIMEOUT, message: "the install step's failure banner" },
    );
  } catch (error) {
    // Where the start stood when it ran out of time: the install log and a picture of the window.
    const log = await text(driver, "start-log").catch((reason) => `(no log: ${reason})`);
    await settledScreenshot(driver, "real-cause-timed-out").catch(() => {});
    throw new Error(`${error.message}; the install log so far:\n${log}`);
  }
  return { title: await text(driver, "start-error-title"), body: await text(driver, "start-error-body") };
}

async function noStack() {
  assert.deepEqual(await containers(null, { all: true }), [], "no container of the project is left");
}

describe("the real cause of a failed first start", () => {
  before(async () => {
    await startEngine();
  });
  after(async () => {
    await stopEngine();
  });

  it("images that cannot be fetched read as a download failure", { timeout: TEST_TIMEOUT }, async () => {
    await stopRegistry();
    const box = freshBox("no-registry");
    await withLauncher(box, "pull", async (driver) => {
      const { title, body } = await installFails(driver);
      const log = await text(driver, "start-log");
      assert.match(log, /Pulling \w+ \(127\.0\.0\.1:5000\/[^)]+\)\.\.\.\n.*connect: connection refused/, log);
      assert.equal(title, "Ruvo’s images couldn’t be downloaded", log);
      assert.equal(
        body,
        "Check that this computer is online (a proxy, VPN or firewall can get in the way), then click Retry.",
      );
      await settledScreenshot(driver, "real-cause-download");
    });
    await noStack();
    // The registry back for the tests after this one, and an engine of its own: one whose pull
    // broke off may keep waiting on that transfer when the same image is pulled again.
    await stopEngine();
    await startEngine();
  });

  it("another program on port 3000 is named by the banner", { timeout: TEST_TIMEOUT }, async () => {
    const holder = spawn(
      process.execPath,
      ["-e", `require("http").createServer((q, r) => r.end("not the stack")).listen(3000, "127.0.0.1", () => console.log("up"))`],
      { stdio: ["ignore", "pipe", "inherit"] },
    );
    try {
      await new Promise((resolve, reject) => {
        holder.stdout.once("data", resolve);
        holder.once("exit", (code) => reject(new Error(`the holder exited with ${code}`)));
      });
      const box = freshBox("port-taken");
      await withLauncher(box, "port", async (driver) => {
        const { title, body } = await installFails(driver);
        const log = await text(driver, "start-log");
        assert.match(log, /127\.0\.0\.1:3000: bind: address already in use|port is already allocated/, log);
        assert.equal(title, "Another program is using port 3000", log);
        assert.equal(body, `Port 3000 is in use by node (pid ${holder.pid}). Quit it and click Retry.`);
        await settledScreenshot(driver, "real-cause-port");
      });
      await noStack();
    } finally {
      holder.kill();
    }
  });

  it("a user outside the engine's group is told how to get in", { timeout: TEST_TIMEOUT }, async () => {
    // The engine's socket is root's and its group's; the launcher runs as nobody, who may reach it
    // but not use it. The user's home lies outside the run's private work folder.
    const socket = process.env.DOCKER_HOST.replace(/^unix:\/\//, "");
    const mode = fs.statSync(socket).mode & 0o777;
    assert.equal(mode & 0o006, 0, `the socket (${mode.toString(8)}) is not open to others`);
    const nobody = { uid: 65534, gid: 65534 };
    const base = fs.mkdtempSync(path.join(os.tmpdir(), "ruvo-e2e-user-"));
    fs.chmodSync(base, 0o755);
    const wrapper = path.join(base, "ruvo-launcher-as-nobody");
    fs.writeFileSync(
      wrapper,
      `#!/bin/sh\nexec setpriv --reuid=${nobody.uid} --regid=${nobody.gid} --clear-groups -- '${e2e.launcher}' "$@"\n`,
      { mode: 0o755 },
    );
    const box = freshBox("refused", { base, owner: nobody });
    // Without the run's session bus, which is root's, and without WebKit's sandbox, which needs
    // namespaces this machine gives root only.
    box.env.DBUS_SESSION_BUS_ADDRESS = "disabled:";
    box.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = "1";
    try {
      await withLauncher(
        box,
        "refused",
        async (driver) => {
          const { title, body } = await installFails(driver);
          const log = await text(driver, "start-log");
          assert.match(log, /permission denied while trying to connect to the Docker daemon socket/, log);
          assert.equal(title, "Docker won’t let Ruvo in", log);
          assert.equal(
            body,
            "Your account may not use Docker yet. Run “sudo usermod -aG docker $USER” in a terminal, sign out and back in, then click Retry.",
          );
          await settledScreenshot(driver, "real-cause-permission");
        },
        { binary: wrapper },
      );
      assert.equal(await engineAnswers(), true, "the engine itself runs all along");
    } finally {
      fs.rmSync(base, { recursive: true, force: true });
    }
  });
});
