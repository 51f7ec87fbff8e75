#!/usr/bin/env bash
# Installs what is missing, builds, and runs rk3576-bench with the arguments given.
#   scripts/run.sh [options]                          host build in build/
#   RKBENCH_TARGET=aarch64 scripts/run.sh [options]   aarch64 build in build-aarch64/,
#       run under qemu-user (slow: for checking the board's build, not for figures)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/target.sh

bash scripts/deps.sh
build_dir=${BUILD_DIR:-$target_build_dir}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${target_cmake_args[@]}" >&2
cmake --build "$build_dir" --target rk3576-bench -j "$(nproc 2>/dev/null || echo 2)" >&2
exec "${target_launcher[@]}" "$build_dir/bin/rk3576-bench" "$@"
