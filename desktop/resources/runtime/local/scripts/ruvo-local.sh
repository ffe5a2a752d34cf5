#!/usr/bin/env bash
# Control script of the local Ruvo runtime.
#
# Run as `bash ruvo-local.sh <subcommand> [args]` with the repo root as working directory. The
# launcher sets RUVO_LOCAL_DATA (data folder), RUVO_LOCAL_REPO (repo root), PATH and, when it found
# one, DOCKER_BIN (docker executable). Exit 0 is success; the launcher shows stdout, or stderr when
# stdout is empty. Any other exit is a failure; it shows stderr, or stdout when stderr is empty.
# Usage errors exit 2, runtime failures exit 1.
#
# Settings and secrets live in one env file in the data folder, readable by the user alone. Values
# handed in on the command line are written there and nowhere else: no subcommand prints them.
set -euo pipefail

# Everything this script creates (env file, its temporary copies, tunnel state) is private.
umask 077

script_dir=$(CDPATH="" cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
pack_local_dir=$(dirname "$script_dir")
pack_root=$(dirname "$pack_local_dir")
readonly script_dir pack_local_dir pack_root

readonly repo_root="${RUVO_LOCAL_REPO:-$pack_root}"
if [[ -n "${RUVO_LOCAL_DATA:-}" ]]; then
  readonly data_dir="$RUVO_LOCAL_DATA"
elif [[ -n "${HOME:-}" ]]; then
  readonly data_dir="$HOME/Library/Application Support/Ruvo"
else
  readonly data_dir="./local/data"
fi
readonly env_file="$data_dir/.env"
readonly tunnel_state_file="$data_dir/mcp-tunnel.state"
readonly compose_file="$pack_local_dir/docker-compose.yml"
readonly compose_project="ruvo-local"
readonly docker_bin="${DOCKER_BIN:-docker}"
readonly local_ui_host="127.0.0.1"
readonly local_ui_port=3000
readonly default_mcp_public_url="http://localhost:$local_ui_port"
# Longest value accepted for a key, ID or secret; far above any real credential, small enough that
# a pasted document is refused instead of stored.
readonly max_value_length=512

usage() {
  cat >&2 <<'EOF'
usage: ruvo-local.sh <subcommand> [args]

  bootstrap                    create the env file in the data folder if missing
  start | stop                 start or stop the local stack
  status                       print docker=, env= and api= tokens
  data                         open the data folder
  open-docker                  start Docker Desktop
  preflight                    print the readiness record as one line of JSON
  set-openai-key KEY           store the OpenAI API key
  set-google-oauth ID SECRET   store the Google OAuth client ID and secret
  set-mcp-public-url URL|clear store the https:// MCP tunnel origin, or reset it to localhost
  start-mcp-tunnel | stop-mcp-tunnel | mcp-tunnel-status
EOF
}

die() {
  printf '%s\n' "$1" >&2
  exit "${2:-1}"
}

expect_args() {
  local subcommand=$1 wanted=$2 got=$3 shape=$4
  if ((got != wanted)); then
    die "$subcommand expects $shape." 2
  fi
}

# --- docker ---------------------------------------------------------------------------------------

docker_installed() {
  command -v -- "$docker_bin" >/dev/null 2>&1
}

docker_running() {
  docker_installed && "$docker_bin" info </dev/null >/dev/null 2>&1
}

require_docker_cli() {
  docker_installed || die "Docker CLI not found ($docker_bin). Install Docker Desktop first."
}

# Fails with the engine's own complaint, which always names the daemon it could not reach, so that
# the launcher can tell "Docker is not running" apart from other failures.
require_docker_engine() {
  require_docker_cli
  local errors
  if errors=$("$docker_bin" info </dev/null 2>&1 >/dev/null); then
    return 0
  fi
  if [[ "$errors" != *"Cannot connect to the Docker daemon"* ]]; then
    errors="Cannot connect to the Docker daemon. Is Docker Desktop running?${errors:+
$errors}"
  fi
  die "$errors"
}

