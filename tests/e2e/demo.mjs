// Walks the launcher through a whole first run and saves a picture of each step. Run by
// scripts/demo.sh, which sets up the display, the engine (stopped: a real one when it could start
// one, else the fake docker) and a throw-away data folder; not a test: it stops at the first step
// that does not come, and says which.
import fs from "node:fs";
import path from "node:path";

import { e2e } from "./lib/env.mjs";
import { fakeEngine } from "./lib/fake-docker.mjs";
import { holdCommand } from "./lib/hold.mjs";
import { clickElement, startLauncher } from "./lib/launcher.mjs";
import { viewPicture } from "./lib/screens.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const LOCAL_CHAT = "http://127.0.0.1:3000/chat";
const pauseMs = Number(process.env.RUVO_DEMO_PAUSE_MS ?? 1200);
const realEngine = process.env.RUVO_DEMO_ENGINE === "real";
// The real engine's helpers need its variables, which only a real-engine demo has.
const real = realEngine ? await import("../e2e-real/lib/engine.mjs") : null;
const engine = realEngine ? null : fakeEngine(process.env.RUVO_FAKE_DOCKER_STATE);

fs.rmSync(e2e.artifacts, { recursive: true, force: true });
fs.mkdirSync(e2e.artifacts, { recursive: true });

const pictures = [];
async function picture(driver, name, caption) {
  const file = await viewPicture(driver, path.join(e2e.artifacts, `${name}.png`));
  pictures.push(file);
  console.log(`  ${caption.padEnd(44)} ${path.relative(e2e.repo, file)}`);
  await sleep(pauseMs);
}

const shown = (driver, id) =>
  driver.executeScript(
    "const n = document.getElementById(arguments[0]); return !!n && n.getClientRects().length > 0;",
    id,
  );
const text = (driver, id) =>
  driver.executeScript(
    "return document.getElementById(arguments[0])?.textContent.trim() ?? '';",
    id,
  );

async function until(check, what, timeout = 30_000) {
  await waitFor(check, { timeout, message: what });
}

console.log("Ruvo for Mac: first run, step by step");
const session = await startLauncher();
const { driver } = session;
try {
  await until(
    () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
    "the launcher page",
  );
  await until(
    () => driver.executeScript("return !!document.querySelector('#stepper .seg.active')"),
    "the page's start-up decision",
  );
  await picture(driver, "01-welcome", "Welcome");

  await clickElement(driver, "#btn-welcome-next");
  await until(
    async () => (await shown(driver, "step-docker")) && (await shown(driver, "btn-open-docker")),
    "the Docker step to find Docker installed but stopped",
  );
  await picture(driver, "02-docker-not-running", "Docker installed, not running");

  // The button starts the engine through the stood-in service manager: the real one, or the fake.
  await clickElement(driver, "#btn-open-docker");
  await until(() => shown(driver, "btn-docker-next"), "the Docker step to see Docker running");
  await picture(driver, "03-docker-ready", "Docker running (noticed without a click)");

  await clickElement(driver, "#btn-docker-next");
  await until(() => shown(driver, "step-start"), "the install step");
  await picture(driver, "04-install", "Install");

  // Hold the page's final move briefly so the done step can be seen.
  const show = await holdCommand(driver, "show_local_ui");
  if (real) {
    // A first start pulls the stack's images from the engine's registry, and the step shows it.
    await clickElement(driver, "#btn-start-stack");
    await until(
      () => driver.executeScript("return !document.getElementById('start-pull').classList.contains('hidden')"),
      "the install step to show the pull",
      180_000,
    );
    await picture(driver, "05-install-pulling", `Pulling: ${await text(driver, "start-pull")}`);
  } else {
    // The fake pulls nothing: hold the start call so the busy step can be seen.
    const start = await holdCommand(driver, "stack_start");
    await clickElement(driver, "#btn-start-stack");
    await start.waitUntilHeld();
    await picture(driver, "05-install-busy", `Installing: ${await text(driver, "start-phase")}`);
    await start.release();
  }
  await show.waitUntilHeld(300_000);
  await picture(driver, "06-done", "Done");
  await show.release();

  await until(
    async () => (await driver.getCurrentUrl()) === LOCAL_CHAT,
    "the window to move to the local UI",
  );
  await until(
    () => driver.executeScript("return document.readyState === 'complete'"),
    "the local UI to load",
  );
  await picture(driver, "07-local-ui", "The local UI in the launcher window");
  if (real) {
    const served = await real.docker(
      "ps",
      "--filter",
      `label=com.docker.compose.project=${real.PROJECT}`,
      "--format",
      "{{.Label \"com.docker.compose.service\"}}: {{.Image}} ({{.Status}})",
    );
    console.log(`\nServed by real containers:\n${served.trimEnd().replace(/^/gm, "  ")}`);
  }

  console.log(`\n${pictures.length} screenshots in ${path.relative(e2e.repo, e2e.artifacts)}/`);
} finally {
  await session.quit().catch(() => {});
  // A real engine is stopped, with all it ran, by scripts/demo.sh.
  await engine
    ?.stopServer()
    .catch((error) => console.error(`stopping the fake stack: ${error.message}`));
}
