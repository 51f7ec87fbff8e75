#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh                          release build in build/
#   RKBENCH_SANITIZE=ON scripts/test.sh      ASan + UBSan build in build-sanitize/
#   RKBENCH_TARGET=aarch64 scripts/test.sh   aarch64 cross-build in build-aarch64/,
#       every test run under qemu-user
#   RKBENCH_WERROR=ON scripts/test.sh        compiler warnings are errors (as in CI)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/target.sh

sanitize=${RKBENCH_SANITIZE:-OFF}
if [ "$sanitize" = "ON" ] && [ "${RKBENCH_TARGET:-host}" != host ]; then
  # The sanitizers' runtimes do not run under qemu-user.
  echo "test.sh: RKBENCH_SANITIZE=ON is for the host build only" >&2
  exit 1
fi

bash scripts/deps.sh

build_dir=${BUILD_DIR:-$target_build_dir}
[ "$sanitize" = "ON" ] && build_dir=${BUILD_DIR:-build-sanitize}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRKBENCH_SANITIZE="$sanitize" \
  -DRKBENCH_WERROR="${RKBENCH_WERROR:-OFF}" "${target_cmake_args[@]}"
cmake --build "$build_dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
