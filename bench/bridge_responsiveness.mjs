// The command bridge and the window's responsiveness, measured in the real launcher under
// WebKitWebDriver (started by scripts/bench.sh, which sets the RUVO_E2E_* variables the end-to-end
// helpers read).
//
// - Bridge round trip: `local_ui_ready` through window.__SHELL__.invoke beside a fetch of the
//   embedded /main.js from the same page, the floor of any request through the same engine. Each
//   figure is a batch of calls in a row divided by its size (the page clock is too coarse for one
//   call); batches alternate between the two sides.
// - Memory: the launcher process's resident set before and after 10 000 bridge calls in a row.
// - Responsiveness: the gaps between requestAnimationFrame callbacks while `stack_start` runs a
//   control script that sleeps, against the gaps over an idle period of the same length.
// - Responsiveness under a flood of output: the panel's Start runs a control script that prints
//   200 MB while it runs; the page shows its lines live. Frame gaps from the click until the
//   answer is in, against idle periods of the same length, the two sides alternating.
// - Fairness check for the start-up figures: the web view size MiniBrowser gets on this display.
//
// Usage: node bench/bridge_responsiveness.mjs <fake repo root> [--batches N] [--batch-size N]
//        [--calls N] [--busy-seconds N] [--rounds N] [--peer MiniBrowser]
//        [--chatty-repo DIR --chatty-data DIR [--chatty-rounds N]] [--only-chatty]
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import { parseArgs } from "node:util";

import { Capabilities, WebDriver } from "selenium-webdriver";
import http from "selenium-webdriver/http/index.js";

import { e2e } from "../tests/e2e/lib/env.mjs";
import { startLauncher } from "../tests/e2e/lib/launcher.mjs";
import { descendants, processTable } from "../tests/e2e/lib/processes.mjs";
import { sleep, waitFor } from "../tests/e2e/lib/wait.mjs";

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    batches: { type: "string", default: "40" },
    "batch-size": { type: "string", default: "50" },
    calls: { type: "string", default: "10000" },
    "busy-seconds": { type: "string", default: "30" },
    rounds: { type: "string", default: "1" },
    peer: { type: "string" },
    "chatty-repo": { type: "string" },
    "chatty-data": { type: "string" },
    "chatty-rounds": { type: "string", default: "3" },
    "only-chatty": { type: "boolean", default: false },
  },
});
const repoRoot = positionals[0];
if (!repoRoot) throw new Error("usage: bridge_responsiveness.mjs <fake repo root> [options]");

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const verdict = (ratio, target) => `≤ ${target}: ${ratio <= target ? "meets" : "MISSES"}`;
const fmt = (value, digits = 3) => value.toFixed(digits);

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: "127.0.0.1" });
    const done = (open) => {
      socket.destroy();
      resolve(open);
    };
    socket.once("connect", () => done(true));
    socket.once("error", () => done(false));
  });
}

// The launcher is a child of the WebKitWebDriver this process started for its session.
function launcherPid() {
  const launcher = descendants(processTable(), process.pid).find(
    (pid) => fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "ruvo-launcher",
  );
  if (launcher === undefined) {
    throw new Error("the launcher's process was not found below this script");
  }
  return launcher;
}

function rssKib(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]);
}

const ROUND_TRIPS = `
  const [batches, size, done] = arguments;
  const bridge = () => window.__SHELL__.invoke("local_ui_ready");
  const asset = async () => {
    const response = await fetch("/main.js", { cache: "no-store" });
    if (!response.ok) throw new Error("asset " + response.status);
    await response.arrayBuffer();
  };
  (async () => {
    const perCall = { bridge: [], asset: [] };
    for (let i = 0; i < 20; i++) { await bridge(); await asset(); }
    for (let b = 0; b < batches; b++) {
      const order = b % 2 ? ["asset", "bridge"] : ["bridge", "asset"];
      for (const side of order) {
        const call = side === "bridge" ? bridge : asset;
        const start = performance.now();
        for (let i = 0; i < size; i++) await call();
        perCall[side].push((performance.now() - start) / size);
      }
    }
    done(perCall);
  })().catch((error) => done({ error: String(error) }));`;

const MANY_CALLS = `
  const [count, done] = arguments;
  (async () => {
    const start = performance.now();
    for (let i = 0; i < count; i++) await window.__SHELL__.invoke("local_ui_ready");
    done({ ms: performance.now() - start });
  })().catch((error) => done({ error: String(error) }));`;

