#!/usr/bin/env bash
# The linters over the project's own files: `shell` runs shellcheck over every shell script git
# tracks (a `.sh` file, or one whose first line starts sh or bash), `js` runs ESLint over the
# JavaScript eslint.config.js names. With no argument, both.
set -euo pipefail
cd "$(dirname "$0")/.."

# NUL-separated, as git gives the names.
shell_scripts() {
  local file first
  while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    if [[ "$file" == *.sh ]]; then
      printf '%s\0' "$file"
      continue
    fi
    first=""
    IFS= read -r first <"$file" || true
    if [[ "$first" =~ ^#!.*[/\ ](ba)?sh([[:space:]]|$) ]]; then printf '%s\0' "$file"; fi
  done < <(git ls-files -z)
}

lint_shell() {
  command -v shellcheck >/dev/null || { echo "lint: shellcheck is missing (run scripts/install-deps.sh)" >&2; return 1; }
  # -x follows what a script sources; the scripts name those files from the checkout's root.
  shell_scripts | xargs -0 shellcheck -x
}

lint_js() {
  local eslint=node_modules/.bin/eslint
  [ -x "$eslint" ] || { echo "lint: ESLint is missing (run scripts/install-deps.sh)" >&2; return 1; }
  "$eslint" --max-warnings 0 .
}

case "${1:-all}" in
  shell) lint_shell ;;
  js) lint_js ;;
  all) lint_shell && lint_js ;;
  *) echo "usage: scripts/lint.sh [shell|js]" >&2; exit 2 ;;
esac
