import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { SERVED_DOCKER_DOWNLOAD, deferred, fail, holdUntil, loadPage, preflightText, sequence } from "./harness.mjs";

const DOCKER_BUTTONS = ["btn-install-docker", "btn-open-docker", "btn-docker-next", "btn-recheck-docker", "btn-docker-back"];
const DOCKER_OK = preflightText({ docker_installed: true, docker_running: true, can_start: true });
const DOCKER_STOPPED = preflightText({ docker_installed: true });
const DOCKER_MISSING = preflightText({});

function dockerCard(page) {
  return {
    installed: [page.byId("icon-docker-installed").className, page.text("lbl-docker-installed")],
    running: [page.byId("icon-docker-running").className, page.text("lbl-docker-running")],
    buttons: DOCKER_BUTTONS.filter((id) => page.shown(id)),
    help: page.text("docker-help"),
  };
}

describe("the Docker card", () => {
  const NOT_INSTALLED_HELP = "Download and install Docker Desktop, then come back here — we keep checking automatically.";
  const cases = [
    {
      name: "not installed",
      record: {},
      card: {
        installed: ["check-icon bad", "Docker Desktop is not installed"],
        running: ["check-icon pending", "Waiting for Docker to be installed"],
        buttons: ["btn-install-docker", "btn-recheck-docker", "btn-docker-back"],
        help: NOT_INSTALLED_HELP,
      },
    },
    {
      name: "installed, not running",
      record: { docker_installed: true },
      card: {
        installed: ["check-icon ok", "Docker Desktop is installed"],
        running: ["check-icon bad", "Docker is not running yet"],
        buttons: ["btn-open-docker", "btn-recheck-docker", "btn-docker-back"],
        help: "Docker Desktop is installed but not running. Start it and wait for the whale icon in the menu bar, then continue.",
      },
    },
    {
      name: "installed and running",
      record: { docker_installed: true, docker_running: true },
      card: {
        installed: ["check-icon ok", "Docker Desktop is installed"],
        running: ["check-icon ok", "Docker is running"],
        buttons: ["btn-docker-next", "btn-docker-back"],
        help: "All set — Docker is ready. Continue to install Ruvo.",
      },
    },
    {
      name: "running reported while not installed",
      record: { docker_installed: false, docker_running: true },
      card: {
        installed: ["check-icon bad", "Docker Desktop is not installed"],
        running: ["check-icon ok", "Docker is running"],
        buttons: ["btn-install-docker", "btn-recheck-docker", "btn-docker-back"],
        help: NOT_INSTALLED_HELP,
      },
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const page = await loadPage({ handlers: { preflight: sequence(DOCKER_MISSING, JSON.stringify(c.record)) } });
      await page.click("btn-welcome-next");
      assert.equal(page.view(), "docker");
      assert.deepEqual(dockerCard(page), c.card);
      assert.equal(page.byId("btn-welcome-next").disabled, false);
    });
  }

  test("a stopped Docker that starts switches the card to Continue at the next tick", async () => {
    const page = await loadPage({ handlers: { preflight: DOCKER_STOPPED } });
    await page.click("btn-welcome-next");
    assert.deepEqual(dockerCard(page).buttons, ["btn-open-docker", "btn-recheck-docker", "btn-docker-back"]);
    page.table.preflight = DOCKER_OK;
    await page.clock.advance(3000);
    assert.deepEqual(dockerCard(page).buttons, ["btn-docker-next", "btn-docker-back"]);

    await page.click("btn-docker-next");
    assert.equal(page.view(), "start");
    assert.equal(page.clock.intervals, 0, "Continue stops the check");
  });
});