compose() {
  "$docker_bin" compose -f "$compose_file" -p "$compose_project" "$@" </dev/null
}

# --- local UI -------------------------------------------------------------------------------------

# One connection attempt, given up after about a second. Loopback answers or refuses at once; the
# limit only matters for a port that swallows the connection.
local_ui_up() {
  (exec 3<>"/dev/tcp/$local_ui_host/$local_ui_port") 2>/dev/null &
  local probe=$! _
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if ! kill -0 "$probe" 2>/dev/null; then
      wait "$probe"
      return
    fi
    sleep 0.1
  done
  kill "$probe" 2>/dev/null || true
  wait "$probe" 2>/dev/null || true
  return 1
}

# --- env file -------------------------------------------------------------------------------------

ensure_data_dir() {
  mkdir -p -- "$data_dir"
}

ensure_env_file() {
  ensure_data_dir
  if [[ ! -e "$env_file" ]]; then
    write_env_file_atomically <<EOF
# Settings of the local Ruvo stack, written by ruvo-local.sh. Readable by this user only.
OPENAI_API_KEY=
GOOGLE_CLIENT_ID=
GOOGLE_CLIENT_SECRET=
MCP_PUBLIC_URL=$default_mcp_public_url
EOF
  fi
  # A copy restored from a backup or edited by hand may have lost its mode.
  chmod 600 -- "$env_file"
}

# Replaces the env file with stdin in one rename, so a reader never sees half a file and a failure
# leaves the previous file intact.
write_env_file_atomically() {
  local tmp
  tmp=$(mktemp "$data_dir/.env.XXXXXX")
  if ! cat >"$tmp" || ! chmod 600 -- "$tmp" || ! mv -f -- "$tmp" "$env_file"; then
    rm -f -- "$tmp"
    die "Could not write $env_file."
  fi
}

env_value() {
  local wanted=$1 line
  [[ -f "$env_file" ]] || return 0
  while IFS= read -r line || [[ -n "$line" ]]; do
    if [[ "$line" == "$wanted="* ]]; then
      printf '%s' "${line#*=}"
      return 0
    fi
  done <"$env_file"
}

