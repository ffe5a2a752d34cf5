// The control script's output while it runs: the wizard's install log shows each line as it is
// written, a long step shows its elapsed time, the final answer stays whole, and no page but the
// launcher's own (no page of the local UI's port, no frame of another origin) hears a line.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { preflightJson, writeControlScript } from "./lib/control-script.mjs";
import { LAUNCHER_PAGE, clickElement, goTo, startLauncher } from "./lib/launcher.mjs";
import { serve } from "./lib/listener-server.mjs";
import { settledScreenshot } from "./lib/screens.mjs";
import { waitFor } from "./lib/wait.mjs";

const FIRST = "first line of start";
const SECOND = "second line of start";

async function pageReady(driver) {
  await waitFor(
    () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
    { timeout: 20_000, message: "the page and its command interface" },
  );
}

const logText = (driver) => driver.executeScript("return document.getElementById('start-log').textContent");

describe("live output of the control script", () => {
  const script = writeControlScript("live-output", {
    start: `echo "${FIRST}"; sleep 5; echo "${SECOND}"`,
    preflight: `echo '${preflightJson({ docker_installed: true, docker_running: true, can_start: true })}'`,
    // The test's own server on port 3000 stands in for the stack's UI.
    status: `echo "docker=up env=ok api=up"`,
  });
  let session;
  let driver;
  let servers;

  before(async () => {
    servers = await serve([3000, 3001]);
    session = await startLauncher({ env: script.env, name: "live-output" });
    driver = session.driver;
    await pageReady(driver);
  });

  after(async () => {
    await session?.quit();
    await servers?.close();
  });

  it("shows stack_start's lines in the install log while it runs, then its answer unchanged", async () => {
    await waitFor(
      () => driver.executeScript("return !document.getElementById('step-start').classList.contains('hidden')"),
      { timeout: 20_000, message: "the wizard's install step" },
    );
    // A frame of another origin inside the launcher page, listening for the same event.
    await driver.executeScript(`
      window.__frameMessages = [];
      window.addEventListener("message", (event) => window.__frameMessages.push(event.data));
      const frame = document.createElement("iframe");
      frame.src = "http://127.0.0.1:3001/listener";
      document.body.append(frame);`);
    await waitFor(() => driver.executeScript("return window.__frameMessages.some((m) => m.ready)"), {
      message: "the listening frame to load",
    });

    await clickElement(driver, "#btn-start-stack");
    await waitFor(async () => (await logText(driver)).includes(FIRST), {
      timeout: 20_000,
      message: "the first line in the install log",
    });
    assert.ok(script.running("start"), "the first line showed while start was still running");
    assert.ok(!(await logText(driver)).includes(SECOND));
    assert.equal(
      await driver.executeScript("return document.getElementById('start-phase').textContent"),
      "Downloading and starting Ruvo…",
    );
    await driver.executeScript("document.getElementById('start-logs').open = true");
    await settledScreenshot(driver, "live-output-running");

    // The answer, logged as before: the script's whole standard output in one entry.
    await waitFor(async () => (await logText(driver)).includes(`] ${FIRST}\n${SECOND}`), {
      timeout: 20_000,
      message: "stack_start's answer in the install log",
    });
    // The step goes on into the readiness checks; from 10 s on its elapsed time shows.
    const elapsed = await waitFor(
      () =>
        driver.executeScript(`
          const node = document.getElementById("start-elapsed");
          return !node.classList.contains("hidden") && node.textContent;`),
      { timeout: 20_000, message: "the elapsed time" },
    );
    assert.match(elapsed, /^0:[1-5]\d$/);
    await settledScreenshot(driver, "live-output-elapsed");

    const frame = await driver.executeScript("return window.__frameMessages");
    assert.deepEqual(frame.filter((message) => message.heard), [], "the frame heard no line");
  });

  it("sends no line to a page of the local UI's port, whose own stack_start answers in full", async () => {
    await goTo(driver, "http://127.0.0.1:3000/listener");
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__SHELL__.invoke("stack_start").then(
        (value) => done({ value, heard: window.__heard }),
        (error) => done({ error: String(error) }));`);
    assert.equal(outcome.error, undefined);
    assert.equal(outcome.value, `${FIRST}\n${SECOND}\n`);
    assert.deepEqual(outcome.heard, []);
    await goTo(driver, LAUNCHER_PAGE);
  });
});
