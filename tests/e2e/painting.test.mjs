// The window's painting path as the machine decides it. This machine has no render node, so the
// launcher paints on the CPU; a user who sets the engine's and the toolkit's own variables gets
// the composited path instead. Pages must look the same either way: CSS transforms and
// animations, a 2D canvas, WebGL and a video, as the display shows them.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";

import { e2e } from "./lib/env.mjs";
import { goTo, startLauncher, windowPicture } from "./lib/launcher.mjs";
import { startTestServers } from "./lib/page-server.mjs";
import { settle } from "./lib/screens.mjs";
import { waitFor } from "./lib/wait.mjs";

const run = promisify(execFile);

const NOTE = /\[ruvo window\] no usable GPU \(no render node\): ([^\n]*)/;

// Solid colours, so that the picture can be checked a pixel at a time.
const ORANGE = [255, 153, 0];
const GREEN = [0, 170, 0];
const BLUE = [20, 60, 230];

const PAGE = `<!doctype html><meta charset="utf-8"><title>Painting</title>
<style>
  body { margin: 0; background: #fff; }
  .cell { position: absolute; width: 120px; height: 120px; }
  #rotated { left: 40px; top: 40px; background: rgb(${BLUE}); transform: rotate(30deg); }
  #moving { left: 40px; top: 220px; background: #888; }
  #moving { animation: slide 1s linear infinite alternate; }
  @keyframes slide { from { transform: translateX(0); } to { transform: translateX(80px); } }
  #flat { left: 240px; top: 40px; }
  #gl { left: 400px; top: 40px; }
  #video { left: 240px; top: 220px; }
</style>
<div class="cell" id="rotated"></div>
<div class="cell" id="moving"></div>
<canvas class="cell" id="flat" width="120" height="120"></canvas>
<canvas class="cell" id="gl" width="120" height="120"></canvas>
<video class="cell" id="video" width="120" height="120" autoplay muted></video>
<script>
  const flat = document.getElementById("flat").getContext("2d");
  const paint = () => {
    flat.fillStyle = "rgb(${GREEN})";
    flat.fillRect(0, 0, 120, 120);
    requestAnimationFrame(paint);
  };
  paint();
  const gl = document.getElementById("gl").getContext("webgl");
  window.__webgl = !!gl;
  if (gl) {
    gl.clearColor(${ORANGE.map((c) => c / 255)}, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }
  document.getElementById("video").srcObject = document.getElementById("flat").captureStream(30);
</script>`;

async function pixelAt(file, x, y) {
  const { stdout } = await run("convert", [file, "-format", `%[pixel:p{${x},${y}}]`, "info:"]);
  const channels = stdout.match(/\d+(\.\d+)?%?/g).slice(0, 3);
  return channels.map((value) =>
    value.endsWith("%") ? Math.round(parseFloat(value) * 2.55) : Number(value),
  );
}

function assertColour(actual, expected, what) {
  const close = actual.every((value, i) => Math.abs(value - expected[i]) <= 8);
  assert.ok(close, `${what}: ${actual} on screen, ${expected} expected`);
}

function launcherLog(name) {
  return fs.readFileSync(path.join(e2e.work, `webdriver-${name}.log`), "utf8");
}

describe("painting", () => {
  let servers;
  before(async () => {
    servers = await startTestServers([3001], {
      routes: (port, url) =>
        url.pathname === "/painting"
          ? { headers: { "content-type": "text/html; charset=utf-8" }, body: PAGE }
          : undefined,
    });
  });
  after(async () => {
    await servers?.close();
  });

  const modes = [
    {
      name: "painting-machine",
      env: {},
      note: "pages paint without compositing; the window draws on the CPU",
    },
    {
      name: "painting-user",
      env: { WEBKIT_DISABLE_COMPOSITING_MODE: "0", GSK_RENDERER: "gl" },
      note: null,
    },
  ];
  for (const mode of modes) {
    const chosen = mode.note ? "on the CPU, as the machine decides" : "composited, as the user set";
    it(`shows transforms, animations, canvases, WebGL and video ${chosen}`, async () => {
      const session = await startLauncher({ env: mode.env, name: mode.name });
      const { driver } = session;
      try {
        await goTo(driver, "http://127.0.0.1:3001/painting");
        assert.equal(await driver.executeScript("return window.__webgl"), true, "WebGL context");
        await waitFor(
          () =>
            driver.executeScript(`
              const video = document.getElementById("video");
              return video.currentTime > 0 && video.videoWidth === 120;`),
          { message: "the video to play" },
        );
        // The animation moves from one frame to the next: two reads with frames between them.
        const [first, second] = await driver.executeAsyncScript(`
          const done = arguments[arguments.length - 1];
          const moving = document.getElementById("moving");
          const first = getComputedStyle(moving).transform;
          let frames = 0;
          const next = () => (++frames < 10 ? requestAnimationFrame(next)
            : done([first, getComputedStyle(moving).transform]));
          requestAnimationFrame(next);`);
        assert.notEqual(first, second, "the animation moved");

        await settle(driver);
        const picture = await windowPicture(path.join(e2e.artifacts, `${mode.name}.png`));
        assertColour(await pixelAt(picture, 100, 100), BLUE, "the rotated box's centre");
        // A rotated box leaves its layout box's corner empty.
        assertColour(await pixelAt(picture, 44, 44), [255, 255, 255], "the rotated box's corner");
        assertColour(await pixelAt(picture, 300, 100), GREEN, "the 2D canvas");
        assertColour(await pixelAt(picture, 460, 100), ORANGE, "the WebGL canvas");
        assertColour(await pixelAt(picture, 300, 280), GREEN, "the video of the canvas");

        const note = launcherLog(mode.name).match(NOTE);
        assert.equal(note?.[1] ?? null, mode.note);
      } finally {
        await session.quit();
      }
    });
  }
});
