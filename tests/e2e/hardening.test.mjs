// The real launcher against hostile input: callers that abuse the command bridge, oversized and
// numerous deep links, a control script that never exits or prints garbage, and a check that
// secrets passed through the launcher leave no trace outside the env file they belong in.
import assert from "node:assert/strict";
import { execFile, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { e2e } from "./lib/env.mjs";
import { FAKE_DOCKER, fakeEngine } from "./lib/fake-docker.mjs";
import { writeFakeRepo } from "./lib/fake-repo.mjs";
import { filesBelow } from "./lib/files.mjs";
import { LIVENESS_PROBE } from "./lib/liveness.mjs";
import {
  LAUNCHER_PAGE,
  goTo,
  invoke,
  launcherWindow,
  openedAddresses,
  realClick,
  screenshot,
  startLauncher,
} from "./lib/launcher.mjs";
import { bootDecision } from "./lib/page.mjs";
import { startTestServers } from "./lib/page-server.mjs";
import { processAlive } from "./lib/processes.mjs";
import { SIGN_IN, SIGN_IN_QUESTION, answerQuestion, startSignIn } from "./lib/questions.mjs";
import { storeFreshSecrets } from "./lib/secrets.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const MiB = 1024 * 1024;
// Launcher memory may grow by this much over a run of hostile calls (allocator slack included);
// a body or an answer kept alive per call would exceed it many times over.
const RSS_GROWTH_BOUND_KIB = 96 * 1024;

async function pageReady(driver) {
  await waitFor(
    () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
    { timeout: 20_000, message: "the page and its command interface" },
  );
}

// A request made from the page itself, so it carries the page's real Origin. A large body is
// described as `big: { prefix, count, suffix }` and built in the page (count times "k"), so that
// it never crosses the driver.
function pageFetch(driver, url, { body = "", big = null } = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const big = arguments[2];
     const body = big ? big.prefix + "k".repeat(big.count) + big.suffix : arguments[1];
     fetch(arguments[0], { method: "POST", body }).then(
       async (r) => done({ status: r.status, body: await r.text() }),
       (e) => done({ error: String(e) }));`,
    url,
    body,
    big,
  );
}

async function launcherPid() {
  const window = await launcherWindow();
  const { stdout } = await promisifiedRun("xdotool", ["getwindowpid", window.id]);
  return Number(stdout.trim());
}

function promisifiedRun(file, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(file, args, options, (error, stdout, stderr) => {
      if (error) reject(Object.assign(error, { stdout, stderr }));
      else resolve({ stdout, stderr });
    });
  });
}

function rssKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]);
}


// Processes whose environment carries this marker (the launcher and anything it started).
function processesMarked(marker) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!processAlive(entry)) continue;
      const environ = fs.readFileSync(`/proc/${entry}/environ`, "latin1");
      if (environ.split("\0").includes(`RUVO_E2E_MARK=${marker}`)) {
        found.push({ pid: Number(entry), exe: fs.readlinkSync(`/proc/${entry}/exe`) });
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// The launcher's standard output and error: the log its driver writes for the session.
function launcherLog(name) {
  try {
    return fs.readFileSync(path.join(e2e.work, `webdriver-${name}.log`), "utf8");
  } catch {
    return "";
  }
}

function deepLinkLines(name) {
  return launcherLog(name).match(/\[ruvo deep-link\] [^\n]*/g) ?? [];
}

// A later launch on the same session bus, as the desktop starts one for a clicked link.
function launchAgain(args) {
  return new Promise((resolve) => {
    execFile(e2e.launcher, args, { timeout: 30_000, maxBuffer: 16 * MiB }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? error.signal) : 0, stdout, stderr }),
    );
  });
}

// What a launch forwards over the session bus, sent directly: the only way an address longer
// than the system's limit for one command-line argument (128 KiB) can reach the launcher.
function forwardOverBus(addresses) {
  const script = `
import json, sys
from gi.repository import Gio, GLib
addresses = json.load(sys.stdin)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
argv = [b"ruvo-launcher\\0"] + [a.encode() + b"\\0" for a in addresses]
params = GLib.Variant("(oaaya{sv})", ("/app/ruvo/e2e/CommandLine", argv, {}))
reply = bus.call_sync("${"app.ruvo.mac"}", "/app/ruvo/mac", "org.gtk.Application", "CommandLine",
                      params, GLib.VariantType.new("(i)"), Gio.DBusCallFlags.NONE, 60000, None)
print(reply.unpack()[0])
`;
  return spawnSync("/usr/bin/python3", ["-c", script], {
    input: JSON.stringify(addresses),
    encoding: "utf8",
    timeout: 70_000,
    maxBuffer: 4 * MiB,
  });
}

function busForwardingAvailable() {
  const probe = spawnSync("/usr/bin/python3", ["-c", "from gi.repository import Gio"]);
  return probe.status === 0;
}

// A repo root whose control script behaves badly on purpose: `status` never exits (and ignores
// the polite signals), `data` prints invalid UTF-8 around a large body, the setters answer at once.
function writeHostileRepo(root) {
  const scripts = path.join(root, "local", "scripts");
  fs.mkdirSync(scripts, { recursive: true });
  const log = path.join(root, "runs.log");
  const pidFile = path.join(root, "status.pid");
  fs.writeFileSync(log, "");
  fs.writeFileSync(
    path.join(scripts, "ruvo-local.sh"),
    `#!/usr/bin/env bash
echo "$1" >> ${JSON.stringify(log)}
case "$1" in
  status) echo $$ > ${JSON.stringify(pidFile)}; trap '' TERM HUP INT
          while :; do sleep 0.2; done ;;
  data) printf '\\xff'; head -c 8388608 /dev/zero | tr '\\0' a; printf '\\xe2\\x82' ;;
  preflight) echo '{"api_up":false,"can_start":false,"docker_installed":false,"docker_running":false,"env_file_exists":false,"google_oauth_configured":false,"install_missing":false,"openai_key_set":false,"ready":false,"repo_root":""}' ;;
  *) echo "done: $1" ;;
