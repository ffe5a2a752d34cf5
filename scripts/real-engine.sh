#!/usr/bin/env bash
# A Docker engine of its own for the tests, the demo and the benchmarks: Debian's dockerd, started
# in the network namespace this script runs in, with its own socket, state, cgroup and image store,
# so it never meets another engine on the machine; the stand-in stack's images are built here from
# Debian's packages and served by a registry of its own on loopback (Debian's docker-registry), so
# that a first start of the stack pulls them, as on a user's machine.
#
#   real-engine.sh prepare   install the engine's packages when missing, and build the root file
#                            system the images start from when it is not cached (both need
#                            Debian's mirror: run it where the network is reachable)
#   real-engine.sh start     prepare, start the registry and dockerd, wait until both answer,
#                            build the stack's images and push them when the registry lacks
#                            them, remove the engine's local copies that no container uses (the
#                            next start of the stack pulls them), and print what a caller must
#                            set, one NAME=value line each (the engine's folder and socket, the
#                            image overrides)
#   real-engine.sh stop      stop everything start started: containers, networks, dockerd,
#                            containerd and its shims, their mounts and cgroups, the registry
#   real-engine.sh stop-registry
#                            stop the registry alone (a pull then fails as without a network)
#   real-engine.sh clean     stop, then remove the engine's state and the cached root file system
#
# Callers create the network namespace (unshare --net, loopback up); then container addresses and
# published ports exist only there. dockerd leaves the firewall and forwarding alone; ports are
# published on 127.0.0.1 by its user-space proxy.
#
# RUVO_ENGINE_CACHE: the cached root file systems (default /var/cache/ruvo-real-engine).
# RUVO_ENGINE_DIR: the engine's state: image store, socket, logs (default: one per checkout,
#   below the cache). The images stay there between runs; a run of `stop` removes containers only.
# RUVO_ENGINE_STORAGE_DRIVER: the storage driver (default: dockerd's own choice).
set -euo pipefail

