// The Debian package on this machine, as a user gets it: installed with apt, the installed
// launcher started, a sign-in link handed over the way a browser hands it (xdg-open, which finds
// the launcher through the desktop's scheme registration), then the package removed again. The
// machine is left as it was found: the package goes even when a step fails, and a machine that
// already has it is refused rather than touched. Run through scripts/package-test.sh.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "../e2e/lib/env.mjs";
import { FAKE_DOCKER, fakeEngine } from "../e2e/lib/fake-docker.mjs";
import { invoke, launcherWindow, startLauncher } from "../e2e/lib/launcher.mjs";
import { processAlive } from "../e2e/lib/processes.mjs";
import { SIGN_IN, SIGN_IN_QUESTION, answerQuestion } from "../e2e/lib/questions.mjs";
import { waitFor } from "../e2e/lib/wait.mjs";

const run = promisify(execFile);
const PACKAGE = "ruvo-launcher";
const APP_ID = "app.ruvo.mac";
const INSTALLED_LAUNCHER = "/usr/bin/ruvo-launcher";
const DESKTOP_ENTRY = `/usr/share/applications/${APP_ID}.desktop`;
const DBUS_SERVICE = `/usr/share/dbus-1/services/${APP_ID}.service`;
const LAUNCHER_LIBRARY = "/usr/lib/ruvo-launcher/libruvo-launcher.so";
const SCHEME_CACHE = "/usr/share/applications/mimeinfo.cache";
const deb = process.env.RUVO_PACKAGE_DEB;

async function installed() {
  try {
    const { stdout } = await run("dpkg-query", ["-W", "-f=${Status}", PACKAGE]);
    return stdout.includes("install ok installed");
  } catch {
    return false;
  }
}

function apt(...args) {
  return run("apt-get", ["-o", "DPkg::Lock::Timeout=900", "-y", "-qq", ...args], {
    env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" },
    maxBuffer: 16 * 1024 * 1024,
  });
}

function schemeHandlers() {
  try {
    return fs.readFileSync(SCHEME_CACHE, "utf8").match(/^x-scheme-handler\/ruvo=.*$/m)?.[0] ?? "";
  } catch {
    return "";
  }
}

// The user's own session: a home of its own, the data folder where the desktop's conventions put
// it (nothing names another), and the system's real opener instead of the tests' recording one.
const home = path.join(e2e.work, "package-home");
const dataFolder = path.join(home, ".local/share/Ruvo");
// The stack behind the installed runtime: the fake docker's local UI, which the control script's
// status vouches for, so sign-in callbacks may move the window to it.
const engine = fakeEngine(path.join(e2e.work, "package-docker"));
const userEnv = {
  DOCKER_BIN: FAKE_DOCKER,
  RUVO_FAKE_DOCKER_STATE: engine.stateDir,
  HOME: home,
  RUVO_LOCAL_DATA: undefined,
  XDG_DATA_HOME: undefined,
  XDG_CONFIG_HOME: undefined,
  XDG_CURRENT_DESKTOP: undefined,
  BROWSER: undefined,
  PATH: process.env.PATH.split(":")
    .filter((dir) => !dir.startsWith(path.join(e2e.repo, "tests")))
    .join(":"),
};

