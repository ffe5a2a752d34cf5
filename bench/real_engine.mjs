// The launcher against a real Docker engine, timed end to end:
//   - "Install and start Ruvo" to the chat page, with cold images (none held by the engine, so
//     the start pulls them from its registry on loopback) and with warm ones, each from a fresh
//     data folder;
//   - the panel's "Stop" until no container of the stack is left;
//   - the launcher's start until it shows the local UI, for a returning user whose stack runs;
//   - the panel's "Start" until the window's request for the chat page is answered, beside its
//     floor: the same `compose up -d` the control script runs, by hand, then polling the chat
//     page until it answers; and the Start until the chat page has loaded in the window, beside
//     that floor plus loading the chat page into a launcher window (what the web view adds). The
//     sides take turns; the ratios of their medians are printed. The sides with a window start
//     their clock once it has finished starting, as a user's click would come.
// A side with a window ends at the moments the chat page's own navigation timing records, so
// that polling the driver adds nothing to it.
// Run by scripts/bench.sh through `scripts/e2e.sh --real-engine --script`, which provides the
// display, the driver and the engine (stopped).
// Usage: node bench/real_engine.mjs [--rounds N]
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";

import { e2e } from "../tests/e2e/lib/env.mjs";
import { DOCKER_CANDIDATES, portOpen } from "../tests/e2e/lib/fake-docker.mjs";
import { clickElement } from "../tests/e2e/lib/launcher.mjs";
import { descendants, processTable } from "../tests/e2e/lib/processes.mjs";
import { bootDecision, waitForPage, waitForUrl } from "../tests/e2e/lib/page.mjs";
import { launcherProcesses, withLauncher as session } from "../tests/e2e/lib/sessions.mjs";
import { waitFor } from "../tests/e2e/lib/wait.mjs";
import {
  PROJECT,
  containers,
  docker,
  startEngine,
  stopEngine,
} from "../tests/e2e-real/lib/engine.mjs";

const run = promisify(execFile);
const LOCAL_CHAT = "http://127.0.0.1:3000/chat";
const STACK_TIMEOUT = 300_000;
const roundsAt = process.argv.indexOf("--rounds");
const rounds = roundsAt > 0 ? Number(process.argv[roundsAt + 1]) : 3;

const load = () => os.loadavg().map((value) => value.toFixed(2)).join(" ");
const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// A launcher that outlives its session (seen now and then on a loaded machine once its window
// has moved to the local UI) is ended here and counted, so that it does not take over the next
// launch; the figure of its session stands.
const leftRunning = [];
async function endLeftRunning(box, pids) {
  leftRunning.push(...pids);
  for (const pid of pids) process.kill(Number(pid), "SIGTERM");
  await waitFor(() => launcherProcesses(box.data).length === 0, {
    timeout: 10_000,
    message: "a launcher left running to end",
  });
}

function withLauncher(box, label, body) {
  return session(box, label, body, { outlived: (pids) => endLeftRunning(box, pids) });
}

function sandbox(name) {
  const home = fs.mkdtempSync(path.join(e2e.work, `bench-${name}-`));
  const data = path.join(home, "Library", "Application Support", "Ruvo");
  fs.mkdirSync(data, { recursive: true });
  return { name, home, data, env: { HOME: home, RUVO_LOCAL_DATA: data } };
}

// The control script run by hand as the launcher runs it, with the docker executable the launcher
// hands over: what the script keeps about a docker client (its compose command) then stays the
// launcher's between the sides.
const launcherDocker = DOCKER_CANDIDATES.find((file) => fs.existsSync(file));
function controlScript(box, ...args) {
  return run("bash", [path.join(box.data, "app/local/scripts/ruvo-local.sh"), ...args], {
    cwd: path.join(box.data, "app"),
    env: { ...process.env, ...box.env, ...(launcherDocker && { DOCKER_BIN: launcherDocker }) },
    timeout: STACK_TIMEOUT,
  });
}

