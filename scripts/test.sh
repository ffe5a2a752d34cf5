#!/usr/bin/env bash
# Runs every test: the linters, core unit tests and conformance runners (CTest), page-script tests
# (node:test) and the end-to-end tests of the real launcher under a virtual display, with the fake
# docker and then against a real Docker engine.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build

# First, as they take seconds and need no build.
echo "== shellcheck over the shell scripts =="
scripts/lint.sh shell
echo "== ESLint over the page and the JavaScript tests =="
scripts/lint.sh js

scripts/build.sh "$build_dir"

echo "== unit and conformance tests =="
ctest --test-dir "$build_dir" --output-on-failure -j2 --timeout 600

# The same unit tests under AddressSanitizer and UndefinedBehaviorSanitizer: the core and the
# portable shell (its serial worker and command bridge among them), without the platform backend
# (the toolkit's own libraries are not built for it).
echo "== unit tests under ASan and UBSan =="
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DRUVO_SANITIZE=ON -DRUVO_BUILD_SHELL=OFF \
  -DRUVO_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 600

# The same tests under ThreadSanitizer, which cannot share a build with the two above: the shell's
# workers, its UI queue and the bridge's answers cross threads, and so do the core's child-process
# pipes. A Debug build, so the checks of each function's thread role run too.
echo "== unit tests under TSan =="
scripts/build.sh build-tsan -DCMAKE_BUILD_TYPE=Debug -DRUVO_SANITIZE=thread -DRUVO_BUILD_SHELL=OFF \
  -DRUVO_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j2 --timeout 600

# Each libFuzzer target for a short while; run.sh says how to fuzz for longer.
echo "== fuzzing =="
desktop/launcher/fuzz/run.sh build-fuzz "${RUVO_FUZZ_SECONDS:-25}"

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

  # Against a real Docker engine: fails, never skips, where the engine cannot be had.
  echo "== end-to-end tests against a real Docker engine =="
  started=$SECONDS
  scripts/e2e.sh --real-engine "$build_dir"
  echo "real-engine suite: $((SECONDS - started)) s"
fi

# The Debian package installed on this machine, used and removed again.
echo "== Debian package =="
scripts/package-test.sh "$build_dir"
