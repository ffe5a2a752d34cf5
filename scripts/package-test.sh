#!/usr/bin/env bash
# Builds the Debian package and runs tests/package/ against it on this machine: the package is
# installed as root, the installed launcher run on a virtual display with a session bus, and the
# package removed again. Refuses a machine where the package is already installed, and removes it
# on the way out whatever happened, so the machine is left as it was found.
# Usage: scripts/package-test.sh [build dir for the e2e harness]   (as root)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
package_name=ruvo-launcher

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: installing the package needs root" >&2
  exit 1
fi
is_installed() {
  dpkg-query -W -f='${Status}' "$package_name" 2>/dev/null | grep -q "install ok installed"
}
if is_installed; then
  echo "package-test: $package_name is already installed here; remove it first" >&2
  exit 1
fi

deb=$(scripts/package.sh | tail -n 1)
echo "package-test: $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends | sed 's/^/  /'

remove_package() {
  if is_installed; then
    apt-get -o DPkg::Lock::Timeout=900 -y -qq purge "$package_name" >/dev/null
  fi
}
trap remove_package EXIT
trap "exit 130" INT TERM
RUVO_PACKAGE_DEB="$deb" scripts/e2e.sh "$build_dir" tests/package/
