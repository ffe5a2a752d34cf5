// Sign-in deep links in the real launcher: later launches forward their addresses to the running
// instance over the session bus, the first launch's addresses are handled at start, and the wait
// for the local UI runs beside the window, never inside it. A sign-in link is taken at once only
// after the window sent the user to sign in; any other is asked about in the window's own dialog.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { e2e } from "./lib/env.mjs";
import { writeFakeRepo } from "./lib/fake-repo.mjs";
import {
  LAUNCHER_PAGE,
  goTo,
  innerSize,
  invoke,
  openedAddresses,
  startLauncher,
} from "./lib/launcher.mjs";
import {
  ESCAPE,
  NEWER_SIGN_IN_QUESTION,
  SIGN_IN,
  SIGN_IN_QUESTION,
  answerQuestion,
  questionPicture,
  questionShown,
  shownQuestion,
  startSignIn,
} from "./lib/questions.mjs";
import { startTestServers } from "./lib/page-server.mjs";
import { LIVENESS_PROBE } from "./lib/liveness.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const LOCAL_UI = "http://127.0.0.1:3000";
const SETTLE_MS = 1500;

async function pageReady(driver) {
  await waitFor(
    () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
    { message: "the page and its command interface" },
  );
}

async function windowAt(driver, address) {
  await waitFor(async () => (await driver.getCurrentUrl()) === address, {
    timeout: 20_000,
    message: `the window to show ${address}`,
  });
}

// The launcher's deep-link lines, read from the log its driver gave it as standard error.
function deepLinkLog(name) {
  const file = path.join(e2e.work, `webdriver-${name}.log`);
  const lines = () => {
    try {
      return fs.readFileSync(file, "utf8").match(/\[ruvo deep-link\] [^\n]*/g) ?? [];
    } catch {
      return [];
    }
  };
  let seen = 0;
  return {
    // Lines written since the last mark.
    fresh: () => lines().slice(seen),
    mark() {
      seen = lines().length;
    },
  };
}

// A later launch, as the desktop starts one for a clicked link: another process on the same
// session bus. It must hand its addresses over and end at once, with status 0.
function launchAgain(args) {
  return new Promise((resolve) => {
    execFile(e2e.launcher, args, { timeout: 20_000 }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? error.signal) : 0, stderr });
    });
  });
}

