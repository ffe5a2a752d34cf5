#!/usr/bin/env bash
# Shows a whole first run in the real launcher, hands off: the stand-in runtime pack, a throw-away
# data folder and HOME, on your display or a virtual one, and a Docker engine that is stopped at
# first, so the Docker step has something to do. The engine is a real one (scripts/real-engine.sh,
# in private namespaces, so the screenshots show real containers serving the local UI) whenever
# one can be started here; else the fake docker, and the demo says so. tests/e2e/demo.mjs clicks
# through the wizard over WebDriver and saves a screenshot of each step into artifacts/demo/.
# Usage: scripts/demo.sh [build dir]     (RUVO_DEMO_PAUSE_MS: pause between steps, default 1200;
#        RUVO_DEMO_ENGINE=fake: the fake docker even where a real engine could run)
set -euo pipefail

# The outer run picks the engine. A real one runs in private mount and network namespaces; the
# fake one in a private mount namespace, where it is bind-mounted over the docker
# candidates (the launcher prefers a docker at those over DOCKER_BIN). Nothing changes outside.
if [ -z "${RUVO_DEMO_OUTER_MOUNTS:-}" ]; then
  why_fake=""
  if [ "${RUVO_DEMO_ENGINE:-}" = fake ]; then
    why_fake="RUVO_DEMO_ENGINE=fake asks for it"
  elif [ "$(id -u)" -ne 0 ]; then
    why_fake="not root (dockerd needs root)"
  elif ! unshare --mount --net --propagation private true 2>/dev/null; then
    why_fake="private namespaces cannot be made here"
  elif ! "$(dirname "$0")/real-engine.sh" prepare; then
    why_fake="the engine's packages or root file system could not be installed"
  fi
  RUVO_DEMO_ENGINE=real
  [ -z "$why_fake" ] || RUVO_DEMO_ENGINE=fake
  export RUVO_DEMO_ENGINE
  if [ "$RUVO_DEMO_ENGINE" = fake ]; then
    echo "demo: falling back to the fake docker: $why_fake" >&2
    if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
      RUVO_DEMO_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt)
      export RUVO_DEMO_OUTER_MOUNTS
      exec unshare --mount --propagation private -- "$0" "$@"
    fi
  else
    RUVO_DEMO_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt)
    export RUVO_DEMO_OUTER_MOUNTS
    exec unshare --mount --net --propagation private -- "$0" "$@"
  fi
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

engine=${RUVO_DEMO_ENGINE:-fake}
private_mounts=false
if [ -n "${RUVO_DEMO_OUTER_MOUNTS:-}" ] &&
  [ "$(readlink /proc/self/ns/mnt)" != "$RUVO_DEMO_OUTER_MOUNTS" ]; then
  private_mounts=true
fi
if [ "$engine" = real ]; then
  # A fresh network namespace starts with loopback down. The images are built (or found) now;
  # the demo starts the engine again from the Docker step.
  ip link set lo up
  if engine_variables=$(scripts/real-engine.sh start) && scripts/real-engine.sh stop; then
    while IFS= read -r line; do
      [[ "$line" =~ ^[A-Z_]+= ]] && export "${line?}"
    done <<<"$engine_variables"
  else
    echo "demo: falling back to the fake docker: the real engine did not start" >&2
    scripts/real-engine.sh stop || true
    engine=fake
  fi
fi

# Mounts are made only where the namespace really is another than the one the script started in.
# The Docker step's "Start Docker Desktop" reaches the engine through a stood-in service manager.
if $private_mounts; then bind_standin_systemctl "$repo/tests/support/systemctl"; fi
if [ "$engine" = fake ] && $private_mounts; then
  bind_fake_docker "$fake_docker"
elif [ "$engine" = fake ]; then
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
# shellcheck disable=SC2317  # reached through cleanup, the EXIT trap
stop_fake_stack() {
  local pid_file="$work/fake-docker/ruvo-local.pid" pid=""
  if [ -f "$pid_file" ]; then read -r pid <"$pid_file" || true; fi
  # Only while that pid still runs the server: pids are reused.
  if [[ "$pid" =~ ^[0-9]+$ ]] && grep -qs serve.py "/proc/$pid/cmdline"; then
    kill -TERM -- "-$pid" 2>/dev/null || true
  fi
}
# shellcheck disable=SC2317  # the EXIT trap runs it
cleanup() {
  if [ "$engine" = real ]; then
    scripts/real-engine.sh stop || true
  else
    stop_fake_stack
  fi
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
export RUVO_DEMO_ENGINE="$engine"
if [ "$engine" = real ]; then
  unset DOCKER_BIN RUVO_FAKE_DOCKER_STATE
  # What the stood-in systemctl runs for the system's docker.service.
  export RUVO_SYSTEMCTL_START="$repo/tests/support/start-real-engine"
  echo "demo: on a real Docker engine (scripts/real-engine.sh) with the stack's images built here" \
    "and pulled from its registry; it starts from the Docker step's button"
else
  export DOCKER_BIN="$fake_docker"
  export RUVO_FAKE_DOCKER_STATE="$work/fake-docker"
  export RUVO_FAKE_DOCKER_START_DELAY="${RUVO_FAKE_DOCKER_START_DELAY:-2}"
fi
# The fake opener records addresses instead of opening a browser.
export PATH="$work/bin:$repo/tests/support/bin:$PATH"
export RUVO_E2E_LAUNCHER="$launcher"
export RUVO_E2E_WORK="$work"
export RUVO_E2E_OPEN_LOG="$work/opened.log"
export RUVO_E2E_ARTIFACTS="$repo/artifacts/demo"
export GTK_A11Y=none NO_AT_BRIDGE=1
unset RUVO_LOCAL_REPO WAYLAND_DISPLAY
# The engine starts stopped: the demo starts it from the Docker step.
if [ "$engine" = fake ]; then : >"$RUVO_FAKE_DOCKER_STATE/down"; fi

driver_port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
export RUVO_E2E_DRIVER_URL="http://127.0.0.1:$driver_port"

# A session bus of its own: the launcher runs as a single instance per bus, and one already
# running on the desktop's bus would take the demo's launch over.

status=0
# shellcheck disable=SC2016  # expanded by the inner shell, inside the session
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
