#!/usr/bin/env bash
# Installs what is missing, builds, and runs rk3576-bench with the arguments given.
#   scripts/run.sh [options]                          host build in build/
#   RKBENCH_TARGET=aarch64 scripts/run.sh [options]   aarch64 build in build-aarch64/,
#       run under qemu-user (slow: for checking the board's build, not for figures)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/target.sh

# Only what the build needs: no test libraries, so the tests stay out of a
# folder configured here. A folder that scripts/test.sh configured keeps its
# tests (their packages are there), so that the two share one build.
bash scripts/deps.sh
build_dir=${BUILD_DIR:-$target_build_dir}
testing=OFF
grep -qx 'BUILD_TESTING:BOOL=ON' "$build_dir/CMakeCache.txt" 2>/dev/null && testing=ON
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=$testing \
  "${target_cmake_args[@]}" >&2
cmake --build "$build_dir" --target rk3576-bench -j "$(nproc 2>/dev/null || echo 2)" >&2
exec "${target_launcher[@]}" "$build_dir/bin/rk3576-bench" "$@"