// Frame gaps until `seconds` have passed (idle) or until the command's answer came (busy).
const FRAME_GAPS = `
  const [command, seconds, done] = arguments;
  const gaps = [];
  let last = null;
  let finished = false;
  let outcome = null;
  const started = performance.now();
  if (command) {
    window.__SHELL__.invoke(command).then(
      (value) => { finished = true; outcome = { ok: true, value }; },
      (error) => { finished = true; outcome = { ok: false, error: String(error) }; });
  }
  const frame = (now) => {
    if (last !== null) gaps.push(now - last);
    last = now;
    const over = command ? finished : now - started >= seconds * 1000;
    if (over) done({ gaps, ms: performance.now() - started, outcome });
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);`;

async function run(driver, script, ...args) {
  const result = await driver.executeAsyncScript(script, ...args);
  if (result?.error) throw new Error(result.error);
  return result;
}

async function peerViewSize(peer) {
  const capabilities = new Capabilities({
    "webkitgtk:browserOptions": { binary: peer, args: ["--automation"] },
  });
  const driver = await WebDriver.createSession(
    new http.Executor(new http.HttpClient(e2e.driverUrl)),
    capabilities,
  );
  try {
    return await driver.executeScript("return [window.innerWidth, window.innerHeight];");
  } finally {
    await driver.quit().catch(() => {});
  }
}

// Frame gaps from a click on the panel's Start until stack_start's answer is in (the status line
// moves on to "Ruvo is starting…", or to an error).
const PANEL_START_GAPS = `
  const done = arguments[arguments.length - 1];
  const status = document.getElementById("status");
  const box = document.getElementById("panel-status-box");
  const log = document.getElementById("panel-log");
  const gaps = [];
  let last = null;
  // The panel moves on from "Ruvo is starting…" to its wait for the local UI within the same
  // task, so a frame may never see that text: the status line's own changes are watched instead.
  let answered = false;
  const watch = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.textContent === "Ruvo is starting…") answered = true;
      }
    }
  });
  watch.observe(status, { childList: true });
  const started = performance.now();
  document.getElementById("btn-start").click();
  const frame = (now) => {
    if (last !== null) gaps.push(now - last);
    last = now;
    if (answered || box.classList.contains("err")) {
      watch.disconnect();
      done({ gaps, ms: performance.now() - started, status: status.textContent,
             logLines: log.textContent.split("\\n").length, logChars: log.textContent.length });
    } else {
      requestAnimationFrame(frame);
    }
  };
  requestAnimationFrame(frame);`;

async function chattyStart() {
  const session = await startLauncher({
    env: { RUVO_LOCAL_REPO: options["chatty-repo"], RUVO_LOCAL_DATA: options["chatty-data"] },
    name: "bench-chatty",
  });
  const { driver } = session;
  try {
    await driver.manage().setTimeouts({ script: 600_000 });
    await waitFor(
      () => driver.executeScript("return !document.getElementById('panel').classList.contains('hidden')"),
      { timeout: 30_000, message: "the control panel" },
    );
    await sleep(3000);
    const idle = [];
    const busy = [];
    const runs = [];
    for (let round = 0; round < Number(options["chatty-rounds"]); round++) {
      const load = os.loadavg()[0];
      // Alternate which side goes first, so a change in the machine's load hits both alike.
      const busyFirst = round % 2 === 1;
      let busyRun = null;
      if (busyFirst) busyRun = await run(driver, PANEL_START_GAPS);
      const idleRun = await run(driver, FRAME_GAPS, null, (busyRun?.ms ?? 25_000) / 1000);
      if (!busyFirst) busyRun = await run(driver, PANEL_START_GAPS);
      // Let the panel's wait for the local UI (which never answers here) run out.
      await waitFor(() => driver.executeScript("return !document.getElementById('btn-start').disabled"), {
        timeout: 200_000,
        message: "the panel to be idle again",
      });
      idle.push(...idleRun.gaps);
      busy.push(...busyRun.gaps);
      runs.push({
        ms: busyRun.ms,
        status: busyRun.status,
        logLines: busyRun.logLines,
        logChars: busyRun.logChars,
        load,
        idleP99: percentile(idleRun.gaps, 99),
        busyP99: percentile(busyRun.gaps, 99),
      });
    }
    const idleP99 = percentile(idle, 99);
    const busyP99 = percentile(busy, 99);
    console.log("frame gaps while the panel's Start runs a script printing 200 MB, shown live");
    for (const r of runs) {
      console.log(
        `  round: ${fmt(r.ms / 1000, 1)} s, p99 ${fmt(r.busyP99, 1)} vs idle ${fmt(r.idleP99, 1)} ms ` +
          `(ratio ${fmt(r.busyP99 / r.idleP99, 2)}), load ${fmt(r.load, 2)}, status "${r.status}", ` +
          `panel log ${r.logLines} lines / ${r.logChars} chars`,
      );
    }
    console.log(
      `  all rounds: p99 ${fmt(busyP99, 1)} vs ${fmt(idleP99, 1)} ms, ratio ${fmt(busyP99 / idleP99, 2)} ` +
        `(${verdict(busyP99 / idleP99, 1.5)}); median ${fmt(median(busy), 1)} vs ${fmt(median(idle), 1)} ms; ` +
        `max ${fmt(Math.max(...busy), 1)} vs ${fmt(Math.max(...idle), 1)} ms; frames ${busy.length} vs ${idle.length}; ` +
        `load average now ${os.loadavg().map((l) => fmt(l, 2)).join(" ")}`,
    );
  } finally {
    await session.quit().catch(() => {});
  }
}

