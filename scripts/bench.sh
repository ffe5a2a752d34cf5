#!/usr/bin/env bash
# Benchmarks of the built launcher, each beside its peer, figures and ratios printed side by side:
#   1. start-up to the first frame with content, and memory after boot, against the floor (a bare
#      window with a web view, bench/floor) and WebKitGTK's own MiniBrowser showing the same page
#      (bench/startup_footprint.py);
#   2. the command bridge's round trip against a fetch through the same engine, memory over
#      10 000 calls, and frame gaps while a long command runs (bench/bridge_responsiveness.mjs);
#   3. main-window navigations between loopback pages with sub-frames, against MiniBrowser
#      (bench/navigation.mjs);
#   4. the control-script runner and the runtime-pack copy against bash and cp -r
#      (bench/runtime_bench, bench/runtime_pairs.py);
#   5. the connection relay (core/socks_relay) against direct connections to the same small HTTP
#      server: per request on a new connection each and kept alive (median, p99, CPU), also to
#      a proven port, whose connections pay the two socket-table reads, and 100 MB downloads
#      (MB/s, CPU) (bench/relay_bench);
#   6. with the local UI shown and idle (a static page, and one polling fetch() every 2 s), CPU
#      and wake-ups per second of the launcher's processes against MiniBrowser showing the same
#      page, painting the same way, and the UI process's busiest threads and system calls
#      (bench/idle.py; as root in a private network namespace, so port 3000 is its own; else
#      port 3000 must be free);
#   7. against a real Docker engine: "Install and start Ruvo" (cold and warm images), "Stop",
#      a returning user's start, and the panel's "Start" against compose run by hand
#      (bench/real_engine.mjs, in the namespaces of `scripts/e2e.sh --real-engine`; root only).
# Everything runs on a private virtual display and D-Bus session. The machine's load skews every
# figure: run it when the machine is otherwise quiet. The idle part measures any build's launcher
# (the build dir given), so a checkout of an older commit built on its own gives the before
# figures: BENCH_ONLY=idle scripts/bench.sh /path/to/old/build.
# Usage: scripts/bench.sh [build dir]   (BENCH_RUNS, BENCH_BUSY_SECONDS, BENCH_ROUNDS,
#        BENCH_NAVIGATION_ROUNDS, BENCH_REPETITIONS, BENCH_ENGINE_ROUNDS, BENCH_CHATTY_MB,
#        BENCH_CHATTY_ROUNDS, BENCH_RELAY_REQUESTS, BENCH_RELAY_DOWNLOADS, BENCH_IDLE_SECONDS,
#        BENCH_IDLE_SETTLE, BENCH_IDLE_ROUNDS, BENCH_IDLE_STRACE_SECONDS (0: no strace) and
#        BENCH_ONLY=startup|bridge|chatty|navigation|runtime|relay|idle|engine tune or narrow it)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/lib/session.sh
build_dir=$(realpath -m "${1:-build}")
launcher="$build_dir/bin/ruvo-launcher"
runtime_bench="$build_dir/bench/runtime_bench"
floor="$build_dir/bench/startup_floor"
peer=${BENCH_PEER:-/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser}
only=${BENCH_ONLY:-}

relay_bench="$build_dir/bench/relay_bench"
needed=("$launcher" "$runtime_bench" "$floor")
if [ -z "$only" ] || [ "$only" = relay ]; then needed+=("$relay_bench"); fi
for file in "${needed[@]}"; do
  [ -x "$file" ] || { echo "bench: $file is missing (build first: scripts/build.sh $build_dir)" >&2; exit 1; }
done
[ -x "$peer" ] || { echo "bench: the peer browser $peer is missing (package webkitgtk-6.0)" >&2; exit 1; }
for tool in Xvfb dbus-run-session WebKitWebDriver node python3 strip; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ruvo-bench.XXXXXX")
xvfb_pid=""
server_pid=""
cleanup() {
  for pid in $server_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The display is exactly as wide as the launcher's web view and as tall as that view plus
# MiniBrowser's toolbar: GTK clamps MiniBrowser's 1024×768 window to the screen, which leaves it a
# web view of the launcher's size (bridge_responsiveness.mjs reports the size it got).
view_width=508
view_height=680
peer_toolbar=${BENCH_PEER_TOOLBAR:-38}
start_virtual_display "${view_width}x$((view_height + peer_toolbar))" "$work" || exit 1

# A repo root whose control script answers at once, except `start`, which sleeps: the launcher
# runs it instead of a real stack (RUVO_LOCAL_REPO wins over every other lookup).
busy_seconds=${BENCH_BUSY_SECONDS:-30}
fake_repo="$work/repo"
mkdir -p "$fake_repo/local/scripts"
cat >"$fake_repo/local/scripts/ruvo-local.sh" <<EOF
#!/usr/bin/env bash
case "\$1" in
  start) sleep $busy_seconds; echo "Ruvo is running" ;;
  status) echo "stack is stopped" ;;
  preflight) echo '{"api_up":false,"can_start":false,"docker_installed":false,"docker_running":false,"env_file_exists":false,"google_oauth_configured":false,"install_missing":false,"openai_key_set":false,"ready":false,"repo_root":"$fake_repo"}' ;;
  *) echo "done: \$1" ;;
