# Shared by the scripts that run the launcher away from a desktop session (e2e, demo, bench, run).
# Source it; it defines functions only.
# shellcheck shell=bash

# The Linux build's docker candidates, in the launcher's order, from the list the build reads.
mapfile -t docker_candidates < <(grep '^/' "$(dirname "${BASH_SOURCE[0]}")/../../desktop/launcher/linux/docker-candidates")

# Starts Xvfb with a screen of SIZE (WIDTHxHEIGHT) on a display it picks itself, logging into DIR.
# Exports DISPLAY and sets xvfb_pid (the caller stops it). Fails with Xvfb's log on standard error.
start_virtual_display() {
  local size=$1 dir=$2 number=""
  mkfifo "$dir/display"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  # shellcheck disable=SC2034  # the sourcing script reads it to stop the display
  xvfb_pid=$!
  read -r -t 20 number <"$dir/display" || true
  rm -f "$dir/display"
  if [ -z "$number" ]; then
    echo "Xvfb did not report a display:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

# Bind-mounts FAKE over each docker candidate that exists. Only for a private mount namespace:
# the launcher prefers a docker at its candidates over an inherited DOCKER_BIN.
bind_fake_docker() {
  local fake=$1 candidate
  for candidate in "${docker_candidates[@]}"; do
    if [ -e "$candidate" ]; then mount --bind "$fake" "$candidate"; fi
  done
}

# Bind-mounts STANDIN over systemctl wherever the launcher would find it first (the fixed folders
# that lead the PATH children get). Only for a private mount namespace: no service manager runs
# on these machines, and the stand-in starts the engine the test names instead. Where no
# systemctl exists, the one in tests/support/bin is found through PATH.
bind_standin_systemctl() {
  local standin=$1 dir seen=""
  for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
    [ -e "$dir/systemctl" ] || continue
    local real
    real=$(realpath "$dir/systemctl")
    case " $seen " in *" $real "*) continue ;; esac
    seen="$seen $real"
    mount --bind "$standin" "$real"
  done
}