async function main() {
  if (options["only-chatty"]) {
    await chattyStart();
    return;
  }
  const busySeconds = Number(options["busy-seconds"]);
  const portBusy = await portOpen(3000);
  const session = await startLauncher({ env: { RUVO_LOCAL_REPO: repoRoot }, name: "bench" });
  const { driver } = session;
  try {
    await driver.manage().setTimeouts({ script: (busySeconds * 3 + 120) * 1000 });
    await waitFor(
      () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
      { message: "the launcher page and its command interface" },
    );
    // Let the page's own start-up calls finish before anything is timed.
    await sleep(3000);
    const pid = launcherPid();
    const viewSize = await driver.executeScript("return [window.innerWidth, window.innerHeight];");

    const trips = await run(
      driver,
      ROUND_TRIPS,
      Number(options.batches),
      Number(options["batch-size"]),
    );
    const bridgeMs = median(trips.bridge);
    const assetMs = median(trips.asset);

    const calls = Number(options.calls);
    const rssBefore = rssKib(pid);
    const many = await run(driver, MANY_CALLS, calls);
    const rssAfter = rssKib(pid);

    const idle = [];
    const busy = [];
    const outcomes = [];
    for (let round = 0; round < Number(options.rounds); round++) {
      const idleRun = await run(driver, FRAME_GAPS, null, busySeconds);
      idle.push(...idleRun.gaps);
      const busyRun = await run(driver, FRAME_GAPS, "stack_start", busySeconds);
      busy.push(...busyRun.gaps);
      outcomes.push({ ms: busyRun.ms, outcome: busyRun.outcome });
    }

    console.log(`bridge and responsiveness (launcher web view ${viewSize.join("×")})`);
    console.log(
      `  round trip, median per call over ${options.batches} alternating batches of ` +
        `${options["batch-size"]}: local_ui_ready ${fmt(bridgeMs)} ms, fetch /main.js ` +
        `${fmt(assetMs)} ms, ratio ${fmt(bridgeMs / assetMs, 2)} (${verdict(bridgeMs / assetMs, 1.3)})` +
        (portBusy ? "  [note: something was listening on 127.0.0.1:3000]" : ""),
    );
    console.log(
      `  ${calls} local_ui_ready calls in a row: ${fmt(many.ms / 1000, 1)} s ` +
        `(${fmt(many.ms / calls)} ms each); launcher RSS ${fmt(rssBefore / 1024, 1)} MiB before, ` +
        `${fmt(rssAfter / 1024, 1)} MiB after (${rssAfter >= rssBefore ? "+" : ""}` +
        `${fmt((rssAfter - rssBefore) / 1024, 1)} MiB)`,
    );
    const idleP99 = percentile(idle, 99);
    const busyP99 = percentile(busy, 99);
    console.log(
      `  frame gaps while stack_start ran ` +
        `(${outcomes.map((o) => fmt(o.ms / 1000, 1) + " s").join(", ")}) vs idle ${busySeconds} s: ` +
        `p99 ${fmt(busyP99, 1)} vs ${fmt(idleP99, 1)} ms, ratio ${fmt(busyP99 / idleP99, 2)} ` +
        `(${verdict(busyP99 / idleP99, 1.5)}); median ${fmt(median(busy), 1)} vs ` +
        `${fmt(median(idle), 1)} ms; max ${fmt(Math.max(...busy), 1)} vs ` +
        `${fmt(Math.max(...idle), 1)} ms; frames ${busy.length} vs ${idle.length}`,
    );
    for (const { outcome } of outcomes) {
      if (!outcome?.ok) console.log(`  note: stack_start answered with an error: ${outcome?.error}`);
    }
  } finally {
    await session.quit().catch(() => {});
  }

  if (options.peer) {
    const size = await peerViewSize(options.peer);
    console.log(`  MiniBrowser's web view on this display: ${size.join("×")}`);
  }
  if (options["chatty-repo"]) {
    console.log();
    await chattyStart();
  }
}

await main();
