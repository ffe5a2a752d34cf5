// Launcher page script: decides the first view, drives the onboarding wizard and the
// control panel. Every backend call goes through the shell's command bridge.

const STEP_ORDER = ["welcome", "docker", "start", "done"];
const PANEL_STATUS_UP = "api=up";
const PANEL_STATUS_DOWN = ["docker=down", "env=missing", "api=down"];

const $ = (id) => document.getElementById(id);

const steps = {
  welcome: $("step-welcome"),
  docker: $("step-docker"),
  start: $("step-start"),
  done: $("step-done"),
};

const el = {
  onboarding: $("onboarding"),
  panel: $("panel"),
  stepper: $("stepper"),
  status: $("status"),
  statusBox: $("panel-status-box"),
  startLog: $("start-log"),
  panelLog: $("panel-log"),
  dockerHelp: $("docker-help"),
  dockerDownload: $("docker-download"),
  btnWelcomeNext: $("btn-welcome-next"),
  btnInstallDocker: $("btn-install-docker"),
  btnOpenDocker: $("btn-open-docker"),
  btnDockerNext: $("btn-docker-next"),
  btnRecheckDocker: $("btn-recheck-docker"),
  btnDockerBack: $("btn-docker-back"),
  btnStartStack: $("btn-start-stack"),
  btnStartBack: $("btn-start-back"),
  startProgress: $("start-progress"),
  startPhase: $("start-phase"),
  startPhaseSub: $("start-phase-sub"),
  startError: $("start-error"),
  startErrorTitle: $("start-error-title"),
  startErrorBody: $("start-error-body"),
  startLede: $("start-lede"),
  doneLede: $("done-lede"),
  btnOpenRuvo: $("btn-open-ruvo"),
  btnStart: $("btn-start"),
  btnStop: $("btn-stop"),
  btnOpen: $("btn-open"),
  btnData: $("btn-data"),
  btnRefresh: $("btn-refresh"),
  startElapsed: $("start-elapsed"),
  startPull: $("start-pull"),
  panelPull: $("panel-pull"),
  statusElapsed: $("status-elapsed"),
  btnStartDiagnostics: $("btn-start-diagnostics"),
  btnPanelDiagnostics: $("btn-panel-diagnostics"),
  startDiagnostics: $("start-diagnostics"),
  panelDiagnostics: $("panel-diagnostics"),
};

const panelButtons = [el.btnStart, el.btnStop, el.btnOpen, el.btnData, el.btnRefresh];

// The last record a Docker check gave, kept when a later check fails. The page renders each record
// as it comes and never reads this back; the page's tests do.
// eslint-disable-next-line no-unused-vars -- read by the page's tests, not by the page
let preflight = {
  docker_installed: false,
  docker_running: false,
  can_start: false,
  ready: false,
};
let dockerPoll = null;
// The error of the last "Start Docker Desktop", shown in the Docker step's help line until the
// engine runs or a later start succeeds; null when there is none.
let dockerStartProblem = null;
let currentStep = "welcome";

// ---------------------------------------------------------------------------
// Core helpers

// The one way an error (or any value) becomes display text. Backend errors cross the bridge as
// plain strings; failures inside the page are Error objects, possibly from another realm.
function textOf(value) {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (value instanceof Error || (typeof value === "object" && typeof value.message === "string")) {
    return value.message;
  }
  return String(value);
}

function isBlank(value) {
  return textOf(value).trim() === "";
}

// Looked up at every call: the bridge is injected by the shell and may be absent when the page is
// opened outside the launcher, in which case every call must fail instead of throwing on load.
async function invoke(command, args = {}) {
  const bridge = window.__SHELL__;
  if (!bridge || typeof bridge.invoke !== "function") {
    throw new Error("The launcher's command bridge is not available.");
  }
  return bridge.invoke(command, args);
}

async function openExternal(url) {
  try {
    return await invoke("shell:open", { path: url });
  } catch {
    return invoke("open_url", { url });
  }
}