esac
`,
    { mode: 0o755 },
  );
  return {
    root,
    commands: () => fs.readFileSync(log, "utf8").split("\n").filter(Boolean),
    statusPid: () => {
      try {
        return Number(fs.readFileSync(pidFile, "utf8").trim());
      } catch {
        return null;
      }
    },
  };
}

// A session with a folder of its own for HOME, the data folder and TMPDIR, and a marker in its
// environment that finds its processes.
async function startIsolated(name, extraEnv = {}, args = []) {
  const root = fs.mkdtempSync(path.join(e2e.work, `${name}-`));
  const home = path.join(root, "home");
  const data = path.join(home, "Library", "Application Support", "Ruvo");
  const tmp = path.join(root, "tmp");
  fs.mkdirSync(data, { recursive: true });
  // Open to others, as the user's other folders are (and as an older launcher made it).
  fs.chmodSync(data, 0o755);
  fs.mkdirSync(tmp, { recursive: true });
  const marker = `${name}-${process.pid}-${Date.now()}`;
  const session = await startLauncher({
    env: { HOME: home, RUVO_LOCAL_DATA: data, TMPDIR: tmp, RUVO_E2E_MARK: marker, ...extraEnv },
    name,
    args,
  });
  await pageReady(session.driver);
  return { ...session, root, home, data, tmp, marker, name };
}

describe("the command bridge under hostile callers", () => {
  let repo;
  let session;
  let driver;
  let pid;
  let rssBefore;

  before(async () => {
    repo = writeHostileRepo(path.join(e2e.work, "hardening-bridge-repo"));
    session = await startIsolated("hardening-bridge", { RUVO_LOCAL_REPO: repo.root });
    driver = session.driver;
    // The page's own start-up checks run the control script too; they wait for the first frame,
    // which a loaded machine may take a while to draw.
    await bootDecision(driver);
    pid = await launcherPid();
    // Warm up the paths the hostile calls take, so their first-use allocations are not counted.
    for (let i = 0; i < 20; i++) await invoke(driver, "stack_stop");
    await pageFetch(driver, "ipc://localhost/set_openai_key", {
      big: { prefix: "", count: 2 * MiB, suffix: "" },
    });
    rssBefore = rssKiB(pid);
  });

  after(async () => {
    await session?.quit();
  });

  it("refuses oversized, malformed and non-object bodies with a clear error, running nothing", async () => {
    const ran = repo.commands().length;
    const cases = [
      {
        name: "64 MB body",
        big: { prefix: '{"key":"', count: 64 * MiB, suffix: '"}' },
        status: 413,
        error: /too large/,
      },
      { name: "truncated JSON", body: '{"key": "sk-', status: 400, error: /not valid JSON/ },
      { name: "raw NUL byte", body: '{"key":"a\u0000b"}', status: 400, error: /not valid JSON/ },
      { name: "lone surrogate", body: '{"key":"\\ud800"}', status: 400, error: /not valid JSON/ },
      { name: "string", body: '"sk-text"', status: 400, error: /JSON object/ },
      { name: "number", body: "42", status: 400, error: /JSON object/ },
      { name: "null", body: "null", status: 400, error: /JSON object/ },
      { name: "array", body: '["sk-a"]', status: 400, error: /JSON object/ },
    ];
    for (const { name, body, big, status, error } of cases) {
      const response = await pageFetch(driver, "ipc://localhost/set_openai_key", { body, big });
      assert.equal(response.error, undefined, name);
      assert.equal(response.status, status, name);
      assert.match(JSON.parse(response.body), error, name);
    }
    // Refused before the origin is checked, so the page may not even read why.
    const nulName = await pageFetch(driver, "ipc://localhost/stack_stop%00status", { body: "{}" });
    assert.ok(nulName.error !== undefined || nulName.status === 404, JSON.stringify(nulName));
    assert.deepEqual(repo.commands().slice(ran), []);
  });

  it("refuses a string argument with a NUL inside instead of passing it on cut short", async () => {
    const ran = repo.commands().length;
    assert.deepEqual(await invoke(driver, "set_openai_key", { key: "sk-live\u0000tail" }), {
      ok: false,
      error: "Failed to run ruvo-local.sh: Invalid argument",
    });
    assert.deepEqual(repo.commands().slice(ran), []);
  });

  it("answers 1 000 calls fired at once, each in its own way; the queued ones in call order", async () => {
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const kinds = [
        ["local_ui_ready", {}], ["no_such_command", {}], ["set_openai_key", {}], ["stack_stop", {}],
      ];
      const started = performance.now();
      const calls = [];
      const arrivals = [];
      for (let i = 0; i < 1000; i++) {
        const [command, args] = kinds[i % kinds.length];
        calls.push(window.__SHELL__.invoke(command, args).then(
          (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }))
          .then((answer) => {
            arrivals.push(i);
            return answer;
          }));
      }
      Promise.all(calls).then((answers) => done({ answers, arrivals, ms: performance.now() - started }));`);
    assert.equal(outcome.answers.length, 1000);
    // Every call is answered exactly once. A command the capability does not grant is refused at
    // once; the others run one at a time on the worker, so their answers arrive in the order the
    // calls were made.
    assert.deepEqual([...outcome.arrivals].sort((a, b) => a - b), [...Array(1000).keys()]);
    const queued = outcome.arrivals.filter((i) => i % 4 !== 1);
    assert.deepEqual(queued, [...queued].sort((a, b) => a - b));
    assert.equal(queued.length, 750);
    outcome.answers.forEach((answer, i) => {
      switch (i % 4) {
        case 0:
          assert.equal(answer.ok, true, `call ${i}`);
          assert.equal(typeof answer.value, "boolean", `call ${i}`);
          break;
        case 1:
          assert.equal(answer.ok, false, `call ${i}`);
          assert.match(answer.error, /no_such_command/, `call ${i}`);
          break;
        case 2:
          assert.equal(answer.ok, false, `call ${i}`);
          assert.match(answer.error, /key/, `call ${i}`);
          break;
        default:
          assert.deepEqual(answer, { ok: true, value: "done: stop\n" }, `call ${i}`);
      }
    });
    console.log(`# 1000 concurrent calls answered in ${Math.round(outcome.ms)} ms`);
  });

  it("answers a control script's 8 MiB of invalid UTF-8 in full, decoded with U+FFFD", async () => {
    const answer = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__SHELL__.invoke("stack_data").then((v) => done({
        length: v.length, head: v.slice(0, 2), tail: v.slice(-2),
        allA: /^\\ufffda+\\ufffd$/.test(v),
      }), (e) => done({ error: String(e) }));`);
    assert.deepEqual(answer, {
      length: 8 * MiB + 2,
      head: "\ufffda",
      tail: "a\ufffd",
      allA: true,
    });
  });

  it("is alive and answering afterwards, within its memory bound", async () => {
    assert.ok(processAlive(pid));
    assert.deepEqual(await invoke(driver, "stack_stop"), { ok: true, value: "done: stop\n" });
    const rssAfter = rssKiB(pid);
    console.log(`# launcher RSS ${rssBefore} KiB before, ${rssAfter} KiB after`);
    assert.ok(
      rssAfter - rssBefore < RSS_GROWTH_BOUND_KIB,
      `RSS grew by ${rssAfter - rssBefore} KiB (bound ${RSS_GROWTH_BOUND_KIB} KiB)`,
    );
  });
});

