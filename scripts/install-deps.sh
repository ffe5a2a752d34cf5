#!/usr/bin/env bash
# Installs every Debian and npm package the build, the tests and the demo need.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/apt.sh

debian_packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format
  libgtk-4-dev libwebkitgtk-6.0-dev libepoxy-dev nlohmann-json3-dev libicu-dev libbrotli-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth dbus webkit2gtk-driver imagemagick xdotool
  python3 python3-gi curl
  docker.io docker-compose mmdebstrap docker-registry
  librsvg2-bin dpkg-dev desktop-file-utils appstream xdg-utils libglib2.0-bin
  shellcheck
)
# Node.js may come from elsewhere than Debian (its own npm then conflicts with Debian's): ask for
# the Debian packages only when the commands are missing.
command -v node >/dev/null || debian_packages+=(nodejs)
command -v npm >/dev/null || debian_packages+=(npm)

install_debian_packages "${debian_packages[@]}"

if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    echo "Installing npm packages"
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
