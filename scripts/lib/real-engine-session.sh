#!/usr/bin/env bash
# The outer half of `scripts/e2e.sh --real-engine`. Installs the engine and caches the root file
# system its images start from while the network is reachable, then runs the suite in private
# mount and network namespaces: containers, published ports and the engine's bridges exist only
# there. After the run it compares the machine with how it was before (engine processes, mounts,
# network interfaces, firewall rules, cgroups) and fails the run when anything of it is left.
#
# Not in a process namespace of its own: X servers tell a free display from a taken one by the
# pid in its lock file under /tmp, and from a namespace where the other servers' pids do not exist,
# ours would take over a display another run is using.
# Usage: scripts/lib/real-engine-session.sh [--script] [build dir] [test file...]
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "e2e (real engine): $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root: dockerd does, and so do the namespaces the run is kept in"
for tool in unshare ip findmnt; do
  command -v "$tool" >/dev/null || fail "$tool is missing (util-linux, iproute2)"
done
unshare --mount --net --propagation private true ||
  fail "private mount and network namespaces cannot be made here, and the engine must not run outside them"

started=$SECONDS
scripts/real-engine.sh prepare
echo "e2e: engine packages and root file system ready in $((SECONDS - started)) s"

# What the run could leave on the machine, listed the same way before and after.
machine_state() {
  echo "== engine processes"
  local dir name stat
  for dir in /proc/[0-9]*; do
    name=$(cat "$dir/comm" 2>/dev/null) || continue
    # An engine process that has ended but is not yet reaped by its parent holds nothing.
    stat=$(cat "$dir/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    [[ "$stat" == Z* ]] && continue
    case "$name" in
      dockerd | containerd | containerd-shim* | docker-proxy | runc) echo "${dir#/proc/} $name" ;;
    esac
  done | sort
  echo "== mounts"
  findmnt -rn -o TARGET,FSTYPE | sort
  echo "== network interfaces"
  ip -o link show | awk -F': ' '{ print $2 }' | sort
  echo "== firewall"
  if command -v iptables-save >/dev/null; then iptables-save 2>/dev/null | grep -v '^#' || true; fi
  if command -v nft >/dev/null; then nft list ruleset 2>/dev/null || true; fi
  echo "== cgroups"
  find /sys/fs/cgroup -maxdepth 2 -name 'ruvo-engine-*' 2>/dev/null | sort
  echo "== engine folders"
  ls -d /run/docker /run/containerd /var/run/docker.sock 2>/dev/null || true
}

before=$(machine_state)
status=0
RUVO_E2E_OUTER_MOUNTS=$(readlink /proc/self/ns/mnt) \
  unshare --mount --net --propagation private -- \
  scripts/e2e.sh --real-engine "$@" || status=$?
after=$(machine_state)

# Only what is new counts: what was there before and is gone afterwards belongs to another run on
# the machine (another checkout's engine) that ended meanwhile.
left=$(diff --changed-group-format='%>' --unchanged-group-format='' \
  <(printf '%s\n' "$before") <(printf '%s\n' "$after") || true)
if [ -n "$left" ]; then
  echo "e2e (real engine): the run left this behind:" >&2
  printf '%s\n' "$left" >&2
  exit 1
fi
echo "e2e: no engine process, mount, network interface, firewall rule or cgroup of the run is left"
exit "$status"