// Adds text at the end of a log as a block of its own, so that adding one lays out only that
// block: rewriting one long run of text instead costs the page a full text layout of everything
// logged so far for every batch of lines a busy control script prints. The line feed between two
// entries ends the earlier one (a final line feed draws no empty line), which keeps the log's
// text one line per line.
function writeLogText(block, text) {
  const entry = document.createElement("div");
  entry.textContent = text;
  if (block.dataset.hasContent === "1") {
    block.lastElementChild?.append("\n");
    block.append(entry);
  } else {
    block.replaceChildren(entry);
    block.dataset.hasContent = "1";
  }
  block.scrollTop = block.scrollHeight;
}

// The most of one value a log shows. A control script may answer with hundreds of megabytes; the
// answer itself stays whole, but a log holding all of it would stall the window for good.
const LOG_ENTRY_MAX_CHARS = 64 * 1024;

function boundedLogText(text) {
  if (text.length <= LOG_ENTRY_MAX_CHARS) return text;
  const hidden = text.length - LOG_ENTRY_MAX_CHARS;
  return `… ${hidden} earlier characters not shown here\n${text.slice(-LOG_ENTRY_MAX_CHARS)}`;
}

function appendLog(block, value) {
  const text = textOf(value).trim();
  if (!text || !block) return;
  writeLogText(block, `[${new Date().toLocaleTimeString()}] ${boundedLogText(text)}`);
}

// Several lines at once, each with the time, in one write.
function appendLogLines(block, values) {
  if (!block) return;
  const time = new Date().toLocaleTimeString();
  const lines = values.map((value) => textOf(value).trim()).filter((text) => text !== "");
  if (lines.length > 0) writeLogText(block, lines.map((text) => `[${time}] ${text}`).join("\n"));
}

// ---------------------------------------------------------------------------
// Live output and elapsed time of long steps

// The command whose control-script output the page is showing as it is written, and where.
let liveFollow = null;

// Calls a long-running command and writes what its control script prints into `block` while it
// runs; `pullNode`, when given, shows which image compose is fetching and how far it got. The
// answer is the command's own, complete, whatever arrived live.
async function invokeLive(command, block, pullNode = null) {
  const follow = { command, block, pull: pullNode ? new PullProgress(pullNode) : null };
  liveFollow = follow;
  try {
    return await invoke(command);
  } finally {
    if (liveFollow === follow) liveFollow = null;
    follow.pull?.clear();
  }
}

function skippedText(count) {
  return `… ${count} more ${count === 1 ? "line" : "lines"} not shown here`;
}

function onLiveOutput(event) {
  const lines = event?.detail?.lines;
  if (!liveFollow || !Array.isArray(lines)) return;
  const texts = [];
  for (const line of lines) {
    if (!line || line.command !== liveFollow.command) continue;
    if (Number(line.skipped) > 0) texts.push(skippedText(Number(line.skipped)));
    else if (typeof line.text === "string") {
      texts.push(line.text);
      liveFollow.pull?.read(line.text);
    }
  }
  appendLogLines(liveFollow.block, texts);
}

// Compose's pull lines, as both flavours write them without a terminal:
//   docker-compose:  "Pulling ui (image)..." … "Status: Downloaded newer image for image"
//   docker compose:  "ui Pulling" … "ui Pulled"
// and, from either, one line per layer: "<id> Downloading [==>  ] 1.2MB/30MB", "<id>: Pull
// complete", "<id> Already exists".
const PULL_RULES = {
  standaloneStart: /^Pulling (\S+) \((.+)\)\.\.\.$/,
  standaloneDone: /^Status: (?:Downloaded newer image|Image is up to date) for (\S+)$/,
  pluginStart: /^(\S+) Pulling$/,
  pluginDone: /^(\S+) Pulled$/,
  layer:
    /^([0-9a-f]{12}):? (Pulling fs layer|Waiting|Downloading|Verifying Checksum|Download complete|Extracting|Pull complete|Already exists)(?:\s+\[[=> ]*\]\s+(\S+)\/(\S+))?/,
};
const LAYER_DONE = new Set(["Pull complete", "Already exists"]);

