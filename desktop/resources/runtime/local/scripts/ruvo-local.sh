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

# The launcher runs this script several times for one click, so the folders are worked out with
# the shell's own expansions rather than a process each.
parent_dir() {
  local path=$1
  [[ "$path" == */* ]] || path=./$path
  path=${path%/*}
  printf '%s' "${path:-/}"
}

# absolute_dir NAME DIR sets NAME to DIR as a plain absolute path. The launcher passes plain
# absolute paths, which are taken as they stand; any other path costs a process to resolve.
absolute_dir() {
  local _dir=$2
  if [[ "$_dir" != /?* || "$_dir" == */ || "$_dir/" == */./* || "$_dir/" == */../* ||
    "$_dir" == *//* ]]; then
    _dir=$(CDPATH="" cd -- "$_dir" && pwd) || return 1
  fi
  printf -v "$1" '%s' "$_dir"
}

script_dir=${BASH_SOURCE[0]}
[[ "$script_dir" == */* ]] || script_dir=./$script_dir
absolute_dir script_dir "${script_dir%/*}"
pack_local_dir=${script_dir%/*}
pack_root=${pack_local_dir%/*}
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
readonly compose_memo_file="$data_dir/compose-command"
readonly compose_file="$pack_local_dir/docker-compose.yml"
readonly engine_list="$pack_local_dir/docker-engines"
# systemctl's exit status for a unit it does not know: that engine is not installed.
readonly unit_not_installed=5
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
  open-docker                  start Docker Desktop, or on Linux the engine installed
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

# The engine's own complaint when it does not answer, on standard error; nothing when it does.
# (`version` rather than `info`: some clients print info's failure on standard output.)
engine_complaint() {
  "$docker_bin" version --format '{{.Server.Version}}' </dev/null 2>&1 >/dev/null
}

# An engine that refuses this user runs all the same: the user gets to the step whose failure
# names the cause and its fix, instead of waiting for an engine that is already up.
docker_running() {
  docker_installed || return 1
  local complaint
  complaint=$(engine_complaint) && return 0
  [[ "$complaint" == *"permission denied"* ]]
}

require_docker_cli() {
  docker_installed || die "Docker CLI not found ($docker_bin). Install Docker Desktop first."
}

# Fails with the engine's own complaint, which names the daemon it could not reach or the socket
# it may not use, so that the launcher can tell "Docker is not running" apart from "this user may
# not use Docker" and from other failures.
require_docker_engine() {
  require_docker_cli
  local errors
  if errors=$(engine_complaint); then
    return 0
  fi
  if [[ "$errors" != *"Cannot connect to the Docker daemon"* && "$errors" != *"permission denied"* ]]; then
    errors="Cannot connect to the Docker daemon. Is Docker Desktop running?${errors:+
$errors}"
  fi
  die "$errors"
}

# The compose command this machine has: the client's own `docker compose`, else the standalone
# `docker-compose` beside the docker executable or on PATH. Both get the same arguments.
#
# Asking the client costs a run of it, and `start` is on the way to the local UI, so the answer is
# kept in the data folder and asked again once the docker executable is another or has changed,
# the standalone command is gone, or compose failed. A client that gains its own compose while a
# standalone one stays is noticed when the client is next updated. What is kept is only the
# choice: the standalone command is looked up again each time, never taken from the file, so a
# file written by someone else can make this script run nothing but what it would have found.
compose_command=()
find_compose() {
  if ((${#compose_command[@]})); then return 0; fi
  recall_compose && return 0
  if "$docker_bin" compose version </dev/null >/dev/null 2>&1; then
    compose_command=("$docker_bin" compose)
  elif ! find_standalone_compose; then
    return 1
  fi
  remember_compose
}

# Sets compose_command to the standalone docker-compose beside the docker executable, else on PATH.
find_standalone_compose() {
  local beside
  if beside="$(parent_dir "$docker_bin")/docker-compose" &&
    [[ "$docker_bin" == */* && -x "$beside" ]]; then
    compose_command=("$beside")
  elif beside=$(command -v docker-compose 2>/dev/null); then
    compose_command=("$beside")
  else
    return 1
  fi
}

