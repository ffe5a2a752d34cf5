#!/usr/bin/env bash
# Stages the runtime pack (desktop/resources/runtime) into DEST/runtime, where DEST is a resource
# directory such as <build>/share/ruvo-launcher. Each run replaces DEST/runtime with a fresh copy,
# so files removed from the pack disappear from the stage too; the copy is built beside it and
# renamed into place, so the launcher never finds a half-staged pack.
#
# The staged pack's VERSION names its contents (a digest of every file's path and bytes): the
# launcher refreshes an installed runtime whose VERSION differs, so any change to the pack reaches
# users who update the launcher, and an unchanged pack is left alone.
set -euo pipefail

if (($# != 1)) || [[ -z "$1" ]]; then
  echo "usage: stage-runtime.sh DEST" >&2
  exit 2
fi

source_dir=$(CDPATH="" cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../resources/runtime" && pwd -P)
dest_root=$1
mkdir -p -- "$dest_root"
dest_root=$(CDPATH="" cd -- "$dest_root" && pwd -P)
dest="$dest_root/runtime"

# Replacing DEST/runtime must never delete the pack itself or anything that holds it.
case "$source_dir/" in
  "$dest/"*)
    echo "stage-runtime.sh: $dest would replace the pack's own source $source_dir" >&2
    exit 2
    ;;
esac

staging=$(mktemp -d "$dest_root/.runtime.XXXXXX")
old=""
cleanup() {
  rm -rf -- "$staging"
  if [[ -n "$old" ]]; then rm -rf -- "$old"; fi
}
trap cleanup EXIT

# mktemp -d gives 0700; the staged pack keeps ordinary directory modes.
chmod 755 "$staging"
(cd -- "$source_dir" && tar -cf - --exclude=__pycache__ --exclude='*.pyc' --exclude=./VERSION .) |
  (cd -- "$staging" && tar -xpf -)
find "$staging" -type f -name '*.sh' -exec chmod 755 {} +

digest() {
  if command -v sha256sum >/dev/null; then sha256sum; else shasum -a 256; fi
}
version=$(
  cd -- "$staging" &&
    find . -type f -print0 | LC_ALL=C sort -z |
    while IFS= read -r -d '' file; do
      printf '%s %s\n' "$(digest <"$file" | cut -c1-64)" "$file"
    done | digest | cut -c1-16
)
printf '%s\n' "$version" >"$staging/VERSION"
chmod 644 "$staging/VERSION"

if [[ -e "$dest" || -L "$dest" ]]; then
  old="$dest_root/.runtime.old.$$"
  mv -- "$dest" "$old"
fi
mv -- "$staging" "$dest"
