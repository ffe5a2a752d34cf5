// What the end-to-end tests read off the launcher page, and waits on it; and the local UI's settings
// form, used as a user would.
import { clickElement } from "./launcher.mjs";
import { waitFor } from "./wait.mjs";

// Everything the tests read off the launcher page, in one round trip.
const SNAPSHOT = `
  const byId = (id) => document.getElementById(id);
  const shown = (id) => { const node = byId(id); return !!node && node.getClientRects().length > 0; };
  const text = (id) => byId(id)?.textContent.trim() ?? null;
  const state = (id) => ["pending", "ok", "bad", "spin"].filter((c) => byId(id)?.classList.contains(c));
  const segments = [...document.querySelectorAll("#stepper .seg")];
  const marked = (c) => segments.filter((s) => s.classList.contains(c)).map((s) => s.dataset.step);
  const panelButtons = ["btn-start", "btn-stop", "btn-open", "btn-data", "btn-refresh"];
  return {
    step: ["welcome", "docker", "start", "done"].find((s) => shown("step-" + s)) ?? null,
    panel: shown("panel"),
    stepper: { shown: shown("stepper"), active: marked("active"), done: marked("done") },
    docker: {
      installed: [...state("icon-docker-installed"), text("lbl-docker-installed")],
      running: [...state("icon-docker-running"), text("lbl-docker-running")],
      buttons: ["btn-install-docker", "btn-open-docker", "btn-docker-next", "btn-recheck-docker",
                "btn-docker-back"].filter(shown),
      help: text("docker-help"),
    },
    start: {
      lede: shown("start-lede"),
      error: shown("start-error"),
      errorTitle: text("start-error-title"),
      errorBody: text("start-error-body"),
      progress: shown("start-progress"),
      phase: text("start-phase"),
      phaseSub: text("start-phase-sub"),
      button: shown("btn-start-stack") ? text("btn-start-stack") : null,
      buttonDisabled: byId("btn-start-stack").disabled,
      backDisabled: byId("btn-start-back").disabled,
      logSummary: document.querySelector("#start-logs summary")?.textContent.trim() ?? null,
      log: byId("start-log").textContent,
    },
    doneLede: text("done-lede"),
    status: {
      text: text("status"),
      dot: ["ok", "err"].filter((c) => byId("panel-status-box").classList.contains(c)),
      busy: panelButtons.filter((id) => byId(id).disabled),
      log: byId("panel-log").textContent,
    },
  };`;

export const snapshot = (driver) => driver.executeScript(SNAPSHOT);

export async function waitForPage(driver, check, message, timeout = 15_000) {
  let last;
  try {
    return await waitFor(
      async () => {
        last = await snapshot(driver);
        return check(last) ? last : false;
      },
      { timeout, message },
    );
  } catch (error) {
    error.message += `\nlast page state: ${JSON.stringify(last, null, 1)}`;
    throw error;
  }
}

// Boot has decided once a step of the wizard is marked, or the panel is shown.
export function bootDecision(driver) {
  return waitForPage(
    driver,
    (page) => page.panel || page.stepper.active.length > 0,
    "the page's start-up decision",
    30_000,
  );
}

export async function waitForUrl(driver, address, timeout = 30_000) {
  await waitFor(
    async () =>
      (await driver.getCurrentUrl()) === address &&
      (await driver.executeScript("return document.readyState === 'complete'")),
    { timeout, message: `the window to show ${address}` },
  );
}

// Stores an OpenAI API key through the local UI's settings form and gives the form's answer line,
// { text, ok }.
export async function saveOpenAiKeyInSettings(driver, key) {
  await driver.executeScript("document.getElementById('openai-key').value = arguments[0];", key);
  await clickElement(driver, "#btn-save-openai");
  return waitFor(
    () =>
      driver.executeScript(`
        const result = document.getElementById("result");
        return result.classList.contains("ok") || result.classList.contains("err")
          ? { text: result.textContent, ok: result.classList.contains("ok") } : null;`),
    { message: "the settings form's answer" },
  );
}
