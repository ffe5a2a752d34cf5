#!/usr/bin/env bash
# Starts the launcher from the build tree. On a machine without a display it starts a virtual one,
# saves a screenshot of the window once the page has settled, says where, and keeps running until
# interrupted (Ctrl+C).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
launcher="$PWD/$build_dir/bin/ruvo-launcher"
[ -x "$launcher" ] || { echo "run: $launcher is missing; run 'make build' first" >&2; exit 1; }

with_session_bus=()
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  with_session_bus=(dbus-run-session --)
fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "${with_session_bus[@]}" "$launcher" "$@"
fi

display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1440x960x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"${with_session_bus[@]}" "$launcher" "$@" &
launcher_pid=$!

mkdir -p artifacts
shot="$PWD/artifacts/launcher-window.png"
for _ in $(seq 100); do
  xdotool search --name "Ruvo for Mac" >/dev/null 2>&1 && break
  sleep 0.1
done
sleep 3  # the page decides its view after a few backend calls
if import -window root "$shot" 2>/dev/null; then
  echo "The launcher runs on the virtual display $display. Screenshot: $shot"
else
  echo "The launcher runs on the virtual display $display (no screenshot could be taken)."
fi
echo "Press Ctrl+C to stop."
wait "$launcher_pid"
