// Repo roots whose control script is written by the test: each subcommand's shell body, every run
// logged with its start and end, and a fresh home and data folder for the session that uses it.
import fs from "node:fs";
import path from "node:path";

import { e2e } from "./env.mjs";

export function preflightJson(fields = {}) {
  return JSON.stringify({
    api_up: false,
    can_start: false,
    docker_installed: false,
    docker_running: false,
    env_file_exists: true,
    google_oauth_configured: false,
    install_missing: false,
    openai_key_set: false,
    ready: false,
    repo_root: "",
    ...fields,
  });
}

// `bodies` maps a subcommand to the shell text that answers it; others print "done: <name>".
export function writeControlScript(name, bodies) {
  const root = fs.mkdtempSync(path.join(e2e.work, `${name}-`));
  const repo = path.join(root, "repo");
  const scripts = path.join(repo, "local", "scripts");
  fs.mkdirSync(scripts, { recursive: true });
  const log = path.join(root, "runs.log");
  fs.writeFileSync(log, "");
  const cases = Object.entries(bodies)
    .map(([subcommand, body]) => `  ${subcommand}) ${body} ;;`)
    .join("\n");
  fs.writeFileSync(
    path.join(scripts, "ruvo-local.sh"),
    `#!/usr/bin/env bash
echo "start $1" >> ${JSON.stringify(log)}
trap 'echo "end $1" >> ${JSON.stringify(log)}' EXIT
case "$1" in
${cases}
  *) echo "done: $1" ;;
esac
`,
    { mode: 0o755 },
  );
  const home = path.join(root, "home");
  const data = path.join(home, "Library", "Application Support", "Ruvo");
  fs.mkdirSync(data, { recursive: true });
  return {
    root,
    repo,
    home,
    data,
    env: { HOME: home, RUVO_LOCAL_DATA: data, RUVO_LOCAL_REPO: repo },
    // "start <sub>" and "end <sub>" lines, in order.
    events: () => fs.readFileSync(log, "utf8").split("\n").filter(Boolean),
    running: (subcommand) => {
      const events = fs.readFileSync(log, "utf8").split("\n");
      return events.lastIndexOf(`start ${subcommand}`) > events.lastIndexOf(`end ${subcommand}`);
    },
    completeOnboarding() {
      fs.writeFileSync(
        path.join(data, "onboarding.json"),
        JSON.stringify({ completed: true, completed_at: "1700000000" }),
      );
    },
  };
}
