#!/usr/bin/env bash
# Shows a whole first run in the real launcher, hands off: the stand-in runtime pack, the fake
# docker engine (stopped at first, so the Docker step has something to do), a throw-away data
# folder and HOME, on your display or a virtual one. tests/e2e/demo.mjs clicks through the wizard
# over WebDriver and saves a screenshot of each step into artifacts/demo/.
# Usage: scripts/demo.sh [build dir]     (RUVO_DEMO_PAUSE_MS: pause between steps, default 1200)
set -euo pipefail

# The launcher hands the control script the first docker executable at its fixed candidates, so
# a real docker CLI there would be used instead of the fake. As root, the demo runs in a private
# mount namespace with the fake bind-mounted over each candidate that exists; nothing changes
# outside it.
if [ -z "${RUVO_DEMO_OUTER_MOUNTS:-}" ] && [ "$(id -u)" -eq 0 ] &&
  unshare --mount --propagation private true 2>/dev/null; then
  RUVO_DEMO_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt)
  export RUVO_DEMO_OUTER_MOUNTS
  exec unshare --mount --propagation private -- "$0" "$@"
fi

die() {
  echo "demo: $*" >&2
  exit 1
}

cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/lib/session.sh
build_dir=$(realpath -m "${1:-build}")
launcher="$build_dir/bin/ruvo-launcher"
[ -x "$launcher" ] || die "no launcher at $launcher; run 'make build' first"
for tool in WebKitWebDriver dbus-run-session node python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (run scripts/install-deps.sh)"
done
[ -d node_modules/selenium-webdriver ] || die "npm packages are missing (run scripts/install-deps.sh)"

fake_docker="$repo/tests/support/fake-docker"
work=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-demo.XXXXXX")
mkdir -p "$work/bin" "$work/home" "$work/fake-docker"

# Mounts are made only where the namespace really is another than the one the script started in.
if [ -n "${RUVO_DEMO_OUTER_MOUNTS:-}" ] &&
  [ "$(readlink /proc/self/ns/mnt)" != "$RUVO_DEMO_OUTER_MOUNTS" ]; then
  bind_fake_docker "$fake_docker"
else
  # Without a private namespace the fake can only come first in PATH and in DOCKER_BIN.
  ln -s "$fake_docker" "$work/bin/docker"
  for candidate in "${docker_candidates[@]}"; do
    if [ -e "$candidate" ]; then
      echo "demo: warning: not root, so $candidate stays in place and the launcher will use it" \
        "instead of the fake docker; the Docker step may never turn ready" >&2
      break
    fi
  done
fi

xvfb_pid=""
# The fake stack's web server leads its own process group; stop it with everything it started.
stop_fake_stack() {
  local pid_file="$work/fake-docker/ruvo-local.pid" pid=""
  if [ -f "$pid_file" ]; then read -r pid <"$pid_file" || true; fi
  # Only while that pid still runs the server: pids are reused.
  if [[ "$pid" =~ ^[0-9]+$ ]] && grep -qs serve.py "/proc/$pid/cmdline"; then
    kill -TERM -- "-$pid" 2>/dev/null || true
  fi
}
cleanup() {
  stop_fake_stack
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || die "no display and no Xvfb (run scripts/install-deps.sh)"
  start_virtual_display 1440x960 "$work" || die "the virtual display did not start"
  echo "demo: running on the virtual display $DISPLAY"
else
  echo "demo: running on your display $DISPLAY"
fi

export HOME="$work/home"
export RUVO_LOCAL_DATA="$work/home/Library/Application Support/Ruvo"
export DOCKER_BIN="$fake_docker"
export RUVO_FAKE_DOCKER_STATE="$work/fake-docker"
export RUVO_FAKE_DOCKER_START_DELAY="${RUVO_FAKE_DOCKER_START_DELAY:-2}"
# The fake opener records addresses instead of opening a browser.
export PATH="$work/bin:$repo/tests/support/bin:$PATH"
export RUVO_E2E_LAUNCHER="$launcher"
export RUVO_E2E_WORK="$work"
export RUVO_E2E_OPEN_LOG="$work/opened.log"
export RUVO_E2E_ARTIFACTS="$repo/artifacts/demo"
export GTK_A11Y=none NO_AT_BRIDGE=1
unset RUVO_LOCAL_REPO WAYLAND_DISPLAY
# The engine starts stopped: the demo starts it from the Docker step.
: >"$RUVO_FAKE_DOCKER_STATE/down"

driver_port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
export RUVO_E2E_DRIVER_URL="http://127.0.0.1:$driver_port"

# A session bus of its own: the launcher runs as a single instance per bus, and one already
# running on the desktop's bus would take the demo's launch over.

status=0
dbus-run-session -- bash -c '
  WebKitWebDriver --port="$0" >"$RUVO_E2E_WORK/webdriver.log" 2>&1 &
  driver=$!
  trap "kill $driver 2>/dev/null; wait $driver 2>/dev/null" EXIT
  node tests/e2e/demo.mjs
' "$driver_port" 2>"$work/session.log" || status=$?
if ((status != 0)); then
  echo "demo: failed; the session's log follows" >&2
  tail -n 40 "$work/session.log" >&2
  tail -n 20 "$work/webdriver.log" >&2 2>/dev/null || true
fi
exit "$status"
