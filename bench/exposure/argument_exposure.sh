#!/usr/bin/env bash
# What another user of the machine can read of a sign-in link in the process list, and in which
# process, for each way a link reaches a running launcher: the entry's Exec (the launcher started
# with the link as its argument, as `xdg-open` outside a known desktop does), `xdg-open`, `gio open`,
# and GIO called in-process the way a GTK browser opens a link. A watcher running as `nobody` polls
# /proc/<pid>/cmdline of the newest processes; the table gives, per launch path and process, how
# many of the links it read and for how long each stayed readable.
# Usage: bench/exposure/argument_exposure.sh [build dir] [another launcher to compare]   (as root)
#        (EXPOSURE_LINKS: links per path, default 20)
set -euo pipefail

if [ "${1:-}" = --inside-bus ]; then
  shift
  launcher=$1 other=$2 watch=$3 links=$4 work=$5
  gdbus call --session --dest app.ruvo.mac --object-path /app/ruvo/mac \
    --method org.freedesktop.Application.Activate "{}" >/dev/null
  # The launcher's window is up once it owns its name and has drawn; a moment is enough here.
  sleep 2
  setpriv --reuid=65534 --regid=65534 --clear-groups "$watch" "$EXPOSURE_MARKER" 600 \
    >"$work/seen" &
  watcher=$!
  sleep 0.5
  link() { echo "ruvo://local-callback?exchange_token=${EXPOSURE_MARKER}$1$2"; }
  for i in $(seq "$links"); do "$launcher" "$(link exec "$i")"; done
  if [ -n "$other" ]; then
    for i in $(seq "$links"); do "$other" "$(link other "$i")"; done
  fi
  for i in $(seq "$links"); do xdg-open "$(link xdg-open "$i")"; done
  for i in $(seq "$links"); do gio open "$(link gio-open "$i")"; done
  for i in $(seq "$links"); do
    link in-process "$i" | /usr/bin/python3 -c 'import sys; from gi.repository import Gio
Gio.AppInfo.launch_default_for_uri(sys.stdin.read().strip(), None)'
  done
  sleep 1
  kill "$watcher"
  pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID app.ruvo.mac | tr -dc '0-9 ' |
    cut -d' ' -f2)
  echo "the running launcher (pid $pid), read as nobody:" \
    "$(setpriv --reuid=65534 --regid=65534 --clear-groups cat "/proc/$pid/cmdline" | tr '\0' ' ')"
  kill "$pid"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "argument_exposure: needs root (another uid's view, a private network namespace)" >&2
  exit 1
fi
# Port 3000 and the display of its own, whatever else runs on the machine.
if [ -z "${EXPOSURE_PRIVATE_NET:-}" ]; then
  export EXPOSURE_PRIVATE_NET=1
  exec unshare --net -- "$0" "$@"
fi
ip link set lo up

cd "$(dirname "$0")/../.."
source scripts/lib/session.sh
build_dir=$(realpath -m "${1:-build}")
other=${2:+$(realpath "$2")}
launcher=$build_dir/bin/ruvo-launcher
watch=$build_dir/bench/argument_watch
links=${EXPOSURE_LINKS:-20}
for file in "$launcher" "$watch"; do
  [ -x "$file" ] || { echo "argument_exposure: $file is missing (build first)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-exposure.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  [ -n "${EXPOSURE_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
start_virtual_display 1280x1024 "$work"

# A desktop session's view: the build's entry and service first, the user's choice of handler for
# ruvo: (as `xdg-mime default` records it), and the build's bin on PATH for the entry's Exec.
export HOME=$work/home RUVO_LOCAL_DATA=$work/home/data GTK_A11Y=none NO_AT_BRIDGE=1
mkdir -p "$HOME/.config"
printf '[Default Applications]\nx-scheme-handler/ruvo=app.ruvo.mac.desktop\n' \
  >"$HOME/.config/mimeapps.list"
export XDG_DATA_DIRS=$build_dir/share:/usr/local/share:/usr/share
export PATH=$build_dir/bin:$PATH
unset XDG_CURRENT_DESKTOP BROWSER RUVO_LOCAL_REPO
# The marker never appears in a command line of this script's own.
EXPOSURE_MARKER=m$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
export EXPOSURE_MARKER

dbus-run-session -- bash "$0" --inside-bus "$launcher" "$other" "$watch" "$links" "$work" \
  2>"$work/bus.log"

python3 - "$work/seen" "$links" "$EXPOSURE_MARKER" <<'PY'
import collections, re, sys
seen, links, marker = sys.argv[1], int(sys.argv[2]), sys.argv[3]
spans = {}
for line in open(seen):
    name, word, pid, at = line.rstrip("\n").split("\t")
    match = re.fullmatch(re.escape(marker) + r"([a-z-]+?)(\d+)", word)
    if not match:
        continue
    key = (match.group(1), name, match.group(2))
    first, last = spans.get(key, (float(at), float(at)))
    spans[key] = (min(first, float(at)), max(last, float(at)))
rows = collections.defaultdict(list)
for (path, name, _), (first, last) in spans.items():
    rows[(path, name)].append(last - first)
print(f"{'launch path':12} {'process (comm)':16} {'links read':>12} {'readable for, ms: median':>26} {'max':>7}")
for path in ["exec", "other", "xdg-open", "gio-open", "in-process"]:
    names = [name for (p, name) in rows if p == path]
    if not names:
        print(f"{path:12} {'-':16} {'0 of ' + str(links):>12}")
    for name in sorted(names):
        spans_ms = sorted(rows[(path, name)])
        print(f"{path:12} {name:16} {str(len(spans_ms)) + ' of ' + str(links):>12}"
              f" {spans_ms[len(spans_ms) // 2]:>26.1f} {spans_ms[-1]:>7.1f}")
PY
