// A repo root whose control script answers at once, except `status`, which takes `slowSeconds`.
// Every run is logged with its start and end time, so tests can see what ran and in which order.
//
// The launcher moves its window to port 3000 only when `status` reports "api=up". A test whose
// own page server stands in for the stack says so with `servesLocalUi` (or later with
// `serveLocalUi(true)`): `status` then answers at once, "api=up" while port 3000 accepts
// connections and "api=down" otherwise.
import fs from "node:fs";
import path from "node:path";

export function writeFakeRepo(root, { slowSeconds = 10, servesLocalUi = false } = {}) {
  const scripts = path.join(root, "local", "scripts");
  fs.mkdirSync(scripts, { recursive: true });
  const log = path.join(root, "runs.log");
  fs.writeFileSync(log, "");
  const serves = path.join(root, "serves-local-ui");
  fs.rmSync(serves, { force: true });
  if (servesLocalUi) fs.writeFileSync(serves, "");
  const script = path.join(scripts, "ruvo-local.sh");
  fs.writeFileSync(
    script,
    `#!/usr/bin/env bash
log=${JSON.stringify(log)}
now() { date +%s%3N; }
echo "start $1 $(now)" >> "$log"
case "$1" in
  status)
    if [ -e ${JSON.stringify(serves)} ]; then
      if (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then echo "api=up"; else echo "api=down"; fi
    else
      sleep ${slowSeconds}; echo "stack is running"
    fi ;;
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
    serveLocalUi(on) {
      if (on) fs.writeFileSync(serves, "");
      else fs.rmSync(serves, { force: true });
    },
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
