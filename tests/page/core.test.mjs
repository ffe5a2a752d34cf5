import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { fail, loadPage, sequence } from "./harness.mjs";

const RUNNING = {
  title: "Docker Desktop isn’t running",
  body: "Start Docker Desktop, wait for it to finish loading, then click Retry.",
};
const NOT_FOUND = {
  title: "Docker Desktop wasn’t found",
  body: "Install Docker Desktop first (go back one step), then click Retry.",
};
const RUNTIME = {
  title: "The Ruvo runtime couldn’t be installed",
  body: "The app bundle is missing its runtime files. Re-download Ruvo for Mac and try again.",
};
const DISK = { title: "Not enough disk space", body: "Free up some disk space, then click Retry." };
const REFUSED = {
  title: "Docker won’t let Ruvo in",
  body: "Your account may not use Docker yet. Run “sudo usermod -aG docker $USER” in a terminal, sign out and back in, then click Retry.",
};
const DOWNLOAD = {
  title: "Ruvo’s images couldn’t be downloaded",
  body: "Check that this computer is online (a proxy, VPN or firewall can get in the way), then click Retry.",
};
const portTaken = (line) => ({ title: "Another program is using port 3000", body: line });
const SNAG = {
  title: "Setup hit a snag",
  body: "Click Retry to try again. Technical details are under “Show details” below.",
};

describe("describeError", () => {
  const cases = [
    ["missing error", "undefined", SNAG],
    ["null error", "null", SNAG],
    ["Cannot connect to the Docker daemon, any case", '"CANNOT CONNECT TO THE DOCKER daemon at unix:///var/run/docker.sock"', RUNNING],
    ["docker=down token", '"status: docker=down env=ok"', RUNNING],
    ["docker … not running on one line", '"Docker is not running"', RUNNING],
    ["docker and not running on two lines", '"docker\\nnot running"', SNAG],
    ["docker and not found on two lines", '"docker\\r\\nnot found"', SNAG],
    ["matches the first and second rule: the first wins", '"docker not found, docker daemon down"', RUNNING],
    ["docker not installed", '"Docker Desktop is not installed"', NOT_FOUND],
    ["docker binary missing", '"docker: No such file or directory"', NOT_FOUND],
    ["missing runtime pack", '"Runtime pack not found in the app bundle"', RUNTIME],
    ["missing installation", '"Install not found. Run ensure_install first."', RUNTIME],
    ["no space", '"write failed: No space left on device"', DISK],
    ["disk", '"Disk quota exceeded"', DISK],
    ["anything else", '"exit status 2"', SNAG],
    ["an Error object is read by its message", 'new Error("Cannot connect to the Docker daemon")', RUNNING],
  ];

  // What the control script answered on this machine's real engine (Debian's docker.io 20.10 and
  // docker-compose 1.29, through scripts/real-engine.sh), for the causes the broader rules misread.
  const socket = "unix:///var/cache/ruvo-real-engine/engine/docker.sock";
  const started = [
    "Could not start the Ruvo stack:",
    'Creating network "ruvo-local_default" with the default driver',
  ];
  const engineCases = [
    [
      "the engine refuses a user outside its group",
      `permission denied while trying to connect to the Docker daemon socket at ${socket}: Get "http://%2Fvar%2Fcache%2Fruvo-real-engine%2Fengine%2Fdocker.sock/v1.24/version": dial unix /var/cache/ruvo-real-engine/engine/docker.sock: connect: permission denied`,
      REFUSED,
    ],
    [
      "compose is refused the socket",
      "docker.errors.DockerException: Error while fetching server API version: ('Connection aborted.', PermissionError(13, 'Permission denied'))",
      REFUSED,
    ],
    [
      "the registry refuses the connection",
      [...started, "Pulling ui (127.0.0.1:5000/ruvo/ui:1)...", 'Get "http://127.0.0.1:5000/v2/": dial tcp 127.0.0.1:5000: connect: connection refused'].join("\n"),
      DOWNLOAD,
    ],
    [
      "no network: the registry's name does not resolve",
      [...started, "Pulling ui (python:3.12-alpine)...", 'Get "https://registry-1.docker.io/v2/": dial tcp: lookup registry-1.docker.io on 10.255.255.53:53: dial udp 10.255.255.53:53: connect: network is unreachable'].join("\n"),
      DOWNLOAD,
    ],
    [
      "the port is taken, after the images were pulled",
      [
        "Port 3000 is in use by python3 (pid 4242). Quit it and click Retry.",
        "",
        ...started,
        "Pulling ui (127.0.0.1:5000/ruvo/ui:1)...",
        "Creating ruvo-local_ui_1       ... error",
        "ERROR: for ui  Cannot start service ui: driver failed programming external connectivity on endpoint ruvo-local_ui_1 (8f3ad3cbef72): Error starting userland proxy: listen tcp4 127.0.0.1:3000: bind: address already in use",
      ].join("\n"),
      portTaken("Port 3000 is in use by python3 (pid 4242). Quit it and click Retry."),
    ],
    [
      "the engine is down",
      `Cannot connect to the Docker daemon at ${socket}. Is the docker daemon running?`,
      RUNNING,
    ],
  ];

  test("maps error texts to friendly titles and bodies", async () => {
    const page = await loadPage();
    for (const [name, expression, expected] of cases) {
      const got = page.evaluate(`describeError(${expression})`);
      assert.deepEqual({ title: got.title, body: got.body }, expected, name);
    }
    for (const [name, text, expected] of engineCases) {
      const got = page.evaluate(`describeError(${JSON.stringify(text)})`);
      assert.deepEqual({ title: got.title, body: got.body }, expected, name);
    }
  });
});

