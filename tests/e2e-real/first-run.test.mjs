// The whole first run against a real Docker engine: the real launcher, the stand-in pack, Debian's
// docker client and compose, the stand-in stack's images (the local UI, PostgreSQL, Redis) built
// here. No fake docker is anywhere in this suite. Run by `scripts/e2e.sh --real-engine`, which
// builds the images once and hands the tests the engine stopped.
//
// The tests tell one user's story on one data folder, in order: first run, returning user and
// control panel, a runtime update, faults. Each test starts from where the one before left off.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "../e2e/lib/env.mjs";
import { portOpen } from "../e2e/lib/fake-docker.mjs";
import { filesContaining } from "../e2e/lib/files.mjs";
import { clickElement, invoke } from "../e2e/lib/launcher.mjs";
import {
  bootDecision,
  saveOpenAiKeyInSettings,
  waitForPage,
  waitForUrl,
} from "../e2e/lib/page.mjs";
import { settledScreenshot } from "../e2e/lib/screens.mjs";
import { withLauncher } from "../e2e/lib/sessions.mjs";
import { waitFor } from "../e2e/lib/wait.mjs";
import {
  containers,
  engineAnswers,
  engineDir,
  execIn,
  killEngine,
  redis,
  sql,
  startEngine,
  stopEngine,
  uiLog,
} from "./lib/engine.mjs";

const run = promisify(execFile);

const LOCAL_CHAT = "http://127.0.0.1:3000/chat";
// Starting the stack waits for the database to be healthy; on a loaded machine that takes a while.
const STACK_TIMEOUT = 180_000;
const TEST_TIMEOUT = 600_000;

const root = fs.mkdtempSync(path.join(e2e.work, "real-"));
const home = path.join(root, "home");
const box = {
  name: "real",
  home,
  data: path.join(home, "Library", "Application Support", "Ruvo"),
  env: {
    HOME: home,
    RUVO_LOCAL_DATA: path.join(home, "Library", "Application Support", "Ruvo"),
    // The stood-in service manager starts this engine for the system's docker.service.
    RUVO_SYSTEMCTL_START: path.join(e2e.repo, "tests/support/start-real-engine"),
    RUVO_SYSTEMCTL_LOG: path.join(root, "systemctl.log"),
  },
};
fs.mkdirSync(box.data, { recursive: true });
const envFile = path.join(box.data, ".env");
const openAiKey = `sk-e2e-${crypto.randomBytes(12).toString("hex")}`;
const note = `kept ${crypto.randomBytes(6).toString("hex")}`;

// The control script of the installed runtime, run as the user would from a terminal.
function controlScript(...args) {
  return run("bash", [path.join(box.data, "app/local/scripts/ruvo-local.sh"), ...args], {
    cwd: path.join(box.data, "app"),
    env: { ...process.env, ...box.env },
    timeout: STACK_TIMEOUT,
  });
}

// What the stack keeps, read from the database and the cache themselves.
async function storedData() {
  return {
    row: await sql("SELECT body FROM notes ORDER BY id"),
    key: await redis("GET", "ruvo:e2e:note"),
  };
}

// The window shows the chat page served by the stack, not an error page at its address.
async function waitForLocalUi(driver, timeout = STACK_TIMEOUT) {
  await waitForUrl(driver, LOCAL_CHAT, timeout);
  await waitFor(() => driver.executeScript("return !!document.getElementById('openai-key')"), {
    message: "the local UI's chat page",
  });
}

async function noProjectContainers() {
  assert.deepEqual(await containers(null, { all: true }), [], "no container of the project");
  assert.equal(await portOpen(), false, "port 3000 closed");
}

// The panel as boot shows it to a returning user whose stack is stopped.
function panelStopped(driver) {
  return waitForPage(
    driver,
    (page) => page.panel && page.status.text === "Ruvo is stopped" && page.status.busy.length === 0,
    "the control panel reading the stopped stack",
    60_000,
  );
}

