#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh                          release build in build/
#   RKBENCH_SANITIZE=ON scripts/test.sh      ASan + UBSan build in build-sanitize/
#   RKBENCH_SANITIZE=thread scripts/test.sh  ThreadSanitizer build in build-tsan/
#   RKBENCH_CTEST_LABELS='a|b' scripts/test.sh   only the tests with those
#       labels (a ctest -L expression), building only their programs and the
#       benchmark programs (rk3576-bench, rk3576-bench-capacity)
#   RKBENCH_TARGET=aarch64 scripts/test.sh   aarch64 cross-build in build-aarch64/,
#       every test run under qemu-user
#   RKBENCH_WERROR=ON scripts/test.sh        compiler warnings are errors (as in CI)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/target.sh

sanitize=${RKBENCH_SANITIZE:-OFF}
case "$sanitize" in
  OFF | ON | thread) ;;
  *)
    echo "test.sh: RKBENCH_SANITIZE must be OFF, ON or thread, not '$sanitize'" >&2
    exit 1
    ;;
esac
if [ "$sanitize" != "OFF" ] && [ "${RKBENCH_TARGET:-host}" != host ]; then
  # The sanitizers' runtimes do not run under qemu-user.
  echo "test.sh: RKBENCH_SANITIZE=$sanitize is for the host build only" >&2
  exit 1
fi
labels=${RKBENCH_CTEST_LABELS:-}

bash scripts/deps.sh --tests

build_dir=${BUILD_DIR:-$target_build_dir}
[ "$sanitize" = "ON" ] && build_dir=${BUILD_DIR:-build-sanitize}
[ "$sanitize" = "thread" ] && build_dir=${BUILD_DIR:-build-tsan}
jobs=$(nproc 2>/dev/null || echo 2)

# BUILD_TESTING explicitly: scripts/run.sh may have configured the folder without tests.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DRKBENCH_SANITIZE="$sanitize" \
  -DRKBENCH_WERROR="${RKBENCH_WERROR:-OFF}" "${target_cmake_args[@]}"
targets=()
if [ -n "$labels" ]; then
  # tests/CMakeLists.txt lists "label program" for each test program.
  while read -r label program; do
    if [[ "$label" =~ ^($labels)$ ]]; then targets+=(--target "$program"); fi
  done <"$build_dir/test_programs.txt"
  # Tests that start the programs themselves need them, and their models.
  targets+=(--target rk3576-bench --target rk3576-bench-capacity)
fi
cmake --build "$build_dir" -j "$jobs" "${targets[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A race report fails the test that made it.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp}
label_args=()
[ -n "$labels" ] && label_args=(-L "$labels")
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 "${label_args[@]}"
