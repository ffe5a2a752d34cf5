import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { deferred, fail, holdUntil, loadPage, preflightText, sequence } from "./harness.mjs";

const PANEL_BUTTONS = ["btn-start", "btn-stop", "btn-open", "btn-data", "btn-refresh"];
const COMPLETED = { completed: true, completed_at: "1700000000" };

async function atPanel(handlers = {}) {
  const page = await loadPage({
    handlers: { onboarding_state: COMPLETED, preflight: preflightText({ docker_installed: true }), ...handlers },
  });
  assert.equal(page.view(), "panel");
  return page;
}

function look(page) {
  const box = page.byId("panel-status-box");
  return {
    text: page.text("status"),
    dot: box.classList.contains("ok") ? "ok" : box.classList.contains("err") ? "err" : "grey",
  };
}

function disabled(page) {
  return PANEL_BUTTONS.filter((id) => page.byId(id).disabled);
}

function logLines(page) {
  return page.text("panel-log").split("\n").map((line) => line.replace(/^\[[^\]]+\] /, ""));
}

describe("reading the stack status", () => {
  const cases = [
    ["api=up in capitals", "docker=up env=ok API=UP", { text: "Ruvo is running", dot: "ok" }],
    ["docker=down only", "docker=down", { text: "Ruvo is stopped", dot: "err" }],
    ["env=missing", "docker=up env=missing", { text: "Ruvo is stopped", dot: "err" }],
    ["api=down", "Api=Down", { text: "Ruvo is stopped", dot: "err" }],
    ["up wins over down", "docker=down api=up", { text: "Ruvo is running", dot: "ok" }],
    ["no token: the output itself", "containers: 3 of 4 healthy", { text: "containers: 3 of 4 healthy", dot: "grey" }],
    ["empty output", "", { text: "Unknown", dot: "grey" }],
    ["no output at all", null, { text: "Unknown", dot: "grey" }],
  ];

  for (const [name, output, expected] of cases) {
    test(name, async () => {
      const page = await atPanel({ stack_status: output });
      assert.deepEqual(look(page), expected);
      if (output) assert.deepEqual(logLines(page), [output]);
      else assert.equal(page.text("panel-log"), "No activity yet.");
    });
  }

  test("a failing status call shows the error in red and logs it", async () => {
    const page = await atPanel({ stack_status: fail("Failed to run ruvo-local.sh: Permission denied") });
    assert.deepEqual(look(page), { text: "Failed to run ruvo-local.sh: Permission denied", dot: "err" });
    assert.deepEqual(logLines(page), ["Failed to run ruvo-local.sh: Permission denied"]);
    assert.deepEqual(disabled(page), []);
  });

  test("Refresh reads the status again without disabling anything; the last answer wins", async () => {
    const page = await atPanel({ stack_status: sequence("api=up", "api=down") });
    const gate = deferred();
    holdUntil(page.table, "stack_status", gate);
    await page.click("btn-refresh");
    assert.deepEqual(disabled(page), []);
    gate.resolve();
    await page.clock.advance(0);
    assert.deepEqual(look(page), { text: "Ruvo is stopped", dot: "err" });
    assert.equal(page.count("stack_status"), 2);
  });
});

describe("simple panel commands", () => {
  const cases = [
    {
      name: "Stop with an empty result logs a default line and refreshes",
      button: "btn-stop",
      command: "stack_stop",
      busy: "Stopping Ruvo…",
      answer: "",
      logged: "stack_stop: done",
      look: { text: "Ruvo is stopped", dot: "err" },
      refreshes: 1,
    },
    {
      name: "Show data folder logs the command's text and refreshes",
      button: "btn-data",
      command: "stack_data",
      busy: "Opening data folder…",
      answer: "Opened /home/u/Library/Application Support/Ruvo",
      logged: "Opened /home/u/Library/Application Support/Ruvo",
      look: { text: "Ruvo is stopped", dot: "err" },
      refreshes: 1,
    },
    {
      name: "a failing Stop shows the error in red and does not refresh",
      button: "btn-stop",
      command: "stack_stop",
      busy: "Stopping Ruvo…",
      answer: fail("Failed to run ruvo-local.sh: exit status 1"),
      logged: "Failed to run ruvo-local.sh: exit status 1",
      look: { text: "Failed to run ruvo-local.sh: exit status 1", dot: "err" },
      refreshes: 0,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const page = await atPanel({ stack_status: sequence("api=up", "api=down"), [c.command]: c.answer });
      const gate = deferred();
      holdUntil(page.table, c.command, gate);
      const refreshesBefore = page.count("stack_status");
      await page.click(c.button);

      assert.deepEqual(look(page), { text: c.busy, dot: "grey" });
      assert.deepEqual(disabled(page), PANEL_BUTTONS);
      gate.resolve();
      await page.clock.advance(0);

      assert.deepEqual(look(page), c.look);
      assert.ok(logLines(page).includes(c.logged), logLines(page).join(" | "));
      assert.equal(page.count("stack_status") - refreshesBefore, c.refreshes);
      assert.deepEqual(disabled(page), []);
      const call = page.calls.find((x) => x.command === c.command);
      assert.deepEqual({ ...call.args }, {});
    });
  }
});

