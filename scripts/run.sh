#!/usr/bin/env bash
# Starts the launcher from the build tree. On a machine without a display it starts a virtual one,
# saves a screenshot of the window once the page has settled, says where, and keeps running until
# interrupted (Ctrl+C).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
launcher="$PWD/$build_dir/bin/ruvo-launcher"
[ -x "$launcher" ] || { echo "run: $launcher is missing; run 'make build' first" >&2; exit 1; }

mkdir -p artifacts
# Without a session bus, start a private one; its own chatter goes to a log so that the terminal
# shows only what the launcher writes.
start_launcher() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
    dbus-run-session -- bash -c 'exec "$@" >&4 2>&3' run "$launcher" "$@" \
      3>&2 4>&1 >>artifacts/session-bus.log 2>&1
  else
    "$launcher" "$@"
  fi
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  start_launcher "$@"
  exit
fi

source scripts/lib/session.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-run.XXXXXX")
xvfb_pid=""
launcher_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
start_virtual_display 1440x960 "$work" || exit 1
display=$DISPLAY

start_launcher "$@" &
launcher_pid=$!

shot="$PWD/artifacts/launcher-window.png"
window=root
for _ in $(seq 100); do
  found=$(xdotool search --onlyvisible --name "^Ruvo for Mac$" 2>/dev/null | tail -n 1) || true
  [ -n "$found" ] && { window=$found; break; }
  sleep 0.1
done
# The page decides its view after a few backend calls (up to 20 s when it first waits for a
# running product). Its views hold no animation, so the view is decided once the screen has
# stayed the same for two seconds.
previous="" unchanged=0
for _ in $(seq 60); do
  sleep 0.5
  current=$(import -window "$window" png:- 2>/dev/null | md5sum) || break
  if [ "$current" = "$previous" ]; then unchanged=$((unchanged + 1)); else unchanged=0; fi
  previous=$current
  [ "$unchanged" -ge 4 ] && break
done
if import -window "$window" "$shot" 2>/dev/null; then
  echo "The launcher runs on the virtual display $display. Screenshot: $shot"
else
  echo "The launcher runs on the virtual display $display (no screenshot could be taken)."
fi
echo "Press Ctrl+C to stop."
wait "$launcher_pid"
