// Loads the real launcher page and its script into jsdom with a scripted command bridge and a
// virtual clock, so that waits of minutes run in no time and every command call is recorded.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";
import { JSDOM, VirtualConsole } from "jsdom";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, "../../desktop/ui");
export const PAGE_HTML = fs.readFileSync(path.join(uiDir, "index.html"), "utf8");
const MAIN_JS = fs.readFileSync(path.join(uiDir, "main.js"), "utf8");
const mainScript = new vm.Script(MAIN_JS, { filename: "main.js" });

// Lets every promise continuation that is already queued run, page realm included (jsdom shares
// Node's microtask queue).
export async function settle() {
  for (let i = 0; i < 3; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Virtual time for the page: replaces the window's timer functions and Date.now.
export class FakeClock {
  constructor(start = 1_700_000_000_000) {
    this.now = start;
    this.timers = new Map();
    this.nextId = 1;
  }

  install(window) {
    window.setTimeout = (fn, ms = 0, ...args) => this.#add(fn, ms, false, args);
    window.setInterval = (fn, ms = 0, ...args) => this.#add(fn, ms, true, args);
    window.clearTimeout = (id) => this.timers.delete(id);
    window.clearInterval = (id) => this.timers.delete(id);
    window.Date.now = () => this.now;
  }

  #add(fn, ms, repeat, args) {
    const id = this.nextId++;
    const delay = Math.max(0, Number(ms) || 0);
    this.timers.set(id, { fn, args, at: this.now + delay, delay, repeat });
    return id;
  }

  get intervals() {
    return [...this.timers.values()].filter((t) => t.repeat).length;
  }

  // Moves time forward by `ms`, firing due timers in order and letting the page react to each.
  async advance(ms) {
    const target = this.now + ms;
    await settle();
    for (;;) {
      let nextId = null;
      let next = null;
      for (const [id, timer] of this.timers) {
        if (timer.at <= target && (next === null || timer.at < next.at)) {
          nextId = id;
          next = timer;
        }
      }
      if (next === null) break;
      this.now = next.at;
      if (next.repeat) next.at += Math.max(1, next.delay);
      else this.timers.delete(nextId);
      next.fn(...next.args);
      await settle();
    }
    this.now = target;
    await settle();
  }
}

// A handler is a constant answer, or a function (args, callNumber) giving the answer or a
// promise; throwing rejects the call with what was thrown (the real bridge rejects with text).
export function fail(text) {
  return () => {
    throw text;
  };
}

// Answers in turn, counting its own calls; the last answer repeats.
export function sequence(...answers) {
  let calls = 0;
  return () => {
    const answer = answers[Math.min(calls, answers.length - 1)];
    calls += 1;
    return typeof answer === "function" ? answer() : answer;
  };
}

// Makes a command wait for `gate` before answering as it would have.
export function holdUntil(table, command, gate) {
  const original = table[command];
  table[command] = async (args, n) => {
    await gate.promise;
    return typeof original === "function" ? original(args, n) : original;
  };
}

export const FIRST_RUN = Object.freeze({
  ensure_install: "Runtime ready",
  onboarding_state: { completed: false, completed_at: null },
  preflight: JSON.stringify({ docker_installed: false, docker_running: false, can_start: false, ready: false }),
  local_ui_ready: false,
  show_local_ui: null,
  stack_status: "",
});

export function preflightText(fields) {
  return JSON.stringify({
    api_up: false,
    can_start: false,
    docker_installed: false,
    docker_running: false,
    ready: false,
    ...fields,
  });
}

// What the launcher writes into the page's download-address element as it serves the page (the
// build's configured address); any address does for the page's own tests.
export const SERVED_DOCKER_DOWNLOAD = "https://downloads.example.test/docker-desktop/";

export async function loadPage({ handlers = {}, bridge = true } = {}) {
  const consoleEntries = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ["log", "info", "warn", "error"]) {
    virtualConsole.on(level, (...args) => consoleEntries.push({ level, args }));
  }
  virtualConsole.on("jsdomError", (error) => consoleEntries.push({ level: "jsdomError", args: [error] }));

  const dom = new JSDOM(PAGE_HTML, { runScripts: "outside-only", virtualConsole });
  const { window } = dom;
  window.document.getElementById("docker-download").textContent = SERVED_DOCKER_DOWNLOAD;
  const clock = new FakeClock();
  clock.install(window);

  const table = { ...FIRST_RUN, ...handlers };
  const calls = [];
  if (bridge) {
    window.__SHELL__ = {
      invoke(command, args) {
        const n = calls.filter((c) => c.command === command).length + 1;
        calls.push({ command, args, at: clock.now });
        const handler = table[command];
        if (handler === undefined) return Promise.reject(`unexpected command ${command}`);
        try {
          return Promise.resolve(typeof handler === "function" ? handler(args, n) : handler);
        } catch (error) {
          return Promise.reject(error);
        }
      },
    };
  }

  const context = dom.getInternalVMContext();
  mainScript.runInContext(context);
  await settle();

  const document = window.document;
  const byId = (id) => {
    const node = document.getElementById(id);
    if (!node) throw new Error(`no element #${id}`);
    return node;
  };

  return {
    window,
    document,
    clock,
    table,
    calls,
    consoleEntries,
    byId,
    evaluate: (code) => vm.runInContext(code, context),
    text: (id) => byId(id).textContent,
    commands: () => calls.map((c) => c.command),
    count: (command) => calls.filter((c) => c.command === command).length,
    // Displayed unless it or an ancestor carries the hidden class (the page hides nothing else).
    shown(id) {
      for (let node = byId(id); node; node = node.parentElement) {
        if (node.classList.contains("hidden")) return false;
      }
      return true;
    },
    async click(id) {
      byId(id).click();
      await settle();
    },
    currentCard() {
      return ["step-welcome", "step-docker", "step-start", "step-done"].filter((id) => this.shown(id));
    },
    view() {
      if (this.shown("panel")) return "panel";
      const cards = this.currentCard();
      return cards.length === 1 ? cards[0].replace("step-", "") : `cards:${cards.join(",")}`;
    },
    stepper() {
      return [...document.querySelectorAll("#stepper .seg")].map((seg) =>
        ["done", "active"].filter((c) => seg.classList.contains(c)).join("+"),
      );
    },
  };
}