describe("appendLog", () => {
  test("stamps lines, replaces the placeholder once, appends after, ignores blank values", async () => {
    const page = await loadPage();
    const log = page.byId("start-log");
    const append = page.evaluate("appendLog");

    for (const blank of ["   \n\t ", "", null, undefined]) append(log, blank);
    assert.equal(log.textContent, "No activity yet.");
    assert.equal(log.dataset.hasContent, undefined);

    append(log, "  first line  ");
    assert.match(log.textContent, /^\[[^\]\n]+\] first line$/);
    assert.equal(log.dataset.hasContent, "1");

    append(log, page.evaluate('new Error("boom")'));
    append(log, "multi\nline");
    append(log, "  ");
    const lines = log.textContent.split("\n");
    assert.equal(lines.length, 4);
    assert.match(lines[1], /^\[[^\]]+\] boom$/);
    assert.match(lines[2], /^\[[^\]]+\] multi$/);
    assert.equal(lines[3], "line");
    assert.ok(!log.textContent.includes("No activity yet."));

    // A missing block is tolerated.
    append(null, "nothing to write to");
  });
});

describe("invoke", () => {
  test("looks the bridge up at every call and rejects when it is absent", async () => {
    const page = await loadPage({ bridge: false });
    const invoke = page.evaluate("invoke");
    await assert.rejects(invoke("preflight"));

    const seen = [];
    page.window.__SHELL__ = {
      invoke: async (command, args) => {
        seen.push([command, { ...args }]);
        return "answer";
      },
    };
    assert.equal(await invoke("stack_status"), "answer");
    assert.equal(await invoke("open_url", { url: "https://example.com/" }), "answer");
    assert.deepEqual(seen, [
      ["stack_status", {}],
      ["open_url", { url: "https://example.com/" }],
    ]);

    delete page.window.__SHELL__;
    await assert.rejects(invoke("stack_status"));
  });
});

