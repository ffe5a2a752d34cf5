#!/usr/bin/env bash
# Runs every test: core unit tests and conformance runners (CTest), page-script tests (node:test)
# and the end-to-end tests of the real launcher under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build

scripts/build.sh "$build_dir"

echo "== unit and conformance tests =="
ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 600

node_suites=()
for suite in tests/page tests/standin; do
  [ -d "$suite" ] && node_suites+=("$suite/")
done
if ((${#node_suites[@]})); then
  echo "== page-script and stand-in pack tests =="
  node --test "${node_suites[@]}"
fi

if [ -x scripts/e2e.sh ]; then
  echo "== end-to-end tests =="
  scripts/e2e.sh "$build_dir"
fi
