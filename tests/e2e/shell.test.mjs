// The launcher's shell in the real binary: window, asset scheme, command bridge, navigation
// hooks and the serial command worker.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "./lib/env.mjs";
import { LIVENESS_PROBE } from "./lib/liveness.mjs";
import { writeFakeRepo } from "./lib/fake-repo.mjs";
import {
  LAUNCHER_PAGE,
  clickElement,
  goTo,
  innerSize,
  invoke,
  launcherWindow,
  openedAddresses,
  realClick,
  screenshot,
  startLauncher,
  windowTitle,
} from "./lib/launcher.mjs";
import { startTestServers } from "./lib/page-server.mjs";
import { processAlive } from "./lib/processes.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const run = promisify(execFile);

// Long enough for a denied navigation or a dropped call to have shown any effect it would have.
const SETTLE_MS = 1500;

async function pageReady(driver) {
  await waitFor(
    () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
    { message: "the page and its command interface" },
  );
}

// A request made from the page itself, so it carries the page's real Origin.
function pageFetch(driver, url, init = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     fetch(arguments[0], arguments[1]).then(
       async (r) => done({ status: r.status, headers: Object.fromEntries(r.headers), body: await r.text() }),
       (e) => done({ error: String(e) }));`,
    url,
    init,
  );
}

function directives(policy) {
  return Object.fromEntries(
    policy.split(";").map((part) => {
      const [name, ...sources] = part.trim().split(/\s+/);
      return [name, sources];
    }),
  );
}

describe("launcher shell", () => {
  const repo = writeFakeRepo(path.join(e2e.work, "shell-repo"));
  let session;
  let driver;

  before(async () => {
    session = await startLauncher({ env: { RUVO_LOCAL_REPO: repo.root }, name: "shell" });
    driver = session.driver;
    await pageReady(driver);
  });

  after(async () => {
    await session?.quit();
  });

  it("opens one window on the launcher page, 508 × 680, titled “Ruvo for Mac”", async () => {
    assert.equal(await driver.getCurrentUrl(), LAUNCHER_PAGE);
    await waitFor(async () => String(await innerSize(driver)) === "508,680", {
      message: "a 508 × 680 web view",
    });
    const window = await launcherWindow();
    assert.equal(await windowTitle(window.id), "Ruvo for Mac");
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    await screenshot(driver, "launcher-page");
  });

  it("serves the launcher page for / and for paths it does not hold", async () => {
    for (const address of ["app://localhost/", "app://localhost/no/such/page"]) {
      const response = await pageFetch(driver, address);
      assert.equal(response.status, 200, address);
      assert.match(response.headers["content-type"], /^text\/html/, address);
      assert.match(response.body, /<title>Ruvo for Mac<\/title>/, address);
      assert.ok(response.headers["content-security-policy"], `${address} has a policy`);
    }
    await goTo(driver, "app://localhost/no/such/page");
    assert.equal(await driver.getTitle(), "Ruvo for Mac");
    await goTo(driver, LAUNCHER_PAGE);
  });

  it("sends a policy with main.js's hash and a fresh style nonce that matches the page", async () => {
    const script = fs.readFileSync(path.join(e2e.repo, "desktop/ui/main.js"));
    const hash = `'sha256-${crypto.createHash("sha256").update(script).digest("base64")}'`;
    const nonces = [];
    for (let load = 0; load < 2; load++) {
      const response = await pageFetch(driver, "app://localhost/index.html");
      const policy = directives(response.headers["content-security-policy"]);
      assert.ok(policy["script-src"].includes(hash), `script-src holds ${hash}`);
      const nonce = policy["style-src"].find((source) => source.startsWith("'nonce-"));
      assert.ok(nonce, "style-src holds a nonce");
      const value = nonce.slice("'nonce-".length, -1);
      assert.match(response.body, new RegExp(`<style[^>]*\\snonce="${value}"`));
      nonces.push(value);
    }
    assert.notEqual(nonces[0], nonces[1]);
  });

  it("answers the launcher page's commands with their values and errors unchanged", async () => {
    assert.deepEqual(await invoke(driver, "local_ui_ready"), { ok: true, value: false });
    assert.deepEqual(await invoke(driver, "set_openai_key", { key: "  " }), {
      ok: false,
      error: "API key is required",
    });
    // The control script's output arrives as it was printed, final newline included.
    assert.deepEqual(await invoke(driver, "stack_data"), { ok: true, value: "done: data\n" });
    // Started without a deep link: there is no delivery to report.
    assert.deepEqual(await invoke(driver, "deep-link:get-current"), { ok: true, value: null });
  });

  it("refuses unknown commands, bad arguments and malformed bodies without running anything", async () => {
    const before = repo.commands().length;
    const unknown = await invoke(driver, "no_such_command");
    assert.equal(unknown.ok, false);
    assert.match(unknown.error, /no_such_command/);

    for (const args of [{}, { key: 42 }]) {
      const refused = await invoke(driver, "set_openai_key", args);
      assert.equal(refused.ok, false, JSON.stringify(args));
    }
    const snakeCase = await invoke(driver, "set_google_oauth", { client_id: "id", clientSecret: "s" });
    assert.equal(snakeCase.ok, false);

    const cases = [
      { body: "{not json", status: 400, error: /not valid JSON/ },
      { body: "[1, 2]", status: 400, error: /JSON object/ },
      { body: JSON.stringify({ key: "x".repeat(1_100_000) }), status: 413, error: /too large/ },
    ];
    for (const { body, status, error } of cases) {
      const response = await pageFetch(driver, "ipc://localhost/set_openai_key", {
        method: "POST",
        body,
      });
      assert.equal(response.status, status, body.slice(0, 20));
      assert.match(JSON.parse(response.body), error);
    }
    assert.equal(repo.commands().length, before, `nothing ran: ${repo.commands().slice(before)}`);
  });

  it("runs nothing for a GET navigation to the bridge", async () => {
    const before = repo.commands().length;
    await driver.executeScript("location.href = 'ipc://localhost/stack_stop';");
    await sleep(SETTLE_MS);
    assert.deepEqual(repo.commands().slice(before), []);
    await goTo(driver, LAUNCHER_PAGE);
    await pageReady(driver);
  });

  it("keeps the window on its page for other sites and hands listed hosts to the browser", async () => {
    const opened = openedAddresses().length;
    await driver.executeScript("location.href = 'https://example.com/elsewhere';");
    await sleep(SETTLE_MS);
    assert.equal(await driver.getCurrentUrl(), LAUNCHER_PAGE);
    assert.deepEqual(openedAddresses().slice(opened), []);

    await driver.executeScript("location.href = 'https://github.com/ruvo-e2e-login';");
    await waitFor(() => openedAddresses().includes("https://github.com/ruvo-e2e-login"), {
      message: "the listed host to reach the opener",
    });
    assert.equal(await driver.getCurrentUrl(), LAUNCHER_PAGE);
    assert.deepEqual(openedAddresses().slice(opened), ["https://github.com/ruvo-e2e-login"]);
  });

  it("opens addresses through shell:open only when they pass its check", async () => {
    // The Docker download address, as the launcher wrote it into its page for the Download button.
    const address = await driver.executeScript(
      'return document.getElementById("docker-download").textContent;',
    );
    assert.match(address, /^https:\/\/[^\s]+$/);
    assert.deepEqual(await invoke(driver, "shell:open", { path: address }), {
      ok: true,
      value: null,
    });
    assert.ok(openedAddresses().includes(address));
    const refused = await invoke(driver, "shell:open", { path: "file:///etc/passwd" });
    assert.equal(refused.ok, false);
    assert.ok(!openedAddresses().some((line) => line.startsWith("file:")));
  });

  describe("with pages on 127.0.0.1:3000 and :3001", () => {
    let servers;

    // The test's own server on port 3000 stands in for the stack, and `status` says so.
    before(async () => {
      servers = await startTestServers();
      repo.serveLocalUi(true);
    });

    after(async () => {
      repo.serveLocalUi(false);
      await servers?.close();
    });

    it("lets a local UI page on port 3000 call set_openai_key", async () => {
      await goTo(driver, "http://127.0.0.1:3000/settings");
      await pageReady(driver);
      assert.deepEqual(await invoke(driver, "set_openai_key", { key: "sk-e2e" }), {
        ok: true,
        value: "OpenAI key saved\n",
      });
      assert.ok(repo.commands().includes("set-openai-key"));
    });

    it("refuses the same call from port 3001 and from a 3001 frame inside the 3000 page", async () => {
      const before = repo.commands().length;
      await goTo(driver, "http://127.0.0.1:3001/settings");
      await pageReady(driver);
      assert.equal((await invoke(driver, "set_openai_key", { key: "sk-3001" })).ok, false);

      await goTo(driver, "http://127.0.0.1:3000/frame-host");
      await pageReady(driver);
      await driver.switchTo().frame(await driver.findElement({ css: "#neighbour" }));
      try {
        await pageReady(driver);
        assert.equal(
          await driver.executeScript("return location.origin"),
          "http://127.0.0.1:3001",
        );
        assert.equal((await invoke(driver, "set_openai_key", { key: "sk-frame" })).ok, false);
      } finally {
        await driver.switchTo().defaultContent();
      }
      assert.deepEqual(repo.commands().slice(before), []);
    });

    it("applies the navigation rule to sub-frames too", async () => {
      const opened = openedAddresses().length;
      await goTo(driver, "http://127.0.0.1:3000/frames-elsewhere");
      await pageReady(driver);
      await waitFor(() => openedAddresses().includes("https://github.com/ruvo-e2e-frame"), {
        message: "the listed frame's address to reach the opener",
      });
      await sleep(SETTLE_MS);
      assert.deepEqual(openedAddresses().slice(opened), ["https://github.com/ruvo-e2e-frame"]);
      // Denied frames never load: they stay empty documents of the page's own origin.
      const frameAddresses = await driver.executeScript(
        "return [...document.querySelectorAll('iframe')].map((f) => f.contentWindow.location.href)",
      );
      for (const address of frameAddresses) assert.doesNotMatch(address, /^https:/);
      assert.equal(await driver.getCurrentUrl(), "http://127.0.0.1:3000/frames-elsewhere");
    });

    it("never opens a second window, and hands listed hosts to the browser instead", async () => {
      await goTo(driver, "http://127.0.0.1:3000/popup");
      await pageReady(driver);
      const opened = openedAddresses().length;

      await realClick(driver, "#open-external");
      await waitFor(() => openedAddresses().includes("https://github.com/ruvo-e2e-popup"), {
        message: "the popup's address to reach the opener",
      });
      await realClick(driver, "#open-local");
      await sleep(SETTLE_MS);

      assert.deepEqual(openedAddresses().slice(opened), ["https://github.com/ruvo-e2e-popup"]);
      assert.equal((await driver.getAllWindowHandles()).length, 1);
      assert.equal(await driver.getCurrentUrl(), "http://127.0.0.1:3000/popup");
      assert.ok(!servers.requests.some((request) => request.path === "/popup-target"));
    });

    it("hands new-tab links to the system opener and stays on the page", async () => {
      await goTo(driver, "http://127.0.0.1:3000/links");
      await pageReady(driver);
      await clickElement(driver, "#blank-link");
      await waitFor(() => openedAddresses().includes("https://github.com/ruvo-e2e-blank"), {
        message: "the link to reach the opener",
      });
      assert.equal(await driver.getCurrentUrl(), "http://127.0.0.1:3000/links");
      assert.equal((await driver.getAllWindowHandles()).length, 1);
    });

    it("moves the window to the local UI's chat page at 1280 × 840 with show_local_ui", async () => {
      await goTo(driver, LAUNCHER_PAGE);
      await pageReady(driver);
      repo.serveLocalUi(true);
      try {
        // The answer cannot be awaited here: the move unloads the page that asked.
        await driver.executeScript("window.__SHELL__.invoke('show_local_ui');");
        await waitFor(async () => (await driver.getCurrentUrl()) === "http://127.0.0.1:3000/chat", {
          message: "the window to reach the chat page",
        });
      } finally {
        repo.serveLocalUi(false);
      }
      await waitFor(async () => String(await innerSize(driver)) === "1280,840", {
        message: "a 1280 × 840 web view",
      });
      await screenshot(driver, "local-ui");
    });
  });

  it("keeps the page animating during a slow command and runs the next one after it", async () => {
    await goTo(driver, LAUNCHER_PAGE);
    await pageReady(driver);
    await sleep(SETTLE_MS); // let the page's own start-up calls finish
    const before = repo.runs().length;
    const outcome = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const answered = [];
      const call = (command) => window.__SHELL__.invoke(command).then(
        (value) => { answered.push(command); return value; });
      const calls = Promise.all([call("stack_status"), call("stack_data")]);
      ${LIVENESS_PROBE}
      liveness.ready.then(() => answered.push("page alive"));
      calls.then(
        (values) => done({ values, answered, seen: liveness.seen }),
        (error) => done({ error: String(error) }));`);

    assert.equal(outcome.error, undefined);
    assert.deepEqual(outcome.values, ["stack is running\n", "done: data\n"]);
    // A frame and a refusal came while the slow command still ran, then the answers in order.
    assert.deepEqual(outcome.answered, ["page alive", "stack_status", "stack_data"]);
    assert.deepEqual(outcome.seen.slice().sort(), ["frame", "refused"]);

    const [status, data] = repo.runs().slice(before);
    assert.deepEqual([status.command, data.command], ["status", "data"]);
    assert.ok(status.end - status.start >= 9_900, "the slow command took its time");
    assert.ok(data.start >= status.end, "the second command started after the first ended");
  });
});