repo=$(CDPATH="" cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
source "$repo/scripts/lib/apt.sh"

readonly definitions="$repo/scripts/real-engine"
readonly cache=${RUVO_ENGINE_CACHE:-/var/cache/ruvo-real-engine}
readonly engine_dir=${RUVO_ENGINE_DIR:-$cache/engine-$(printf '%s' "$repo" | sha256sum | cut -c1-12)}
readonly data_root="$engine_dir/data"
readonly exec_root="$engine_dir/run"
readonly socket="$engine_dir/docker.sock"
readonly pid_file="$engine_dir/dockerd.pid"
readonly log_file="$engine_dir/dockerd.log"
readonly config_file="$engine_dir/daemon.json"
readonly created_file="$engine_dir/created-dirs"
cgroup_name="ruvo-engine-$(printf '%s' "$engine_dir" | sha256sum | cut -c1-12)"
readonly cgroup_name
readonly engine_packages=(docker.io docker-compose mmdebstrap docker-registry)
# The registry: on loopback in the caller's network namespace, where dockerd takes plain HTTP
# without being told (127.0.0.0/8 is an insecure registry by default).
readonly registry_address=127.0.0.1:5000
readonly registry_root="$engine_dir/registry"
readonly registry_pid_file="$engine_dir/registry.pid"
readonly registry_log="$engine_dir/registry.log"
readonly registry_config="$engine_dir/registry.yml"
readonly services=(ui postgres redis)
# Folders dockerd and containerd make outside their own state whatever they are told; removed at
# stop when they did not exist before start and are empty again.
readonly shared_dirs=(/run/docker/plugins /run/docker /run/containerd/s /run/containerd)

docker_cli() {
  DOCKER_HOST="unix://$socket" docker "$@"
}

say() {
  printf 'real-engine: %s\n' "$*" >&2
}

die() {
  say "$*"
  exit 1
}

# --- definitions and cache --------------------------------------------------------------------------

rootfs_hash() {
  sha256sum "$definitions/rootfs.sh" | cut -c1-16
}

# Every file that shapes an image; a change to any of them gives new image tags.
images_hash() {
  (cd "$definitions" && sha256sum rootfs.sh ./*.Dockerfile postgres-entrypoint.sh) |
    sha256sum | cut -c1-16
}

rootfs_archive() {
  printf '%s/rootfs-%s.tar' "$cache" "$(rootfs_hash)"
}

# What a user's machine pulls: the image's name in the registry.
image_tag() {
  printf '%s/ruvo-engine/%s:%s' "$registry_address" "$1" "$(images_hash)"
}

# The registry keeps each tag as a folder of its own.
registry_has() {
  [ -d "$registry_root/docker/registry/v2/repositories/ruvo-engine/$1/_manifests/tags/$(images_hash)" ]
}

base_tag() {
  printf 'ruvo-engine/base:%s' "$(rootfs_hash)"
}

ensure_rootfs() {
  local archive
  archive=$(rootfs_archive)
  [ -s "$archive" ] && return 0
  mkdir -p "$cache"
  # One build at a time; a second caller waits and then finds the archive.
  exec 8>"$cache/rootfs.lock"
  flock 8
  if [ ! -s "$archive" ]; then
    say "building the root file system (Debian minbase with Python, PostgreSQL and Redis)…"
    local partial="$archive.partial.$$" started=$SECONDS
    if ! "$definitions/rootfs.sh" "$partial" >"$cache/rootfs.log" 2>&1; then
      rm -f "$partial"
      tail -n 20 "$cache/rootfs.log" >&2
      die "the root file system could not be built (log: $cache/rootfs.log). It needs Debian's" \
        "mirror: run 'scripts/real-engine.sh prepare' where the network is reachable first."
    fi
    mv -f "$partial" "$archive"
    say "root file system built in $((SECONDS - started)) s: $archive"
  fi
  exec 8>&-
}

prepare() {
  install_debian_packages "${engine_packages[@]}" ||
    die "could not install ${engine_packages[*]} (no network here? run 'scripts/real-engine.sh prepare' first)"
  ensure_rootfs
}

# --- processes, mounts, cgroups -------------------------------------------------------------------

process_alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ "$state" != Z* ]]
}

# The dockerd of this engine, when one runs: the pid in our pid file, still running dockerd with
# our pid file (pids are reused).
engine_pid() {
  local pid=""
  [ -f "$pid_file" ] && read -r pid <"$pid_file" 2>/dev/null
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  process_alive "$pid" || return 1
  tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "--pidfile $pid_file " || return 1
  printf '%s' "$pid"
}

# Processes whose command line names this engine's state (containerd and its shims).
engine_helper_pids() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = $$ ] && continue
    if tr '\0' ' ' 2>/dev/null <"$dir/cmdline" | grep -qF -- "$exec_root/"; then
      printf '%s\n' "$pid"
    fi
  done
}

# Every cgroup folder of this engine's containers, deepest first, in each hierarchy.
engine_cgroups() {
  local root
  for root in /sys/fs/cgroup /sys/fs/cgroup/*; do
    [ -d "$root/$cgroup_name" ] && find "$root/$cgroup_name" -depth -type d
  done
  return 0
}

cgroup_pids() {
  local group
  while IFS= read -r group; do
    cat "$group/cgroup.procs" 2>/dev/null || true
  done < <(engine_cgroups)
}

# Signals the given pids, then waits up to SECONDS for them to end.
signal_and_wait() {
  local signal=$1 seconds=$2 pid
  shift 2
  (($#)) || return 0
  kill "-$signal" "$@" 2>/dev/null || true
  local deadline=$((SECONDS + seconds))
  for pid in "$@"; do
    while process_alive "$pid" && ((SECONDS < deadline)); do sleep 0.1; done
  done
}

stop_pids() {
  (($#)) || return 0
  signal_and_wait TERM 10 "$@"
  local left=() pid
  for pid in "$@"; do process_alive "$pid" && left+=("$pid"); done
  signal_and_wait KILL 5 "${left[@]}"
}

# What a dockerd that did not shut down cleanly leaves: container processes (found by their
# cgroups), containerd and its shims (by their command lines), mounts below the engine's folder
# (by their mount points), the cgroups themselves.
remove_leftovers() {
  local pids=() group
  mapfile -t pids < <(cgroup_pids)
  if ((${#pids[@]})); then
    signal_and_wait KILL 5 "${pids[@]}"
  fi
  mapfile -t pids < <(engine_helper_pids)
  stop_pids "${pids[@]}"

  local targets=()
  mapfile -t targets < <(findmnt -rn -o TARGET | awk -v root="$engine_dir/" \
    'index($0, root) == 1' | sort -r)
  for group in "${targets[@]}"; do
    umount "$group" 2>/dev/null || umount -l "$group" 2>/dev/null || say "could not unmount $group"
  done

  while IFS= read -r group; do
    rmdir "$group" 2>/dev/null || say "could not remove the cgroup $group"
  done < <(engine_cgroups)

  # The bridge of each network the engine made is named after the network's id, which its
  # network store holds; a stopped engine no longer needs them.
  local store="$data_root/network/files/local-kv.db" bridge
  if [ -f "$store" ]; then
    while IFS= read -r bridge; do
      if grep -qaF -- "${bridge#br-}" "$store"; then ip link delete "$bridge" 2>/dev/null || true; fi
    done < <(ip -o link show type bridge 2>/dev/null | awk -F': ' '$2 ~ /^br-[0-9a-f]{12}(@|$)/ { sub(/@.*/, "", $2); print $2 }')
  fi
}

