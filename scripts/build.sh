#!/usr/bin/env bash
# Configures (once) and builds the launcher, its tests and benchmarks into the given directory;
# RUVO_BUILD_TARGETS (space-separated) narrows the build to those targets and what they need.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
targets=()
for target in ${RUVO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" "${targets[@]}"