# set_env_values KEY VALUE [KEY VALUE ...]: each key's line is replaced where it stands (later
# duplicates dropped), keys not yet present are appended, every other line is kept as it is.
set_env_values() {
  ensure_env_file
  local -A pending=()
  local -a order=()
  while (($#)); do
    pending[$1]=$2
    order+=("$1")
    shift 2
  done
  local -A written=()
  local line key
  {
    while IFS= read -r line || [[ -n "$line" ]]; do
      key=${line%%=*}
      if [[ "$line" == *=* && -n "$key" && -n "${pending[$key]+set}" ]]; then
        if [[ -z "${written[$key]+set}" ]]; then
          printf '%s=%s\n' "$key" "${pending[$key]}"
          written[$key]=1
        fi
      else
        printf '%s\n' "$line"
      fi
    done <"$env_file"
    for key in "${order[@]}"; do
      if [[ -z "${written[$key]+set}" ]]; then
        printf '%s=%s\n' "$key" "${pending[$key]}"
      fi
    done
  } | write_env_file_atomically
}

# Credentials are single tokens. Refusing whitespace, quotes, "$", "#", "=" and control characters
# keeps a value from adding lines, keys, comments or substitutions to the env file when docker
# compose reads it. The value itself never appears in a message.
check_credential() {
  local label=$1 value=$2
  [[ -n "$value" ]] || die "$label is required." 2
  ((${#value} <= max_value_length)) || die "$label is too long." 2
  local allowed='^[A-Za-z0-9._~+/:@-]+$'
  if [[ ! "$value" =~ $allowed ]]; then
    die "$label may contain only letters, digits and . _ ~ + / : @ - (no spaces, quotes or \"=\")." 2
  fi
}

# An https origin: scheme, host, optional port, nothing after except one "/". The stored form has
# no trailing "/".
normalise_https_origin() {
  local url=$1
  local label='[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?'
  local origin="^https://$label([.]$label)*(:[0-9]{1,5})?/?\$"
  local port=':([0-9]{1,5})/?$'
  [[ "$url" =~ $origin ]] || return 1
  if [[ "$url" =~ $port ]] && ((10#${BASH_REMATCH[1]} < 1 || 10#${BASH_REMATCH[1]} > 65535)); then
    return 1
  fi
  printf '%s' "${url%/}"
}

# --- JSON -----------------------------------------------------------------------------------------

json_string() {
  local text=$1 out="" char code i
  for ((i = 0; i < ${#text}; i++)); do
    char=${text:i:1}
    case "$char" in
      '"') out+='\"' ;;
      "\\") out+="\\\\" ;;
      $'\n') out+='\n' ;;
      $'\r') out+='\r' ;;
      $'\t') out+='\t' ;;
      [[:cntrl:]])
        printf -v code '%d' "'$char"
        printf -v char '\\u%04x' "$code"
        out+=$char
        ;;
      *) out+=$char ;;
    esac
  done
  printf '"%s"' "$out"
}

bool() {
  if "$@"; then printf true; else printf false; fi
}

# --- subcommands ----------------------------------------------------------------------------------

cmd_bootstrap() {
  ensure_env_file
  echo "Runtime ready; settings in $env_file."
}

cmd_start() {
  require_docker_engine
  ensure_env_file
  local output
  if ! output=$(compose up -d 2>&1); then
    die "Could not start the Ruvo stack:
$output"
  fi
  echo "Ruvo stack started; the local UI will answer on http://$local_ui_host:$local_ui_port."
}

cmd_stop() {
  require_docker_engine
  local output
  if ! output=$(compose down 2>&1); then
    die "Could not stop the Ruvo stack:
$output"
  fi
  echo "Ruvo stack stopped."
}

# Tokens, in order: docker=, env=, api=. Only the first failing condition is reported, so that a
# local UI still answering while the engine is down does not read as running.
cmd_status() {
  if ! docker_running; then
    echo "docker=down"
  elif [[ ! -f "$env_file" ]]; then
    echo "docker=up env=missing"
  elif local_ui_up; then
    echo "docker=up env=ok api=up"
  else
    echo "docker=up env=ok api=down"
  fi
}

cmd_data() {
  ensure_data_dir
  if command -v xdg-open >/dev/null 2>&1 && xdg-open "$data_dir" </dev/null >/dev/null 2>&1; then
    echo "Opened data folder: $data_dir"
  else
    echo "Data folder: $data_dir"
  fi
}

cmd_open_docker() {
  require_docker_cli
  local output
  if ! output=$("$docker_bin" desktop start </dev/null 2>&1); then
    die "Could not start Docker Desktop:
$output"
  fi
  echo "Starting Docker Desktop…"
}

# api_up: the local UI accepts a TCP connection on 127.0.0.1:3000.
# docker_installed: the docker executable (DOCKER_BIN, else "docker" on PATH) can be run.
# docker_running: `docker info` succeeds.
# env_file_exists: the env file is in the data folder (bootstrap creates it).
# can_start: docker_running and env_file_exists; `start` needs both.
# install_missing: this pack lacks its stack definition (docker-compose.yml), so nothing can start.
# openai_key_set / google_oauth_configured: the env file holds non-empty values for them.
# ready: api_up and can_start and not install_missing; the stack is running from a complete
#   install and its UI can be opened now.
# Keys are written in byte order of their names, compact, on one line.
cmd_preflight() {
  local api_up docker_installed_flag docker_running_flag env_exists install_missing
  local can_start=false ready=false openai=false google=false
  api_up=$(bool local_ui_up)
  docker_installed_flag=$(bool docker_installed)
  docker_running_flag=$(bool docker_running)
  env_exists=$(bool test -f "$env_file")
  install_missing=$(bool test ! -f "$compose_file")
  if [[ $docker_running_flag == true && $env_exists == true ]]; then
    can_start=true
  fi
  if [[ $api_up == true && $can_start == true && $install_missing == false ]]; then
    ready=true
  fi
  if [[ -n "$(env_value OPENAI_API_KEY)" ]]; then
    openai=true
  fi
  if [[ -n "$(env_value GOOGLE_CLIENT_ID)" && -n "$(env_value GOOGLE_CLIENT_SECRET)" ]]; then
    google=true
  fi
  printf '{"api_up":%s,"can_start":%s,"docker_installed":%s,"docker_running":%s,' \
    "$api_up" "$can_start" "$docker_installed_flag" "$docker_running_flag"
  printf '"env_file_exists":%s,"google_oauth_configured":%s,"install_missing":%s,' \
    "$env_exists" "$google" "$install_missing"
  printf '"openai_key_set":%s,"ready":%s,"repo_root":%s}\n' \
    "$openai" "$ready" "$(json_string "$repo_root")"
}

cmd_set_openai_key() {
  check_credential "OpenAI API key" "$1"
  set_env_values OPENAI_API_KEY "$1"
  echo "OpenAI API key saved."
}

cmd_set_google_oauth() {
  check_credential "Google Client ID" "$1"
  check_credential "Google Client Secret" "$2"
  set_env_values GOOGLE_CLIENT_ID "$1" GOOGLE_CLIENT_SECRET "$2"
  echo "Google OAuth client saved."
}

cmd_set_mcp_public_url() {
  local url
  if [[ "$1" == clear ]]; then
    set_env_values MCP_PUBLIC_URL "$default_mcp_public_url"
    echo "MCP public URL reset to $default_mcp_public_url."
    return
  fi
  if ! url=$(normalise_https_origin "$1"); then
    die "Paste an https:// tunnel origin (such as https://mcp.example.com), or \"clear\" to reset to localhost." 2
  fi
  set_env_values MCP_PUBLIC_URL "$url"
  echo "MCP public URL set to $url."
}

# The stand-in has no tunnel to run: it keeps the state the real one reports.
cmd_start_mcp_tunnel() {
  ensure_data_dir
  printf 'running\n' >"$tunnel_state_file"
  echo "MCP tunnel started for $(current_mcp_url)."
}

cmd_stop_mcp_tunnel() {
  rm -f -- "$tunnel_state_file"
  echo "MCP tunnel stopped."
}

cmd_mcp_tunnel_status() {
  if [[ -f "$tunnel_state_file" ]]; then
    echo "tunnel=running url=$(current_mcp_url)"
  else
    echo "tunnel=stopped"
  fi
}

current_mcp_url() {
  local url
  url=$(env_value MCP_PUBLIC_URL)
  printf '%s' "${url:-$default_mcp_public_url}"
}

main() {
  if (($# == 0)); then
    usage
    exit 2
  fi
  local subcommand=$1
  shift
  case "$subcommand" in
    bootstrap | start | stop | status | data | open-docker | preflight | start-mcp-tunnel | \
      stop-mcp-tunnel | mcp-tunnel-status)
      expect_args "$subcommand" 0 $# "no arguments"
      ;;
    set-openai-key | set-mcp-public-url)
      expect_args "$subcommand" 1 $# "exactly one argument"
      ;;
    set-google-oauth)
      expect_args "$subcommand" 2 $# "two arguments: client ID and client secret"
      ;;
    *)
      printf 'Unknown subcommand: %s\n' "$subcommand" >&2
      usage
      exit 2
      ;;
  esac
  "cmd_${subcommand//-/_}" "$@"
}

main "$@"