// The chat page answers with a success status.
async function chatAnswers() {
  try {
    return (await fetch(LOCAL_CHAT, { signal: AbortSignal.timeout(2000) })).ok;
  } catch {
    return false;
  }
}

async function noContainerLeft() {
  return (await containers(null, { all: true })).length === 0;
}

// Milliseconds since the epoch, on the clock a page's `performance.timeOrigin` is read from.
const wallClock = () => performance.timeOrigin + performance.now();

// Once the window shows the chat page: when, on the wall clock, its request was answered (the
// first byte of the response, what the floor's polling waits for) and when it had loaded.
async function chatPageTimes(driver) {
  await waitForUrl(driver, LOCAL_CHAT, STACK_TIMEOUT);
  const [origin, answered, loaded] = await driver.executeScript(`
    const entry = performance.getEntriesByType("navigation")[0];
    return [performance.timeOrigin, entry.responseStart, entry.loadEventEnd];`);
  return { answered: origin + answered, loaded: origin + loaded };
}

// The wizard from its install step: the click on "Install and start Ruvo" until the chat page
// has loaded in the window.
async function installAndStart(box) {
  return withLauncher(box, "install", async (driver) => {
    await bootDecision(driver);
    await waitForPage(driver, (page) => page.step === "start", "the install step", 30_000);
    const clicked = wallClock();
    await clickElement(driver, "#btn-start-stack");
    return (await chatPageTimes(driver)).loaded - clicked;
  });
}

// CPU time, in clock ticks, used so far by a process and all of its descendants.
function treeCpuTicks(root) {
  const table = processTable();
  return [Number(root), ...descendants(table, root)].reduce(
    (total, pid) => total + (table.get(pid)?.cpuTicks ?? 0),
    0,
  );
}

// The launcher's window has finished starting: its processes (the launcher, its web and network
// processes) used under 5% of a core for half a second. Without a GPU the engine compiles its
// shaders in software for seconds after a window opens; a click that early would time the
// window's start-up (which the start-up benchmark measures) along with the Start.
async function windowSettled(box) {
  const [launcherPid] = launcherProcesses(box.data);
  const sampleMs = 500;
  const ticksPerSample = (sampleMs / 1000) * 100;
  let before = treeCpuTicks(launcherPid);
  await waitFor(
    async () => {
      await new Promise((resolve) => setTimeout(resolve, sampleMs));
      const now = treeCpuTicks(launcherPid);
      const used = now - before;
      before = now;
      return used < 0.05 * ticksPerSample;
    },
    { timeout: 30_000, interval: 0, message: "the launcher's window to finish starting" },
  );
}

async function panelStopped(driver, box) {
  await waitForPage(
    driver,
    (page) => page.panel && page.status.text === "Ruvo is stopped" && page.status.busy.length === 0,
    "the control panel reading the stopped stack",
    60_000,
  );
  await windowSettled(box);
}

// The click on the panel's "Start" until the window's request for the chat page is answered, and
// until the page has loaded.
async function panelStart(box) {
  return withLauncher(box, "panel-start", async (driver) => {
    await panelStopped(driver, box);
    const clicked = wallClock();
    await clickElement(driver, "#btn-start");
    const chat = await chatPageTimes(driver);
    return { answered: chat.answered - clicked, loaded: chat.loaded - clicked };
  });
}

// What the control script's `start` asks of compose, by hand, until the chat page answers; with
// `driver`, then also loading the chat page into that window, as the launcher's move does.
async function composeUpByHand(box, driver) {
  const app = path.join(box.data, "app", "local");
  const started = performance.now();
  await run(
    "docker-compose",
    ["--env-file", path.join(box.data, ".env"), "-f", path.join(app, "docker-compose.yml"), "-p", "ruvo-local", "up", "-d"],
    { env: { ...process.env, ...box.env }, timeout: STACK_TIMEOUT },
  );
  await waitFor(chatAnswers, { timeout: STACK_TIMEOUT, interval: 50, message: "the chat page" });
  if (!driver) return performance.now() - started;
  await driver.get(LOCAL_CHAT);
  return (await chatPageTimes(driver)).loaded - (performance.timeOrigin + started);
}