describe("openExternal", () => {
  const url = "https://www.docker.com/products/docker-desktop/";
  const cases = [
    { name: "shell open succeeds", open: null, fallback: null, calls: ["shell:open"], outcome: "ok" },
    {
      name: "shell open refuses: open_url is tried",
      open: fail("not allowed"),
      fallback: null,
      calls: ["shell:open", "open_url"],
      outcome: "ok",
    },
    {
      name: "both refuse: the second error is the result",
      open: fail("not allowed"),
      fallback: fail("Failed to open URL: no opener"),
      calls: ["shell:open", "open_url"],
      outcome: "Failed to open URL: no opener",
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const page = await loadPage({ handlers: { "shell:open": c.open, open_url: c.fallback } });
      const before = page.calls.length;
      const result = await page
        .evaluate("openExternal")(url)
        .then(
          () => "ok",
          (err) => err,
        );
      assert.equal(result, c.outcome);
      const made = page.calls.slice(before);
      assert.deepEqual(
        made.map((call) => call.command),
        c.calls,
      );
      assert.deepEqual({ ...made[0].args }, { path: url });
      if (made[1]) assert.deepEqual({ ...made[1].args }, { url });
    });
  }
});

describe("enterProductUi", () => {
  async function run(page, options) {
    const messages = [];
    const started = page.clock.now;
    let outcome;
    page
      .evaluate("enterProductUi")({ onStatus: (m) => messages.push(m), ...options })
      .then((value) => {
        outcome = { value, at: page.clock.now - started };
      });
    await page.clock.advance(200000);
    return { messages, outcome };
  }

  test("a local UI that never answers: reports errors, gives up after about maxWaitMs", async () => {
    const page = await loadPage({
      handlers: { local_ui_ready: sequence(fail("probe failed"), false) },
    });
    const { messages, outcome } = await run(page, { maxWaitMs: 5000 });
    assert.deepEqual(messages, ["Waiting for the Ruvo interface…", "probe failed", "Ruvo did not respond in time."]);
    assert.equal(outcome.value, false);
    assert.ok(outcome.at >= 5000 && outcome.at <= 5000 + 1500, `gave up after ${outcome.at} ms`);
    assert.equal(page.count("local_ui_ready"), 4); // at 0, 1500, 3000 and 4500 ms
    assert.equal(page.count("show_local_ui"), 0);
  });

  test("show_local_ui failing is reported and the wait goes on until it succeeds", async () => {
    const page = await loadPage({
      handlers: { local_ui_ready: true, show_local_ui: sequence(fail("no main window"), null) },
    });
    const { messages, outcome } = await run(page, {});
    assert.deepEqual(messages, ["Waiting for the Ruvo interface…", "Opening Ruvo…", "no main window", "Opening Ruvo…"]);
    assert.deepEqual(outcome, { value: true, at: 1500 });
  });

  test("defaults: no reports and a 90 s wait", async () => {
    const page = await loadPage();
    let outcome;
    const started = page.clock.now;
    page
      .evaluate("enterProductUi")()
      .then((value) => {
        outcome = { value, at: page.clock.now - started };
      });
    await page.clock.advance(88000);
    assert.equal(outcome, undefined);
    await page.clock.advance(10000);
    assert.deepEqual(outcome, { value: false, at: 90000 });
  });
});

describe("loadPreflight", () => {
  test("a JSON text and a structured record give the same result; a failure keeps the last record", async () => {
    const record = { docker_installed: true, docker_running: false, api_up: false };
    const outcomes = [];
    for (const answer of [JSON.stringify(record), record]) {
      const page = await loadPage({ handlers: { preflight: answer } });
      const got = await page.evaluate("loadPreflight")();
      outcomes.push({
        got: JSON.stringify(got),
        installed: page.byId("icon-docker-installed").className,
        running: page.byId("icon-docker-running").className,
      });
      page.table.preflight = fail("preflight failed");
      await assert.rejects(page.evaluate("loadPreflight")());
      assert.equal(JSON.stringify(page.evaluate("preflight")), JSON.stringify(record));
    }
    assert.deepEqual(outcomes[0], outcomes[1]);
    assert.equal(outcomes[0].running, "check-icon bad");
  });
});