describe("Start from the panel", () => {
  test("installs, starts and moves the window when the local UI answers", async () => {
    const page = await atPanel({
      stack_status: "api=down",
      stack_start: "",
      local_ui_ready: sequence(false, true),
    });
    const statuses = [];
    const observer = new page.window.MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) statuses.push(node.textContent);
    });
    observer.observe(page.byId("status"), { childList: true });
    const before = page.calls.length;
    await page.click("btn-start");
    await page.clock.advance(5000);
    observer.disconnect();

    assert.deepEqual(statuses, [
      "Installing the Ruvo runtime…",
      "Starting Ruvo… First run can take several minutes.",
      "Ruvo is starting…",
      "Waiting for the Ruvo interface…",
      "Opening Ruvo…",
    ]);
    assert.deepEqual(page.calls.slice(before).map((c) => c.command), [
      "ensure_install",
      "stack_start",
      "local_ui_ready",
      "local_ui_ready",
      "show_local_ui",
    ]);
    assert.ok(logLines(page).includes("Started."));
    assert.equal(look(page).dot, "ok");
    assert.deepEqual(disabled(page), []);
    assert.equal(page.count("complete_onboarding"), 0);
  });

  test("refreshes the status when the local UI does not answer within 90 s", async () => {
    const page = await atPanel({ stack_status: "api=down", stack_start: "Started the stack" });
    const before = page.count("stack_status");
    await page.click("btn-start");
    await page.clock.advance(85000);
    assert.deepEqual(disabled(page), PANEL_BUTTONS, "busy for the whole wait");
    assert.equal(page.count("stack_status"), before);
    await page.clock.advance(10000);
    assert.equal(page.count("stack_status"), before + 1);
    assert.deepEqual(look(page), { text: "Ruvo is stopped", dot: "err" });
    assert.ok(logLines(page).includes("Started the stack"));
    assert.deepEqual(disabled(page), []);
  });

  for (const [name, handlers, message] of [
    ["a failing install", { ensure_install: sequence("ok", fail("Runtime pack not found")) }, "Runtime pack not found"],
    ["a failing start", { stack_start: fail("docker=down") }, "docker=down"],
  ]) {
    test(`${name} shows the error in red and stops there`, async () => {
      const page = await atPanel({ stack_status: "api=up", ...handlers });
      await page.click("btn-start");
      await page.clock.advance(1000);
      assert.deepEqual(look(page), { text: message, dot: "err" });
      assert.equal(logLines(page).at(-1), message);
      assert.equal(page.count("local_ui_ready"), 0);
      assert.deepEqual(disabled(page), []);
    });
  }
});

describe("Open Ruvo from the panel", () => {
  test("shows the not-responding text after 45 s until the status refresh replaces it", async () => {
    const page = await atPanel({ stack_status: "api=up" });
    page.byId("panel-status-box").classList.add("ok");
    await page.click("btn-open");
    assert.deepEqual(disabled(page), PANEL_BUTTONS);
    assert.deepEqual(look(page), { text: "Waiting for the Ruvo interface…", dot: "ok" }, "keeps its colour");

    const gate = deferred();
    holdUntil(page.table, "stack_status", gate);
    await page.clock.advance(47000);
    assert.equal(page.text("status"), "Ruvo isn’t responding. Try Start, then Open Ruvo again.");
    assert.deepEqual(disabled(page), PANEL_BUTTONS);
    gate.resolve();
    await page.clock.advance(0);
    assert.deepEqual(look(page), { text: "Ruvo is running", dot: "ok" });
    assert.deepEqual(disabled(page), []);
    assert.equal(page.count("show_local_ui"), 0);
    assert.equal(page.count("stack_open"), 0);
  });

  test("moves the window when the local UI answers", async () => {
    const page = await atPanel({ stack_status: "api=up", local_ui_ready: true });
    await page.click("btn-open");
    assert.equal(page.count("show_local_ui"), 1);
    assert.equal(page.text("status"), "Opening Ruvo…");
    assert.deepEqual(disabled(page), []);
  });
});