# The kept answer: the docker executable's path, then "plugin" or "standalone". Kept only for a
# docker executable named by its full path, as the launcher hands it over.
recall_compose() {
  local kept_docker kept_choice
  [[ "$docker_bin" == /* && -f "$compose_memo_file" && ! -L "$compose_memo_file" &&
    "$compose_memo_file" -nt "$docker_bin" ]] || return 1
  { IFS= read -r kept_docker && IFS= read -r kept_choice; } <"$compose_memo_file" || return 1
  [[ "$kept_docker" == "$docker_bin" ]] || return 1
  case "$kept_choice" in
    plugin) compose_command=("$docker_bin" compose) ;;
    standalone) find_standalone_compose ;;
    *) return 1 ;;
  esac
}

# Best effort: without a data folder yet, or unable to write there, the client is asked next time.
remember_compose() {
  local kept_choice=plugin
  [[ "${compose_command[0]}" == "$docker_bin" ]] || kept_choice=standalone
  if [[ "$docker_bin" == /* && -d "$data_dir" ]]; then
    printf '%s\n%s\n' "$docker_bin" "$kept_choice" |
      write_state_file "$compose_memo_file" 2>/dev/null || true
  fi
}

forget_compose() {
  # Removing a link removes the link, never its target.
  [[ ! -e "$compose_memo_file" && ! -L "$compose_memo_file" ]] || rm -f -- "$compose_memo_file"
}

require_compose() {
  find_compose ||
    die "Neither \"$docker_bin compose\" nor \"docker-compose\" was found. Install Docker Compose, then try again."
}

# The stack's definition reads the data folder and the settings from the environment. Compose
# resolves a relative bind source against the definition's folder, so the data folder goes in as
# an absolute path.
compose() {
  require_compose
  ensure_data_dir
  local data_abs env_args=()
  absolute_dir data_abs "$data_dir"
  if [[ -f "$env_file" ]]; then env_args=(--env-file "$env_file"); fi
  RUVO_LOCAL_DATA="$data_abs" "${compose_command[@]}" "${env_args[@]}" -f "$compose_file" \
    -p "$compose_project" "$@" </dev/null
}

# Containers are found by the labels both compose flavours put on them, never by the names they
# generate (which differ between the two).
running_service_containers() {
  "$docker_bin" ps -q --filter "label=com.docker.compose.project=$compose_project" \
    --filter "label=com.docker.compose.service=$1" --filter status=running </dev/null 2>/dev/null
}

# --- local UI -------------------------------------------------------------------------------------

# The chat page answered with a success or redirect status. A port that only accepts connections,
# or a server still starting, does not count. The attempt runs in the background and hands its
# status line back through a pipe, so a port that swallows the connection or never answers costs
# at most the three seconds the read waits; a refused connection ends it at once.
local_ui_answers() {
  local answer status_line="" attempt
  exec {answer}< <(
    {
      exec 3<>"/dev/tcp/$local_ui_host/$local_ui_port" || exit 1
      printf 'GET /chat HTTP/1.0\r\nHost: %s:%s\r\n\r\n' "$local_ui_host" "$local_ui_port" >&3 || exit 1
      IFS= read -r line <&3 && printf '%s\n' "$line"
    } 2>/dev/null
  )
  attempt=$!
  IFS= read -r -t 3 status_line <&"$answer" || true
  exec {answer}<&-
  kill "$attempt" 2>/dev/null || true
  [[ "$status_line" =~ ^HTTP/1\.[01]\ [23][0-9][0-9] ]]
}

# The stack's own UI service runs and its page answers. Only asked once the engine answered.
stack_ui_serving() {
  [[ -n "$(running_service_containers ui)" ]] && local_ui_answers
}

# --- env file -------------------------------------------------------------------------------------

ensure_data_dir() {
  [[ -d "$data_dir" ]] || mkdir -p -- "$data_dir"
}

ensure_env_file() {
  ensure_data_dir
  refuse_link "$env_file"
  if [[ ! -e "$env_file" ]]; then
    write_env_file_atomically <<EOF
# Settings of the local Ruvo stack, written by ruvo-local.sh. Readable by this user only.
OPENAI_API_KEY=
GOOGLE_CLIENT_ID=
GOOGLE_CLIENT_SECRET=
MCP_PUBLIC_URL=$default_mcp_public_url
POSTGRES_PASSWORD=$(new_secret)
EOF
  fi
  # A copy restored from a backup or edited by hand may have lost its mode. Not a link (refused
  # above), so the mode changed is the env file's own.
  chmod 600 -- "$env_file"
}

# The database's password is made once per data folder and then kept: the database keeps the one
# it was created with. An env file from before the database existed gets one at the next start.
ensure_database_password() {
  ensure_env_file
  local password
  env_value password POSTGRES_PASSWORD
  if [[ -z "$password" ]]; then
    rewrite_env_values POSTGRES_PASSWORD "$(new_secret)"
  fi
}

new_secret() {
  od -An -N18 -tx1 /dev/urandom | tr -d ' \n'
}

# A file of this script's in the data folder that is a symbolic link was put there by someone
# else: writing, or changing the mode, through it would change the file it points to.
refuse_link() {
  if [[ -L "$1" ]]; then
    die "$1 is a symbolic link; this script keeps its own files there. Remove the link, then try again."
  fi
}

# write_state_file FILE replaces FILE with stdin in one rename, so a reader never sees half a
# file, a failure leaves the previous file intact, and a link planted at FILE is refused rather
# than written through. The new file is made beside it under a fresh name of its own.
write_state_file() {
  local file=$1 tmp
  refuse_link "$file"
  [[ ! -d "$file" ]] || die "$file is a folder; this script keeps a file there. Remove it, then try again."
  tmp=$(mktemp "$(parent_dir "$file")/.${file##*/}.XXXXXX") || die "Could not write $file."
  if ! cat >"$tmp" || ! chmod 600 -- "$tmp" || ! mv -f -- "$tmp" "$file"; then
    rm -f -- "$tmp"
    die "Could not write $file."
  fi
}

write_env_file_atomically() {
  write_state_file "$env_file"
}

# env_value NAME KEY sets NAME to KEY's value in the env file, empty when it has none. (Setting a
# variable rather than printing spares the callers a subshell each.)
env_value() {
  local _key=$2 _line
  printf -v "$1" '%s' ""
  [[ -f "$env_file" ]] || return 0
  while IFS= read -r _line || [[ -n "$_line" ]]; do
    if [[ "$_line" == "$_key="* ]]; then
      printf -v "$1" '%s' "${_line#*=}"
      return 0
    fi
  done <"$env_file"
}

# set_env_values KEY VALUE [KEY VALUE ...]: each key's line is replaced where it stands (later
# duplicates dropped), keys not yet present are appended, every other line is kept as it is.
set_env_values() {
  ensure_env_file
  rewrite_env_values "$@"
}

rewrite_env_values() {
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

# json_string NAME TEXT sets NAME to TEXT as a JSON string.
json_string() {
  local _text=$2 _out="" _char _code _i
  for ((_i = 0; _i < ${#_text}; _i++)); do
    _char=${_text:_i:1}
    case "$_char" in
      '"') _out+='\"' ;;
      "\\") _out+="\\\\" ;;
      $'\n') _out+='\n' ;;
      $'\r') _out+='\r' ;;
      $'\t') _out+='\t' ;;
      [[:cntrl:]])
        printf -v _code '%d' "'$_char"
        printf -v _char '\\u%04x' "$_code"
        _out+=$_char
        ;;
      *) _out+=$_char ;;
    esac
  done
  printf -v "$1" '"%s"' "$_out"
}