remove_shared_dirs() {
  [ -f "$created_file" ] || return 0
  local dir
  for dir in "${shared_dirs[@]}"; do
    if grep -qxF -- "$dir" "$created_file"; then rmdir "$dir" 2>/dev/null || true; fi
  done
  rm -f "$created_file"
}

# --- the daemon -------------------------------------------------------------------------------------

wait_for_engine() {
  local pid=$1 deadline=$((SECONDS + 90))
  until docker_cli info >/dev/null 2>&1; do
    if ! process_alive "$pid"; then
      tail -n 30 "$log_file" >&2
      die "dockerd ended before it answered (log: $log_file)"
    fi
    if ((SECONDS >= deadline)); then
      tail -n 30 "$log_file" >&2
      die "dockerd did not answer within 90 s (log: $log_file)"
    fi
    sleep 0.2
  done
}

launch_daemon() {
  mkdir -p "$engine_dir" "$data_root"
  rm -rf -- "$exec_root"
  mkdir -p "$exec_root"
  rm -f -- "$socket" "$pid_file"
  # A daemon.json of its own, so the machine's /etc/docker/daemon.json does not apply.
  [ -f "$config_file" ] || printf '{}\n' >"$config_file"
  # Kept until a stop removes them: a start after a crash finds them made by the crashed run.
  local dir
  touch "$created_file"
  for dir in "${shared_dirs[@]}"; do
    if [ ! -e "$dir" ] && ! grep -qxF -- "$dir" "$created_file"; then
      printf '%s\n' "$dir" >>"$created_file"
    fi
  done

  local options=(
    --data-root "$data_root" --exec-root "$exec_root" --pidfile "$pid_file"
    -H "unix://$socket" --config-file "$config_file"
    --iptables=false --ip-forward=false --ip-masq=false --bridge=none
    --exec-opt native.cgroupdriver=cgroupfs --cgroup-parent "/$cgroup_name"
  )
  if [ -n "${RUVO_ENGINE_STORAGE_DRIVER:-}" ]; then
    options+=(--storage-driver "$RUVO_ENGINE_STORAGE_DRIVER")
  fi
  # Its own session, no descriptor of ours but a log: a caller waiting for our output ends when
  # we do, and a terminal's Ctrl+C reaches the caller, whose `stop` then ends the engine.
  printf '\n== %s: dockerd %s\n' "$(date -u +%FT%TZ)" "${options[*]}" >>"$log_file"
  setsid dockerd "${options[@]}" </dev/null >>"$log_file" 2>&1 8>&- 9>&- &
  local pid=$!
  wait_for_engine "$pid"
}

# The registry of its own, started when it does not run. The pid file names it; pids are reused,
# so it counts only while that process still runs with our configuration.
registry_pid() {
  local pid=""
  [ -f "$registry_pid_file" ] && read -r pid <"$registry_pid_file" 2>/dev/null
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  process_alive "$pid" || return 1
  tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "$registry_config" || return 1
  printf '%s' "$pid"
}

registry_answers() {
  (exec 3<>"/dev/tcp/${registry_address%:*}/${registry_address#*:}") 2>/dev/null
}

start_registry() {
  registry_pid >/dev/null && return 0
  mkdir -p "$registry_root"
  cat >"$registry_config" <<EOF
version: 0.1
log:
  level: warn
storage:
  filesystem:
    rootdirectory: $registry_root
  delete:
    enabled: true
http:
  addr: $registry_address
EOF
  setsid docker-registry serve "$registry_config" </dev/null >>"$registry_log" 2>&1 8>&- 9>&- &
  local pid=$! deadline=$((SECONDS + 30))
  printf '%s\n' "$pid" >"$registry_pid_file"
  until registry_answers; do
    if ! process_alive "$pid"; then
      tail -n 20 "$registry_log" >&2
      die "the registry ended before it answered (log: $registry_log)"
    fi
    ((SECONDS < deadline)) || die "the registry did not answer within 30 s (log: $registry_log)"
    sleep 0.1
  done
}

stop_registry() {
  local pid
  if pid=$(registry_pid); then stop_pids "$pid"; fi
  rm -f -- "$registry_pid_file"
}

