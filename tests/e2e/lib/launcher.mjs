// Starts the real launcher under WebKitWebDriver and drives its page.
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { promisify } from "node:util";

import { Capabilities, WebDriver } from "selenium-webdriver";
import http from "selenium-webdriver/http/index.js";

import { e2e } from "./env.mjs";
import { waitFor } from "./wait.mjs";

const run = promisify(execFile);

export const LAUNCHER_PAGE = "app://localhost/index.html";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function driverReady(url) {
  try {
    const response = await fetch(`${url}/status`);
    return response.ok;
  } catch {
    return false;
  }
}

// A WebKitWebDriver of our own, for sessions that need an environment of their own: the driver
// starts the launcher with the driver's environment.
async function startPrivateDriver(extraEnv, name) {
  const port = await freePort();
  const log = fs.openSync(path.join(e2e.work, `webdriver-${name}.log`), "a");
  const child = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, ...extraEnv },
    stdio: ["ignore", log, log],
  });
  fs.closeSync(log);
  const url = `http://127.0.0.1:${port}`;
  await waitFor(() => driverReady(url), { timeout: 10_000, message: "WebKitWebDriver to listen" });
  return { url, child };
}

// Starts the launcher (with `--automation`) in a new WebDriver session. `env` adds variables to
// the launcher's environment; `name` labels its logs; `args` follow `--automation` on its command
// line (deep-link addresses); `binary` runs another copy of the launcher than the build's.
export async function startLauncher({ env, name = "session", args = [], binary } = {}) {
  const privateDriver = env ? await startPrivateDriver(env, name) : null;
  const url = privateDriver?.url ?? e2e.driverUrl;
  const capabilities = new Capabilities({
    "webkitgtk:browserOptions": {
      binary: binary ?? e2e.launcher,
      args: ["--automation", ...args],
    },
  });
  let driver;
  try {
    driver = await WebDriver.createSession(new http.Executor(new http.HttpClient(url)), capabilities);
    await driver.manage().setTimeouts({ script: 60_000, pageLoad: 30_000 });
  } catch (error) {
    privateDriver?.child.kill();
    throw error;
  }
  return {
    driver,
    async quit() {
      try {
        await driver.quit();
      } catch (error) {
        // Ending a session right after the window left the launcher page is now and then
        // answered with "no such window" (or the session is already gone), though the launcher
        // does exit; anything else is a real failure.
        if (error.name !== "NoSuchWindowError" && error.name !== "NoSuchSessionError") throw error;
      } finally {
        if (privateDriver) {
          privateDriver.child.kill();
          await new Promise((resolve) => privateDriver.child.once("exit", resolve));
        }
      }
    },
  };
}

// Calls a command through the page's own bridge, as the page would. Never throws for a refused
// call: the answer says which way it went.
export async function invoke(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__SHELL__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (error) => done({ ok: false, error: String(error) }));`,
    command,
    args,
  );
}

// Loads an address in the window and waits until the page has loaded.
export async function goTo(driver, address) {
  await driver.get(address);
  await waitFor(async () => (await driver.getCurrentUrl()) === address, {
    message: `the window to show ${address}`,
  });
}

// The page's idea of the web view's size.
export function innerSize(driver) {
  return driver.executeScript("return [window.innerWidth, window.innerHeight];");
}

// A click through the page's own handlers (WebKitGTK's driver does not do element clicks).
export function clickElement(driver, selector) {
  return driver.executeScript(
    `const element = document.querySelector(arguments[0]);
     if (!element) throw new Error("no element " + arguments[0]);
     element.click();`,
    selector,
  );
}

// The launcher's X window, found by its title.
export async function launcherWindow(title = "Ruvo for Mac") {
  const { stdout } = await run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
  const id = stdout.trim().split("\n").filter(Boolean).at(-1);
  if (!id) throw new Error(`no window titled ${title}`);
  const geometry = await run("xdotool", ["getwindowgeometry", "--shell", id]);
  const values = Object.fromEntries(
    geometry.stdout.trim().split("\n").map((line) => line.split("=")),
  );
  return { id, x: Number(values.X), y: Number(values.Y), name: title };
}

export async function windowTitle(id) {
  const { stdout } = await run("xdotool", ["getwindowname", id]);
  return stdout.trim();
}

// A real pointer click on the display, for what needs a user gesture (window.open). The web view
// fills the window, so page coordinates map onto the window's own.
export async function realClick(driver, selector) {
  const rect = await driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [r.left + r.width / 2, r.top + r.height / 2];`,
    selector,
  );
  const window = await launcherWindow();
  const x = Math.round(window.x + rect[0]);
  const y = Math.round(window.y + rect[1]);
  await run("xdotool", ["mousemove", "--sync", String(x), String(y), "click", "1"]);
}

// The addresses the launcher handed to the (fake) system opener so far.
export function openedAddresses() {
  try {
    return fs.readFileSync(e2e.openLog, "utf8").split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// The launcher window's pixels as the display shows them, into `file`. Taken from the display
// server rather than through the engine's automation, whose snapshot of a page that paints
// without compositing never comes: this way every painting path can be pictured, as a user sees
// it. The web view fills the window, so this is the view's picture.
export async function windowPicture(file, title) {
  const window = await launcherWindow(title);
  await run("import", ["-window", window.id, file]);
  return file;
}

// Saves the window's picture and the whole display's into artifacts/e2e/.
export async function screenshot(driver, name) {
  fs.mkdirSync(e2e.artifacts, { recursive: true });
  const view = await windowPicture(path.join(e2e.artifacts, `${name}.png`));
  const screen = path.join(e2e.artifacts, `${name}-display.png`);
  await run("import", ["-window", "root", screen]);
  return { view, screen };
}

// A plain run of the launcher, without automation (whose sessions keep no storage), as a returning
// user starts it. A bus that leads nowhere keeps it a lone instance.
export function startPlainLauncher(env) {
  const child = spawn(e2e.launcher, [], {
    env: { ...process.env, ...env, DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ruvo-e2e/bus" },
    stdio: ["ignore", "inherit", "inherit"],
  });
  return {
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once("exit", resolve);
        child.kill("SIGTERM");
      }),
  };
}