describe("deep links in bulk and in size", () => {
  let session;
  let servers;
  let pid;

  before(async () => {
    servers = await startTestServers([3000]);
    // The page server stands in for the stack, and the control script says it serves port 3000.
    const repo = writeFakeRepo(path.join(e2e.work, "hardening-links-repo"), { servesLocalUi: true });
    session = await startIsolated("hardening-links", { RUVO_LOCAL_REPO: repo.root });
    pid = await launcherPid();
  });

  after(async () => {
    await session?.quit();
    await servers?.close();
  });

  it("handles a delivery of 500 links in order, each with its lines, logging no query", async () => {
    const seen = deepLinkLines(session.name).length;
    const links = [];
    for (let i = 0; i < 500; i++) {
      links.push(
        i % 100 === 99
          ? `ruvo://local-callback?exchange_token=bulk-token-${i}`
          : `ruvo://elsewhere/link-${i}?exchange_token=bulk-token-${i}#frag-${i}`,
      );
    }
    await startSignIn(session.driver);
    const launch = await launchAgain(links);
    assert.equal(launch.code, 0, launch.stderr);
    await waitFor(
      () => deepLinkLines(session.name).slice(seen).filter((l) => l.includes("navigated to")).length === 5,
      { timeout: 60_000, message: "the five callbacks among 500 links to be navigated" },
    );
    const lines = deepLinkLines(session.name).slice(seen);
    assert.equal(lines.filter((l) => l.includes("received: ")).length, 500);
    assert.equal(lines.filter((l) => l.includes("ignored (not a local-callback): ")).length, 495);
    assert.deepEqual(
      lines.filter((l) => l.includes("received: ")).slice(0, 3),
      [0, 1, 2].map((i) => `[ruvo deep-link] received: ruvo://elsewhere/link-${i}`),
    );
    for (const line of lines) assert.doesNotMatch(line, /[?#]|bulk-token/);
    assert.ok(processAlive(pid));
  });

  it("handles the longest link one launch can carry, and a 1 MB link sent over the bus", async (t) => {
    // One command-line argument is limited to 128 KiB by the system.
    const seen = deepLinkLines(session.name).length;
    const longToken = "L".repeat(128 * 1024 - 100);
    await startSignIn(session.driver);
    const launch = await launchAgain([`ruvo://local-callback?exchange_token=${longToken}`]);
    assert.equal(launch.code, 0, launch.stderr);
    await waitFor(
      () => deepLinkLines(session.name).slice(seen).some((l) => l.includes("navigated to")),
      { timeout: 30_000, message: "the long link to be navigated" },
    );
    // The page server itself refuses a request line this long; where the window went is what
    // counts here.
    await waitFor(
      async () =>
        (await session.driver.getCurrentUrl()).startsWith(
          `http://127.0.0.1:3000/auth/local-callback?exchange_token=${longToken.slice(0, 100)}`,
        ),
      { timeout: 20_000, message: "the window to move to the long callback" },
    );

    if (!busForwardingAvailable()) {
      t.skip("needs PyGObject (python3-gi) to speak to the launcher over the bus directly");
      return;
    }
    const huge = `ruvo://local-callback?exchange_token=${"H".repeat(MiB)}`;
    const before = deepLinkLines(session.name).length;
    const forwarded = forwardOverBus([huge, "ruvo://local-callback?x=" + "y".repeat(MiB)]);
    assert.equal(forwarded.status, 0, forwarded.stderr);
    // The first is a callback (navigated), the second has no usable parameter (ignored).
    await waitFor(
      () => deepLinkLines(session.name).slice(before).filter((l) => l.includes("ignored")).length === 1,
      { timeout: 30_000, message: "both 1 MB links to be handled" },
    );
    const lines = deepLinkLines(session.name).slice(before);
    assert.deepEqual(
      lines.map((l) => l.split(/: | to /)[0]),
      [
        "[ruvo deep-link] received",
        "[ruvo deep-link] navigated",
        "[ruvo deep-link] received",
        "[ruvo deep-link] ignored (not a local-callback)",
      ],
      lines.join("\n").slice(0, 2000),
    );
    for (const line of lines) assert.ok(line.length < 200, `a short line: ${line.slice(0, 200)}`);
    assert.ok(processAlive(pid));
    await goTo(session.driver, LAUNCHER_PAGE);
    await pageReady(session.driver);
    assert.equal((await invoke(session.driver, "local_ui_ready")).ok, true);
  });
});

describe("a control script that never exits", () => {
  it("keeps the window responsive, and closing it ends the launcher promptly", async (t) => {
    const repo = writeHostileRepo(path.join(e2e.work, "hardening-hang-repo"));
    const session = await startIsolated("hardening-hang", { RUVO_LOCAL_REPO: repo.root });
    const { driver } = session;
    let scriptPid = null;
    try {
      const pid = await launcherPid();
      await driver.executeScript("window.__e2eStatus = window.__SHELL__.invoke('stack_status');");
      await waitFor(() => (scriptPid = repo.statusPid()), { message: "the script to start" });

      // While the script runs, the page gets a frame and the window answers a call.
      const seen = await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        ${LIVENESS_PROBE}
        liveness.ready.then(() => done(liveness.seen));`);
      assert.deepEqual(seen.slice().sort(), ["frame", "refused"]);
      assert.ok(processAlive(scriptPid), "the script still ran");

      // The script never ends, so a launcher that waited for it would never exit.
      const closedAt = Date.now();
      await driver.executeScript("window.close();");
      await waitFor(() => !processAlive(pid), { timeout: 30_000, message: `launcher ${pid} to exit` });
      t.diagnostic(`launcher gone ${Date.now() - closedAt} ms after the close`);
      const log = launcherLog(session.name);
      assert.doesNotMatch(log, /terminate called|Aborted|core dumped|Segmentation fault/);
      const launchers = processesMarked(session.marker).filter((p) => p.exe === e2e.launcher);
      assert.deepEqual(launchers, [], "no launcher process left behind");
      t.diagnostic(
        `the never-ending control script ${processAlive(scriptPid) ? "outlives" : "ends with"} the launcher`,
      );
    } finally {
      await session.quit().catch(() => {});
      if (scriptPid && processAlive(scriptPid)) process.kill(scriptPid, "SIGKILL");
    }
  });
});

describe("secrets passed through the launcher", () => {
  let session;
  // The stand-in stack's local UI, run by the fake docker with a state folder outside the places
  // searched for secrets. Sign-in callbacks go only to a local UI the control script vouches for.
  const engine = fakeEngine(path.join(e2e.work, "hardening-secrets-docker"));

  before(async () => {
    // The stand-in runtime pack, installed by the page's own boot into this session's data folder.
    session = await startIsolated("hardening-secrets", {
      DOCKER_BIN: FAKE_DOCKER,
      RUVO_FAKE_DOCKER_STATE: engine.stateDir,
    });
    await waitFor(() => fs.existsSync(path.join(session.data, "app/local/scripts/ruvo-local.sh")), {
      timeout: 60_000,
      message: "the runtime pack to be installed",
    });
    const started = await invoke(session.driver, "stack_start");
    assert.equal(started.ok, true, started.error);
  });

  after(async () => {
    await session?.quit();
    await engine.stopServer();
  });

  it("leaves no byte of a key, a client secret or a sign-in token anywhere but the env file", async () => {
    const { driver } = session;
    await goTo(driver, "http://127.0.0.1:3000/chat");
    await pageReady(driver);
    const stored = await storeFreshSecrets(driver, "e2e");
    for (const answer of stored.answers) assert.equal(answer.ok, true, answer.e);

    const tokens = ["tok-e2e-" + crypto.randomUUID(), "conn-e2e-" + crypto.randomUUID()];
    await startSignIn(driver);
    const launch = await launchAgain([
      `ruvo://local-callback?exchange_token=${tokens[0]}`,
      `ruvo://auth/local-callback?connector_exchange=${tokens[1]}&exchange_token=${tokens[0]}`,
    ]);
    assert.equal(launch.code, 0, launch.stderr);
    await waitFor(
      () => deepLinkLines(session.name).filter((l) => l.includes("navigated to")).length === 2,
      { timeout: 30_000, message: "both callbacks to be navigated" },
    );
    await waitFor(
      async () => (await driver.getCurrentUrl()).startsWith("http://127.0.0.1:3000/auth/local-connector-callback"),
      { message: "the window to reach the connector callback" },
    );
    const state = session;
    session = null;
    await state.quit();

    const secrets = [stored.key, stored.secret, ...tokens];
    const envFile = path.join(state.data, ".env");
    const envText = fs.readFileSync(envFile, "utf8");
    assert.ok(envText.includes(stored.key) && envText.includes(stored.secret), "the env file holds them");

    const places = [
      { what: "launcher stdout and stderr", text: launcherLog(state.name) },
      { what: "forwarding launch output", text: launch.stdout + launch.stderr },
    ];
    // HOME holds the data folder.
    for (const dir of [state.home, state.tmp]) {
      for (const file of filesBelow(dir)) {
        if (file === envFile) continue;
        places.push({ what: path.relative(state.root, file), text: fs.readFileSync(file).toString("latin1") });
      }
    }
    const leaks = [];
    for (const { what, text } of places) {
      for (const secret of secrets) if (text.includes(secret)) leaks.push(`${what} holds ${secret.slice(0, 8)}…`);
    }
    console.log(`# scanned ${places.length} outputs and files for ${secrets.length} secrets:`);
    for (const { what } of places) console.log(`#   ${what}`);
    assert.deepEqual(leaks, []);
  });
});

// Pages a hostile program on a loopback port might serve, and the local UI's own download.
function attachment(name) {
  return {
    headers: {
      "content-type": "application/octet-stream",
      "content-disposition": `attachment; filename="${name}"`,
    },
    body: `planted ${name}\n`,
  };
}

function hostilePage(title, body) {
  return {
    headers: { "content-type": "text/html; charset=utf-8" },
    body: `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head>
<body style="margin:0">${body}</body></html>`,
  };
}

function hostileRoutes(port, url) {
  const file = /^\/attachment\/(.+)$/.exec(url.pathname);
  if (file) return attachment(decodeURIComponent(file[1]));
  switch (url.pathname) {
    case "/framing":
      // The launcher page, nearly invisible, laid over a decoy: a click on "Claim" is a click on
      // whatever the frame shows at that spot.
      return hostilePage(
        "Framing",
        `<button id="decoy" style="position:absolute;left:0;top:0;width:508px;height:680px">Claim</button>
         <iframe id="launcher" src="app://localhost/index.html" width="508" height="680"
           style="position:absolute;left:0;top:0;border:0;opacity:0.01"></iframe>`,
      );
    case "/drive-by":
      return hostilePage(
        "Drive-by",
        ["x.desktop", "profile", ".bashrc"]
          .map((name) => `<iframe style="display:none" src="/attachment/${name}"></iframe>`)
          .join("") +
          `<iframe style="display:none" src="http://127.0.0.1:3000/attachment/autostart.desktop"></iframe>
           <a id="save" download="x2.desktop" href="/attachment/x2.desktop">x</a>
           <script>document.getElementById("save").click();</script>`,
      );
    case "/download-click":
      return hostilePage(
        "Download click",
        `<a id="save" download="framed.desktop" href="/attachment/framed.desktop">x</a>
         <script>document.getElementById("save").click();</script>`,
      );
    case "/local-ui-with-hidden-frame":
      return hostilePage(
        "Local UI page",
        `<iframe style="display:none" src="/attachment/hidden.csv"></iframe>
         <iframe style="display:none" src="http://127.0.0.1:3001/download-click"></iframe>
         <a id="export" href="/attachment/report.csv">Export</a>
         <a id="save-notes" download="notes.txt" href="/attachment/notes.txt"
           style="display:inline-block;width:200px;height:40px">Save notes</a>
         <a id="elsewhere" href="https://example.com/x.desktop">Elsewhere</a>`,
      );
    case "/local-ui-with-neighbour-frame":
      // The neighbour's frame fills the top of the page, so that its controls can be clicked
      // where they stand in it.
      return hostilePage(
        "Local UI page",
        `<iframe id="neighbour" src="http://127.0.0.1:3001/neighbour-downloads"
           style="position:absolute;left:0;top:0;width:480px;height:300px;border:0"></iframe>
         <a id="own-data" download="own-data.txt" href="data:text/plain,the%20local%20UI%27s%20own%0A"
           style="position:absolute;left:0;top:340px;display:block;width:200px;height:40px">Own</a>`,
      );
    case "/neighbour-downloads": {
      const control = "display:block;width:300px;height:32px";
      const top = (address) => `onclick="top.location = '${address}'"`;
      return hostilePage(
        "Neighbour",
        `<a id="frame-download" download="frame-click.desktop" href="/attachment/frame-click.desktop" style="${control}">a</a>
         <a id="frame-attachment" target="_top" href="/attachment/frame-link.desktop" style="${control}">b</a>
         <a id="frame-blob" download="frame-blob.desktop" style="${control}">c</a>
         <a id="frame-data" download="frame-data.desktop" href="data:application/octet-stream,planted%20data%0A" style="${control}">d</a>
         <button id="frame-top" ${top("/attachment/frame-top.desktop")} style="${control}">e</button>
         <button id="frame-redirect" ${top("/redirect-to-attachment")} style="${control}">f</button>
         <script>
           document.getElementById("frame-blob").href =
             URL.createObjectURL(new Blob(["planted blob\\n"], { type: "application/octet-stream" }));
         </script>`,
      );
    }
    case "/redirect-to-attachment":
      return { status: 302, headers: { location: "/attachment/redirected.desktop" } };
    case "/to-file":
      return { status: 302, headers: { location: "file:///etc/passwd" } };
    default:
      return undefined;
  }
}

// Every file below `dir` as a path relative to it (folders themselves left out).
function relativeFiles(dir) {
  return filesBelow(dir).map((file) => path.relative(dir, file)).sort();
}

describe("hostile pages on a neighbouring loopback port", () => {
  let servers;

  before(async () => {
    servers = await startTestServers([3000, 3001], { routes: hostileRoutes });
  });

  after(async () => {
    await servers?.close();
  });

  it("never shows the launcher page in a frame, so nothing runs, not even on a click", async () => {
    const repo = writeFakeRepo(path.join(e2e.work, "hardening-framing-repo"), { servesLocalUi: true });
    const session = await startIsolated("hardening-framing", { RUVO_LOCAL_REPO: repo.root });
    const { driver } = session;
    try {
      // A returning user: the framed page would show the panel with its Stop button.
      await invoke(driver, "complete_onboarding");
      await sleep(2000); // the launcher page's own start-up calls
      const ran = repo.commands().length;
      const served = servers.requests.length;

      await goTo(driver, "http://127.0.0.1:3001/framing");
      await pageReady(driver);
      await sleep(3000);
      await realClick(driver, "#decoy");
      await sleep(2000);
      await screenshot(driver, "hardening-framing");

      assert.ok(servers.requests.slice(served).some((r) => r.path === "/framing"));
      assert.deepEqual(repo.commands().slice(ran), [], "no command ran");
      // The frame holds no launcher page: no script interface of the launcher's origin, no
      // title of its own.
      await driver.switchTo().frame(await driver.findElement({ css: "#launcher" }));
      try {
        const inside = await driver.executeScript(
          "return { origin: location.origin, title: document.title, body: document.body ? document.body.innerText : '' };",
        );
        assert.notEqual(inside.title, "Ruvo for Mac", JSON.stringify(inside));
        assert.doesNotMatch(inside.body, /Ruvo/, JSON.stringify(inside));
      } catch (error) {
        // A frame whose load was refused may not even be enterable; that is refusal too.
        if (error.name === "AssertionError") throw error;
      } finally {
        await driver.switchTo().defaultContent();
      }
      // The launcher page itself still loads in the window.
      await goTo(driver, LAUNCHER_PAGE);
      await pageReady(driver);
      assert.equal((await invoke(driver, "local_ui_ready")).ok, true);
    } finally {
      await session.quit();
    }
  });

  it("saves nothing a hidden frame or a neighbour's page sends, and the local UI's own download once, under a free name", async () => {
    const repo = writeFakeRepo(path.join(e2e.work, "hardening-downloads-repo"), { servesLocalUi: true });
    const session = await startIsolated("hardening-downloads", { RUVO_LOCAL_REPO: repo.root });
    const { driver, home } = session;
    const downloads = path.join(home, "Downloads");
    // The engine's own caches come and go on their own.
    const userFiles = () => relativeFiles(home).filter((file) => !file.startsWith(".cache/"));
    try {
      await sleep(2000); // the launcher page's own start-up calls
      const before = userFiles();
      const served = servers.requests.length;

      await goTo(driver, "http://127.0.0.1:3001/drive-by");
      await pageReady(driver);
      // A neighbour's page sends its own main frame to an attachment too.
      await driver.executeScript("location.href = '/attachment/main-frame.desktop';");
      await waitFor(
        () =>
          ["x.desktop", "profile", ".bashrc", "autostart.desktop", "main-frame.desktop"].every(
            (name) =>
              servers.requests.slice(served).some((r) => r.path === `/attachment/${name}`),
          ),
        { message: "the page to ask for every attachment" },
      );
      // The local UI's page with a hidden frame of its own.
      await goTo(driver, "http://127.0.0.1:3000/local-ui-with-hidden-frame");
      await pageReady(driver);
      await waitFor(() => servers.requests.some((r) => r.path === "/attachment/hidden.csv"), {
        message: "the hidden frame's request",
      });
      await waitFor(() => servers.requests.some((r) => r.path === "/attachment/framed.desktop"), {
        message: "the framed page's download click",
      });
      await sleep(3000);
      assert.deepEqual(userFiles(), before, "no new file anywhere below HOME");
      assert.ok(!fs.existsSync(downloads), "no download folder made for refused downloads");

      // The local UI's own link: saved, and never over what is already there.
      fs.mkdirSync(downloads);
      fs.writeFileSync(path.join(downloads, "report.csv"), "the user's own report\n");
      await driver.executeScript("document.getElementById('export').click();");
      await waitFor(() => fs.existsSync(path.join(downloads, "report (1).csv")), {
        timeout: 20_000,
        message: "the export to be saved",
      });
      await sleep(500);
      await screenshot(driver, "hardening-download-notice");
      assert.equal(fs.readFileSync(path.join(downloads, "report.csv"), "utf8"), "the user's own report\n");
      assert.equal(fs.readFileSync(path.join(downloads, "report (1).csv"), "utf8"), "planted report.csv\n");
      // A link with a download attribute saves what it names when the user clicks it.
      await realClick(driver, "#save-notes");
      await waitFor(() => fs.existsSync(path.join(downloads, "notes.txt")), {
        timeout: 20_000,
        message: "the clicked download to be saved",
      });
      assert.deepEqual(fs.readdirSync(downloads).sort(), ["notes.txt", "report (1).csv", "report.csv"]);
      assert.equal(await driver.getCurrentUrl(), "http://127.0.0.1:3000/local-ui-with-hidden-frame");
    } finally {
      await session.quit();
    }
  });

  it("saves nothing a neighbour's frame inside the local UI asks for, even on the user's clicks", async () => {
    const repo = writeFakeRepo(path.join(e2e.work, "hardening-frame-downloads-repo"), {
      servesLocalUi: true,
    });
    const session = await startIsolated("hardening-frame-downloads", { RUVO_LOCAL_REPO: repo.root });
    const { driver, home } = session;
    const downloads = path.join(home, "Downloads");
    const page = "http://127.0.0.1:3000/local-ui-with-neighbour-frame";
    const asked = (port, name) =>
      servers.requests.some((r) => r.port === port && r.path === `/attachment/${name}`);
    try {
      await goTo(driver, page);
      await pageReady(driver);
      // The driver leaves a frame whenever the window's page starts a navigation: enter it anew
      // for each click.
      const intoFrame = async () => {
        await driver.switchTo().defaultContent();
        await driver.switchTo().frame(await driver.findElement({ css: "#neighbour" }));
      };
      await intoFrame();
      await waitFor(
        () => driver.executeScript("return document.getElementById('frame-blob').href.startsWith('blob:');"),
        { message: "the neighbour's frame and its blob" },
      );
      // Each answer is waited for before the next click, which would otherwise cut the window's
      // navigation short.
      const attempts = [
        ["#frame-download", () => asked(3001, "frame-click.desktop")],
        ["#frame-attachment", () => asked(3001, "frame-link.desktop")],
        ["#frame-blob", null],
        ["#frame-data", null],
        ["#frame-top", () => asked(3001, "frame-top.desktop")],
        ["#frame-redirect", () => asked(3001, "redirected.desktop")],
      ];
      for (const [control, answered] of attempts) {
        await intoFrame();
        await realClick(driver, control);
        if (answered) await waitFor(answered, { message: `the request ${control} makes` });
      }
      await driver.switchTo().defaultContent();
      // The local UI's own link, clicked after all of them: saved, and alone.
      await realClick(driver, "#own-data");
      await waitFor(() => fs.existsSync(path.join(downloads, "own-data.txt")), {
        timeout: 20_000,
        message: "the local UI's own download to be saved",
      });
      await sleep(1000);
      await screenshot(driver, "hardening-frame-downloads");
      assert.deepEqual(fs.readdirSync(downloads), ["own-data.txt"]);
      assert.equal(fs.readFileSync(path.join(downloads, "own-data.txt"), "utf8"), "the local UI's own\n");
      assert.equal(await driver.getCurrentUrl(), page);
    } finally {
      await session.quit();
    }
  });

  it("shows a working launcher page within seconds after a redirect to a file: address", async () => {
    const repo = writeFakeRepo(path.join(e2e.work, "hardening-crash-repo"), { slowSeconds: 0 });
    const session = await startIsolated("hardening-crash", { RUVO_LOCAL_REPO: repo.root });
    const { driver } = session;
    const pid = await launcherPid();
    const boots = () => repo.commands().filter((command) => command === "preflight").length;
    try {
      await waitFor(() => boots() === 1, { message: "the launcher page's first start-up" });
      await goTo(driver, "http://127.0.0.1:3001/settings");
      await pageReady(driver);
      await driver.executeScript("location.href = '/to-file';");
      // The automation session goes with the web process it drove, so from here on the launcher
      // is watched from outside: its log line, and the reloaded page's own start-up commands
      // (the second one is only asked once the first has been answered).
      const reloadLines = () =>
        launcherLog(session.name).match(/\[ruvo window\] the page's web process[^\n]*/g) ?? [];
      await waitFor(() => reloadLines().length > 0, {
        timeout: 15_000,
        message: "the launcher to notice the web process ended",
      });
      await waitFor(() => boots() === 2, {
        timeout: 15_000,
        message: "the reloaded launcher page to start up and be answered",
      });
      assert.deepEqual(reloadLines(), [
        "[ruvo window] the page's web process crashed; reloading the launcher page",
      ]);
      assert.ok(processAlive(pid));
      // What the user sees once the page has drawn its view.
      await sleep(3000);
      fs.mkdirSync(e2e.artifacts, { recursive: true });
      await promisifiedRun("import", [
        "-window",
        "root",
        path.join(e2e.artifacts, "hardening-after-crash-display.png"),
      ]);
    } finally {
      await session.quit().catch(() => {});
      // Without its automation session the driver may leave the launcher behind.
      if (processAlive(pid)) process.kill(pid, "SIGTERM");
      await waitFor(() => !processAlive(pid), { message: `launcher ${pid} to end` });
    }
  });
});

describe("files and addresses the launcher hands on", () => {
  it("replaces a planted onboarding.json link instead of writing through it", async () => {
    const session = await startIsolated("hardening-onboarding-link");
    try {
      const target = path.join(session.home, "precious.txt");
      fs.writeFileSync(target, "the user's own file\n");
      const file = path.join(session.data, "onboarding.json");
      fs.rmSync(file, { force: true });
      fs.symlinkSync(target, file);
      const answer = await invoke(session.driver, "complete_onboarding");
      assert.equal(answer.ok, true, answer.error);
      assert.equal(fs.readFileSync(target, "utf8"), "the user's own file\n");
      assert.ok(fs.lstatSync(file).isFile());
      assert.equal(JSON.parse(fs.readFileSync(file, "utf8")).completed, true);
    } finally {
      await session.quit();
    }
  });

  it("keeps the data folder and the state it writes there its user's alone", async () => {
    const session = await startIsolated("hardening-data-folder");
    try {
      assert.equal((fs.statSync(session.data).mode & 0o777).toString(8), "700");
      const answer = await invoke(session.driver, "complete_onboarding");
      assert.equal(answer.ok, true, answer.error);
      assert.equal((fs.statSync(path.join(session.data, "onboarding.json")).mode & 0o777).toString(8), "600");
    } finally {
      await session.quit();
    }
  });

  it("hands a mailto: address on without its attach fields", async () => {
    const session = await startIsolated("hardening-mailto");
    try {
      const opened = openedAddresses().length;
      const answer = await invoke(session.driver, "shell:open", {
        path: "mailto:team@ruvo.app?subject=Hello&attach=/etc/passwd&Attachment=%2Fetc%2Fshadow&body=Hi",
      });
      assert.deepEqual(answer, { ok: true, value: null });
      await waitFor(() => openedAddresses().length > opened, { message: "the opener to run" });
      assert.deepEqual(openedAddresses().slice(opened), ["mailto:team@ruvo.app?subject=Hello&body=Hi"]);
    } finally {
      await session.quit();
    }
  });

  it("keeps a launch link's token out of its process's argument list", async () => {
    const servers = await startTestServers([3000]);
    const token = `argv-token-${crypto.randomUUID()}`;
    // A stack whose status vouches for the page server, so the launch link is followed at once.
    const repo = writeFakeRepo(path.join(e2e.work, "hardening-argv-repo"), { servesLocalUi: true });
    const session = await startIsolated("hardening-argv", { RUVO_LOCAL_REPO: repo.root }, [
      `ruvo://local-callback?exchange_token=${token}`,
    ]);
    try {
      // Nothing sent the user to sign in before the launcher started: the user is asked.
      await answerQuestion(SIGN_IN_QUESTION, SIGN_IN);
      await waitFor(
        async () => (await session.driver.getCurrentUrl()).includes(`exchange_token=${token}`),
        { timeout: 30_000, message: "the launch link to be followed" },
      );
      const pid = await launcherPid();
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "latin1");
      assert.match(cmdline, /ruvo-launcher/);
      assert.ok(!cmdline.includes(token), `cmdline holds the token: ${cmdline.replaceAll("\0", " ")}`);
      assert.ok(!cmdline.includes("exchange_token"), "no part of the link stays");
    } finally {
      await session.quit();
      await servers.close();
    }
  });
});
