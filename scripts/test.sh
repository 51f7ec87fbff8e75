#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh                 release build in build/
#   RKBENCH_SANITIZE=ON scripts/test.sh   ASan + UBSan build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

sanitize=${RKBENCH_SANITIZE:-OFF}
build_dir=${BUILD_DIR:-build}
[ "$sanitize" = "ON" ] && build_dir=${BUILD_DIR:-build-sanitize}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRKBENCH_SANITIZE="$sanitize"
cmake --build "$build_dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