// The same by hand, from a launcher window showing the panel, ending with the chat page in it.
async function composeUpIntoWindow(box) {
  return withLauncher(box, "by-hand-window", async (driver) => {
    await panelStopped(driver, box);
    return composeUpByHand(box, driver);
  });
}

// Compose's own work in the engine between two moments (wall clock, ms): from the first of the
// stack's containers created until the UI's container started, where `up -d` ends. It varies from
// run to run by more than the launcher adds, so each side's time outside it is reported as well.
async function composeWorkMs(from, to) {
  const output = await docker(
    "events",
    ...["--since", (from / 1000).toFixed(3), "--until", (to / 1000).toFixed(3)],
    ...["--filter", "type=container", "--filter", `label=com.docker.compose.project=${PROJECT}`],
    ...["--format", "{{json .}}"],
  );
  const events = output.split("\n").filter(Boolean).map((line) => JSON.parse(line));
  const at = (wanted) => events.filter(wanted).map((event) => Number(event.timeNano) / 1e6);
  const created = at((event) => event.Action === "create");
  const uiStarted = at(
    (event) =>
      event.Action === "start" && event.Actor.Attributes["com.docker.compose.service"] === "ui",
  );
  return Math.max(...uiStarted) - Math.min(...created);
}

async function panelStop(box) {
  return withLauncher(box, "panel-stop", async (driver) => {
    await panelStopped(driver, box);
    await controlScript(box, "start");
    await clickElement(driver, "#btn-refresh");
    await waitForPage(driver, (page) => page.status.text === "Ruvo is running", "Refresh");
    const started = performance.now();
    await clickElement(driver, "#btn-stop");
    await waitFor(noContainerLeft, { timeout: STACK_TIMEOUT, interval: 50, message: "no container" });
    return performance.now() - started;
  });
}

async function returningStart(box) {
  const started = performance.now();
  await withLauncher(box, "returning", async (driver) => {
    await waitForUrl(driver, LOCAL_CHAT, 60_000);
  });
  return performance.now() - started;
}

const figures = { load_before: load(), rounds };
console.log(`real engine from scripts/real-engine.sh; load ${figures.load_before}`);

// Cold: a first run on an engine that holds none of the stack's images (a start of the engine
// leaves none that no container uses), so "Install and start Ruvo" pulls them from the engine's
// registry on loopback, as a user's first run pulls them.
await startEngine();
await stopEngine();
let started = performance.now();
await startEngine();
figures.engine_start_ms = performance.now() - started;
const cold = sandbox("cold");
figures.install_cold_ms = await installAndStart(cold);
await controlScript(cold, "stop");
console.log(`engine and registry started, no image held locally:     ${seconds(figures.engine_start_ms)}`);
console.log(`"Install and start Ruvo" to /chat, images pulled:        ${seconds(figures.install_cold_ms)}`);

// Warm: the same from another fresh data folder.
const warm = sandbox("warm");
figures.install_warm_ms = await installAndStart(warm);
console.log(`"Install and start Ruvo" to /chat, images cached:         ${seconds(figures.install_warm_ms)}`);

figures.returning_ms = await returningStart(warm);
console.log(`launcher start to the local UI, returning user:          ${seconds(figures.returning_ms)}`);

await controlScript(warm, "stop");
figures.stop_ms = await panelStop(warm);
console.log(`panel "Stop" to no container left:                       ${seconds(figures.stop_ms)}`);

