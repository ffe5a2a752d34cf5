#!/usr/bin/env bash
# Runs every test: core unit tests and conformance runners (CTest), page-script tests (node:test)
# and the end-to-end tests of the real launcher under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build

scripts/build.sh "$build_dir"

echo "== unit and conformance tests =="
ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 600

if [ -d tests/page ]; then
  echo "== page-script tests =="
  node --test tests/page/
fi

if [ -x scripts/e2e.sh ]; then
  echo "== end-to-end tests =="
  scripts/e2e.sh "$build_dir"
fi
