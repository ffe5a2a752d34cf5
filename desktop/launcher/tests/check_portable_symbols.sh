#!/usr/bin/env bash
# Fails when an object file of the given static libraries calls a function listed in the calls
# file (one name a line, `#` comments). Files named for a system (`*_linux.cpp.o`) are that
# system's own and may call what they like.
# usage: check_portable_symbols.sh CALLS_FILE LIBRARY.a...
set -euo pipefail
calls_file=$1
shift

declare -A listed=()
while IFS= read -r line; do
  name=${line%%#*}
  name=${name//[[:space:]]/}
  [ -n "$name" ] && listed[$name]=1
done <"$calls_file"
[ ${#listed[@]} -gt 0 ] || { echo "no calls listed in $calls_file" >&2; exit 2; }

found=0
for library in "$@"; do
  [ -f "$library" ] || { echo "missing library: $library" >&2; exit 2; }
  # "library[member]: name U" (or "library:member: ..." with other nm versions): the undefined
  # symbols of each member, that is, what it imports.
  while read -r place symbol kind _; do
    [ "$kind" = U ] || continue
    member=${place%:}
    member=${member##*\[}
    member=${member%]}
    member=${member##*:}
    case $member in *_linux.cpp.o) continue ;; esac
    symbol=${symbol%%@*}
    # Mach-O names C functions with a leading underscore.
    [ -n "${listed[$symbol]:-}" ] || symbol=${symbol#_}
    if [ -n "${listed[$symbol]:-}" ]; then
      echo "$(basename "$library"): $member calls $symbol, which macOS lacks" >&2
      found=1
    fi
  done < <(nm -A -u -P "$library" 2>/dev/null)
done
if [ "$found" = 0 ]; then
  echo "no call macOS lacks in: $(for l in "$@"; do basename "$l"; done | tr '\n' ' ')"
fi
exit "$found"