// The panel's Start against compose by hand, the stack down before each, the sides taking turns
// in a rotating order.
const sides = {
  launcher: { run: panelStart, times: [], composeWork: [] },
  floor: { run: (box) => composeUpByHand(box), times: [], composeWork: [] },
  floorWindow: { run: composeUpIntoWindow, times: [], composeWork: [] },
};
const names = Object.keys(sides);
for (let round = 0; round < rounds; round += 1) {
  for (let turn = 0; turn < names.length; turn += 1) {
    const side = sides[names[(round + turn) % names.length]];
    await controlScript(warm, "stop");
    await waitFor(async () => !(await portOpen()), { message: "port 3000 to close" });
    const from = wallClock();
    side.times.push(await side.run(warm));
    side.composeWork.push(await composeWorkMs(from, wallClock()));
  }
}
await controlScript(warm, "stop");
const { launcher, floor, floorWindow } = Object.fromEntries(
  names.map((name) => [name, sides[name].times]),
);
const answered = launcher.map((times) => times.answered);
const loaded = launcher.map((times) => times.loaded);
// Each side's time outside compose's work, and the ratios with that work taken as its median over
// every run of every side.
const outside = (times, side) => times.map((time, i) => time - sides[side].composeWork[i]);
const composeWork = median(names.flatMap((name) => sides[name].composeWork));
const outsideMs = {
  answered: median(outside(answered, "launcher")),
  floor: median(outside(floor, "floor")),
  loaded: median(outside(loaded, "launcher")),
  floorWindow: median(outside(floorWindow, "floorWindow")),
};
figures.compose_work_ms = Object.fromEntries(names.map((name) => [name, sides[name].composeWork]));
figures.outside_compose_work_ms = outsideMs;
figures.ratio_compose_work_evened = (composeWork + outsideMs.answered) / (composeWork + outsideMs.floor);
figures.ratio_with_window_compose_work_evened =
  (composeWork + outsideMs.loaded) / (composeWork + outsideMs.floorWindow);
figures.panel_start_answered_ms = answered;
figures.panel_start_loaded_ms = loaded;
figures.compose_floor_ms = floor;
figures.compose_floor_window_ms = floorWindow;
figures.ratio = median(answered) / median(floor);
figures.ratio_with_window = median(loaded) / median(floorWindow);
figures.load_after = load();
const list = (times) => `${times.map(seconds).join(", ")} (median ${seconds(median(times))})`;
console.log(`panel "Start" until the window's request for /chat is answered: ${list(answered)}`);
console.log(`floor: compose up -d by hand until the chat page answers:      ${list(floor)}`);
console.log(`panel "Start" until /chat has loaded in the window:            ${list(loaded)}`);
console.log(`floor, then the chat page loaded into a launcher window:       ${list(floorWindow)}`);
console.log(
  `ratio (medians): answered / floor ${figures.ratio.toFixed(3)}; ` +
    `loaded / floor with the window's load ${figures.ratio_with_window.toFixed(3)}; ` +
    `load ${figures.load_after}`,
);

console.log(
  `compose's work in the engine (first container created until the UI's started), median of ` +
    `every run: ${seconds(composeWork)}; outside it, medians: answered ${seconds(outsideMs.answered)}` +
    ` against the floor's ${seconds(outsideMs.floor)}, loaded ${seconds(outsideMs.loaded)} against ` +
    `${seconds(outsideMs.floorWindow)}`,
);
console.log(
  `ratio with compose's work evened: answered / floor ` +
    `${figures.ratio_compose_work_evened.toFixed(3)}; loaded / floor with the window's load ` +
    `${figures.ratio_with_window_compose_work_evened.toFixed(3)}`,
);

figures.launchers_left_running = leftRunning.length;
if (leftRunning.length) {
  console.log(`${leftRunning.length} launcher(s) outlived their session and were ended by the bench`);
}

const out = path.join(e2e.repo, "artifacts", "bench", "real-engine.json");
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, `${JSON.stringify(figures, null, 2)}\n`);
console.log(`figures in ${path.relative(e2e.repo, out)}`);
