// The real Docker engine of scripts/real-engine.sh, seen from a test: starting, stopping and
// killing it, and looking at the stand-in stack's containers the way a user would, by the labels
// compose puts on them.
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";

import { e2e } from "../../e2e/lib/env.mjs";
import { processAlive } from "../../e2e/lib/processes.mjs";
import { waitFor } from "../../e2e/lib/wait.mjs";

const run = promisify(execFile);

const SCRIPT = path.join(e2e.repo, "scripts/real-engine.sh");
export const PROJECT = "ruvo-local";

function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set: run this suite through scripts/e2e.sh --real-engine`);
  }
  return value;
}

export const engineDir = required("RUVO_ENGINE_DIR");
required("DOCKER_HOST");

export async function startEngine() {
  await run(SCRIPT, ["start"], { timeout: 600_000 });
}

export async function stopEngine() {
  await run(SCRIPT, ["stop"], { timeout: 300_000 });
}

// The engine's registry goes away, as the network does for a user: pulls fail, the engine runs.
export async function stopRegistry() {
  await run(SCRIPT, ["stop-registry"], { timeout: 60_000 });
}

function daemonPid() {
  try {
    const pid = Number(fs.readFileSync(path.join(engineDir, "dockerd.pid"), "utf8").trim());
    return Number.isInteger(pid) && pid > 0 && processAlive(pid) ? pid : null;
  } catch {
    return null;
  }
}

// The daemon dies at once, as in a crash; what it ran is left as a crash leaves it.
export async function killEngine() {
  const pid = daemonPid();
  if (!pid) throw new Error("the engine does not run");
  process.kill(pid, "SIGKILL");
  await waitFor(() => !processAlive(pid), { timeout: 10_000, message: "dockerd to die" });
}

export async function engineAnswers() {
  try {
    await docker("info");
    return true;
  } catch {
    return false;
  }
}

export async function docker(...args) {
  const { stdout } = await run("docker", args, { timeout: 120_000 });
  return stdout;
}

// Ids of the project's containers of `service` (every service when none is named), running ones
// only unless `all`.
export async function containers(service, { all = false } = {}) {
  const filters = ["--filter", `label=com.docker.compose.project=${PROJECT}`];
  if (service) filters.push("--filter", `label=com.docker.compose.service=${service}`);
  const output = await docker("ps", "-q", ...(all ? ["-a"] : []), ...filters);
  return output.split("\n").filter(Boolean);
}

async function only(service) {
  const ids = await containers(service);
  if (ids.length !== 1) throw new Error(`${ids.length} running ${service} containers`);
  return ids[0];
}

// Runs a command in the running container of `service`; its standard output, trimmed.
export async function execIn(service, ...command) {
  return (await docker("exec", await only(service), ...command)).trim();
}

export const sql = (statement) =>
  execIn("postgres", "psql", "-U", "ruvo", "-d", "ruvo", "-tAq", "-v", "ON_ERROR_STOP=1", "-c", statement);

export const redis = (...command) => execIn("redis", "redis-cli", ...command);

// The local UI container's own request log.
export async function uiLog() {
  const { stdout, stderr } = await run("docker", ["logs", await only("ui")], { timeout: 60_000 });
  return stdout + stderr;
}
