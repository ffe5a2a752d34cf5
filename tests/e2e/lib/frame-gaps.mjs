// Page-side script text that watches how smoothly the page runs: the longest gap between ticks of
// a 10 ms timer and between animation frames. Put it at the top of an executeAsyncScript body; it
// defines `gapProbe`, whose `stop()` ends the watch and returns the figures.
export const GAP_PROBE = `
  const gapProbe = (() => {
    let running = true, lastTick = performance.now(), maxTimerGap = 0;
    let lastFrame = null, maxFrameGap = 0, frames = 0;
    const timer = setInterval(() => {
      const now = performance.now();
      maxTimerGap = Math.max(maxTimerGap, now - lastTick);
      lastTick = now;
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
        return { maxTimerGap, maxFrameGap, frames };
      },
    };
  })();`;
