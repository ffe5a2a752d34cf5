#!/usr/bin/env bash
# Builds the one root file system all stand-in images start from, as a tar archive at OUT: Debian 12
# minbase with the stack's programs (Python for the local UI, PostgreSQL, Redis), without package
# lists, caches, documentation or translations. Needs Debian's package mirror; uses the machine's
# own Debian sources when it has them, so a machine behind a local mirror works too.
# Usage: rootfs.sh OUT
set -euo pipefail
out=${1:?usage: rootfs.sh OUT}

mirror=()
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  mirror=(/etc/apt/sources.list.d/debian.sources)
fi

# The PostgreSQL package would make a database of its own at install time; the image makes one at
# its first start, in the data folder, instead.
# shellcheck disable=SC2016  # mmdebstrap's hook shell expands "$1", the new root
no_cluster='mkdir -p "$1/etc/postgresql-common/createcluster.d" &&
  echo "create_main_cluster = false" >"$1/etc/postgresql-common/createcluster.d/no-main.conf"'

exec mmdebstrap --variant=minbase --mode=root --format=tar \
  --include=python3,postgresql-15,redis-server \
  --setup-hook="$no_cluster" \
  --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/info/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  --dpkgopt='path-exclude=/usr/share/i18n/*' \
  --dpkgopt='path-exclude=/usr/share/lintian/*' \
  bookworm "$out" "${mirror[@]}"
