// A repo root whose control script answers at once, except `status`, which takes `slowSeconds`.
// Every run is logged with its start and end time, so tests can see what ran and in which order.
import fs from "node:fs";
import path from "node:path";

export function writeFakeRepo(root, { slowSeconds = 10 } = {}) {
  const scripts = path.join(root, "local", "scripts");
  fs.mkdirSync(scripts, { recursive: true });
  const log = path.join(root, "runs.log");
  fs.writeFileSync(log, "");
  const script = path.join(scripts, "ruvo-local.sh");
  fs.writeFileSync(
    script,
    `#!/usr/bin/env bash
log=${JSON.stringify(log)}
now() { date +%s%3N; }
echo "start $1 $(now)" >> "$log"
case "$1" in
  status) sleep ${slowSeconds}; echo "stack is running" ;;
  preflight) echo '{"api_up":false,"can_start":false,"docker_installed":false,"docker_running":false,"env_file_exists":false,"google_oauth_configured":false,"install_missing":false,"openai_key_set":false,"ready":false,"repo_root":"${root}"}' ;;
  set-openai-key) echo "OpenAI key saved" ;;
  *) echo "done: $1" ;;
esac
echo "end $1 $(now)" >> "$log"
`,
  );
  fs.chmodSync(script, 0o755);
  return {
    root,
    // Each run as { command, start, end } (end undefined while it runs), in start order.
    runs() {
      const runs = [];
      for (const line of fs.readFileSync(log, "utf8").split("\n").filter(Boolean)) {
        const [event, command, time] = line.split(" ");
        if (event === "start") runs.push({ command, start: Number(time) });
        else {
          const open = runs.find((run) => run.command === command && run.end === undefined);
          if (open) open.end = Number(time);
        }
      }
      return runs;
    },
    commands() {
      return this.runs().map((run) => run.command);
    },
  };
}