// A copy of the launcher whose bundled pack is a newer version of the build's: one page changed.
function newerLauncher() {
  const prefix = path.join(root, "newer");
  const binary = path.join(prefix, "bin", "ruvo-launcher");
  fs.mkdirSync(path.dirname(binary), { recursive: true });
  fs.copyFileSync(e2e.launcher, binary);
  fs.chmodSync(binary, 0o755);
  // The executable loads the rest of the launcher from lib/ beside its bin/.
  const library = path.join(path.dirname(e2e.launcher), "..", "lib", "ruvo-launcher");
  fs.cpSync(library, path.join(prefix, "lib", "ruvo-launcher"), { recursive: true });
  const built = path.join(path.dirname(e2e.launcher), "..", "share", "ruvo-launcher", "runtime");
  const pack = path.join(prefix, "share", "ruvo-launcher", "runtime");
  fs.cpSync(built, pack, { recursive: true });
  const chat = path.join(pack, "local", "ui", "chat.html");
  const page = fs.readFileSync(chat, "utf8");
  assert.match(page, /<\/body>/);
  fs.writeFileSync(chat, page.replace("</body>", '<p id="newer-pack">Newer pack</p></body>'));
  const version = `${fs.readFileSync(path.join(pack, "VERSION"), "utf8").trim()}-newer`;
  fs.writeFileSync(path.join(pack, "VERSION"), `${version}\n`);
  return { binary, version };
}

