// Holds the page's calls of one command at the page's side of the bridge until the test releases
// them, so that a view the page shows only while that command runs can be looked at. Once
// released, the call goes to the launcher unchanged: to the page it is just a slow answer.
import { waitFor } from "./wait.mjs";

const INSTALL_HOLD = `
  const command = arguments[0];
  const holds = (window.__e2eHolds ??= {});
  if (!window.__e2eFetch) {
    const realFetch = window.fetch;
    window.__e2eFetch = realFetch;
    window.fetch = function (input, init) {
      const url = String(input instanceof Request ? input.url : input);
      const prefix = "ipc://localhost/";
      const name = url.startsWith(prefix) ? decodeURIComponent(url.slice(prefix.length)) : "";
      const hold = holds[name];
      if (!hold) return realFetch.call(this, input, init);
      hold.held += 1;
      return hold.gate.then(() => realFetch.call(this, input, init));
    };
  }
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  holds[command] = { gate, release, held: 0 };`;

export async function holdCommand(driver, command) {
  await driver.executeScript(INSTALL_HOLD, command);
  return {
    waitUntilHeld: (timeout = 30_000) =>
      waitFor(
        () =>
          driver.executeScript(
            "return (window.__e2eHolds?.[arguments[0]]?.held ?? 0) > 0;",
            command,
          ),
        { timeout, message: `the page to call ${command}` },
      ),
    release: () =>
      driver.executeScript(
        `const hold = window.__e2eHolds?.[arguments[0]];
         if (hold) { delete window.__e2eHolds[arguments[0]]; hold.release(); }`,
        command,
      ),
  };
}
