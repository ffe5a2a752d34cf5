// The fake docker engine of tests/support/fake-docker, seen from a test: its state folder, the
// engine switch and the local UI server it runs for `compose up`.
import { execFile } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { e2e } from "./env.mjs";
import { processAlive } from "./processes.mjs";
import { waitFor } from "./wait.mjs";

const run = promisify(execFile);

export const FAKE_DOCKER = path.join(e2e.repo, "tests/support/fake-docker");

// The Linux build's docker candidates, in its order, from the list the build reads; the first that
// exists is what the launcher hands the control script.
export const DOCKER_CANDIDATES = fs
  .readFileSync(path.join(e2e.repo, "desktop/launcher/linux/docker-candidates"), "utf8")
  .split("\n")
  .filter((line) => line.startsWith("/"));

// The compose project name the control script uses; the fake keeps its pid file under it.
const PROJECT = "ruvo-local";

// Null when the launcher will end up running the fake, else why not (for a test's skip message).
export async function fakeDockerUnavailable() {
  const candidate = DOCKER_CANDIDATES.find((file) => fs.existsSync(file));
  if (!candidate) {
    return process.env.DOCKER_BIN === FAKE_DOCKER
      ? null
      : "DOCKER_BIN does not name the fake docker: run through scripts/e2e.sh";
  }
  const state = fs.mkdtempSync(path.join(os.tmpdir(), "ruvo-fake-check-"));
  try {
    const { stdout } = await run(candidate, ["info"], {
      env: { ...process.env, RUVO_FAKE_DOCKER_STATE: state },
      timeout: 10_000,
    });
    if (stdout.includes("ruvo fake engine")) return null;
  } catch {
    // A real CLI without an engine fails here; it is not the fake either way.
  } finally {
    fs.rmSync(state, { recursive: true, force: true });
  }
  return (
    `${candidate} is not the fake docker and the launcher would use it: run the tests as root ` +
    "through scripts/e2e.sh, which bind-mounts the fake over it in a private mount namespace"
  );
}

export function portOpen(port = 3000, host = "127.0.0.1") {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.setTimeout(1000);
    const done = (open) => {
      socket.destroy();
      resolve(open);
    };
    socket.once("connect", () => done(true));
    socket.once("error", () => done(false));
    socket.once("timeout", () => done(false));
  });
}

// One engine with its own state folder. `down` starts it stopped.
export function fakeEngine(stateDir, { down = false } = {}) {
  fs.mkdirSync(stateDir, { recursive: true });
  const downFile = path.join(stateDir, "down");
  const pidFile = path.join(stateDir, `${PROJECT}.pid`);
  const engine = {
    stateDir,
    isUp: () => !fs.existsSync(downFile),
    stopEngine: () => fs.writeFileSync(downFile, ""),
    startEngine: () => fs.rmSync(downFile, { force: true }),
    serverPid() {
      try {
        const pid = Number(fs.readFileSync(pidFile, "utf8").trim());
        return Number.isInteger(pid) && pid > 0 && processAlive(pid) ? pid : null;
      } catch {
        return null;
      }
    },
    // Stops the local UI server the fake started for `compose up`, with its whole process group,
    // whatever state the engine is in, and waits until port 3000 is free again.
    async stopServer() {
      const pid = engine.serverPid();
      if (pid) {
        try {
          process.kill(-pid, "SIGTERM");
        } catch {
          // Already gone.
        }
        await waitFor(() => !processAlive(pid), {
          timeout: 15_000,
          message: `server ${pid} to exit`,
        }).catch(() => {
          try {
            process.kill(-pid, "SIGKILL");
          } catch {
            // Gone meanwhile.
          }
        });
      }
      fs.rmSync(pidFile, { force: true });
      await waitFor(async () => !(await portOpen()), {
        timeout: 15_000,
        message: "port 3000 to be free after the fake stack stopped",
      });
    },
  };
  if (down) engine.stopEngine();
  return engine;
}