// Follows one start's pulls and shows them in `node`: the image being fetched, with its layers
// and bytes when compose reports them, and the images fetched before it.
class PullProgress {
  constructor(node) {
    this.node = node;
    this.current = null;
    this.fetched = [];
  }

  read(text) {
    const line = text.trim();
    let match;
    if ((match = PULL_RULES.standaloneStart.exec(line))) {
      this.begin(match[1], match[2]);
    } else if ((match = PULL_RULES.pluginStart.exec(line))) {
      this.begin(match[1], null);
    } else if (PULL_RULES.standaloneDone.test(line) || PULL_RULES.pluginDone.test(line)) {
      if (this.current) this.fetched.push(this.current.service);
      this.current = null;
    } else if (this.current && (match = PULL_RULES.layer.exec(line))) {
      const [, id, state, got, total] = match;
      this.current.layers.set(id, { done: LAYER_DONE.has(state), got, total });
    } else {
      return;
    }
    this.render();
  }

  begin(service, image) {
    this.current = { service, image, layers: new Map() };
  }

  render() {
    if (!this.node) return;
    this.node.textContent = this.describe();
    show(this.node, true);
  }

  describe() {
    const before = this.fetched.length > 0 ? ` (fetched: ${this.fetched.join(", ")})` : "";
    if (!this.current) return `Fetched ${this.fetched.join(", ")}.`;
    const { service, image, layers } = this.current;
    let text = `Fetching ${service}${image ? ` — ${image}` : ""}`;
    if (layers.size > 0) {
      const done = [...layers.values()].filter((layer) => layer.done).length;
      text += `: ${done} of ${layers.size} layers`;
      const moving = [...layers.values()].find((layer) => !layer.done && layer.total);
      if (moving) text += `, ${moving.got} of ${moving.total}`;
    }
    return `${text}…${before}`;
  }

  clear() {
    if (!this.node) return;
    this.node.textContent = "";
    show(this.node, false);
  }
}

const ELAPSED_SHOWN_AFTER_MS = 10000;