# The stand-in's three images, on one imported base, built and pushed to the registry when it
# lacks them. Afterwards the engine keeps no copy that no container uses: what the stack needs is
# pulled when it starts.
ensure_images() {
  local service missing=()
  for service in "${services[@]}"; do
    registry_has "$service" || missing+=("$service")
  done

  if ((${#missing[@]})); then
    local base started=$SECONDS
    base=$(base_tag)
    if ! docker_cli image inspect "$base" >/dev/null 2>&1; then
      ensure_rootfs
      say "importing the root file system as $base…"
      docker_cli import --change 'CMD ["/bin/bash"]' "$(rootfs_archive)" "$base" >/dev/null
    fi
    local output
    for service in "${missing[@]}"; do
      say "building and pushing $(image_tag "$service")…"
      if ! output=$(docker_cli build -q --build-arg "BASE=$base" -t "$(image_tag "$service")" \
        -f "$definitions/$service.Dockerfile" "$definitions" 2>&1) ||
        ! output=$(docker_cli push "$(image_tag "$service")" 2>&1); then
        printf '%s\n' "$output" >&2
        die "could not build and push the $service image"
      fi
    done
    say "images ready in $((SECONDS - started)) s"
  fi

  # Every local image of ours, the base included; one a container uses stays (rm refuses it).
  local image
  while IFS= read -r image; do
    docker_cli image rm "$image" >/dev/null 2>&1 || true
  done < <(docker_cli images --format '{{.Repository}}:{{.Tag}}' | grep -E '(^|/)ruvo-engine/')
  docker_cli image prune -f >/dev/null 2>&1 || true
}

# The engine's folder comes first: a caller that sets it reaches this same engine again.
print_variables() {
  printf 'RUVO_ENGINE_DIR=%s\n' "$engine_dir"
  printf 'DOCKER_HOST=unix://%s\n' "$socket"
  printf 'RUVO_UI_IMAGE=%s\n' "$(image_tag ui)"
  printf 'RUVO_POSTGRES_IMAGE=%s\n' "$(image_tag postgres)"
  printf 'RUVO_REDIS_IMAGE=%s\n' "$(image_tag redis)"
}

lock_engine() {
  mkdir -p "$engine_dir"
  exec 9>"$engine_dir/lock"
  flock -w 600 9 || die "another run holds $engine_dir for more than 10 minutes"
}

# --- subcommands ------------------------------------------------------------------------------------

cmd_prepare() {
  prepare
  say "engine packages installed; root file system cached at $(rootfs_archive)"
}

cmd_start() {
  prepare
  lock_engine
  local pid
  if pid=$(engine_pid); then
    if [ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ]; then
      die "the engine of $engine_dir already runs (pid $pid) in another network namespace;" \
        "stop it first, or set RUVO_ENGINE_DIR to another folder"
    fi
  elif docker_cli info >/dev/null 2>&1; then
    # Its socket answers, but its daemon is not among our processes: another run started it
    # from another process namespace, and is still using it.
    die "the engine of $engine_dir runs for another run (its daemon is not visible from here);" \
      "wait for that run to end, or set RUVO_ENGINE_DIR to another folder"
  else
    remove_leftovers
    launch_daemon
  fi
  start_registry
  ensure_images
  print_variables
}

cmd_stop() {
  lock_engine
  local pid
  if pid=$(engine_pid); then
    # Through the engine first: it removes containers with their mounts and networks with their
    # bridges, which no signal would.
    local containers=()
    mapfile -t containers < <(docker_cli ps -aq 2>/dev/null)
    if ((${#containers[@]})); then
      docker_cli rm -f "${containers[@]}" >/dev/null 2>&1 || true
    fi
    docker_cli network prune -f >/dev/null 2>&1 || true
    stop_pids "$pid"
  elif docker_cli info >/dev/null 2>&1; then
    say "the engine of $engine_dir runs for another run (its daemon is not visible from here); left alone"
    return 0
  fi
  remove_leftovers
  rm -f -- "$socket" "$pid_file"
  remove_shared_dirs
  stop_registry
}

cmd_stop_registry() {
  stop_registry
}

cmd_clean() {
  cmd_stop
  rm -rf -- "$engine_dir"
  rm -f -- "$cache"/rootfs-*.tar "$cache"/rootfs-*.partial.* "$cache/rootfs.log" "$cache/rootfs.lock"
  rmdir -- "$cache" 2>/dev/null || true
}

main() {
  [ "$(id -u)" -eq 0 ] || die "needs root (dockerd does)"
  case "${1:-}" in
    prepare | start | stop | stop-registry | clean)
      (($# == 1)) || die "usage: real-engine.sh prepare|start|stop|stop-registry|clean"
      "cmd_${1//-/_}"
      ;;
    *)
      echo "usage: real-engine.sh prepare|start|stop|stop-registry|clean" >&2
      exit 2
      ;;
  esac
}

main "$@"
