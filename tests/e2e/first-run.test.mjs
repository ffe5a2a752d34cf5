// The first run end to end in the real launcher, with the stand-in runtime pack and the fake
// docker engine: the wizard from Welcome to the local UI, a returning user's start and control
// panel, a failed start with its retry, and an API key stored from the local UI's settings.
//
// The page's own waits apply (3 s Docker checks, 2 s readiness loop, 1.5 s UI polls); the fake
// stack comes up at once, so each flow takes seconds, not minutes.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "./lib/env.mjs";
import { FAKE_DOCKER, fakeDockerUnavailable, fakeEngine, portOpen } from "./lib/fake-docker.mjs";
import { filesContaining } from "./lib/files.mjs";
import { holdCommand } from "./lib/hold.mjs";
import { clickElement, innerSize, invoke } from "./lib/launcher.mjs";
import {
  bootDecision,
  saveOpenAiKeyInSettings,
  snapshot,
  waitForPage,
  waitForUrl,
} from "./lib/page.mjs";
import { withLauncher } from "./lib/sessions.mjs";
import { settledScreenshot } from "./lib/screens.mjs";
import { waitFor } from "./lib/wait.mjs";

const run = promisify(execFile);

const LOCAL_CHAT = "http://127.0.0.1:3000/chat";
const TEST_TIMEOUT = 120_000;
// The page's Docker check interval.
const CHECK_INTERVAL_MS = 3000;
// Time a check may take on top of its interval: one preflight run of the control script.
const CHECK_SLACK_MS = 2000;

const skip = await fakeDockerUnavailable();
if (skip) console.log(`# first-run tests skipped: ${skip}`);

// A fresh HOME, data folder and fake engine per test. The data folder exists and is empty.
function sandbox(name, { engineDown = false, startDelaySeconds } = {}) {
  const root = fs.mkdtempSync(path.join(e2e.work, `first-run-${name}-`));
  const home = path.join(root, "home");
  const data = path.join(home, "Library", "Application Support", "Ruvo");
  fs.mkdirSync(data, { recursive: true });
  const engine = fakeEngine(path.join(root, "fake-docker"), { down: engineDown });
  const env = {
    HOME: home,
    RUVO_LOCAL_DATA: data,
    RUVO_FAKE_DOCKER_STATE: engine.stateDir,
    DOCKER_BIN: FAKE_DOCKER,
  };
  if (startDelaySeconds !== undefined) {
    env.RUVO_FAKE_DOCKER_START_DELAY = String(startDelaySeconds);
  }
  return { name, root, home, data, engine, env };
}

async function cleanUp(box) {
  await box.engine.stopServer();
}

// The control script of the installed runtime, run as the user would from a terminal.
function controlScript(box, ...args) {
  return run("bash", [path.join(box.data, "app/local/scripts/ruvo-local.sh"), ...args], {
    cwd: path.join(box.data, "app"),
    env: { ...process.env, ...box.env },
  });
}

function dataFolderEntries(box) {
  return fs.readdirSync(box.data).sort();
}