esac
EOF
chmod +x "$fake_repo/local/scripts/ruvo-local.sh"

# A second one whose `start` prints BENCH_CHATTY_MB megabytes of progress lines over about 20 s,
# as an image pull might, and a data folder where onboarding is done, so the page boots into the
# control panel whose Start shows those lines live.
chatty_mb=${BENCH_CHATTY_MB:-200}
chatty_repo="$work/chatty-repo"
chatty_data="$work/chatty-data"
mkdir -p "$chatty_repo/local/scripts" "$chatty_data"
echo '{"completed":true,"completed_at":"1700000000"}' >"$chatty_data/onboarding.json"
yes "Pulling fs layer 4f4fb700ef54: Downloading [=========================>    ] 21.3MB/40.2MB" |
  head -c 1048576 >"$work/chunk.txt" || true
cat >"$chatty_repo/local/scripts/ruvo-local.sh" <<EOF
#!/usr/bin/env bash
case "\$1" in
  start) for i in \$(seq $chatty_mb); do cat "$work/chunk.txt"; sleep 0.1; done; echo "Ruvo is running" ;;
  status) echo "stack is stopped" ;;
  preflight) echo '{"api_up":false,"can_start":false,"docker_installed":true,"docker_running":true,"env_file_exists":true,"google_oauth_configured":false,"install_missing":false,"openai_key_set":false,"ready":false,"repo_root":"$chatty_repo"}' ;;
  *) echo "done: \$1" ;;
esac
EOF
chmod +x "$chatty_repo/local/scripts/ruvo-local.sh"

# MiniBrowser gets the launcher's page from a plain static server: the two files the launcher
# embeds, unchanged.
page_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$page_port" --bind 127.0.0.1 --directory "$repo/desktop/ui" \
  >"$work/page-server.log" 2>&1 &
server_pid=$!
driver_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

mkdir -p "$work/home" artifacts/bench
export HOME="$work/home"
export RUVO_LOCAL_DATA="$work/home/Library/Application Support/Ruvo"
export RUVO_LOCAL_REPO="$fake_repo"
export GTK_A11Y=none NO_AT_BRIDGE=1
# What the end-to-end helpers the bridge benchmark reuses read.
export RUVO_E2E_LAUNCHER="$launcher"
export RUVO_E2E_DRIVER_URL="http://127.0.0.1:$driver_port"
export RUVO_E2E_WORK="$work"
export RUVO_E2E_OPEN_LOG="$work/opened.log"
export RUVO_E2E_ARTIFACTS="$work/artifacts"
unset WAYLAND_DISPLAY

