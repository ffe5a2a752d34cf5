// Main-window navigations between loopback pages, in the launcher beside MiniBrowser on the same
// engine: what every page load costs the launcher's navigation rule, its answer to each response
// and its note of the page shown.
//
// Each page of a chain holds `frames` sub-frames (whose loads pass the same decisions), records
// its own navigation's duration (the Navigation Timing entry: from the start of the navigation,
// policy decisions included, to the end of its load event) in sessionStorage, and moves on to the
// next page; the figures are read back once the chain ends, so the driver times nothing. Chains
// alternate between the two sides; the first pages of each chain are left out as warm-up.
//
// Usage: node bench/navigation.mjs <fake repo root> [--pages N] [--frames N] [--rounds N]
//        [--peer MiniBrowser]
import http from "node:http";
import { parseArgs } from "node:util";

import { Capabilities, WebDriver } from "selenium-webdriver";
import httpExecutor from "selenium-webdriver/http/index.js";

import { e2e } from "../tests/e2e/lib/env.mjs";
import { startLauncher } from "../tests/e2e/lib/launcher.mjs";
import { waitFor } from "../tests/e2e/lib/wait.mjs";

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    pages: { type: "string", default: "60" },
    frames: { type: "string", default: "3" },
    rounds: { type: "string", default: "3" },
    warmup: { type: "string", default: "5" },
    peer: { type: "string" },
  },
});
const repoRoot = positionals[0];
if (!repoRoot) throw new Error("usage: navigation.mjs <fake repo root> [options]");
const pages = Number(options.pages);
const frames = Number(options.frames);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function chainPage(index) {
  const frameTags = Array.from(
    { length: frames },
    (_, i) => `<iframe src="/frame/${index}-${i}" width="80" height="40"></iframe>`,
  ).join("");
  return `<!doctype html><html><head><meta charset="utf-8"><title>page ${index}</title></head>
<body><h1>Page ${index}</h1>${frameTags}<script>
addEventListener("load", () => setTimeout(() => {
  const entry = performance.getEntriesByType("navigation")[0];
  const durations = JSON.parse(sessionStorage.getItem("durations") || "[]");
  durations.push(entry.duration);
  sessionStorage.setItem("durations", JSON.stringify(durations));
  if (${index} < ${pages}) location.href = "/page/${index + 1}";
  else document.title = "done";
}));
</script></body></html>`;
}

function startServer() {
  const server = http.createServer((request, response) => {
    const page = /^\/page\/(\d+)$/.exec(request.url);
    response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
    response.end(page ? chainPage(Number(page[1])) : "<!doctype html><p>frame</p>");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function runChain(driver, base) {
  await driver.get(`${base}/page/0`);
  await waitFor(
    async () => {
      try {
        return await driver.executeScript("return document.title === 'done';");
      } catch {
        return false; // between two pages
      }
    },
    { timeout: pages * 2000 + 30_000, interval: 250, message: "the chain of pages to end" },
  );
  const durations = await driver.executeScript(
    "const d = JSON.parse(sessionStorage.getItem('durations')); sessionStorage.clear(); return d;",
  );
  return durations.slice(Number(options.warmup));
}

async function peerSession(peer) {
  const capabilities = new Capabilities({
    "webkitgtk:browserOptions": { binary: peer, args: ["--automation"] },
  });
  const driver = await WebDriver.createSession(
    new httpExecutor.Executor(new httpExecutor.HttpClient(e2e.driverUrl)),
    capabilities,
  );
  await driver.manage().setTimeouts({ pageLoad: 30_000, script: 60_000 });
  return { driver, quit: () => driver.quit().catch(() => {}) };
}

async function main() {
  const server = await startServer();
  const base = `http://127.0.0.1:${server.address().port}`;
  const sides = { launcher: [], peer: [] };
  try {
    for (let round = 0; round < Number(options.rounds); round++) {
      const order = round % 2 && options.peer ? ["peer", "launcher"] : ["launcher", "peer"];
      for (const side of order) {
        if (side === "peer" && !options.peer) continue;
        const session =
          side === "launcher"
            ? await startLauncher({ env: { RUVO_LOCAL_REPO: repoRoot }, name: `navigation-${round}` })
            : await peerSession(options.peer);
        try {
          sides[side].push(...(await runChain(session.driver, base)));
        } finally {
          await session.quit().catch(() => {});
        }
      }
    }
  } finally {
    server.close();
  }
  const ours = median(sides.launcher);
  let line =
    `navigation (${options.rounds} alternating chains of ${pages} pages with ${frames} frames ` +
    `each): median ${ours.toFixed(2)} ms per page in the launcher`;
  if (options.peer) {
    const peer = median(sides.peer);
    line += `, ${peer.toFixed(2)} ms in MiniBrowser, ratio ${(ours / peer).toFixed(2)}`;
  }
  console.log(line);
}

await main();
