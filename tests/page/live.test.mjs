// What the page shows while a long step runs: the control script's lines as they come, how long
// the step has taken, and the diagnostics file.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { deferred, fail, holdUntil, loadPage, preflightText } from "./harness.mjs";

const COMPLETED = { completed: true, completed_at: "1700000000" };

function lines(page, id) {
  return page.text(id).split("\n").map((line) => line.replace(/^\[[^\]]+\] /, ""));
}

function emit(page, lines) {
  page.window.dispatchEvent(new page.window.CustomEvent("ruvo-script-output", { detail: { lines } }));
}

async function atInstallStep(handlers = {}) {
  const page = await loadPage({
    handlers: { preflight: preflightText({ docker_installed: true, docker_running: true }), ...handlers },
  });
  assert.equal(page.view(), "start");
  return page;
}

describe("live output of a long step", () => {
  test("the install log shows stack_start's lines while it runs, then its answer as before", async () => {
    const gate = deferred();
    const page = await atInstallStep({ stack_start: "Ruvo is running", complete_onboarding: COMPLETED });
    holdUntil(page.table, "stack_start", gate);
    await page.click("btn-start-stack");
    assert.equal(page.count("stack_start"), 1);

    emit(page, [
      { command: "stack_start", stream: "out", text: "Pulling images" },
      { command: "preflight", stream: "out", text: "{\"api_up\":false}" },
      { command: "stack_start", stream: "err", text: "warning: slow network" },
      { command: "stack_start", skipped: 1200 },
    ]);
    assert.deepEqual(lines(page, "start-log"), [
      "Installing the Ruvo runtime…",
      "Downloading and starting Ruvo…",
      "Pulling images",
      "warning: slow network",
      "… 1200 more lines not shown here",
    ]);
    assert.equal(page.text("start-phase"), "Downloading and starting Ruvo…", "the status line keeps its text");

    gate.resolve();
    await page.clock.advance(0);
    // Lines that arrive once the answer is in are not the step's any more.
    emit(page, [{ command: "stack_start", stream: "out", text: "late" }]);
    const log = lines(page, "start-log");
    assert.equal(log[5], "Ruvo is running");
    assert.ok(!log.includes("late"));
  });

  test("while stack_start pulls, the install step and the panel's Start show the image and how far", async () => {
    // docker-compose's lines on this machine's real engine (first start, registry on loopback),
    // and layer lines as compose writes them for an image it fetches layer by layer.
    const image = (name) => `127.0.0.1:5000/ruvo-engine/${name}:e0e37c908d33cbae`;
    const steps = [
      ['Creating network "ruvo-local_default" with the default driver', null],
      [`Pulling postgres (${image("postgres")})...`, `Fetching postgres — ${image("postgres")}…`],
      ["e0e37c908d33cbae: Pulling from ruvo-engine/postgres", `Fetching postgres — ${image("postgres")}…`],
      ["3f4ca61aafcd: Pulling fs layer", `Fetching postgres — ${image("postgres")}: 0 of 1 layers…`],
      ["a1e4be9b0c11 Downloading [==>       ]  4.2MB/31.4MB", `Fetching postgres — ${image("postgres")}: 0 of 2 layers, 4.2MB of 31.4MB…`],
      ["3f4ca61aafcd: Pull complete", `Fetching postgres — ${image("postgres")}: 1 of 2 layers, 4.2MB of 31.4MB…`],
      [`Status: Downloaded newer image for ${image("postgres")}`, "Fetched postgres."],
      [`Pulling redis (${image("redis")})...`, `Fetching redis — ${image("redis")}… (fetched: postgres)`],
      [`Status: Downloaded newer image for ${image("redis")}`, "Fetched postgres, redis."],
      ["Creating ruvo-local_postgres_1 ... done", "Fetched postgres, redis."],
    ];
    const check = async (page, start, node, block) => {
      const gate = deferred();
      holdUntil(page.table, "stack_start", gate);
      await page.click(start);
      await page.clock.advance(0);
      assert.ok(page.byId(node).classList.contains("hidden"), "nothing shown before a pull");
      for (const [text, shown] of steps) {
        emit(page, [{ command: "stack_start", stream: "err", text }]);
        if (shown) assert.equal(page.text(node), shown, text);
        assert.equal(page.byId(node).classList.contains("hidden"), !shown && !page.text(node), text);
      }
      assert.ok(lines(page, block).includes(`Pulling redis (${image("redis")})...`), "the lines are logged too");
      gate.resolve();
      await page.clock.advance(0);
      assert.ok(page.byId(node).classList.contains("hidden"), "gone with the answer");
    };

    const wizard = await atInstallStep({ stack_start: "Ruvo stack started.", complete_onboarding: COMPLETED });
    await check(wizard, "btn-start-stack", "start-pull", "start-log");
    assert.equal(wizard.text("start-phase"), "Waiting for Ruvo to come online…");

    const panel = await loadPage({
      handlers: { onboarding_state: COMPLETED, preflight: preflightText({}), stack_status: "api=down", stack_start: "Ruvo stack started." },
    });
    await check(panel, "btn-start", "panel-pull", "panel-log");
  });

  test("the panel's Stop shows its lines in the panel log; no step, no lines", async () => {
    const gate = deferred();
    const page = await loadPage({
      handlers: { onboarding_state: COMPLETED, preflight: preflightText({}), stack_stop: "Stopped", stack_status: "api=down" },
    });
    emit(page, [{ command: "stack_stop", stream: "out", text: "before the click" }]);
    holdUntil(page.table, "stack_stop", gate);
    await page.click("btn-stop");
    emit(page, [{ command: "stack_stop", stream: "out", text: "Stopping containers" }]);
    gate.resolve();
    await page.clock.advance(0);
    assert.deepEqual(lines(page, "panel-log"), ["api=down", "Stopping containers", "Stopped", "api=down"]);
  });

  test("a huge answer is logged by its end, with a note of what is left out", async () => {
    const huge = `${"x".repeat(200_000)}\nthe last line`;
    const page = await loadPage({
      handlers: { onboarding_state: COMPLETED, stack_status: "", stack_stop: huge },
    });
    await page.click("btn-stop");
    const log = page.text("panel-log");
    assert.ok(log.length < 70_000, `${log.length} characters in the log`);
    assert.match(log, /^\[[^\]]+\] … 134478 earlier characters not shown here\nx+\nthe last line$/);
  });

  test("malformed events change nothing", async () => {
    const page = await loadPage({ handlers: { onboarding_state: COMPLETED, stack_status: "" } });
    const gate = deferred();
    holdUntil(page.table, "stack_stop", gate);
    await page.click("btn-stop");
    for (const detail of [null, {}, { lines: "x" }, { lines: [null, 3, { command: "stack_stop" }] }]) {
      page.window.dispatchEvent(new page.window.CustomEvent("ruvo-script-output", { detail }));
    }
    assert.equal(page.text("panel-log"), "No activity yet.");
    gate.resolve();
  });
});

