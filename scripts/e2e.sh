#!/usr/bin/env bash
# End-to-end tests of the real launcher: a virtual display, a private D-Bus session and
# WebKitWebDriver, then `node --test` over tests/e2e/ (or the test files given).
# Usage: scripts/e2e.sh [--real-engine] [--script] [build dir] [test file...]
#
# --real-engine runs tests/e2e-real/ (or the files given) against a real Docker engine instead of
# the fake docker: no fake anywhere, Debian's docker client and compose, the stand-in stack's
# images built here (scripts/real-engine.sh). It needs root, and fails rather than skips when the
# engine cannot be had.
# --script runs the one file given with plain `node` instead of `node --test` (benchmarks).
set -euo pipefail

real_engine=false
script=false
while (($#)); do
  case "$1" in
    --real-engine) real_engine=true ;;
    --script) script=true ;;
    *) break ;;
  esac
  shift
done

if $real_engine && [ -z "${RUVO_E2E_OUTER_MOUNTS:-}" ]; then
  if $script; then set -- --script "$@"; fi
  exec "$(dirname "$0")/lib/real-engine-session.sh" "$@"
fi

# The launcher hands the control script the first docker executable it finds at its fixed
# candidates (overriding an inherited DOCKER_BIN), and a machine may have a real docker CLI there.
# As root, the whole session runs in a private mount namespace where the fake docker is
# bind-mounted over each candidate that exists; the host never sees these mounts. Where loopback
# can be brought up in a private network namespace too, the run gets one: ports 3000 and 3001 and
# the driver's port are then its own, whatever else runs on the machine at the same time.
if [ -z "${RUVO_E2E_OUTER_MOUNTS:-}" ] && [ "$(id -u)" -eq 0 ]; then
  namespaces=(--mount --propagation private)
  if command -v ip >/dev/null &&
    unshare --mount --net --propagation private ip link set lo up 2>/dev/null; then
    namespaces=(--mount --net --propagation private)
    export RUVO_E2E_PRIVATE_NET=1
  fi
  if unshare "${namespaces[@]}" true 2>/dev/null; then
    RUVO_E2E_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt)
    export RUVO_E2E_OUTER_MOUNTS
    if $script; then set -- --script "$@"; fi
    exec unshare "${namespaces[@]}" -- "$0" "$@"
  fi
fi

cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/lib/session.sh
build_dir=$(realpath -m "${1:-build}")
shift || true
tests=("$@")
if $real_engine; then
  ((${#tests[@]})) || tests=(tests/e2e-real/)
else
  ((${#tests[@]})) || tests=(tests/e2e/)
fi
launcher="$build_dir/bin/ruvo-launcher"
if [ ! -x "$launcher" ]; then
  echo "e2e: no launcher at $launcher (build first)" >&2
  exit 1
fi
for tool in Xvfb dbus-run-session WebKitWebDriver node; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-e2e.XXXXXX")
xvfb_pid=""
# shellcheck disable=SC2317  # the EXIT trap runs it
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if $real_engine; then scripts/real-engine.sh stop || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# Ctrl+C and a termination end the run through its cleanup too (with --real-engine, it stops the
# engine).
trap 'exit 130' INT
trap 'exit 143' TERM

# The display's socket file of its own: a run in another network namespace may pick the same
# display number and remove the shared file when its display stops, and WebKit's sandboxed web
# processes reach the display through that file only.
if [ -n "${RUVO_E2E_OUTER_MOUNTS:-}" ] &&
  [ "$(readlink /proc/self/ns/mnt)" != "$RUVO_E2E_OUTER_MOUNTS" ]; then
  mkdir -p /tmp/.X11-unix
  mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
fi
start_virtual_display 1920x1200 "$work" || exit 1

# Where no docker candidate exists, DOCKER_BIN (the fake) reaches the control script unchanged.
fake_docker="$repo/tests/support/fake-docker"
if $real_engine; then
  # A fresh network namespace starts with loopback down.
  ip link set lo up
  # The tests start the engine through "Start Docker Desktop", with the service manager stood in.
  bind_standin_systemctl "$repo/tests/support/systemctl"
  # The engine's images are built (or found) once, before any test; the tests start and stop the
  # engine themselves and begin with it stopped, as a user's machine may.
  started=$SECONDS
  engine_variables=$(scripts/real-engine.sh start)
  echo "e2e: engine and images ready in $((SECONDS - started)) s"
  while IFS= read -r line; do
    [[ "$line" =~ ^[A-Z_]+= ]] && export "${line?}"
  done <<<"$engine_variables"
  scripts/real-engine.sh stop
elif [ -n "${RUVO_E2E_OUTER_MOUNTS:-}" ] &&
  [ "$(readlink /proc/self/ns/mnt)" != "$RUVO_E2E_OUTER_MOUNTS" ]; then
  # Mounts are made only where the namespace really is another than the one the script started in.
  # A fresh network namespace starts with loopback down.
  if [ "${RUVO_E2E_PRIVATE_NET:-}" = 1 ]; then ip link set lo up; fi
  bind_fake_docker "$fake_docker"
  bind_standin_systemctl "$repo/tests/support/systemctl"
else
  echo "e2e: warning: no private mount namespace (not root?): a docker CLI at /usr/bin/docker or" \
    "/usr/local/bin/docker stays in place; tests that need the fake docker skip when it is there" >&2
fi

artifacts=artifacts/e2e
$real_engine && artifacts=artifacts/e2e-real
mkdir -p "$work/home" "$artifacts"
export HOME="$work/home"
export RUVO_LOCAL_DATA="$work/home/Library/Application Support/Ruvo"
export PATH="$repo/tests/support/bin:$PATH"
export RUVO_E2E_LAUNCHER="$launcher"
export RUVO_E2E_WORK="$work"
export RUVO_E2E_OPEN_LOG="$work/opened.log"
export RUVO_E2E_ARTIFACTS="$repo/$artifacts"
# No accessibility bus and no desktop portals: neither is under test, and both would outlive the run.
export GTK_A11Y=none NO_AT_BRIDGE=1 GDK_DEBUG=no-portals
unset RUVO_LOCAL_REPO WAYLAND_DISPLAY RUVO_FAKE_DOCKER_START_DELAY
if $real_engine; then
  unset DOCKER_BIN RUVO_FAKE_DOCKER_STATE
else
  mkdir -p "$work/fake-docker"
  export DOCKER_BIN="$fake_docker"
  export RUVO_FAKE_DOCKER_STATE="$work/fake-docker"
fi

driver_port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
export RUVO_E2E_DRIVER_URL="http://127.0.0.1:$driver_port"

echo "e2e: display $DISPLAY, driver $RUVO_E2E_DRIVER_URL, work $work"
status=0
# The session bus' own chatter goes to a log; the tests' output stays on the terminal.
node_run=(node --test --test-concurrency=1)
if $script; then node_run=(node); fi
# shellcheck disable=SC2016  # expanded by the inner shell, inside the session
dbus-run-session -- bash -c '
  WebKitWebDriver --port="$0" >"$RUVO_E2E_WORK/webdriver.log" 2>&1 &
  driver=$!
  trap "kill $driver 2>/dev/null; wait $driver 2>/dev/null" EXIT
  "$@" 2>&3
' "$driver_port" "${node_run[@]}" "${tests[@]}" 3>&2 2>"$work/dbus.log" || status=$?
# The launcher writes its diagnostics through the drivers' logs (the shared one and each test's
# private one); keep them beside the screenshots.
cp "$work"/webdriver*.log "$RUVO_E2E_ARTIFACTS/" 2>/dev/null || true
exit "$status"