echo "bench: $(uptime | sed 's/^ *//')"
echo "bench: display $DISPLAY, work $work"
export BENCH_REPO="$repo" BENCH_PEER_BIN="$peer" BENCH_PAGE_URL="http://127.0.0.1:$page_port/index.html"
export BENCH_VIEW_WIDTH="$view_width" BENCH_VIEW_HEIGHT="$view_height" BENCH_RUNTIME="$runtime_bench"
export BENCH_FLOOR="$floor"
export BENCH_ONLY="$only" BENCH_CHATTY_REPO="$chatty_repo" BENCH_CHATTY_DATA="$chatty_data"
# The session bus' own chatter goes to a log; the figures go to the terminal.
# shellcheck disable=SC2016  # expanded by the inner shell, inside the session
dbus-run-session -- bash -c '
  set -euo pipefail
  WebKitWebDriver --port="$0" >"$RUVO_E2E_WORK/webdriver.log" 2>&1 &
  driver=$!
  # The driver ends by our signal; its status must not become the run'"'"'s.
  trap "kill $driver 2>/dev/null; wait $driver 2>/dev/null || true" EXIT
  cd "$BENCH_REPO"
  if [ -z "$BENCH_ONLY" ] || [ "$BENCH_ONLY" = startup ]; then
    echo
    python3 bench/startup_footprint.py --launcher "$RUVO_E2E_LAUNCHER" --peer "$BENCH_PEER_BIN" \
      --peer-url "$BENCH_PAGE_URL" --floor "$BENCH_FLOOR" --floor-root "$BENCH_REPO/desktop/ui" \
      --work "$RUVO_E2E_WORK" --runs "${BENCH_RUNS:-10}" \
      --view-width "$BENCH_VIEW_WIDTH" --view-height "$BENCH_VIEW_HEIGHT" \
      --shots "$BENCH_REPO/artifacts/bench" --json "$BENCH_REPO/artifacts/bench/startup.json" 2>&3
  fi
  if [ -z "$BENCH_ONLY" ] || [ "$BENCH_ONLY" = bridge ]; then
    echo
    node bench/bridge_responsiveness.mjs "$RUVO_LOCAL_REPO" --peer "$BENCH_PEER_BIN" \
      --busy-seconds "$1" --rounds "${BENCH_ROUNDS:-1}" 2>&3
  fi
  # Only when asked for by name: a round runs a script printing 200 MB, then the whole wait of the panel
  # for a local UI that never comes, several minutes in all.
  if [ "$BENCH_ONLY" = chatty ]; then
    echo
    node bench/bridge_responsiveness.mjs "$RUVO_LOCAL_REPO" --only-chatty \
      --chatty-repo "$BENCH_CHATTY_REPO" --chatty-data "$BENCH_CHATTY_DATA" \
      --chatty-rounds "${BENCH_CHATTY_ROUNDS:-3}" 2>&3
  fi
  if [ -z "$BENCH_ONLY" ] || [ "$BENCH_ONLY" = navigation ]; then
    echo
    node bench/navigation.mjs "$RUVO_LOCAL_REPO" --peer "$BENCH_PEER_BIN" \
      --rounds "${BENCH_NAVIGATION_ROUNDS:-4}" 2>&3
  fi
  if [ -z "$BENCH_ONLY" ] || [ "$BENCH_ONLY" = runtime ]; then
    echo
    python3 bench/runtime_pairs.py "$BENCH_RUNTIME" --repetitions "${BENCH_REPETITIONS:-5}" 2>&3
  fi
' "$driver_port" "$busy_seconds" 3>&2 2>"$work/dbus.log"

if [ -z "$only" ] || [ "$only" = relay ]; then
  echo
  "$relay_bench" --requests "${BENCH_RELAY_REQUESTS:-2000}" --keepalive "${BENCH_RELAY_REQUESTS:-2000}" \
    --downloads "${BENCH_RELAY_DOWNLOADS:-5}"
fi

if [ -z "$only" ] || [ "$only" = idle ]; then
  echo
  idle=(python3 bench/idle.py --launcher "$launcher" --peer "$peer" --work "$work"
    --seconds "${BENCH_IDLE_SECONDS:-20}" --settle "${BENCH_IDLE_SETTLE:-30}"
    --rounds "${BENCH_IDLE_ROUNDS:-2}" --strace-seconds "${BENCH_IDLE_STRACE_SECONDS:-10}"
    --label "$build_dir" --json "$repo/artifacts/bench/idle.json")
  # A session bus of its own, its chatter in a log (the script's own errors go to fd 3, the
  # terminal); the page on port 3000 must be the bench's.
  # shellcheck disable=SC2016  # expanded by the inner shells
  session='exec dbus-run-session -- bash -c '"'"'exec "$@" 2>&3'"'"' idle "$@"'
  if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null &&
    unshare --net ip link set lo up 2>/dev/null; then
    unshare --net -- bash -c "ip link set lo up && $session" idle "${idle[@]}" \
      3>&2 2>"$work/idle-dbus.log"
  elif (exec 3<>/dev/tcp/127.0.0.1/3000) 2>/dev/null; then
    echo "bench: port 3000 is in use and no private network namespace can be had (root); idle not measured" >&2
    exit 1
  else
    bash -c "$session" idle "${idle[@]}" 3>&2 2>"$work/idle-dbus.log"
  fi
fi

if [ -z "$only" ] || [ "$only" = engine ]; then
  echo
  echo "bench: against a real Docker engine; $(uptime | sed 's/^ *//')"
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench: the real-engine figures need root (dockerd does); not measured" >&2
  else
    scripts/e2e.sh --real-engine --script "$build_dir" bench/real_engine.mjs \
      --rounds "${BENCH_ENGINE_ROUNDS:-3}"
  fi
fi
