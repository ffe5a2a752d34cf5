// The diagnostics file: saved from the launcher page and from the command line without a window,
// and holding no byte of the secrets that went through the launcher before it was written.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "./lib/env.mjs";
import { FAKE_DOCKER, fakeDockerUnavailable, fakeEngine } from "./lib/fake-docker.mjs";
import { LAUNCHER_PAGE, clickElement, goTo, invoke, openedAddresses, startLauncher } from "./lib/launcher.mjs";
import { startSignIn } from "./lib/questions.mjs";
import { settledScreenshot } from "./lib/screens.mjs";
import { waitFor } from "./lib/wait.mjs";
import { storeFreshSecrets } from "./lib/secrets.mjs";

const run = promisify(execFile);
const skip = await fakeDockerUnavailable();

async function pageReady(driver) {
  await waitFor(
    () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
    { timeout: 20_000, message: "the page and its command interface" },
  );
}

function sandbox(name) {
  const root = fs.mkdtempSync(path.join(e2e.work, `${name}-`));
  const home = path.join(root, "home");
  const data = path.join(home, "Library", "Application Support", "Ruvo");
  fs.mkdirSync(data, { recursive: true });
  const engine = fakeEngine(path.join(root, "fake-docker"));
  return {
    root,
    data,
    engine,
    env: { HOME: home, RUVO_LOCAL_DATA: data, RUVO_FAKE_DOCKER_STATE: engine.stateDir, DOCKER_BIN: FAKE_DOCKER },
  };
}

// Every run of 8 bytes of `secret`: a file holding any of them holds part of the secret.
function pieces(secret, size = 8) {
  const out = [];
  for (let i = 0; i + size <= secret.length; i++) out.push(secret.slice(i, i + size));
  return out;
}

describe("diagnostics", { skip: skip ?? false }, () => {
  const box = sandbox("diagnostics");
  let session;
  let driver;

  before(async () => {
    session = await startLauncher({ env: box.env, name: "diagnostics" });
    driver = session.driver;
    await pageReady(driver);
    await waitFor(() => fs.existsSync(path.join(box.data, "app/local/scripts/ruvo-local.sh")), {
      timeout: 60_000,
      message: "the runtime pack to be installed",
    });
  });

  after(async () => {
    await session?.quit().catch(() => {});
    await box.engine.stopServer();
  });

  it("a file saved after a key, a client secret and a sign-in token holds no byte of them", async () => {
    const started = await invoke(driver, "stack_start");
    assert.equal(started.ok, true, started.error);

    // The local UI stores the key and the Google credentials; the values are drawn in the page.
    await goTo(driver, "http://127.0.0.1:3000/chat");
    await pageReady(driver);
    const stored = await storeFreshSecrets(driver, "diag");
    for (const answer of stored.answers) assert.equal(answer.ok, true, answer.e);

    const token = `tok-diag-${crypto.randomUUID()}`;
    await startSignIn(driver);
    await run(e2e.launcher, [`ruvo://local-callback?exchange_token=${token}`], { timeout: 20_000 });
    await waitFor(async () => (await driver.getCurrentUrl()).includes("/auth/local-callback"), {
      timeout: 30_000,
      message: "the callback to reach the local UI",
    });

    // Back on the launcher page (its boot heads for the local UI again, so the stack goes first).
    await box.engine.stopServer();
    await goTo(driver, LAUNCHER_PAGE);
    await pageReady(driver);
    await clickElement(driver, "#btn-panel-diagnostics");
    const saved = await waitFor(
      () =>
        driver.executeScript(
          "const t = document.getElementById('panel-diagnostics').textContent; return t.startsWith('Diagnostics saved to ') && t;",
        ),
      { timeout: 60_000, message: "the page to say where the file is" },
    );
    const file = /^Diagnostics saved to (.*) Show in folder$/.exec(saved)[1];
    assert.equal(path.dirname(file), path.join(box.data, "diagnostics"));
    const report = fs.readFileSync(file, "utf8");
    for (const part of ["Launcher version: ", "Docker executable: ", "Compose: ", "== preflight ==",
      "== status ==", "-- set-openai-key (set_openai_key)", "-- start (stack_start)", "== Launcher page log =="]) {
      assert.ok(report.includes(part), `the report has ${part}`);
    }
    const leaks = [];
    for (const secret of [stored.key, stored.secret, token]) {
      for (const piece of pieces(secret)) if (report.includes(piece)) leaks.push(`${secret.slice(0, 9)}… (${piece})`);
    }
    assert.deepEqual(leaks, []);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);

    // The page offers to show it: the folder goes to the system's file manager.
    await driver.executeScript("document.querySelector('#panel-diagnostics button').click()");
    await waitFor(() => openedAddresses().includes(path.dirname(file)), {
      message: "the folder to reach the opener",
    });
    await settledScreenshot(driver, "diagnostics-saved");
  });
});

describe("diagnostics from the command line", () => {
  it("writes the file without a display and prints where it is", async () => {
    const box = sandbox("diagnostics-cli");
    const target = path.join(box.root, "report.txt");
    const env = { ...process.env, ...box.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const named = await run(e2e.launcher, ["--diagnostics", target], { env, timeout: 60_000 });
    assert.equal(named.stdout, `${target}\n`);
    const report = fs.readFileSync(target, "utf8");
    assert.match(report, /^Ruvo for Mac diagnostics\n/);
    assert.ok(report.includes(`Data folder: ${box.data}\n`));
    assert.ok(report.includes("(not available: written from the command line)"));

    const unnamed = await run(e2e.launcher, ["--diagnostics"], { env, timeout: 60_000 });
    assert.match(unnamed.stdout.trim(), new RegExp(`^${box.data}/diagnostics/ruvo-diagnostics-\\d{8}-\\d{6}\\.txt$`));
    assert.ok(fs.existsSync(unnamed.stdout.trim()));
  });
});