describe("first run in the real launcher", { skip: skip ?? false }, () => {
  it(
    "leads from Welcome through Docker and Install to the local UI",
    { timeout: TEST_TIMEOUT },
    async () => {
      const box = sandbox("wizard", { engineDown: true, startDelaySeconds: 1 });
      try {
        await withLauncher(box, "first", async (driver) => {
          let page = await bootDecision(driver);
          assert.equal(page.step, "welcome");
          assert.deepEqual(page.stepper.active, ["welcome"]);
          await settledScreenshot(driver, "first-run-welcome");

          await clickElement(driver, "#btn-welcome-next");
          page = await waitForPage(
            driver,
            (p) => p.step === "docker" && p.docker.running[0] !== "spin",
            "the Docker step with its checks done",
          );
          assert.deepEqual(page.docker.installed, ["ok", "Docker Desktop is installed"]);
          assert.deepEqual(page.docker.running, ["bad", "Docker is not running yet"]);
          assert.deepEqual(page.docker.buttons, [
            "btn-open-docker",
            "btn-recheck-docker",
            "btn-docker-back",
          ]);
          await settledScreenshot(driver, "first-run-docker");

          // open_docker runs the control script's open-docker, which starts the fake engine a
          // second later; the card must notice on its own at the next check.
          await clickElement(driver, "#btn-open-docker");
          await waitFor(() => box.engine.isUp(), {
            interval: 20,
            message: "the fake engine to start",
          });
          const upAt = Date.now();
          page = await waitForPage(
            driver,
            (p) => p.docker.buttons.includes("btn-docker-next"),
            "the Docker card to offer Continue without a click",
            CHECK_INTERVAL_MS + CHECK_SLACK_MS,
          );
          const noticedAfter = Date.now() - upAt;
          assert.ok(
            noticedAfter <= CHECK_INTERVAL_MS + CHECK_SLACK_MS,
            `noticed ${noticedAfter} ms after the engine came up`,
          );
          assert.deepEqual(page.docker.installed, ["ok", "Docker Desktop is installed"]);
          assert.deepEqual(page.docker.running, ["ok", "Docker is running"]);
          assert.deepEqual(page.docker.buttons, ["btn-docker-next", "btn-docker-back"]);
          assert.equal(page.docker.help, "All set — Docker is ready. Continue to install Ruvo.");
          await settledScreenshot(driver, "first-run-docker-ready");

          await clickElement(driver, "#btn-docker-next");
          page = await waitForPage(driver, (p) => p.step === "start", "the install step");
          assert.deepEqual(page.stepper, {
            shown: true,
            active: ["start"],
            done: ["welcome", "docker"],
          });
          assert.equal(page.start.button, "Install and start Ruvo");
          assert.equal(page.start.lede, true);

          // Hold the two calls after which the page leaves a view, to look at that view.
          const start = await holdCommand(driver, "stack_start");
          const show = await holdCommand(driver, "show_local_ui");
          await clickElement(driver, "#btn-start-stack");
          await start.waitUntilHeld();
          page = await snapshot(driver);
          assert.equal(page.start.progress, true);
          assert.equal(page.start.phase, "Downloading and starting Ruvo…");
          assert.equal(
            page.start.phaseSub,
            "First launch pulls prebuilt runtime images from Docker Hub and can take a few minutes. Keep this window open.",
          );
          assert.equal(page.start.button, null, "the start button is hidden while busy");
          assert.equal(page.start.buttonDisabled, true);
          assert.equal(page.start.backDisabled, true);
          assert.equal(page.start.lede, false);
          assert.equal(fs.existsSync(path.join(box.data, "onboarding.json")), false);
          await settledScreenshot(driver, "first-run-install-busy");
          await start.release();

          await show.waitUntilHeld();
          page = await snapshot(driver);
          assert.equal(page.step, "done");
          assert.deepEqual(page.stepper.done, ["welcome", "docker", "start", "done"]);
          assert.equal(page.doneLede, "Opening Ruvo…");
          const phases = [
            "Installing the Ruvo runtime…",
            "Downloading and starting Ruvo…",
            "Ruvo stack started;",
            "Waiting for Ruvo to come online…",
            "Waiting for the Ruvo interface…",
            "Opening Ruvo…",
          ];
          const positions = phases.map((line) => page.start.log.indexOf(line));
          assert.ok(
            positions.every((at, i) => at >= 0 && (i === 0 || at > positions[i - 1])),
            `install log in order:\n${page.start.log}`,
          );
          await settledScreenshot(driver, "first-run-done");
          await show.release();

          await waitForUrl(driver, LOCAL_CHAT);
          await waitFor(async () => String(await innerSize(driver)) === "1280,840", {
            message: "the product-window size",
          });
        });

        const onboarding = JSON.parse(
          fs.readFileSync(path.join(box.data, "onboarding.json"), "utf8"),
        );
        assert.equal(onboarding.completed, true);
        assert.match(onboarding.completed_at, /^[1-9][0-9]*$/);
        for (const entry of ["app", "memory_store", "onboarding.json", "postgres", "redis"]) {
          assert.ok(dataFolderEntries(box).includes(entry), `data folder has ${entry}`);
        }
        assert.ok(fs.statSync(path.join(box.data, "app/local/scripts/ruvo-local.sh")).mode & 0o100);
      } finally {
        await cleanUp(box);
      }
    },
  );

  it(
    "sends a returning user to the local UI or the control panel",
    { timeout: TEST_TIMEOUT },
    async () => {
      const box = sandbox("returning");
      try {
        // A finished first run, left with its stack up.
        await withLauncher(box, "setup", async (driver) => {
          assert.equal((await bootDecision(driver)).step, "start");
          assert.equal((await invoke(driver, "stack_start")).ok, true);
          assert.equal((await invoke(driver, "complete_onboarding")).ok, true);
        });
        assert.ok(await portOpen(), "the stack serves after the setup session");

        await withLauncher(box, "stack-up", async (driver) => {
          await waitForUrl(driver, LOCAL_CHAT);
        });

        await controlScript(box, "stop");
        assert.equal(await portOpen(), false, "the stack is down");

        await withLauncher(box, "stack-down", async (driver) => {
          let page = await waitForPage(
            driver,
            (p) => p.panel && p.status.text === "Ruvo is stopped",
            "the control panel reading the stopped stack",
          );
          assert.equal(page.stepper.shown, false);
          assert.equal(page.step, null);
          assert.deepEqual(page.status.dot, ["err"]);
          assert.match(page.status.log, /docker=up env=ok api=down/);
          await settledScreenshot(driver, "returning-panel-stopped");

          // Someone starts the stack meanwhile; Refresh sees it, Stop really stops it.
          assert.equal((await invoke(driver, "stack_start")).ok, true);
          await clickElement(driver, "#btn-refresh");
          page = await waitForPage(
            driver,
            (p) => p.status.text === "Ruvo is running",
            "Refresh to read running",
          );
          assert.deepEqual(page.status.dot, ["ok"]);
          await settledScreenshot(driver, "returning-panel-running");

          await clickElement(driver, "#btn-stop");
          page = await waitForPage(
            driver,
            (p) => p.status.text === "Ruvo is stopped" && p.status.busy.length === 0,
            "Stop to finish with a fresh status",
          );
          assert.deepEqual(page.status.dot, ["err"]);
          assert.match(page.status.log, /Ruvo stack stopped\./);
          assert.equal(await portOpen(), false, "Stop stopped the stack");

          await clickElement(driver, "#btn-refresh");
          const logBefore = page.status.log;
          page = await waitForPage(
            driver,
            (p) => p.status.log.length > logBefore.length,
            "Refresh to write the status to the log",
          );
          assert.equal(page.status.text, "Ruvo is stopped");
          assert.deepEqual(page.status.dot, ["err"]);

          await clickElement(driver, "#btn-start");
          await waitForUrl(driver, LOCAL_CHAT);
        });
        assert.ok(await portOpen(), "Start left the stack up");
      } finally {
        await cleanUp(box);
      }
    },
  );

  it(
    "names a stopped Docker on a failed start and recovers with Retry",
    { timeout: TEST_TIMEOUT },
    async () => {
      const box = sandbox("retry");
      try {
        await withLauncher(box, "first", async (driver) => {
          // Docker runs at start-up, so the wizard opens at Install; it stops before the click.
          assert.equal((await bootDecision(driver)).step, "start");
          box.engine.stopEngine();

          await clickElement(driver, "#btn-start-stack");
          let page = await waitForPage(driver, (p) => p.start.error, "the error banner");
          assert.equal(page.start.errorTitle, "Docker Desktop isn’t running");
          assert.equal(
            page.start.errorBody,
            "Start Docker Desktop, wait for it to finish loading, then click Retry.",
          );
          assert.equal(page.start.logSummary, "Show details");
          assert.match(page.start.log, /Cannot connect to the Docker daemon/);
          assert.equal(page.start.button, "Retry");
          assert.equal(page.start.buttonDisabled, false);
          assert.equal(page.start.backDisabled, false);
          assert.equal(page.start.progress, false);
          assert.equal(page.start.lede, false);
          assert.equal(
            fs.existsSync(path.join(box.data, "onboarding.json")),
            false,
            "not marked done",
          );
          await driver.executeScript("document.getElementById('start-logs').open = true;");
          await settledScreenshot(driver, "install-failure");

          box.engine.startEngine();
          await clickElement(driver, "#btn-start-stack");
          await waitForUrl(driver, LOCAL_CHAT);
        });
        const onboarding = JSON.parse(
          fs.readFileSync(path.join(box.data, "onboarding.json"), "utf8"),
        );
        assert.equal(onboarding.completed, true);
      } finally {
        await cleanUp(box);
      }
    },
  );

  it(
    "stores an API key from the local UI's settings in the env file only",
    { timeout: TEST_TIMEOUT },
    async () => {
      const box = sandbox("api-key");
      const key = `sk-e2e-${crypto.randomBytes(12).toString("hex")}`;
      try {
        await withLauncher(box, "first", async (driver) => {
          assert.equal((await bootDecision(driver)).step, "start");
          await clickElement(driver, "#btn-start-stack");
          await waitForUrl(driver, LOCAL_CHAT);
          await waitFor(
            () =>
              driver.executeScript(
                "return document.readyState === 'complete' && !!window.__SHELL__",
              ),
            { message: "the local UI page" },
          );

          assert.deepEqual(await saveOpenAiKeyInSettings(driver, key), {
            text: "OpenAI API key saved.",
            ok: true,
          });
          assert.equal(
            await driver.executeScript("return document.getElementById('openai-key').value"),
            "",
          );
          assert.equal(
            await driver.executeScript(
              "return document.documentElement.outerHTML.includes(arguments[0])",
              key,
            ),
            false,
          );
          await settledScreenshot(driver, "local-ui-settings");
        });

        const envFile = path.join(box.data, ".env");
        assert.equal(fs.statSync(envFile).mode & 0o777, 0o600);
        assert.match(fs.readFileSync(envFile, "utf8"), new RegExp(`^OPENAI_API_KEY=${key}$`, "m"));

        // The work folder holds this test's HOME and data folder, the fake engine's state and
        // server log, and the WebDriver logs, where the launcher's standard error goes.
        assert.ok(fs.existsSync(path.join(e2e.work, `webdriver-${box.name}-first.log`)));
        const leaks = filesContaining(e2e.work, key).filter((file) => file !== envFile);
        assert.deepEqual(leaks, [], "the key is in the env file and nowhere else");
      } finally {
        await cleanUp(box);
      }
    },
  );
});
