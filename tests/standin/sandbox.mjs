// Shared fixture of the stand-in pack tests: a throw-away data folder and fake-docker state, and a
// runner for the real control script with the environment the launcher gives it.
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const checkoutRoot = fileURLToPath(new URL("../../", import.meta.url));
export const packRoot = join(checkoutRoot, "desktop/resources/runtime");
export const controlScript = join(packRoot, "local/scripts/ruvo-local.sh");
export const composeFile = join(packRoot, "local/docker-compose.yml");
export const fakeDocker = join(checkoutRoot, "tests/support/fake-docker");
export const standinSystemctl = join(checkoutRoot, "tests/support/systemctl");

export function createSandbox() {
  const root = mkdtempSync(join(tmpdir(), "ruvo-standin-"));
  const sandbox = {
    root,
    dataDir: join(root, "data"),
    envFile: join(root, "data", ".env"),
    dockerState: join(root, "docker"),
    binDir: join(root, "bin"),
    env: {},
  };
  mkdirSync(sandbox.dockerState);
  mkdirSync(sandbox.binDir);
  // No service manager runs here: the stand-in starts the fake engine for docker.service.
  symlinkSync(standinSystemctl, join(sandbox.binDir, "systemctl"));
  const inherited = { ...process.env };
  delete inherited.DOCKER_BIN;
  sandbox.env = {
    ...inherited,
    HOME: root,
    PATH: `${sandbox.binDir}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    RUVO_LOCAL_DATA: sandbox.dataDir,
    RUVO_LOCAL_REPO: packRoot,
    DOCKER_BIN: fakeDocker,
    RUVO_FAKE_DOCKER_STATE: sandbox.dockerState,
  };

  const runProgram = (program, args, extraEnv, options = {}) => {
    const child = spawnSync(program, args, {
      ...options,
      env: { ...sandbox.env, ...extraEnv },
      input: "",
      encoding: "utf8",
      timeout: 30_000,
    });
    if (child.error) throw child.error;
    return { status: child.status, stdout: child.stdout, stderr: child.stderr };
  };

  // Runs the control script as the launcher does: bash, repo root as cwd, empty stdin.
  sandbox.run = (args, extraEnv = {}) =>
    runProgram("bash", [controlScript, ...args], extraEnv, { cwd: packRoot });

  sandbox.docker = (args, extraEnv = {}) => runProgram(fakeDocker, args, extraEnv);

  sandbox.engineDown = () => writeFileSync(join(sandbox.dockerState, "down"), "");

  sandbox.writeExecutable = (name, text) => {
    const path = join(sandbox.binDir, name);
    writeFileSync(path, text);
    chmodSync(path, 0o755);
    return path;
  };

  sandbox.cleanup = () => rmSync(root, { recursive: true, force: true });
  return sandbox;
}

export function portAccepts(port, host = "127.0.0.1") {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    socket.setTimeout(1000);
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("timeout", () => {
      socket.destroy();
      resolve(false);
    });
    socket.once("error", () => resolve(false));
  });
}

// A zombie left for a parent that never reaps it counts as gone.
export function processRunning(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return true;
  }
}
