// Keyboard focus in the launcher window, moved by real key presses on the display: it goes round
// the page's controls and never leaves the page, as in a browser tab.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "./lib/env.mjs";
import { writeFakeRepo } from "./lib/fake-repo.mjs";
import { invoke, launcherWindow, screenshot, startLauncher } from "./lib/launcher.mjs";
import { settle } from "./lib/screens.mjs";
import { sleep, waitFor } from "./lib/wait.mjs";

const run = promisify(execFile);

// The script the launcher runs when the focus runs off one end of the page, as the build has it.
const focusWrapTool = path.join(path.dirname(e2e.launcher), "../desktop/launcher/tests/focus_wrap_text");
async function focusWrapScript(direction) {
  return (await run(focusWrapTool, [direction])).stdout;
}

// Pages the script is run over: which control each direction lands on (null: none).
const WRAP_CASES = [
  {
    name: "positive tabindex first, by index",
    html: `<button id=a>a</button><button id=b tabindex=2>b</button><button id=c tabindex=1>c</button>`,
    forward: "c",
    backward: "a",
  },
  {
    name: "disabled, hidden, inert, closed-away and negative-tabindex controls are no stops",
    html: `<button disabled>d</button><div hidden><button>h</button></div><div inert><button>i</button></div>
      <details><summary id=s>s</summary><button>x</button></details>
      <button tabindex=-1>n</button><a id=link href="#top">l</a><a>no address</a>`,
    forward: "s",
    backward: "link",
  },
  {
    name: "of a radio group with a checked button, only that one",
    html: `<form><input type=radio id=r1 name=g><input type=radio id=r2 name=g checked>
      <input type=radio id=r3 name=g></form>`,
    forward: "r2",
    backward: "r2",
  },
  {
    name: "of a radio group with none checked, each end's own",
    html: `<input type=radio id=u1 name=u><input type=radio id=u2 name=u>`,
    forward: "u1",
    backward: "u2",
  },
  {
    name: "an open shadow tree where its host stands",
    html: `<div id=host></div><button id=after>after</button>`,
    shadow: `<button id=inner>inner</button>`,
    forward: "inner",
    backward: "after",
  },
  { name: "a page without controls", html: `<p>text</p>`, forward: null, backward: null },
];

// Key presses go to the window that has the display's input focus.
async function press(key) {
  const window = await launcherWindow();
  await run("xdotool", ["windowfocus", "--sync", window.id]);
  await run("xdotool", ["key", "--clearmodifiers", key]);
}

// The id of the page's focused control, or null when none has the focus.
function focused(driver) {
  return driver.executeScript(
    "const a = document.activeElement; return a && a !== document.body ? a.id || a.tagName : null;",
  );
}

// The window's pixels, once two grabs in a row agree (a focus ring may still be fading in).
async function steadyPicture() {
  const { id } = await launcherWindow();
  const grab = async () =>
    (await run("convert", [`x:${id}`, "rgb:-"], { encoding: "buffer", maxBuffer: 64 << 20 }))
      .stdout;
  let previous = await grab();
  for (;;) {
    await sleep(300);
    const current = await grab();
    if (current.equals(previous)) return current;
    previous = current;
  }
}

// Whether a picture holds more than one colour: a window the page has painted, not its background.
function painted(picture) {
  for (let i = 3; i < picture.length; i += 3) {
    if (picture.compare(picture, 0, 3, i, i + 3) !== 0) return true;
  }
  return false;
}