describe("deep links forwarded to the running launcher", () => {
  const repo = writeFakeRepo(path.join(e2e.work, "deep-link-repo"), { servesLocalUi: true });
  const log = deepLinkLog("deep-links");
  let session;
  let driver;
  let servers;

  before(async () => {
    session = await startLauncher({ env: { RUVO_LOCAL_REPO: repo.root }, name: "deep-links" });
    driver = session.driver;
    await pageReady(driver);
  });

  after(async () => {
    await servers?.close();
    await session?.quit();
  });

  // Before anything of this session sends the user to sign in: what it did is remembered.
  it("asks about a sign-in link it did not start: Ignore drops it, Sign in uses it", async () => {
    servers = await startTestServers([3000]);
    const before = await driver.getCurrentUrl();
    log.mark();
    assert.equal((await launchAgain(["ruvo://local-callback?exchange_token=pushed-1"])).code, 0);
    await questionShown(SIGN_IN_QUESTION);
    await questionPicture(SIGN_IN_QUESTION, "deep-links-question");
    await answerQuestion(SIGN_IN_QUESTION, ESCAPE);
    await waitFor(() => log.fresh().length === 2, { message: "two deep-link lines" });
    assert.deepEqual(log.fresh(), [
      "[ruvo deep-link] received: ruvo://local-callback",
      "[ruvo deep-link] ignored (not started here): ruvo://local-callback",
    ]);
    await sleep(SETTLE_MS);
    assert.equal(await driver.getCurrentUrl(), before, "the window stays where it was");
    assert.ok(!servers.requests.some((r) => r.path.startsWith("/auth/")), "nothing reached the stack");

    log.mark();
    assert.equal((await launchAgain(["ruvo://local-callback?exchange_token=pushed-2"])).code, 0);
    await answerQuestion(SIGN_IN_QUESTION, SIGN_IN);
    await windowAt(driver, `${LOCAL_UI}/auth/local-callback?exchange_token=pushed-2`);
    await waitFor(() => log.fresh().length === 2, { message: "two deep-link lines" });
    assert.deepEqual(log.fresh(), [
      "[ruvo deep-link] received: ruvo://local-callback",
      `[ruvo deep-link] navigated to ${LOCAL_UI}/auth/local-callback`,
    ]);
  });

  it("takes a link at once after the window sent the user to a sign-in page, and only then", async () => {
    await goTo(driver, LAUNCHER_PAGE);
    await pageReady(driver);
    // A page of a service that is not a sign-in one vouches for nothing.
    await startSignIn(driver, "https://example.com/sign-in");
    log.mark();
    assert.equal((await launchAgain(["ruvo://local-callback?exchange_token=after-other"])).code, 0);
    await answerQuestion(SIGN_IN_QUESTION, ESCAPE);
    await waitFor(() => log.fresh().length === 2, { message: "the link to be ignored" });

    await startSignIn(driver);
    assert.ok(openedAddresses().includes("https://ruvo.app/sign-in"), "the browser got the page");
    log.mark();
    assert.equal((await launchAgain(["ruvo://local-callback?exchange_token=mine"])).code, 0);
    await windowAt(driver, `${LOCAL_UI}/auth/local-callback?exchange_token=mine`);
    assert.equal(await shownQuestion(SIGN_IN_QUESTION), null, "nothing was asked");
    assert.deepEqual(log.fresh(), [
      "[ruvo deep-link] received: ruvo://local-callback",
      `[ruvo deep-link] navigated to ${LOCAL_UI}/auth/local-callback`,
    ]);
  });

  it("moves the window to the local callback and logs it without the query", async () => {
    await startSignIn(driver);
    log.mark();
    const link = "ruvo://local-callback?exchange_token=a%20b+c&x=1";
    assert.equal((await launchAgain([link])).code, 0);

    await windowAt(driver, `${LOCAL_UI}/auth/local-callback?exchange_token=a+b+c`);
    await waitFor(() => log.fresh().length === 2, { message: "two deep-link lines" });
    assert.deepEqual(log.fresh(), [
      "[ruvo deep-link] received: ruvo://local-callback",
      `[ruvo deep-link] navigated to ${LOCAL_UI}/auth/local-callback`,
    ]);
    await waitFor(async () => String(await innerSize(driver)) === "1280,840", {
      message: "the product window's size",
    });

    // The local UI may ask for the latest delivery.
    await pageReady(driver);
    assert.deepEqual(await invoke(driver, "deep-link:get-current"), { ok: true, value: [link] });
  });

  it("drops a delivery with an address that is not a URL, without a line", async () => {
    const before = await driver.getCurrentUrl();
    log.mark();
    const outcome = await launchAgain(["ruvo://local-callback?exchange_token=x", "not a url"]);
    assert.equal(outcome.code, 0);
    await sleep(SETTLE_MS);
    assert.deepEqual(log.fresh(), []);
    assert.equal(await driver.getCurrentUrl(), before);
  });

  it("brings the window forward for a launch without addresses and opens no other", async () => {
    const before = await driver.getCurrentUrl();
    assert.equal((await launchAgain([])).code, 0);
    await sleep(SETTLE_MS);
    assert.equal(await driver.getCurrentUrl(), before);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
  });

  it("answers commands while a link waits, and asks which to keep when a newer one comes", async () => {
    await servers.close();
    servers = null;
    await goTo(driver, LAUNCHER_PAGE);
    await pageReady(driver);
    await sleep(SETTLE_MS); // the page's own start-up calls
    log.mark();

    assert.equal((await launchAgain(["ruvo://local-callback?connector_exchange=one"])).code, 0);
    await waitFor(() => log.fresh().length === 1, { message: "the first link to be received" });

    // The first link now waits for port 3000. The page keeps animating, and its calls are
    // answered while the link still waits: no line of the link's has come since "received".
    const seen = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const answers = [];
      const asked = ["local_ui_ready", "stack_data"].map((name) =>
        window.__SHELL__.invoke(name).then(() => answers.push(name), () => answers.push(name)));
      ${LIVENESS_PROBE}
      Promise.all([liveness.ready, ...asked]).then(() => done([...liveness.seen, ...answers]));`);
    assert.deepEqual(seen.slice().sort(), ["frame", "local_ui_ready", "refused", "stack_data"]);
    assert.deepEqual(log.fresh(), ["[ruvo deep-link] received: ruvo://local-callback"]);
    assert.equal(await driver.getCurrentUrl(), LAUNCHER_PAGE);

    // A newer sign-in while the first waits is asked about, though the window sent the user to
    // sign in; Sign in keeps it, and only the newer one reaches the stack.
    assert.equal((await launchAgain(["ruvo://local-callback?exchange_token=two"])).code, 0);
    await answerQuestion(NEWER_SIGN_IN_QUESTION, SIGN_IN);
    await waitFor(() => log.fresh().length === 3, { message: "the newer link to be kept" });
    servers = await startTestServers([3000]);
    await windowAt(driver, `${LOCAL_UI}/auth/local-callback?exchange_token=two`);
    // The server may be seen listening a moment before `status` vouches for it, which the wait
    // notes in a line of its own; that line is beside the point here.
    const steps = () => log.fresh().filter((line) => !line.includes("; waiting: "));
    await waitFor(() => steps().length === 4, { message: "four deep-link lines" });
    assert.deepEqual(steps(), [
      "[ruvo deep-link] received: ruvo://local-callback",
      "[ruvo deep-link] received: ruvo://local-callback",
      `[ruvo deep-link] kept the newer link; dropped: ${LOCAL_UI}/auth/local-connector-callback`,
      `[ruvo deep-link] navigated to ${LOCAL_UI}/auth/local-callback`,
    ]);
    assert.ok(!servers.requests.some((r) => r.path.includes("connector")), "the older one never went");
  });
});

describe("deep links at first launch", () => {
  const repo = writeFakeRepo(path.join(e2e.work, "deep-link-launch-repo"), {
    servesLocalUi: true,
  });
  let servers;

  before(async () => {
    servers = await startTestServers([3000]);
  });

  after(async () => {
    await servers?.close();
  });

  for (const { name, env } of [
    { name: "deep-link-launch", env: {} },
    // A bus address that leads nowhere: the launcher runs on its own and still takes its link.
    {
      name: "deep-link-no-bus",
      env: { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ruvo-e2e/bus" },
    },
  ]) {
    // Nothing sent the user to sign in before the launcher started: the link is asked about.
    it(`handles the launch address once, once the user says so (${name})`, async () => {
      const link = "ruvo://local-callback?connector_exchange=c%2Fd%20e&exchange_token=second";
      const log = deepLinkLog(name);
      const session = await startLauncher({
        env: { RUVO_LOCAL_REPO: repo.root, ...env },
        name,
        args: [link],
      });
      try {
        await answerQuestion(SIGN_IN_QUESTION, SIGN_IN);
        await windowAt(
          session.driver,
          `${LOCAL_UI}/auth/local-connector-callback?connector_exchange=c%2Fd+e`,
        );
        await waitFor(() => log.fresh().length === 2, { message: "two deep-link lines" });
        await sleep(SETTLE_MS);
        assert.deepEqual(log.fresh(), [
          "[ruvo deep-link] received: ruvo://local-callback",
          `[ruvo deep-link] navigated to ${LOCAL_UI}/auth/local-connector-callback`,
        ]);
        await pageReady(session.driver);
        assert.deepEqual(await invoke(session.driver, "deep-link:get-current"), {
          ok: true,
          value: [link],
        });
      } finally {
        // The driver may find the window already gone as it ends the session; either way the
        // launcher ends with it.
        await session.quit().catch(() => {});
      }
    });
  }
});