describe("first run against a real Docker engine", () => {
  before(async () => {
    assert.equal(await engineAnswers(), false, "the suite starts with the engine stopped");
  });
  after(async () => {
    // Whatever a failed test left: the stack first, through the engine, then the engine.
    if (await engineAnswers()) await controlScript("stop").catch(() => {});
    await stopEngine();
  });

  it("installs and starts the stack from a fresh data folder", { timeout: TEST_TIMEOUT }, async () => {
    await withLauncher(box, "first", async (driver) => {
      let page = await bootDecision(driver);
      assert.equal(page.step, "welcome", "Docker is installed but not running: the wizard starts");
      await clickElement(driver, "#btn-welcome-next");
      page = await waitForPage(
        driver,
        (p) => p.step === "docker" && p.docker.running[0] !== "spin",
        "the Docker step with its checks done",
      );
      assert.deepEqual(page.docker.installed, ["ok", "Docker Desktop is installed"]);
      assert.deepEqual(page.docker.running, ["bad", "Docker is not running yet"]);
      await settledScreenshot(driver, "real-docker-not-running");

      // "Start Docker Desktop" starts the engine this machine has: no Docker Desktop, no rootless
      // Docker, the system's Docker Engine. The card follows it with no other action.
      await clickElement(driver, "#btn-open-docker");
      page = await waitForPage(
        driver,
        (p) => p.docker.buttons.includes("btn-docker-next"),
        "the Docker step to continue by itself",
        120_000,
      );
      assert.deepEqual(page.docker.running, ["ok", "Docker is running"]);
      assert.deepEqual(fs.readFileSync(box.env.RUVO_SYSTEMCTL_LOG, "utf8").trim().split("\n"), [
        "--user start docker-desktop",
        "--user start docker",
        "start docker.service",
      ]);

      await clickElement(driver, "#btn-docker-next");
      await waitForPage(driver, (p) => p.step === "start", "the install step");
      await clickElement(driver, "#btn-start-stack");
      // The first start pulls the stack's images from the registry: compose's lines reach the
      // log, and the step shows the image fetched, while stack_start has not answered yet (its
      // answer moves the phase on). Read in one go, so the three facts hold at one moment.
      const pulling = await waitFor(
        async () => {
          const seen = await driver.executeScript(`
            const text = (id) => document.getElementById(id).textContent;
            return {
              phase: text("start-phase"),
              shown: !document.getElementById("start-pull").classList.contains("hidden"),
              pull: text("start-pull"),
              sub: text("start-phase-sub"),
              log: text("start-log"),
            };`);
          const pulled = /Pulling (postgres|redis|ui) \(127\.0\.0\.1:5000\//.test(seen.log);
          const showing = seen.shown && /^Fetch/.test(seen.pull);
          return seen.phase === "Downloading and starting Ruvo…" && pulled && showing && seen;
        },
        { timeout: STACK_TIMEOUT, interval: 50, message: "the install step to show the pull" },
      );
      assert.match(pulling.pull, /127\.0\.0\.1:5000\/ruvo-engine\/|^Fetched /);
      assert.equal(
        pulling.sub,
        "First launch pulls prebuilt runtime images from Docker Hub and can take a few minutes. Keep this window open.",
      );
      await settledScreenshot(driver, "real-install-pulling");
      await waitForLocalUi(driver, STACK_TIMEOUT);
      await settledScreenshot(driver, "real-local-ui");

      // Served by the stack's own UI container, behind a database and a cache that run.
      for (const service of ["ui", "postgres", "redis"]) {
        assert.equal((await containers(service)).length, 1, `${service} runs`);
      }
      assert.match(await uiLog(), /"GET \/chat HTTP/);
      assert.equal(await sql("SELECT 1"), "1");

      // An API key stored from the local UI's settings form.
      assert.deepEqual(await saveOpenAiKeyInSettings(driver, openAiKey), {
        text: "OpenAI API key saved.",
        ok: true,
      });
    });

    const onboarding = JSON.parse(fs.readFileSync(path.join(box.data, "onboarding.json"), "utf8"));
    assert.equal(onboarding.completed, true);

    // Data the user would not want to lose.
    await sql(`CREATE TABLE notes (id serial PRIMARY KEY, body text NOT NULL)`);
    await sql(`INSERT INTO notes (body) VALUES ('${note}')`);
    assert.equal(await redis("SET", "ruvo:e2e:note", note), "OK");
    assert.deepEqual(await storedData(), { row: note, key: note });

    assert.match(fs.readFileSync(envFile, "utf8"), new RegExp(`^OPENAI_API_KEY=${openAiKey}$`, "m"));
    assert.equal(fs.statSync(envFile).mode & 0o777, 0o600);
    // The engine's own state lies outside the work folder; the launcher's logs and the data
    // folder lie inside.
    assert.ok(!engineDir.startsWith(e2e.work));
    assert.deepEqual(
      filesContaining(e2e.work, openAiKey).filter((file) => file !== envFile),
      [],
      "the key is in the env file and nowhere else",
    );
  });

  it(
    "takes a returning user to the local UI, or to the panel whose Start and Stop work",
    { timeout: TEST_TIMEOUT },
    async () => {
      await withLauncher(box, "returning", async (driver) => {
        await waitForLocalUi(driver, 60_000);
      });

      await controlScript("stop");
      await noProjectContainers();

      await withLauncher(box, "panel", async (driver) => {
        let page = await panelStopped(driver);
        assert.deepEqual(page.status.dot, ["err"]);
        assert.match(page.status.log, /docker=up env=ok api=down/);
        await settledScreenshot(driver, "real-panel-stopped");

        // Started from elsewhere; Refresh sees it, Stop stops every container of the project.
        assert.equal((await invoke(driver, "stack_start")).ok, true);
        await clickElement(driver, "#btn-refresh");
        await waitForPage(driver, (p) => p.status.text === "Ruvo is running", "Refresh to read running");
        await clickElement(driver, "#btn-stop");
        page = await waitForPage(
          driver,
          (p) => p.status.text === "Ruvo is stopped" && p.status.busy.length === 0,
          "Stop to finish",
          STACK_TIMEOUT,
        );
        assert.match(page.status.log, /Ruvo stack stopped\./);
        await noProjectContainers();

        await clickElement(driver, "#btn-start");
        await waitForLocalUi(driver, STACK_TIMEOUT);
      });

      // The stack was taken down and brought up again: the data is there, and the new UI
      // container has the key from the env file.
      assert.deepEqual(await storedData(), { row: note, key: note });
      assert.equal(await execIn("ui", "printenv", "OPENAI_API_KEY"), openAiKey);
    },
  );

  it(
    "updates the installed runtime to a newer pack and loses nothing",
    { timeout: TEST_TIMEOUT },
    async () => {
      const newer = newerLauncher();
      const envBefore = fs.readFileSync(envFile);
      const appUi = path.join(box.data, "app", "local", "ui");
      const appUiInode = fs.statSync(appUi).ino;

      await withLauncher(
        box,
        "updated",
        async (driver) => {
          await waitForLocalUi(driver, 60_000);
          // The running UI container serves the new pack's page from the same folder.
          await waitFor(
            () => driver.executeScript("return !!document.getElementById('newer-pack')"),
            { message: "the new pack's page" },
          );
        },
        { binary: newer.binary },
      );
      assert.equal(
        fs.readFileSync(path.join(box.data, "app", "VERSION"), "utf8").trim(),
        newer.version,
      );
      assert.equal(fs.statSync(appUi).ino, appUiInode);
      assert.deepEqual(fs.readFileSync(envFile), envBefore, "the env file is untouched");
      assert.deepEqual(await storedData(), { row: note, key: note });

      // Stop and start on the new runtime, then the launcher closed and started again.
      await controlScript("stop");
      await controlScript("start");
      await withLauncher(box, "updated-again", async (driver) => {
        await waitForLocalUi(driver, 60_000);
      }, { binary: newer.binary });
      assert.deepEqual(await storedData(), { row: note, key: note });
      assert.equal(await execIn("ui", "printenv", "OPENAI_API_KEY"), openAiKey);
    },
  );

  it(
    "reports a killed engine as down and recovers with Start once it is back",
    { timeout: TEST_TIMEOUT },
    async () => {
      await controlScript("stop");
      await withLauncher(box, "engine-killed", async (driver) => {
        await panelStopped(driver);
        assert.equal((await invoke(driver, "stack_start")).ok, true);
        await clickElement(driver, "#btn-refresh");
        await waitForPage(driver, (p) => p.status.text === "Ruvo is running", "Refresh to read running");

        await killEngine();
        await clickElement(driver, "#btn-refresh");
        const page = await waitForPage(
          driver,
          (p) => p.status.text === "Ruvo is stopped" && /docker=down/.test(p.status.log),
          "Refresh to report the engine down with the script's own text",
          30_000,
        );
        assert.deepEqual(page.status.dot, ["err"]);
        await settledScreenshot(driver, "real-panel-engine-killed");

        await startEngine();
        await clickElement(driver, "#btn-start");
        await waitForLocalUi(driver, STACK_TIMEOUT);
      });
      assert.equal((await containers("ui")).length, 1);
      assert.deepEqual(await storedData(), { row: note, key: note });
    },
  );

  it(
    "fails Start with the engine's reason when port 3000 is taken, leaving nothing half-started",
    { timeout: TEST_TIMEOUT },
    async () => {
      await controlScript("stop");
      const squatter = http.createServer((_request, response) => response.end("another program"));
      await new Promise((resolve) => squatter.listen(3000, "127.0.0.1", resolve));
      try {
        await withLauncher(box, "port-taken", async (driver) => {
          await panelStopped(driver);
          await clickElement(driver, "#btn-start");
          const page = await waitForPage(
            driver,
            (p) =>
              p.status.busy.length === 0 &&
              p.status.dot.includes("err") &&
              p.status.text !== "Ruvo is stopped",
            "Start to fail",
            STACK_TIMEOUT,
          );
          assert.match(page.status.text, /Could not start the Ruvo stack/);
          assert.match(page.status.text, /address already in use/);
          await settledScreenshot(driver, "real-panel-port-taken");
        });
        assert.deepEqual(await containers(null, { all: true }), [], "nothing half-started");
      } finally {
        await new Promise((resolve) => squatter.close(resolve));
      }
    },
  );
});