describe("keyboard focus", () => {
  const repo = writeFakeRepo(path.join(e2e.work, "keyboard-repo"));

  describe("on the control panel, read over WebDriver", () => {
    let session;
    let driver;

    before(async () => {
      const data = path.join(e2e.work, "keyboard-data");
      session = await startLauncher({
        env: { RUVO_LOCAL_REPO: repo.root, RUVO_LOCAL_DATA: data },
        name: "keyboard",
      });
      driver = session.driver;
      await waitFor(() => driver.executeScript("return !!window.__SHELL__"));
      await invoke(driver, "complete_onboarding");
      await driver.navigate().refresh();
      await waitFor(
        () => driver.executeScript("return !document.getElementById('btn-open').closest('.hidden')"),
        { message: "the control panel" },
      );
    });

    after(async () => {
      await session?.quit();
    });

    it("Tab goes through every control in order and wraps; Shift+Tab goes back and wraps", async () => {
      const controls = await driver.executeScript(
        `return [...document.querySelectorAll("button, summary, a[href]")]
           .filter((e) => e.checkVisibility()).map((e) => e.id || e.tagName);`,
      );
      assert.ok(controls.length > 2, `controls: ${controls}`);
      const first = controls[0];
      const last = controls.at(-1);

      const seen = [];
      for (let i = 0; i <= controls.length; i++) {
        await press("Tab");
        seen.push(await focused(driver));
      }
      assert.deepEqual(seen, [...controls, first]);
      await settle(driver);
      await screenshot(driver, "keyboard-tab-wrapped");

      const back = [];
      for (let i = 0; i <= controls.length; i++) {
        await press("shift+Tab");
        back.push(await focused(driver));
      }
      assert.deepEqual(back, [last, ...controls.slice(0, -1).reverse(), last]);
    });

    // Driven by WebDriver the engine wraps by itself, so the launcher's own script is run here
    // directly, over pages of the test's own in place of the launcher page's content.
    it("the wrap script lands on the page's first or last stop in focus order", async () => {
      const scripts = {
        forward: await focusWrapScript("forward"),
        backward: await focusWrapScript("backward"),
      };
      for (const wrap of WRAP_CASES) {
        for (const direction of ["forward", "backward"]) {
          await driver.executeScript(
            `const [html, shadow] = arguments;
             const page = document.createElement("main");
             page.innerHTML = html;
             document.body.replaceChildren(page);
             if (shadow) document.getElementById("host").attachShadow({ mode: "open" }).innerHTML = shadow;`,
            wrap.html,
            wrap.shadow ?? null,
          );
          await driver.executeScript(scripts[direction]);
          const landed = await driver.executeScript(
            `let a = document.activeElement;
             while (a?.shadowRoot?.activeElement) a = a.shadowRoot.activeElement;
             return a && a !== document.body ? a.id || a.tagName : null;`,
          );
          assert.equal(landed, wrap[direction], `${wrap.name}, ${direction}`);
        }
      }
    });
  });

  // Driven by WebDriver, the engine wraps by itself and never hands the focus to the toolkit; a
  // user's window does, so this run has no WebDriver session and tells by the window's pixels.
  // The welcome step has one control: from it, Tab and Shift+Tab both come back to it.
  describe("in a window as a user has it", () => {
    let child;

    before(async () => {
      child = spawn(e2e.launcher, [], {
        env: {
          ...process.env,
          RUVO_LOCAL_REPO: repo.root,
          RUVO_LOCAL_DATA: path.join(e2e.work, "keyboard-plain-data"),
          // A bus that leads nowhere keeps it a lone instance.
          DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/ruvo-e2e/bus",
        },
        stdio: ["ignore", "inherit", "inherit"],
      });
      await waitFor(() => launcherWindow(), { timeout: 20_000, message: "the launcher window" });
    });

    after(async () => {
      if (child && child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
    });

    it("keeps the focus on the page's control when Tab or Shift+Tab runs past it", async () => {
      // The welcome step, painted: the page then holds more than its background.
      let unfocused;
      await waitFor(
        async () => {
          unfocused = await steadyPicture();
          await sleep(1000);
          return painted(unfocused) && unfocused.equals(await steadyPicture());
        },
        { timeout: 30_000, message: "the welcome step to settle" },
      );
      await press("Tab");
      const onControl = await steadyPicture();
      assert.ok(!onControl.equals(unfocused), "Tab shows the focused control");
      fs.mkdirSync(e2e.artifacts, { recursive: true });
      await run("import", [
        "-window",
        (await launcherWindow()).id,
        path.join(e2e.artifacts, "keyboard-welcome-focused.png"),
      ]);

      for (const key of ["Tab", "Tab", "shift+Tab", "shift+Tab"]) {
        await press(key);
        assert.ok((await steadyPicture()).equals(onControl), `after ${key} the control has the focus`);
      }
    });
  });
});