describe("the repeating Docker check", () => {
  test("Back and Get started again keep one timer; ticks only act on the Docker step", async () => {
    const page = await loadPage();
    await page.click("btn-welcome-next");
    assert.equal(page.clock.intervals, 1);

    let before = page.count("preflight");
    await page.clock.advance(9000);
    assert.equal(page.count("preflight") - before, 3);

    await page.click("btn-docker-back");
    assert.equal(page.view(), "welcome");
    assert.equal(page.clock.intervals, 1, "Back leaves the timer running");
    before = page.count("preflight");
    await page.clock.advance(9000);
    assert.equal(page.count("preflight"), before, "idle while not on the Docker step");

    await page.click("btn-welcome-next");
    assert.equal(page.clock.intervals, 1);
    before = page.count("preflight");
    await page.clock.advance(3000);
    assert.equal(page.count("preflight") - before, 1);
  });

  test("failing ticks are ignored and the card keeps its last look", async () => {
    const page = await loadPage({ handlers: { preflight: DOCKER_STOPPED } });
    await page.click("btn-welcome-next");
    const card = dockerCard(page);
    page.table.preflight = fail("preflight exploded");
    await page.clock.advance(6000);
    assert.deepEqual(dockerCard(page), card);
    assert.ok(!page.consoleEntries.some((e) => e.level === "jsdomError"));
  });

  test("a failing ensure_install on Get started still leads to the Docker step and renders the card", async () => {
    const page = await loadPage({
      handlers: { ensure_install: sequence("ok", fail("Failed installing runtime: denied")), preflight: DOCKER_STOPPED },
    });
    const before = page.count("preflight");
    await page.click("btn-welcome-next");
    assert.equal(page.view(), "docker");
    assert.equal(page.count("preflight") - before, 1, "one check started after the failure");
    assert.equal(dockerCard(page).installed[0], "check-icon ok");
    assert.equal(page.clock.intervals, 1);
    assert.ok(page.consoleEntries.some((e) => e.level === "error"));
    assert.equal(page.byId("btn-welcome-next").disabled, false);
  });

  test("the install step's Back returns to the Docker step and restarts the check", async () => {
    const page = await loadPage({ handlers: { preflight: DOCKER_OK } });
    assert.equal(page.view(), "start");
    assert.equal(page.clock.intervals, 0, "boot starts no check");
    await page.click("btn-start-back");
    assert.equal(page.view(), "docker");
    assert.equal(page.clock.intervals, 1);
  });
});

describe("Docker step buttons", () => {
  const DOWNLOAD = SERVED_DOCKER_DOWNLOAD;
  const cases = [
    {
      name: "Start Docker Desktop succeeds",
      button: "btn-open-docker",
      handlers: { open_docker: "launched" },
      help: "Starting Docker Desktop… This can take a minute. We keep checking automatically.",
      timer: true,
    },
    {
      name: "Start Docker Desktop fails",
      button: "btn-open-docker",
      handlers: { open_docker: fail("Failed to run open: No such file or directory") },
      help: "Failed to run open: No such file or directory",
      timer: false,
    },
    {
      name: "Download opens through the shell",
      button: "btn-install-docker",
      handlers: { "shell:open": null },
      help: "Install Docker Desktop from the downloaded file, then come back — we keep checking automatically.",
      timer: true,
      opened: [["shell:open", { path: DOWNLOAD }]],
    },
    {
      name: "Download falls back to open_url",
      button: "btn-install-docker",
      handlers: { "shell:open": fail("url not allowed"), open_url: null },
      help: "Install Docker Desktop from the downloaded file, then come back — we keep checking automatically.",
      timer: true,
      opened: [
        ["shell:open", { path: DOWNLOAD }],
        ["open_url", { url: DOWNLOAD }],
      ],
    },
    {
      name: "Download fails both ways: the second error is shown",
      button: "btn-install-docker",
      handlers: { "shell:open": fail("url not allowed"), open_url: fail("no system opener") },
      help: "no system opener",
      timer: false,
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      // The Docker step is shown through the install step's Back so that no check runs yet.
      const page = await loadPage({ handlers: { preflight: DOCKER_OK, ...c.handlers } });
      page.evaluate('showStep("docker")');
      const gate = deferred();
      holdUntil(page.table, c.button === "btn-install-docker" ? "shell:open" : "open_docker", gate);
      const before = page.calls.length;
      await page.click(c.button);
      if (c.button === "btn-install-docker") {
        assert.equal(page.text("docker-help"), "Opening the Docker Desktop download page in your browser…");
      }
      gate.resolve();
      await page.clock.advance(0);
      assert.equal(page.text("docker-help"), c.help);
      assert.equal(page.clock.intervals, c.timer ? 1 : 0);
      if (c.opened) {
        assert.deepEqual(
          page.calls.slice(before).map((call) => [call.command, { ...call.args }]),
          c.opened,
        );
      }
    });
  }

  test("why Start Docker Desktop failed stays in the help line until the engine runs", async () => {
    const problem =
      "Docker Engine could not be started: run “sudo systemctl start docker.service” in a terminal, then click Check again.";
    const page = await loadPage({
      handlers: { preflight: sequence(DOCKER_STOPPED, DOCKER_STOPPED, DOCKER_STOPPED, DOCKER_OK), open_docker: fail(problem) },
    });
    await page.click("btn-welcome-next");
    assert.equal(page.view(), "docker");
    await page.click("btn-open-docker");
    assert.equal(page.text("docker-help"), problem);
    // The repeating check finds the engine still stopped: the reason stays.
    await page.clock.advance(3000);
    assert.equal(page.text("docker-help"), problem);
    // The user started it by hand: the card moves on, and the reason is gone for good.
    await page.clock.advance(3000);
    assert.equal(page.text("docker-help"), "All set — Docker is ready. Continue to install Ruvo.");
    page.table.preflight = () => DOCKER_STOPPED;
    await page.click("btn-recheck-docker");
    assert.equal(
      page.text("docker-help"),
      "Docker Desktop is installed but not running. Start it and wait for the whale icon in the menu bar, then continue.",
    );
  });

  test("Check again disables itself while checking and shows a failure as the backend's text", async () => {
    const gate = deferred();
    const page = await loadPage();
    page.evaluate('showStep("docker")');
    page.table.preflight = () => gate.promise;
    await page.click("btn-recheck-docker");
    assert.equal(page.byId("btn-recheck-docker").disabled, true);
    gate.reject("Failed to run ruvo-local.sh: Permission denied");
    await page.clock.advance(0);
    assert.equal(page.text("docker-help"), "Failed to run ruvo-local.sh: Permission denied");
    assert.equal(page.byId("btn-recheck-docker").disabled, false);
  });
});