describe("the Debian package", () => {
  let weInstalled = false;
  let session;

  before(async () => {
    assert.ok(deb && fs.existsSync(deb), `RUVO_PACKAGE_DEB names no package (${deb})`);
    assert.equal(
      await installed(),
      false,
      `${PACKAGE} is already installed on this machine; remove it before running this test`,
    );
    fs.mkdirSync(home, { recursive: true });
  });

  after(async () => {
    await session?.quit().catch(() => {});
    await engine.stopServer();
    if (weInstalled && (await installed())) await apt("purge", PACKAGE);
  });

  it("installs, registers the ruvo scheme through the desktop's caches and validates", async () => {
    weInstalled = true;
    await apt("install", "--no-install-recommends", path.resolve(deb));
    assert.equal(await installed(), true);
    for (const file of [
      INSTALLED_LAUNCHER,
      LAUNCHER_LIBRARY,
      DESKTOP_ENTRY,
      DBUS_SERVICE,
      `/usr/share/metainfo/${APP_ID}.metainfo.xml`,
      `/usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
      `/usr/share/icons/hicolor/48x48/apps/${APP_ID}.png`,
      `/usr/share/icons/hicolor/512x512/apps/${APP_ID}.png`,
      "/usr/share/ruvo-launcher/runtime/local/scripts/ruvo-local.sh",
    ]) {
      assert.ok(fs.existsSync(file), `${file} is installed`);
    }
    const entryText = fs.readFileSync(DESKTOP_ENTRY, "utf8");
    assert.match(entryText, /^Exec=\/usr\/bin\/ruvo-launcher %U$/m);
    // Desktops that honour it hand links over the session bus; the rest run Exec.
    assert.match(entryText, /^DBusActivatable=true$/m);
    assert.equal(
      fs.readFileSync(DBUS_SERVICE, "utf8"),
      `[D-BUS Service]\nName=${APP_ID}\nExec=${INSTALLED_LAUNCHER} --gapplication-service\n`,
    );
    // Both validators print nothing but their verdict for a clean file.
    const entry = await run("desktop-file-validate", [DESKTOP_ENTRY]);
    assert.equal(entry.stdout + entry.stderr, "");
    // The desktop-file-utils trigger rebuilt the cache that maps the scheme to the entry.
    assert.match(schemeHandlers(), new RegExp(`[=;]${APP_ID}\\.desktop;`));
    const handler = await run("xdg-mime", ["query", "default", "x-scheme-handler/ruvo"], {
      env: { ...process.env, ...userEnv },
    });
    assert.equal(handler.stdout.trim(), `${APP_ID}.desktop`);
  });

  it("starts the installed launcher with its data in the XDG data home", async () => {
    session = await startLauncher({ binary: INSTALLED_LAUNCHER, env: userEnv, name: "package" });
    const { driver } = session;
    await waitFor(
      () => driver.executeScript("return document.readyState === 'complete' && !!window.__SHELL__"),
      { message: "the launcher page" },
    );
    assert.equal(
      await driver.executeScript('return document.querySelector(".footnote").textContent'),
      "Your data stays in ~/.local/share/Ruvo",
    );
    // The page's boot installs the packaged runtime into the data folder.
    await waitFor(() => fs.existsSync(path.join(dataFolder, "app/local/scripts/ruvo-local.sh")), {
      timeout: 30_000,
      message: `the runtime pack installed into ${dataFolder}`,
    });
    // The window is the application's: its X11 class is the application id, as the entry says.
    const window = await launcherWindow();
    const { stdout } = await run("xprop", ["-id", window.id, "WM_CLASS"]);
    assert.match(stdout, new RegExp(`"${APP_ID.replaceAll(".", "\\.")}"`));
    assert.match(fs.readFileSync(DESKTOP_ENTRY, "utf8"), new RegExp(`^StartupWMClass=${APP_ID}$`, "m"));
  });

  it("moves the running window to the callback of a link opened with xdg-open", async () => {
    const started = await invoke(session.driver, "stack_start");
    assert.equal(started.ok, true, started.error);
    const link = "ruvo://local-callback?exchange_token=from+the+browser&other=dropped";
    await run("xdg-open", [link], { env: { ...process.env, ...userEnv }, timeout: 30_000 });
    // This machine has no browser the window could have sent the user to sign in with: the
    // window asks about the link.
    await answerQuestion(SIGN_IN_QUESTION, SIGN_IN);
    const page = "http://127.0.0.1:3000/auth/local-callback";
    // The callback page drops the token from its own address once loaded; the address the window
    // was moved to stays in the page's navigation entry.
    await waitFor(async () => (await session.driver.getCurrentUrl()).startsWith(page), {
      timeout: 30_000,
      message: `the window to show ${page}`,
    });
    assert.equal(
      await session.driver.executeScript(
        'return performance.getEntriesByType("navigation")[0].name',
      ),
      `${page}?exchange_token=from+the+browser`,
    );
  });

  it("moves the running window to the callback of a link opened with gio, over the bus", async () => {
    // gio calls the running launcher's Open on the session bus: no process is started with the
    // link among its arguments.
    const link = "ruvo://local-callback?exchange_token=over+the+bus";
    await run("gio", ["open", link], { env: { ...process.env, ...userEnv }, timeout: 30_000 });
    await answerQuestion(SIGN_IN_QUESTION, SIGN_IN);
    const page = "http://127.0.0.1:3000/auth/local-callback";
    await waitFor(
      async () =>
        (await session.driver.executeScript(
          'return performance.getEntriesByType("navigation")[0].name',
        )) === `${page}?exchange_token=over+the+bus`,
      { timeout: 30_000, message: `the window to load ${page} with the new token` },
    );
  });

  it("is started by the session bus, through the installed service, when none runs", async () => {
    await session.quit();
    session = undefined;
    const bus = ["--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus"];
    const owned = async () =>
      (await run("gdbus", ["call", ...bus, "--method", "org.freedesktop.DBus.NameHasOwner", APP_ID]))
        .stdout.includes("true");
    await waitFor(async () => !(await owned()), { message: "the session's launcher to be gone" });
    // As a desktop starts a D-Bus activatable entry from its menu.
    await run("gdbus", ["call", "--session", "--dest", APP_ID, "--object-path", "/app/ruvo/mac",
      "--method", "org.freedesktop.Application.Activate", "{}"], { timeout: 30_000 });
    const { stdout } = await run("gdbus", ["call", ...bus, "--method",
      "org.freedesktop.DBus.GetConnectionUnixProcessID", APP_ID]);
    const pid = Number(/\(uint32 (\d+),\)/.exec(stdout)[1]);
    try {
      assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), INSTALLED_LAUNCHER);
      await waitFor(() => launcherWindow(), { timeout: 30_000, message: "its window" });
    } finally {
      process.kill(pid, "SIGTERM");
      await waitFor(() => !processAlive(pid), { message: `the started launcher (${pid}) to end` });
    }
  });

  it("goes away on removal and leaves the user's data folder alone", async () => {
    const before = fs.readdirSync(dataFolder).sort();
    await apt("purge", PACKAGE);
    assert.equal(await installed(), false);
    for (const file of [
      INSTALLED_LAUNCHER,
      "/usr/lib/ruvo-launcher",
      DESKTOP_ENTRY,
      DBUS_SERVICE,
      "/usr/share/ruvo-launcher",
    ]) {
      assert.equal(fs.existsSync(file), false, `${file} is removed`);
    }
    assert.equal(schemeHandlers().includes(`${APP_ID}.desktop`), false);
    assert.deepEqual(fs.readdirSync(dataFolder).sort(), before);
    assert.ok(fs.existsSync(path.join(dataFolder, "app/local/scripts/ruvo-local.sh")));
  });
});
