import assert from "node:assert/strict";

// Page-side script text that watches whether the page keeps running: how many ticks of a 10 ms
// timer and how many animation frames it got, and the longest gap between each. Put it at the top
// of an executeAsyncScript body; it defines `gapProbe`, whose `stop()` ends the watch and returns
// the figures. Tests claim only that the page kept running (ticks and frames kept coming, which a
// blocked UI thread stops); how smoothly is the benchmark's to measure, as it depends on the load.
export const GAP_PROBE = `
  const gapProbe = (() => {
    let running = true, lastTick = performance.now(), maxTimerGap = 0, ticks = 0;
    let lastFrame = null, maxFrameGap = 0, frames = 0;
    const timer = setInterval(() => {
      const now = performance.now();
      maxTimerGap = Math.max(maxTimerGap, now - lastTick);
      lastTick = now;
      ticks++;
    }, 10);
    const frame = (now) => {
      if (lastFrame !== null) maxFrameGap = Math.max(maxFrameGap, now - lastFrame);
      lastFrame = now;
      frames++;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    return {
      stop() {
        running = false;
        clearInterval(timer);
        return { maxTimerGap, maxFrameGap, frames, ticks };
      },
    };
  })();`;

// The page kept running through the watch: enough timer ticks and frames that no stall ate the
// whole of it. The gaps go to the test's diagnostics.
export function assertKeptRunning(t, outcome) {
  t.diagnostic(
    `${outcome.ticks} timer ticks (longest gap ${Math.round(outcome.maxTimerGap)} ms), ` +
      `${outcome.frames} frames (longest gap ${Math.round(outcome.maxFrameGap)} ms)`,
  );
  assert.ok(outcome.ticks >= 10, `only ${outcome.ticks} timer ticks`);
  assert.ok(outcome.frames >= 10, `only ${outcome.frames} frames`);
}