describe("install and start", () => {
  const PHASE1 = "Installing the Ruvo runtime…";
  const PHASE2 = "Downloading and starting Ruvo…";
  const PHASE3 = "Waiting for Ruvo to come online…";

  async function atInstallStep(handlers) {
    return loadPage({ handlers: { preflight: DOCKER_OK, ...handlers } });
  }

  function logLines(page) {
    return page.text("start-log").split("\n").map((line) => line.replace(/^\[[^\]]+\] /, ""));
  }

  test("success: phases, calls in order, done step, and the window moves", async () => {
    const stackGate = deferred();
    const page = await atInstallStep({
      stack_start: () => stackGate.promise,
      complete_onboarding: { completed: true, completed_at: "1700000000" },
      preflight: sequence(DOCKER_OK, preflightText({ api_up: false }), preflightText({ api_up: true })),
      local_ui_ready: sequence(false, true),
    });
    const before = page.calls.length;
    await page.click("btn-start-stack");

    // Busy look while the stack starts.
    assert.equal(page.text("start-phase"), PHASE2);
    assert.equal(
      page.text("start-phase-sub"),
      "First launch pulls prebuilt runtime images from Docker Hub and can take a few minutes. Keep this window open.",
    );
    assert.equal(page.shown("start-progress"), true);
    assert.equal(page.shown("start-lede"), false);
    assert.equal(page.shown("btn-start-stack"), false);
    assert.equal(page.byId("btn-start-stack").disabled, true);
    assert.equal(page.byId("btn-start-back").disabled, true);
    assert.equal(page.byId("start-error").classList.contains("show"), false);

    stackGate.resolve("");
    await page.clock.advance(60000);

    assert.deepEqual(page.calls.slice(before).map((c) => c.command), [
      "ensure_install",
      "stack_start",
      "complete_onboarding",
      "preflight",
      "preflight",
      "local_ui_ready",
      "local_ui_ready",
      "show_local_ui",
    ]);
    assert.equal(page.view(), "done");
    assert.deepEqual(page.stepper(), ["done", "done", "done", "done+active"]);
    assert.deepEqual(logLines(page), [
      PHASE1,
      PHASE2,
      "Stack started.",
      PHASE3,
      "Waiting for the Ruvo interface…",
      "Opening Ruvo…",
    ]);
    assert.equal(page.text("done-lede"), "Opening Ruvo…");
    // A finished run offers no way back.
    assert.equal(page.shown("btn-start-stack"), false);
    assert.equal(page.byId("btn-start-stack").disabled, true);
    assert.equal(page.byId("btn-start-back").disabled, true);
  });

  test("stack_start's own text is logged instead of the default", async () => {
    const page = await atInstallStep({
      stack_start: "Containers up",
      complete_onboarding: null,
      preflight: sequence(DOCKER_OK, preflightText({ api_up: true })),
      local_ui_ready: true,
    });
    await page.click("btn-start-stack");
    await page.clock.advance(1000);
    assert.ok(logLines(page).includes("Containers up"));
    assert.ok(!logLines(page).includes("Stack started."));
  });

  const failures = [
    {
      name: "ensure_install: missing runtime pack",
      handlers: { ensure_install: sequence("ok", fail("Runtime pack not found. Looked in: /app/Resources")) },
      error: "Runtime pack not found. Looked in: /app/Resources",
      title: "The Ruvo runtime couldn’t be installed",
      notCalled: ["stack_start", "complete_onboarding"],
    },
    {
      name: "stack_start: Docker down",
      handlers: { stack_start: fail("preflight failed: docker=down env=ok api=down") },
      error: "preflight failed: docker=down env=ok api=down",
      title: "Docker Desktop isn’t running",
      notCalled: ["complete_onboarding"],
    },
    {
      name: "complete_onboarding fails like any other step",
      handlers: { stack_start: "started", complete_onboarding: fail("Failed writing onboarding.json: Read-only file system") },
      error: "Failed writing onboarding.json: Read-only file system",
      title: "Setup hit a snag",
      notCalled: ["local_ui_ready"],
    },
    {
      name: "a failed readiness check in phase 3, after the stack started",
      handlers: {
        stack_start: "started",
        complete_onboarding: null,
        preflight: sequence(DOCKER_OK, preflightText({}), fail("No space left on device")),
      },
      error: "No space left on device",
      title: "Not enough disk space",
      notCalled: ["local_ui_ready"],
    },
  ];

  for (const f of failures) {
    test(`failure look: ${f.name}`, async () => {
      const page = await atInstallStep(f.handlers);
      const before = page.calls.length;
      await page.click("btn-start-stack");
      await page.clock.advance(10000);

      assert.equal(page.view(), "start");
      assert.ok(page.byId("start-error").classList.contains("show"));
      assert.equal(page.text("start-error-title"), f.title);
      assert.notEqual(page.text("start-error-body"), "");
      assert.equal(logLines(page).at(-1), f.error);
      assert.equal(page.shown("start-progress"), false);
      assert.equal(page.shown("start-lede"), false);
      assert.equal(page.text("btn-start-stack"), "Retry");
      assert.equal(page.shown("btn-start-stack"), true);
      assert.equal(page.byId("btn-start-stack").disabled, false);
      assert.equal(page.byId("btn-start-back").disabled, false);
      const made = page.calls.slice(before).map((c) => c.command);
      for (const command of f.notCalled) assert.ok(!made.includes(command), `${command} was called`);
    });
  }

  test("Retry hides the banner and starts again from phase 1; the lede stays hidden", async () => {
    const retryGate = deferred();
    const page = await atInstallStep({
      ensure_install: sequence("ok", fail("docker=down"), () => retryGate.promise),
    });
    await page.click("btn-start-stack");
    assert.equal(page.text("start-error-title"), "Docker Desktop isn’t running");

    await page.click("btn-start-stack");
    assert.equal(page.byId("start-error").classList.contains("show"), false);
    assert.equal(page.shown("start-progress"), true);
    assert.equal(page.text("start-phase"), PHASE1);
    assert.equal(page.text("start-phase-sub"), "Copying files into place.");
    assert.equal(page.shown("start-lede"), false);
    assert.equal(page.shown("btn-start-stack"), false);
    retryGate.resolve("ok");
  });

  test("an API that never comes up: 30 checks 2 s apart, the done card, a 90 s wait, then the fallback text", async () => {
    const page = await atInstallStep({ stack_start: "", complete_onboarding: null });
    page.table.preflight = preflightText({ docker_installed: true, docker_running: true });
    const before = page.calls.length;
    await page.click("btn-start-stack");
    await page.clock.advance(200000);

    const made = page.calls.slice(before);
    const checks = made.filter((c) => c.command === "preflight").map((c) => c.at);
    assert.equal(checks.length, 30);
    for (let i = 1; i < checks.length; i += 1) assert.equal(checks[i] - checks[i - 1], 2000);
    const probes = made.filter((c) => c.command === "local_ui_ready").map((c) => c.at);
    assert.equal(probes[0] - checks.at(-1), 2000, "a wait follows the 30th check too");
    assert.ok(probes.at(-1) - probes[0] < 90000 && probes.at(-1) - probes[0] >= 90000 - 1500);

    assert.equal(page.view(), "done");
    assert.equal(
      page.text("done-lede"),
      "Ruvo started but the interface isn’t responding yet. Give it a moment, then click Open Ruvo.",
    );
    assert.ok(page.text("start-log").includes("Ruvo did not respond in time."));

    // Open Ruvo on the done card waits 45 s and then hands over to the control panel.
    const openGate = deferred();
    page.table.local_ui_ready = () => openGate.promise.then(() => false);
    await page.click("btn-open-ruvo");
    assert.equal(page.byId("btn-open-ruvo").disabled, true);
    assert.equal(page.text("done-lede"), "Waiting for the Ruvo interface…");
    openGate.resolve();
    const logBefore = page.text("start-log");
    await page.clock.advance(44000);
    assert.equal(page.view(), "done");
    await page.clock.advance(3000);
    assert.equal(page.view(), "panel");
    assert.equal(page.text("start-log"), logBefore, "the done card's own waits are not logged");
    assert.equal(page.byId("btn-open-ruvo").disabled, false);
    assert.ok(page.count("stack_status") >= 1);
  });

  test("readiness checks stop at the first api_up", async () => {
    const page = await atInstallStep({ stack_start: "", complete_onboarding: null, local_ui_ready: true });
    page.table.preflight = sequence(preflightText({}), preflightText({}), preflightText({ api_up: true }));
    const before = page.calls.length;
    await page.click("btn-start-stack");
    await page.clock.advance(200000);
    assert.equal(page.calls.slice(before).filter((c) => c.command === "preflight").length, 3);
    assert.equal(page.count("show_local_ui"), 1);
  });
});
