#!/usr/bin/env bash
# Builds the launcher alone (not the tests) and starts it from the build tree. On a machine
# without a display it starts a virtual one, saves a screenshot of the window once the page has
# settled, says where, and keeps running until interrupted. Ctrl+C (or closing the window) ends it
# quietly: the launcher, its session bus and the virtual display go with it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
RUVO_BUILD_TARGETS=ruvo-launcher scripts/build.sh "$build_dir"
launcher="$PWD/$build_dir/bin/ruvo-launcher"

mkdir -p artifacts
source scripts/lib/session.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-run.XXXXXX")
xvfb_pid=""
launcher_pid=""
# The launcher runs in a session of its own, so that it and everything it started (the private
# session bus, WebKit's processes) end together, and the terminal's Ctrl+C reaches only this
# script, which then ends them and exits without an error for make to report.
stop_launcher() {
  [ -n "$launcher_pid" ] || return 0
  kill -TERM -- "-$launcher_pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 -- "-$launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  launcher_pid=""
}
cleanup() {
  stop_launcher
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo; echo "Stopped."; exit 0' INT TERM

# Without a session bus, start a private one; its own chatter goes to a log so that the terminal
# shows only what the launcher writes.
start_launcher() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
    setsid dbus-run-session -- bash -c 'exec "$@" >&4 2>&3 3>&- 4>&-' run "$launcher" "$@" \
      3>&2 4>&1 >>artifacts/session-bus.log 2>&1 </dev/null &
  else
    setsid "$launcher" "$@" </dev/null &
  fi
  launcher_pid=$!
}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  start_launcher "$@"
  wait "$launcher_pid" || true
  exit 0
fi

start_virtual_display 1440x960 "$work" || exit 1
display=$DISPLAY
start_launcher "$@"

shot="$PWD/artifacts/launcher-window.png"
window=root
for _ in $(seq 100); do
  found=$(xdotool search --onlyvisible --name "^Ruvo for Mac$" 2>/dev/null | tail -n 1) || true
  [ -n "$found" ] && { window=$found; break; }
  sleep 0.1
done
# The page decides its view after a few backend calls (up to 20 s when it first waits for a
# running product). Its views hold no animation, so the view is decided once the screen has
# stayed the same for two seconds. A cold start can show the window's bare background for longer
# than that before the page first paints, so a picture of one colour never counts as settled.
grab="$work/window.png"
previous="" unchanged=0 settled=false
for _ in $(seq 120); do
  sleep 0.5
  import -window "$window" "$grab" 2>/dev/null || break
  current=$(md5sum <"$grab")
  colours=$(identify -format %k "$grab" 2>/dev/null) || colours=0
  if [ "$current" = "$previous" ] && [ "$colours" -gt 1 ]; then
    unchanged=$((unchanged + 1))
  else
    unchanged=0
  fi
  previous=$current
  if [ "$unchanged" -ge 4 ]; then settled=true; break; fi
done
if { $settled && cp "$grab" "$shot"; } || import -window "$window" "$shot" 2>/dev/null; then
  echo "The launcher runs on the virtual display $display. Screenshot: $shot"
else
  echo "The launcher runs on the virtual display $display (no screenshot could be taken)."
fi
echo "Press Ctrl+C to stop."
wait "$launcher_pid" || true