describe("elapsed time of a long step", () => {
  test("shows m:ss beside the phase line from 10 seconds on and goes when the step ends", async () => {
    const gate = deferred();
    const page = await atInstallStep({ stack_start: fail("docker=down") });
    holdUntil(page.table, "stack_start", gate);
    await page.click("btn-start-stack");
    await page.clock.advance(9000);
    assert.equal(page.shown("start-elapsed"), false);
    await page.clock.advance(1000);
    assert.equal(page.shown("start-elapsed"), true);
    assert.equal(page.text("start-elapsed"), "0:10");
    await page.clock.advance(92_000);
    assert.equal(page.text("start-elapsed"), "1:42");
    assert.equal(page.text("start-phase"), "Downloading and starting Ruvo…");
    gate.resolve();
    await page.clock.advance(0);
    assert.equal(page.shown("start-elapsed"), false);
    assert.equal(page.text("start-error-title"), "Docker Desktop isn’t running");
  });

  test("the panel shows it beside the status line while busy", async () => {
    const gate = deferred();
    const page = await loadPage({
      handlers: { onboarding_state: COMPLETED, stack_data: "", stack_status: "api=down" },
    });
    holdUntil(page.table, "stack_data", gate);
    await page.click("btn-data");
    await page.clock.advance(65_000);
    assert.equal(page.text("status"), "Opening data folder…");
    assert.equal(page.text("status-elapsed"), "1:05");
    gate.resolve();
    await page.clock.advance(0);
    assert.equal(page.shown("status-elapsed"), false);
  });
});

