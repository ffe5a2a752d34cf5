#!/usr/bin/env bash
# Builds the libFuzzer targets into a build directory of their own and runs each for a while.
# Usage: desktop/launcher/fuzz/run.sh [build dir] [seconds per target] [target...]
# The corpus grows in <build dir>/fuzz-corpus/<target> from the committed seeds; a crash is
# written to <build dir>/fuzz-findings/<target>/ and fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
build_dir=$(realpath -m "${1:-$repo/build-fuzz}")
seconds=${2:-25}
shift 2 || shift $# || true
targets=("$@")
((${#targets[@]})) || targets=(fuzz_url fuzz_deep_links fuzz_command_arguments fuzz_assets)

if [ ! -f "$build_dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRUVO_BUILD_FUZZERS=ON -DRUVO_BUILD_SHELL=OFF -DRUVO_BUILD_TESTS=OFF -DRUVO_BUILD_BENCH=OFF
fi
cmake --build "$build_dir" -j2 --target "${targets[@]}"

dictionary() {
  case "$1" in
    fuzz_url) echo "$here/url.dict" ;;
    fuzz_deep_links) echo "$here/deep_links.dict" ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  corpus="$build_dir/fuzz-corpus/$target"
  findings="$build_dir/fuzz-findings/$target"
  mkdir -p "$corpus" "$findings"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$findings/")
  dict=$(dictionary "$target")
  [ -n "$dict" ] && args+=(-dict="$dict")
  log="$build_dir/fuzz-findings/$target.log"
  echo "fuzz: $target for ${seconds}s"
  if "$build_dir/desktop/launcher/fuzz/$target" "${args[@]}" "$corpus" "$here/seeds/$target" \
    >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $target: $execs runs, no findings (corpus $(find "$corpus" -type f | wc -l) inputs)"
  else
    status=1
    echo "fuzz: $target FAILED; log $log, inputs in $findings:" >&2
    tail -40 "$log" >&2
  fi
done
exit "$status"