function formatElapsed(ms) {
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// Shows how long a step has run in `node`, as m:ss, once it has run 10 seconds. Returns the
// function that stops and hides it.
function startElapsed(node) {
  if (!node) return () => {};
  const started = Date.now();
  let timer = null;
  const tick = () => {
    const ms = Date.now() - started;
    if (ms >= ELAPSED_SHOWN_AFTER_MS) {
      node.textContent = formatElapsed(ms);
      show(node, true);
    }
    timer = setTimeout(tick, 1000 - (ms % 1000));
  };
  timer = setTimeout(tick, 1000);
  return () => {
    clearTimeout(timer);
    show(node, false);
    node.textContent = "";
  };
}

function show(node, visible) {
  if (node) node.classList.toggle("hidden", !visible);
}

function renderStepper(step) {
  const active = STEP_ORDER.indexOf(step);
  for (const seg of el.stepper.querySelectorAll(".seg")) {
    const index = STEP_ORDER.indexOf(seg.dataset.step);
    seg.classList.toggle("done", index < active || step === "done");
    seg.classList.toggle("active", index === active);
  }
}

function showStep(step) {
  currentStep = step;
  for (const [name, card] of Object.entries(steps)) show(card, name === step);
  renderStepper(step);
}

function showPanel() {
  show(el.onboarding, false);
  show(el.stepper, false);
  show(el.panel, true);
  stopDockerCheck();
  refreshStatus();
}

function showOnboarding(step = "welcome") {
  show(el.panel, false);
  show(el.onboarding, true);
  show(el.stepper, true);
  showStep(step);
}

const CHECK_STATES = ["pending", "ok", "bad", "spin"];

function setCheck(iconId, labelId, state, text) {
  const icon = $(iconId);
  const label = $(labelId);
  if (icon) {
    icon.classList.remove(...CHECK_STATES);
    icon.classList.add(state);
  }
  if (label) label.textContent = text;
}

async function loadPreflight() {
  const raw = await invoke("preflight");
  const record = typeof raw === "string" ? JSON.parse(raw) : raw;
  preflight = record;
  renderDocker(record);
  return record;
}

// `liveLog`, when given, shows the bootstrap's output while it runs.
async function ensureInstallQuiet(liveLog = null) {
  try {
    return await (liveLog ? invokeLive("ensure_install", liveLog) : invoke("ensure_install"));
  } catch (err) {
    console.warn("ensure_install", err);
    throw err;
  }
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// `onStatus(text, failed)`: `failed` marks what went wrong (the wait goes on after a failed check,
// so a later message may be progress again).
async function enterProductUi({ onStatus = null, maxWaitMs = 90000 } = {}) {
  const report = (text, failed = false) => {
    if (typeof onStatus === "function") onStatus(text, failed);
  };
  const deadline = Date.now() + maxWaitMs;
  report("Waiting for the Ruvo interface…");
  while (Date.now() < deadline) {
    try {
      if (await invoke("local_ui_ready")) {
        report("Opening Ruvo…");
        await invoke("show_local_ui");
        return true;
      }
    } catch (err) {
      report(textOf(err), true);
    }
    await sleep(1500);
  }
  report("Ruvo did not respond in time.", true);
  return false;
}

function setBusy(busy, buttons) {
  for (const button of buttons) {
    if (button) button.disabled = busy;
  }
}

// Without the "s" flag "." stops at line breaks, so a word on one line never pairs with a word on
// the next one.
//
// The first three are tried before the rest because the broader rules below misread them: a
// registry's address holds the word "docker" and its failure the word "connect", and an engine
// that refuses this user names its daemon. A failed start prints the images it pulled before the
// port was found taken, so the port comes before the download.
const ERROR_RULES = [
  {
    pattern: /permission denied.*docker daemon socket|docker\.sock.*permission denied|PermissionError\(13,/i,
    title: "Docker won’t let Ruvo in",
    body: "Your account may not use Docker yet. Run “sudo usermod -aG docker $USER” in a terminal, sign out and back in, then click Retry.",
  },
  {
    // The backend's own sentence, which names the program holding the port when it can see it.
    pattern: /^Port \d+ is in use by .*$/im,
    title: "Another program is using port 3000",
    body: (match) => match[0],
  },
  {
    pattern:
      /Get "https?:\/\/[^"\n]*\/v2\/|pull access denied|manifest unknown|error pulling image|toomanyrequests|TLS handshake timeout|x509: |lookup \S+ on \S+: (no such host|server misbehaving)/i,
    title: "Ruvo’s images couldn’t be downloaded",
    body: "Check that this computer is online (a proxy, VPN or firewall can get in the way), then click Retry.",
  },
  {
    pattern: /docker.*(not running|daemon|connect)|cannot connect to the docker|docker=down/i,
    title: "Docker Desktop isn’t running",
    body: "Start Docker Desktop, wait for it to finish loading, then click Retry.",
  },
  {
    pattern: /docker.*(not installed|not found|no such file)/i,
    title: "Docker Desktop wasn’t found",
    body: "Install Docker Desktop first (go back one step), then click Retry.",
  },
  {
    pattern: /runtime pack not found|install not found/i,
    title: "The Ruvo runtime couldn’t be installed",
    body: "The app bundle is missing its runtime files. Re-download Ruvo for Mac and try again.",
  },
  {
    pattern: /disk|no space/i,
    title: "Not enough disk space",
    body: "Free up some disk space, then click Retry.",
  },
];

function describeError(err) {
  const text = err === undefined || err === null ? "Unknown error" : textOf(err);
  for (const { pattern, title, body } of ERROR_RULES) {
    const match = pattern.exec(text);
    if (match) return { title, body: typeof body === "function" ? body(match) : body };
  }
  return {
    title: "Setup hit a snag",
    body: "Click Retry to try again. Technical details are under “Show details” below.",
  };
}

// ---------------------------------------------------------------------------
// Onboarding wizard

function renderDocker(record) {
  const installed = Boolean(record?.docker_installed);
  const running = Boolean(record?.docker_running);

  if (!installed) {
    setCheck("icon-docker-installed", "lbl-docker-installed", "bad", "Docker Desktop is not installed");
    if (running) {
      setCheck("icon-docker-running", "lbl-docker-running", "ok", "Docker is running");
    } else {
      setCheck("icon-docker-running", "lbl-docker-running", "pending", "Waiting for Docker to be installed");
    }
    el.dockerHelp.textContent =
      "Download and install Docker Desktop, then come back here — we keep checking automatically.";
  } else if (!running) {
    setCheck("icon-docker-installed", "lbl-docker-installed", "ok", "Docker Desktop is installed");
    setCheck("icon-docker-running", "lbl-docker-running", "bad", "Docker is not running yet");
    // Why "Start Docker Desktop" could not start it, and what to run instead, stays until the
    // engine runs: the repeating check must not replace it a moment after it was shown.
    el.dockerHelp.textContent =
      dockerStartProblem ??
      "Docker Desktop is installed but not running. Start it and wait for the whale icon in the menu bar, then continue.";
  } else {
    setCheck("icon-docker-installed", "lbl-docker-installed", "ok", "Docker Desktop is installed");
    setCheck("icon-docker-running", "lbl-docker-running", "ok", "Docker is running");
    el.dockerHelp.textContent = "All set — Docker is ready. Continue to install Ruvo.";
  }

  const ready = installed && running;
  if (running) dockerStartProblem = null;
  show(el.btnInstallDocker, !installed);
  show(el.btnOpenDocker, installed && !running);
  show(el.btnDockerNext, ready);
  show(el.btnRecheckDocker, !ready);
}

function startDockerCheck() {
  if (dockerPoll !== null) return;
  dockerPoll = setInterval(() => {
    if (currentStep !== "docker") return;
    loadPreflight().catch(() => {});
  }, 3000);
}

function stopDockerCheck() {
  if (dockerPoll === null) return;
  clearInterval(dockerPoll);
  dockerPoll = null;
}

async function onWelcomeNext() {
  el.btnWelcomeNext.disabled = true;
  try {
    await ensureInstallQuiet();
    await loadPreflight();
    showStep("docker");
    startDockerCheck();
  } catch (err) {
    console.error("Preparing the requirements check failed:", err);
    showStep("docker");
    startDockerCheck();
    loadPreflight().catch(() => {});
  } finally {
    el.btnWelcomeNext.disabled = false;
  }
}

async function onOpenDocker() {
  try {
    await invoke("open_docker");
    dockerStartProblem = null;
    startDockerCheck();
    el.dockerHelp.textContent = "Starting Docker Desktop… This can take a minute. We keep checking automatically.";
  } catch (err) {
    dockerStartProblem = textOf(err);
    el.dockerHelp.textContent = dockerStartProblem;
  }
}

async function onInstallDocker() {
  el.dockerHelp.textContent = "Opening the Docker Desktop download page in your browser…";
  try {
    // The launcher writes the download address into the page as it serves it.
    await openExternal(el.dockerDownload.textContent);
    startDockerCheck();
    el.dockerHelp.textContent =
      "Install Docker Desktop from the downloaded file, then come back — we keep checking automatically.";
  } catch (err) {
    el.dockerHelp.textContent = textOf(err);
  }
}

async function onRecheckDocker() {
  el.btnRecheckDocker.disabled = true;
  try {
    await loadPreflight();
  } catch (err) {
    el.dockerHelp.textContent = textOf(err);
  } finally {
    el.btnRecheckDocker.disabled = false;
  }
}

const INSTALL_PHASES = {
  install: ["Installing the Ruvo runtime…", "Copying files into place."],
  start: [
    "Downloading and starting Ruvo…",
    "First launch pulls prebuilt runtime images from Docker Hub and can take a few minutes. Keep this window open.",
  ],
  wait: ["Waiting for Ruvo to come online…", "Almost there."],
};

function enterPhase([phase, sub]) {
  el.startPhase.textContent = phase;
  el.startPhaseSub.textContent = sub;
  appendLog(el.startLog, phase);
}

const API_CHECKS = 30;
const API_CHECK_INTERVAL_MS = 2000;

async function runInstallSequence() {
  const stopElapsed = startElapsed(el.startElapsed);
  try {
    await installSequence();
  } finally {
    stopElapsed();
  }
}

async function installSequence() {
  el.startError.classList.remove("show");
  show(el.startLede, false);
  show(el.startProgress, true);
  show(el.btnStartStack, false);
  el.btnStartStack.disabled = true;
  el.btnStartBack.disabled = true;

  try {
    enterPhase(INSTALL_PHASES.install);
    await ensureInstallQuiet(el.startLog);

    enterPhase(INSTALL_PHASES.start);
    const started = await invokeLive("stack_start", el.startLog, el.startPull);
    appendLog(el.startLog, isBlank(started) ? "Stack started." : started);

    await invoke("complete_onboarding");

    enterPhase(INSTALL_PHASES.wait);
    for (let attempt = 0; attempt < API_CHECKS; attempt += 1) {
      const record = await loadPreflight();
      if (record?.api_up) break;
      await sleep(API_CHECK_INTERVAL_MS);
    }
  } catch (err) {
    showInstallFailure(err);
    return;
  }

  showStep("done");
  const logged = new Set();
  const opened = await enterProductUi({
    onStatus: (message) => {
      el.doneLede.textContent = message;
      // A message that repeats while the wait goes on (a program holding the port) is logged once.
      if (!logged.has(message)) appendLog(el.startLog, message);
      logged.add(message);
    },
  });
  if (!opened) {
    el.doneLede.textContent =
      "Ruvo started but the interface isn’t responding yet. Give it a moment, then click Open Ruvo.";
  }
}

function showInstallFailure(err) {
  showStep("start");
  const { title, body } = describeError(err);
  el.startErrorTitle.textContent = title;
  el.startErrorBody.textContent = body;
  el.startError.classList.add("show");
  appendLog(el.startLog, err);
  show(el.startProgress, false);
  show(el.startLede, false);
  el.btnStartStack.textContent = "Retry";
  show(el.btnStartStack, true);
  el.btnStartStack.disabled = false;
  el.btnStartBack.disabled = false;
}

async function onOpenRuvoFromDone() {
  el.btnOpenRuvo.disabled = true;
  try {
    const opened = await enterProductUi({
      onStatus: (message) => {
        el.doneLede.textContent = message;
      },
      maxWaitMs: 45000,
    });
    if (!opened) showPanel();
  } finally {
    el.btnOpenRuvo.disabled = false;
  }
}

// ---------------------------------------------------------------------------
// Control panel

function setStatus(text, look) {
  el.status.textContent = text;
  el.statusBox.classList.toggle("ok", look === "ok");
  el.statusBox.classList.toggle("err", look === "err");
}

async function refreshStatus() {
  try {
    const output = textOf(await invoke("stack_status"));
    appendLog(el.panelLog, output);
    const lower = output.toLowerCase();
    const up = lower.includes(PANEL_STATUS_UP);
    const down = PANEL_STATUS_DOWN.some((token) => lower.includes(token));
    if (up) setStatus("Ruvo is running", "ok");
    else if (down) setStatus("Ruvo is stopped", "err");
    else setStatus(output.trim() || "Unknown", null);
  } catch (err) {
    setStatus(textOf(err), "err");
    appendLog(el.panelLog, err);
  }
}

// Each message goes to the status line, and the first time it comes up in this wait to the log too,
// so that what the wait ran into (a program holding the port, say) stays readable after it.
function panelStatusReporter() {
  const logged = new Set();
  return (message, failed) => {
    if (failed) {
      setStatus(message, "err");
    } else {
      el.status.textContent = message;
      el.statusBox.classList.remove("err");
    }
    if (!logged.has(message)) appendLog(el.panelLog, message);
    logged.add(message);
  };
}

// The panel's busy phases: buttons disabled, and the elapsed time beside the status line.
function panelBusy() {
  setBusy(true, panelButtons);
  const stopElapsed = startElapsed(el.statusElapsed);
  return () => {
    stopElapsed();
    setBusy(false, panelButtons);
  };
}

async function runPanel(command, busyText) {
  const done = panelBusy();
  setStatus(busyText || "Working…", null);
  try {
    const result = await invokeLive(command, el.panelLog);
    appendLog(el.panelLog, isBlank(result) ? `${command}: done` : result);
    await refreshStatus();
  } catch (err) {
    setStatus(textOf(err), "err");
    appendLog(el.panelLog, err);
  } finally {
    done();
  }
}

async function onPanelStart() {
  const done = panelBusy();
  el.statusBox.classList.remove("ok", "err");
  try {
    try {
      el.status.textContent = "Installing the Ruvo runtime…";
      await ensureInstallQuiet(el.panelLog);
      el.status.textContent = "Starting Ruvo… First run can take several minutes.";
      const started = await invokeLive("stack_start", el.panelLog, el.panelPull);
      appendLog(el.panelLog, isBlank(started) ? "Started." : started);
    } catch (err) {
      setStatus(textOf(err), "err");
      appendLog(el.panelLog, err);
      return;
    }
    setStatus("Ruvo is starting…", "ok");
    const opened = await enterProductUi({ onStatus: panelStatusReporter() });
    if (!opened) await refreshStatus();
  } finally {
    done();
  }
}

async function onPanelOpen() {
  const done = panelBusy();
  try {
    const opened = await enterProductUi({ onStatus: panelStatusReporter(), maxWaitMs: 45000 });
    if (!opened) {
      el.status.textContent = "Ruvo isn’t responding. Try Start, then Open Ruvo again.";
      await refreshStatus();
    }
  } finally {
    done();
  }
}

// ---------------------------------------------------------------------------
// Diagnostics

const DIAGNOSTICS_PAGE_LINES = 300;

// The last lines of both logs, each marked with the log it comes from.
function pageLogLines() {
  const lines = [];
  for (const [label, block] of [
    ["install", el.startLog],
    ["panel", el.panelLog],
  ]) {
    if (block?.dataset.hasContent !== "1") continue;
    for (const line of block.textContent.split("\n")) lines.push(`${label}: ${line}`);
  }
  return lines.slice(-DIAGNOSTICS_PAGE_LINES);
}

function revealButton(result) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "btn-link";
  button.textContent = "Show in folder";
  button.addEventListener("click", async () => {
    try {
      await invoke("diagnostics:reveal");
    } catch (err) {
      result.append(` ${textOf(err)}`);
    }
  });
  return button;
}

async function saveDiagnostics(button, result) {
  button.disabled = true;
  result.textContent = "Saving diagnostics…";
  show(result, true);
  try {
    const file = await invoke("diagnostics:save", { pageLog: pageLogLines() });
    result.replaceChildren(`Diagnostics saved to ${textOf(file)} `, revealButton(result));
  } catch (err) {
    result.textContent = textOf(err);
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------------------
// Start-up

// Boot shows no progress of its wait, but what went wrong in it (a program holding the port, say)
// is written once to both logs, so whichever view boot settles on has it.
function bootProblemReporter() {
  const quiet = new Set(["Waiting for the Ruvo interface…", "Opening Ruvo…", "Ruvo did not respond in time."]);
  const logged = new Set();
  return (message) => {
    if (quiet.has(message) || logged.has(message)) return;
    logged.add(message);
    appendLog(el.startLog, message);
    appendLog(el.panelLog, message);
  };
}

async function boot() {
  try {
    await ensureInstallQuiet();
    const onboarding = await invoke("onboarding_state");
    const record = await loadPreflight();

    if (record?.ready || record?.api_up) {
      if (await enterProductUi({ maxWaitMs: 20000, onStatus: bootProblemReporter() })) return;
    }
    if (onboarding?.completed || record?.ready) {
      showPanel();
      return;
    }
    if (record?.can_start || (record?.docker_installed && record?.docker_running)) {
      showOnboarding("start");
      return;
    }
    showOnboarding("welcome");
  } catch (err) {
    showOnboarding("welcome");
    console.error("Start-up check failed:", err);
  }
}

function attachHandlers() {
  el.btnWelcomeNext.addEventListener("click", onWelcomeNext);
  el.btnDockerBack.addEventListener("click", () => showStep("welcome"));
  el.btnDockerNext.addEventListener("click", () => {
    stopDockerCheck();
    showStep("start");
  });
  el.btnOpenDocker.addEventListener("click", onOpenDocker);
  el.btnInstallDocker.addEventListener("click", onInstallDocker);
  el.btnRecheckDocker.addEventListener("click", onRecheckDocker);
  el.btnStartBack.addEventListener("click", () => {
    showStep("docker");
    startDockerCheck();
  });
  el.btnStartStack.addEventListener("click", runInstallSequence);
  el.btnOpenRuvo.addEventListener("click", onOpenRuvoFromDone);

  el.btnStop.addEventListener("click", () => runPanel("stack_stop", "Stopping Ruvo…"));
  el.btnData.addEventListener("click", () => runPanel("stack_data", "Opening data folder…"));
  el.btnRefresh.addEventListener("click", () => refreshStatus());
  el.btnStart.addEventListener("click", onPanelStart);
  el.btnOpen.addEventListener("click", onPanelOpen);

  el.btnStartDiagnostics?.addEventListener("click", () =>
    saveDiagnostics(el.btnStartDiagnostics, el.startDiagnostics),
  );
  el.btnPanelDiagnostics?.addEventListener("click", () =>
    saveDiagnostics(el.btnPanelDiagnostics, el.panelDiagnostics),
  );
  window.addEventListener("ruvo-script-output", onLiveOutput);
  // The window came back from the local UI: the panel says why, where the user looks first.
  window.addEventListener("ruvo-local-ui-closed", (event) => {
    const { reason, at } = event.detail ?? {};
    if (typeof reason !== "string" || typeof at !== "number") return;
    appendLog(el.panelLog, `The local UI closed at ${new Date(at).toLocaleTimeString()}: ${reason}.`);
    const details = el.panelLog?.closest("details");
    if (details) details.open = true;
  });
  // A closed log is out of layout and cannot follow its end, so it catches up when opened.
  for (const log of [el.startLog, el.panelLog]) {
    log?.closest("details")?.addEventListener("toggle", (event) => {
      if (event.target.open) log.scrollTop = log.scrollHeight;
    });
  }
}

// The start-up checks begin once the first frame is up: they start processes (the runtime pack's
// copy, the control script) that would otherwise compete with that frame for the processor. A
// window that cannot paint yet (hidden) starts them after a short while all the same.
function bootAfterFirstFrame() {
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    boot();
  };
  if (typeof requestAnimationFrame !== "function") {
    start();
    return;
  }
  requestAnimationFrame(() => setTimeout(start, 0));
  setTimeout(start, 1000);
}

attachHandlers();
bootAfterFirstFrame();
