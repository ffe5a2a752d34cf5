#!/usr/bin/env bash
# Builds the Debian package of the launcher: a build of its own (the packaged configuration, which
# never looks for the checkout it was built from; no tests, no benchmarks), then CPack. Prints the
# package's path as the last line.
# Usage: scripts/package.sh [build dir]   (default build-package)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-package}
scripts/build.sh "$build_dir" -DRUVO_PACKAGED_BUILD=ON -DRUVO_BUILD_TESTS=OFF \
  -DRUVO_BUILD_BENCH=OFF
rm -rf "$build_dir/packages"
cpack --config "$build_dir/CPackConfig.cmake" -B "$build_dir/packages" >"$build_dir/cpack.log" 2>&1 ||
  { cat "$build_dir/cpack.log" >&2; exit 1; }
package=$(find "$build_dir/packages" -maxdepth 1 -name '*.deb' -print -quit)
[ -n "$package" ] || { echo "package: cpack made no .deb (see $build_dir/cpack.log)" >&2; exit 1; }
realpath "$package"