describe("start-up failure", () => {
  it("reports a shell that cannot start on standard error and exits non-zero", async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const outcome = await run(e2e.launcher, [], { env, timeout: 20_000 }).then(
      () => ({ code: 0, stderr: "" }),
      (error) => ({ code: error.code, stderr: error.stderr }),
    );
    assert.notEqual(outcome.code, 0);
    assert.match(outcome.stderr, /^error while running Ruvo for Mac: \S/m);
  });

  it("answers --help and --version on the command line without a display", async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const version = await run(e2e.launcher, ["--version"], { env, timeout: 20_000 });
    assert.equal(version.stdout, "Ruvo for Mac 0.1.0\n");
    const help = await run(e2e.launcher, ["--help"], { env, timeout: 20_000 });
    assert.match(help.stdout, /^Usage: .*ruvo-launcher \[ruvo:\/\/ADDRESS\.\.\.\]$/m);
    assert.match(help.stdout, /Ruvo Local \u2014 privacy-first Mac launcher/);
  });
});

describe("closing the window", () => {
  it("ends the launcher promptly while a command still runs", async () => {
    const repo = writeFakeRepo(path.join(e2e.work, "close-repo"), { slowSeconds: 30 });
    const session = await startLauncher({ env: { RUVO_LOCAL_REPO: repo.root }, name: "close" });
    const { driver } = session;
    try {
      await pageReady(driver);
      const window = await launcherWindow();
      const { stdout } = await run("xdotool", ["getwindowpid", window.id]);
      const pid = Number(stdout.trim());
      await driver.executeScript("window.__SHELL__.invoke('stack_status');");
      await waitFor(() => repo.commands().includes("status"), { message: "the slow command" });

      // The page may close its window while its history holds one entry; the view's close
      // request is what the launcher answers, whoever makes it.
      assert.equal(await driver.executeScript("return history.length"), 1);
      await driver.executeScript("window.close();");
      // Promptly means before the slow command ends: the launcher does not wait for it.
      await waitFor(() => !processAlive(pid), {
        timeout: 25_000,
        message: `launcher ${pid} to exit`,
      });
      assert.equal(repo.runs().find((r) => r.command === "status").end, undefined);
    } finally {
      await session.quit().catch(() => {});
    }
  });
});
