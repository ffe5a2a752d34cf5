// The navigation hooks hand listed addresses to the system opener without waiting for it: a
// desktop opener may take long, or wait for the browser it started, and the window must not.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "./lib/env.mjs";
import { writeFakeRepo } from "./lib/fake-repo.mjs";
import { LAUNCHER_PAGE, invoke, launcherWindow, startLauncher } from "./lib/launcher.mjs";
import { waitFor } from "./lib/wait.mjs";

const run = promisify(execFile);
const OPENER_SECONDS = 8;

// An opener that records the address, then takes its time.
function writeSlowOpener(dir, log) {
  fs.mkdirSync(dir, { recursive: true });
  const opener = path.join(dir, "xdg-open");
  fs.writeFileSync(
    opener,
    `#!/bin/sh\nprintf '%s\\n' "$*" >> ${JSON.stringify(log)}\nsleep ${OPENER_SECONDS}\n`,
  );
  fs.chmodSync(opener, 0o755);
  return opener;
}

// The states of the launcher's direct children named `name` ("S", "Z", ...).
async function childStates(pid, name) {
  const { stdout } = await run("ps", ["-o", "stat=,comm=", "--ppid", String(pid)]).catch(
    (error) => ({ stdout: error.stdout ?? "" }),
  );
  return stdout
    .split("\n")
    .map((line) => line.trim().split(/\s+/))
    .filter(([, comm]) => comm === name)
    .map(([stat]) => stat[0]);
}

describe("system opener hand-off", () => {
  const repo = writeFakeRepo(path.join(e2e.work, "opener-repo"));
  const openLog = path.join(e2e.work, "slow-opened.log");
  let session;
  let driver;

  before(async () => {
    const bin = path.join(e2e.work, "slow-opener-bin");
    writeSlowOpener(bin, openLog);
    session = await startLauncher({
      env: { RUVO_LOCAL_REPO: repo.root, PATH: `${bin}:${process.env.PATH}` },
      name: "slow-opener",
    });
    driver = session.driver;
    await waitFor(() => driver.executeScript("return !!window.__SHELL__"), {
      message: "the launcher page",
    });
  });

  after(async () => {
    await session?.quit();
  });

  it("answers the page and the driver while the opener still runs, and reaps it after", async (t) => {
    const { stdout } = await run("xdotool", ["getwindowpid", (await launcherWindow()).id]);
    const pid = Number(stdout.trim());

    await driver.executeScript("location.href = 'https://github.com/ruvo-e2e-slow-opener';");
    await waitFor(() => fs.existsSync(openLog), { message: "the opener to start" });
    const startedAt = Date.now();
    assert.deepEqual(await invoke(driver, "stack_data"), { ok: true, value: "done: data\n" });
    assert.equal(await driver.getCurrentUrl(), LAUNCHER_PAGE);
    t.diagnostic(`answered after ${Date.now() - startedAt} ms`);
    assert.deepEqual(await childStates(pid, "xdg-open"), ["S"], "the opener is still running");

    await waitFor(async () => (await childStates(pid, "xdg-open")).length === 0, {
      timeout: (OPENER_SECONDS + 5) * 1000,
      message: "the opener to exit and be reaped",
    });
    assert.deepEqual(fs.readFileSync(openLog, "utf8"), "https://github.com/ruvo-e2e-slow-opener\n");
  });
});