# --- subcommands ----------------------------------------------------------------------------------

cmd_bootstrap() {
  ensure_env_file
  echo "Runtime ready; settings in $env_file."
}

# A start that fails takes down what it brought up, so no half-started stack holds the data
# folder or a port; the engine's own reason is passed on, compose's lines first. Whether the engine runs is asked only
# once compose has failed (a start is on the way to the local UI, and the question costs a run of
# the engine's client); an engine that is down is then named as such.
cmd_start() {
  require_docker_cli
  require_compose
  ensure_database_password
  [[ -d "$data_dir/postgres" && -d "$data_dir/redis" ]] ||
    mkdir -p -- "$data_dir/postgres" "$data_dir/redis"
  # Compose's own lines (the images it pulls and how far it got, the containers it starts) go to
  # standard error as they come, for whoever shows the start while it runs, and stay in the error
  # text of a start that fails.
  if ! compose up -d >&2; then
    forget_compose
    require_docker_engine
    compose down --remove-orphans >/dev/null 2>&1 || true
    die "Could not start the Ruvo stack."
  fi
  # The engine publishes the port as soon as the container starts, before the UI in it listens, so
  # a port that accepts says nothing yet. Waiting here for the page itself (while its container
  # runs) means whoever opens the local UI next finds it serving. Whether the container still runs
  # costs a run of the engine's client, longer than several attempts, so it is asked after the
  # fifth failed attempt and every tenth after that: a UI about to answer is not kept waiting
  # behind the client, and a container that died still ends the wait within about a second.
  local deadline=$((SECONDS + 30)) failed=0
  while ((SECONDS < deadline)); do
    if local_ui_answers; then
      echo "Ruvo stack started; the local UI answers on http://$local_ui_host:$local_ui_port."
      return 0
    fi
    if ((++failed % 10 == 5)); then
      [[ -n "$(running_service_containers ui)" ]] || break
    fi
    sleep 0.05
  done
  echo "Ruvo stack started; the local UI on http://$local_ui_host:$local_ui_port is not answering yet."
}

