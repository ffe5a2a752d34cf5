#!/usr/bin/env bash
# End-to-end tests of the real launcher: a virtual display, a private D-Bus session and
# WebKitWebDriver, then `node --test` over tests/e2e/ (or the test files given).
# Usage: scripts/e2e.sh [build dir] [test file...]
set -euo pipefail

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
    exec unshare "${namespaces[@]}" -- "$0" "$@"
  fi
fi

cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/lib/session.sh
build_dir=$(realpath -m "${1:-build}")
shift || true
tests=("$@")
((${#tests[@]})) || tests=(tests/e2e/)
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
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_virtual_display 1920x1200 "$work" || exit 1

# Where no docker candidate exists, DOCKER_BIN (the fake) reaches the control script unchanged.
fake_docker="$repo/tests/support/fake-docker"
# Mounts are made only where the namespace really is another than the one the script started in.
if [ -n "${RUVO_E2E_OUTER_MOUNTS:-}" ] &&
  [ "$(readlink /proc/self/ns/mnt)" != "$RUVO_E2E_OUTER_MOUNTS" ]; then
  # A fresh network namespace starts with loopback down.
  if [ "${RUVO_E2E_PRIVATE_NET:-}" = 1 ]; then ip link set lo up; fi
  bind_fake_docker "$fake_docker"
else
  echo "e2e: warning: no private mount namespace (not root?): a docker CLI at /usr/bin/docker or" \
    "/usr/local/bin/docker stays in place; tests that need the fake docker skip when it is there" >&2
fi

mkdir -p "$work/home" "$work/fake-docker" artifacts/e2e
export HOME="$work/home"
export RUVO_LOCAL_DATA="$work/home/Library/Application Support/Ruvo"
export PATH="$repo/tests/support/bin:$PATH"
export RUVO_E2E_LAUNCHER="$launcher"
export RUVO_E2E_WORK="$work"
export RUVO_E2E_OPEN_LOG="$work/opened.log"
export RUVO_E2E_ARTIFACTS="$repo/artifacts/e2e"
# No accessibility bus and no desktop portals: neither is under test, and both would outlive the run.
export GTK_A11Y=none NO_AT_BRIDGE=1 GDK_DEBUG=no-portals
export DOCKER_BIN="$fake_docker"
export RUVO_FAKE_DOCKER_STATE="$work/fake-docker"
unset RUVO_LOCAL_REPO WAYLAND_DISPLAY RUVO_FAKE_DOCKER_START_DELAY

driver_port=$(node -e 'const s=require("net").createServer().listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
export RUVO_E2E_DRIVER_URL="http://127.0.0.1:$driver_port"

echo "e2e: display $DISPLAY, driver $RUVO_E2E_DRIVER_URL, work $work"
status=0
# The session bus' own chatter goes to a log; the tests' output stays on the terminal.
dbus-run-session -- bash -c '
  WebKitWebDriver --port="$0" >"$RUVO_E2E_WORK/webdriver.log" 2>&1 &
  driver=$!
  trap "kill $driver 2>/dev/null; wait $driver 2>/dev/null" EXIT
  node --test --test-concurrency=1 "$@" 2>&3
' "$driver_port" "${tests[@]}" 3>&2 2>"$work/dbus.log" || status=$?
# The launcher writes its diagnostics through the driver's log; keep it beside the screenshots.
cp "$work/webdriver.log" "$RUVO_E2E_ARTIFACTS/webdriver.log" 2>/dev/null || true
exit "$status"