describe("a program holding port 3000", () => {
  test("the panel's Open reports it in the status line and logs it once", async () => {
    const held = "Port 3000 is in use by node (pid 4242). Quit it and click Retry.";
    const page = await loadPage({
      handlers: { onboarding_state: COMPLETED, stack_status: "api=down", local_ui_ready: true, show_local_ui: fail(held) },
    });
    await page.click("btn-open");
    await page.clock.advance(3000);
    assert.equal(page.text("status"), held);
    await page.clock.advance(45_000);
    assert.deepEqual(
      lines(page, "panel-log").filter((line) => line === held),
      [held],
    );
  });

  test("the panel's Start shows it as a fault, then as progress again once the port is free", async () => {
    const held = "Port 3000 is in use by node (pid 4242). Quit it and click Retry.";
    let holder = true;
    const page = await loadPage({
      handlers: {
        onboarding_state: COMPLETED,
        stack_status: "api=down",
        ensure_install: "",
        stack_start: "",
        local_ui_ready: true,
        show_local_ui: () => (holder ? fail(held)() : null),
      },
    });
    const box = page.byId("panel-status-box");
    await page.click("btn-start");
    await page.clock.advance(3000);
    assert.equal(page.text("status"), held);
    assert.deepEqual([...box.classList], ["panel-status", "err"]);
    holder = false;
    await page.clock.advance(3000);
    assert.equal(page.text("status"), "Opening Ruvo…");
    assert.equal(box.classList.contains("err"), false);
  });
});

describe("a program holding port 3000 at boot", () => {
  test("boot keeps the window, and the view it settles on names the program once", async () => {
    const held = "Port 3000 is in use by node (pid 4242). Quit it and click Retry.";
    const page = await loadPage({
      handlers: {
        onboarding_state: COMPLETED,
        preflight: preflightText({ api_up: true }),
        local_ui_ready: true,
        show_local_ui: fail(held),
        stack_status: "api=down",
      },
    });
    await page.clock.advance(25_000);
    assert.equal(page.view(), "panel");
    assert.deepEqual(lines(page, "panel-log"), [held, "api=down"]);
  });
});

describe("diagnostics", () => {
  test("Save diagnostics sends both logs' lines and offers to show the file", async () => {
    const page = await loadPage({
      handlers: {
        onboarding_state: COMPLETED,
        stack_status: "api=down",
        "diagnostics:save": "/home/u/Ruvo/diagnostics/ruvo-diagnostics-1.txt",
        "diagnostics:reveal": null,
      },
    });
    await page.click("btn-panel-diagnostics");
    const saved = page.calls.find((call) => call.command === "diagnostics:save");
    assert.equal(saved.args.pageLog.length, 1);
    assert.match(saved.args.pageLog[0], /^panel: \[[^\]]+\] api=down$/);
    assert.equal(
      page.text("panel-diagnostics"),
      "Diagnostics saved to /home/u/Ruvo/diagnostics/ruvo-diagnostics-1.txt Show in folder",
    );
    page.document.querySelector("#panel-diagnostics button").click();
    await page.clock.advance(0);
    assert.equal(page.count("diagnostics:reveal"), 1);
  });

  test("a failed save says why", async () => {
    const page = await atInstallStep({ "diagnostics:save": fail("Could not save diagnostics: Disk full") });
    await page.click("btn-start-diagnostics");
    assert.equal(page.text("start-diagnostics"), "Could not save diagnostics: Disk full");
  });
});