cmd_stop() {
  require_docker_engine
  require_compose
  local output
  if ! output=$(compose down --remove-orphans 2>&1); then
    forget_compose
    die "Could not stop the Ruvo stack:
$output"
  fi
  echo "Ruvo stack stopped."
}

# Tokens, in order: docker=, env=, api=. Only the first failing condition is reported, so that a
# local UI still answering while the engine is down does not read as running.
#
# The launcher asks this before every move to the local UI, so one question to the engine answers
# both whether it runs and whether the UI's container does.
cmd_status() {
  local ui_containers
  if ! docker_installed || ! ui_containers=$(running_service_containers ui); then
    echo "docker=down"
  elif [[ ! -f "$env_file" ]]; then
    echo "docker=up env=missing"
  elif [[ -n "$ui_containers" ]] && local_ui_answers; then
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

# Docker Desktop on a Mac. On Linux the engine the user has: each engine of the list shared with
# the launcher (which words these answers the same way when no runtime is installed yet) is asked
# for in turn, and the first whose unit the service manager knows is started. A refusal (polkit,
# no user service manager) is kept while the others are tried, and named with the command that
# starts that engine by hand when none starts.
cmd_open_docker() {
  if [[ "$(uname -s)" == Darwin ]]; then
    /usr/bin/open -a Docker </dev/null >/dev/null 2>&1 || die "Could not start Docker Desktop."
    echo "Opening Docker Desktop…"
    return 0
  fi
  # shellcheck disable=SC1111  # the curly quotes are the message's own, around a command to type
  command -v systemctl >/dev/null 2>&1 ||
    die "Docker could not be started, as systemctl is missing here: start your engine in a terminal (for Docker Engine, “sudo dockerd”), then click Check again."
  local kind order scope unit name typed refusal="" status
  local -a start
  # The socket column is for the launcher, which looks for the engine's socket itself.
  while read -r kind order scope unit _ name; do
    [[ -n "$kind" && "$kind" != "#"* ]] || continue
    if [[ "$scope" == user ]]; then
      start=(systemctl --user start "$unit")
      typed="systemctl --user start $unit"
    else
      start=(systemctl start "$unit")
      typed="sudo systemctl start $unit"
    fi
    status=0
    "${start[@]}" </dev/null >/dev/null 2>&1 || status=$?
    if ((status == 0)); then
      echo "Starting $name…"
      return 0
    fi
    if ((status != unit_not_installed)) && [[ -z "$refusal" ]]; then
      # shellcheck disable=SC1111  # the message's own curly quotes, as above
      refusal="$name could not be started: run “$typed” in a terminal, then click Check again."
    fi
  done <"$engine_list"
  [[ -z "$refusal" ]] || die "$refusal"
  # shellcheck disable=SC1111  # the message's own curly quotes, as above
  die "No Docker engine is installed: install Docker Engine with “sudo apt install docker.io”, then click Check again."
}

# api_up: the engine runs, the stack's UI service is running, and its chat page on 127.0.0.1:3000
#   answers.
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
  local docker_installed_flag=false docker_running_flag=false api_up=false env_exists=false
  local install_missing=false can_start=false ready=false openai=false google=false
  local openai_key google_id google_secret repo_root_json
  if docker_installed; then docker_installed_flag=true; fi
  if docker_running; then docker_running_flag=true; fi
  if [[ $docker_running_flag == true ]] && stack_ui_serving; then api_up=true; fi
  if [[ -f "$env_file" ]]; then env_exists=true; fi
  if [[ ! -f "$compose_file" ]]; then install_missing=true; fi
  if [[ $docker_running_flag == true && $env_exists == true ]]; then
    can_start=true
  fi
  if [[ $api_up == true && $can_start == true && $install_missing == false ]]; then
    ready=true
  fi
  env_value openai_key OPENAI_API_KEY
  if [[ -n "$openai_key" ]]; then
    openai=true
  fi
  env_value google_id GOOGLE_CLIENT_ID
  env_value google_secret GOOGLE_CLIENT_SECRET
  if [[ -n "$google_id" && -n "$google_secret" ]]; then
    google=true
  fi
  json_string repo_root_json "$repo_root"
  printf '{"api_up":%s,"can_start":%s,"docker_installed":%s,"docker_running":%s,' \
    "$api_up" "$can_start" "$docker_installed_flag" "$docker_running_flag"
  printf '"env_file_exists":%s,"google_oauth_configured":%s,"install_missing":%s,' \
    "$env_exists" "$google" "$install_missing"
  printf '"openai_key_set":%s,"ready":%s,"repo_root":%s}\n' \
    "$openai" "$ready" "$repo_root_json"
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
  printf 'running\n' | write_state_file "$tunnel_state_file"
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
  env_value url MCP_PUBLIC_URL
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
