// One launcher session at a time on a sandbox of a test (its HOME and data folder), ended with the
// launcher's exit.
import fs from "node:fs";
import path from "node:path";

import { startLauncher } from "./launcher.mjs";
import { waitFor } from "./wait.mjs";

// Launcher processes started for a data folder (found by RUVO_LOCAL_DATA in their environment),
// whichever copy of the launcher they run.
export function launcherProcesses(dataFolder) {
  const marker = `\0RUVO_LOCAL_DATA=${dataFolder}\0`;
  return fs.readdirSync("/proc").filter((pid) => {
    if (!/^[0-9]+$/.test(pid)) return false;
    try {
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
      if (path.basename(command) !== "ruvo-launcher") return false;
      return `\0${fs.readFileSync(`/proc/${pid}/environ`, "utf8")}`.includes(marker);
    } catch {
      return false;
    }
  });
}

// Runs `body` with a launcher session on `box` ({ name, data, env }) and ends the session. A
// launcher that outlives its session fails the test: left running, it would answer the next
// test's launch in its place; a benchmark, which checks nothing, passes `outlived` to be told
// the pids instead. `binary` runs another copy of the launcher than the build's.
export async function withLauncher(box, label, body, { binary, outlived } = {}) {
  const session = await startLauncher({ env: box.env, name: `${box.name}-${label}`, binary });
  let failed = false;
  try {
    await waitFor(
      () =>
        session.driver.executeScript(
          "return document.readyState === 'complete' && !!window.__SHELL__",
        ),
      { message: "the launcher page and its command interface" },
    );
    return await body(session.driver);
  } catch (error) {
    failed = true;
    throw error;
  } finally {
    await session.quit().catch((error) => {
      // Ending the session right after the window moved from the launcher page to the local UI
      // is now and then answered with "no such window", though the launcher does exit.
      if (!failed && error.name !== "NoSuchWindowError") throw error;
    });
    const exited = waitFor(() => launcherProcesses(box.data).length === 0, {
      timeout: 20_000,
      message: "the launcher to exit with its session",
    });
    if (outlived) {
      await exited.catch(() => outlived(launcherProcesses(box.data)));
    } else {
      await exited;
    }
  }
}
