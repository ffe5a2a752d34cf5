import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { fail, loadPage, preflightText } from "./harness.mjs";

const DONE = { completed: true, completed_at: "1700000000" };

describe("boot decides the first view", () => {
  const cases = [
    {
      name: "ready and the local UI answers: the window moves, no view switch",
      handlers: { preflight: preflightText({ ready: true, api_up: true }), local_ui_ready: true },
      view: "welcome",
      opened: true,
    },
    {
      name: "ready but the local UI never answers: control panel after the 20 s wait",
      handlers: { preflight: preflightText({ ready: true }) },
      view: "panel",
      waitsMs: 20000,
    },
    {
      name: "onboarding completed while Docker is stopped: control panel, no wait",
      handlers: { onboarding_state: DONE, preflight: preflightText({ docker_installed: true }) },
      view: "panel",
    },
    {
      name: "api_up alone (not ready, not completed) waits, then falls through to install",
      handlers: {
        preflight: preflightText({ api_up: true, docker_installed: true, docker_running: true }),
      },
      view: "start",
      waitsMs: 20000,
    },
    {
      name: "api_up alone with no Docker waits, then falls through to welcome",
      handlers: { preflight: preflightText({ api_up: true }) },
      view: "welcome",
      waitsMs: 20000,
    },
    {
      name: "Docker installed and running, not completed: install step",
      handlers: { preflight: preflightText({ docker_installed: true, docker_running: true }) },
      view: "start",
    },
    {
      name: "can_start alone: install step",
      handlers: { preflight: { can_start: true } },
      view: "start",
    },
    {
      name: "first run with nothing installed: welcome",
      handlers: {},
      view: "welcome",
    },
    {
      name: "bridge absent (page opened outside the launcher): welcome",
      bridge: false,
      view: "welcome",
      consoleError: true,
    },
    {
      name: "ensure_install fails: welcome, warning labelled ensure_install",
      handlers: { ensure_install: fail("Failed installing runtime: Permission denied"), onboarding_state: DONE },
      view: "welcome",
      consoleError: true,
      warning: "ensure_install",
    },
    {
      name: "unreadable preflight text: welcome",
      handlers: { onboarding_state: DONE, preflight: "{not json" },
      view: "welcome",
      consoleError: true,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const page = await loadPage({ handlers: c.handlers, bridge: c.bridge ?? true });
      const started = page.clock.now;
      if (c.waitsMs) {
        await page.clock.advance(c.waitsMs - 1500);
        assert.equal(page.shown("panel"), false, "decided before the wait ended");
        assert.equal(page.view(), "welcome");
      }
      await page.clock.advance(25000);

      assert.equal(page.view(), c.view);
      assert.equal(page.count("show_local_ui"), c.opened ? 1 : 0);
      if (!c.waitsMs && !c.opened) assert.equal(page.count("local_ui_ready"), 0);
      if (c.waitsMs) {
        const probes = page.calls.filter((call) => call.command === "local_ui_ready");
        const last = probes.at(-1).at - started;
        assert.ok(last < c.waitsMs && last >= c.waitsMs - 1500, `last probe at ${last} ms`);
      }
      assert.equal(
        page.consoleEntries.some((e) => e.level === "error"),
        Boolean(c.consoleError),
      );
      if (c.warning) {
        assert.ok(page.consoleEntries.some((e) => e.level === "warn" && e.args[0] === c.warning));
      }
      assert.ok(!page.consoleEntries.some((e) => e.level === "jsdomError"));
      // The panel and the wizard are never both on screen.
      assert.notEqual(page.shown("panel"), page.shown("onboarding"));
      assert.equal(page.shown("stepper"), page.shown("onboarding"));
    });
  }

  test("boot calls the backend in order: ensure_install, onboarding_state, preflight", async () => {
    const page = await loadPage();
    assert.deepEqual(page.commands(), ["ensure_install", "onboarding_state", "preflight"]);
    assert.deepEqual({ ...page.calls[0].args }, {});
  });

  test("the install step marks the first two stepper segments done and the third active", async () => {
    const page = await loadPage({
      handlers: { preflight: preflightText({ docker_installed: true, docker_running: true }) },
    });
    assert.deepEqual(page.stepper(), ["done", "done", "active", ""]);
  });

  test("the welcome step leaves the stepper at the first segment", async () => {
    const page = await loadPage();
    assert.deepEqual(page.stepper(), ["active", "", "", ""]);
  });

  test("the control panel hides the wizard and refreshes the status once", async () => {
    const page = await loadPage({ handlers: { onboarding_state: DONE, stack_status: "api=up" } });
    assert.equal(page.count("stack_status"), 1);
    assert.equal(page.text("status"), "Ruvo is running");
    assert.equal(page.shown("onboarding"), false);
    assert.equal(page.shown("stepper"), false);
  });
});

describe("the markup's initial state", () => {
  test("before the script decides anything", async () => {
    // A bridge that never answers keeps boot pending forever.
    const page = await loadPage({ handlers: { ensure_install: () => new Promise(() => {}) } });
    assert.equal(page.view(), "welcome");
    assert.deepEqual(page.stepper(), ["", "", "", ""]);
    assert.equal(page.shown("panel"), false);
    for (const id of ["icon-docker-installed", "icon-docker-running"]) {
      assert.equal(page.byId(id).className, "check-icon spin");
    }
    const dockerButtons = ["btn-install-docker", "btn-open-docker", "btn-docker-next", "btn-recheck-docker", "btn-docker-back"];
    assert.deepEqual(
      dockerButtons.filter((id) => !page.byId(id).classList.contains("hidden")),
      ["btn-recheck-docker", "btn-docker-back"],
    );
    assert.equal(page.byId("start-error").classList.contains("show"), false);
    assert.equal(page.shown("start-progress"), false);
    assert.equal(page.byId("start-lede").classList.contains("hidden"), false);
    assert.equal(page.text("start-log"), "No activity yet.");
    assert.equal(page.text("panel-log"), "No activity yet.");
    assert.equal(page.text("status"), "Checking…");
    assert.equal(page.byId("panel-status-box").className, "panel-status");
    for (const button of page.document.querySelectorAll("button")) {
      assert.equal(button.getAttribute("type"), "button", button.id);
    }
    const scripts = page.document.querySelectorAll("script");
    assert.equal(scripts.length, 1);
    assert.equal(scripts[0], page.document.body.lastElementChild);
    assert.equal(scripts[0].getAttribute("type"), "module");
    assert.equal(scripts[0].getAttribute("src"), "/main.js");
    assert.equal(page.document.querySelectorAll("[style], link, img").length, 0);
    assert.equal(page.document.querySelectorAll("style").length, 1);
  });
});
