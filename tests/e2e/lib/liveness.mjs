// Page-side script text that shows the window kept running while something else was outstanding
// (a slow command, a waiting link, a script that never ends). Put it at the top of an
// executeAsyncScript body; it defines `liveness`, whose `seen` lists, in the order they came, an
// animation frame the page got ("frame") and the answer to a call the bridge refuses on the UI
// thread without queueing it ("refused"), and whose `ready` resolves once both came. A UI thread
// blocked for the whole wait delivers neither, so the async script times out; a slow machine only
// delivers them later. Nothing here measures how smoothly: that is the benchmarks' to tell.
export const LIVENESS_PROBE = `
  const liveness = (() => {
    const seen = [];
    const frame = new Promise((resolve) =>
      requestAnimationFrame(() => { seen.push("frame"); resolve(); }));
    const refused = window.__SHELL__.invoke("no_such_command").then(
      () => seen.push("answered"),
      () => seen.push("refused"));
    return { seen, ready: Promise.all([frame, refused]) };
  })();`;
