# Installing Debian packages for the project's scripts. Source it; it defines functions only.
# shellcheck shell=bash

# Installs those of the given Debian packages that are missing, as root or through sudo. No service
# a package brings is started meanwhile: a machine that runs the tests must not gain a system-wide
# Docker daemon (with its firewall rules) or database from it.
install_debian_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  ((${#missing[@]})) || return 0

  echo "Installing Debian packages: ${missing[*]}" >&2
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  local policy=/usr/sbin/policy-rc.d placed=false status=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# Placed by the Ruvo scripts while they install packages.\nexit 101\n' |
      "${as_root[@]}" tee "$policy" >/dev/null
    "${as_root[@]}" chmod 755 "$policy"
    placed=true
  fi
  local apt=(apt-get -o DPkg::Lock::Timeout=900 -qq)
  {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update &&
      "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y \
        --no-install-recommends "${missing[@]}" >/dev/null
  } || status=$?
  if $placed; then "${as_root[@]}" rm -f "$policy"; fi
  return "$status"
}
