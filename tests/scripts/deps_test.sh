#!/usr/bin/env bash
# What scripts/deps.sh would install (--print: nothing is installed), for a
# table of machines: a board with the whole SDK needs only the build tools; a
# machine missing any SDK part builds the emulation and needs its codecs; the
# test tools come only with --tests.
# Usage: deps_test.sh <source-dir>
set -euo pipefail
src=${1:?source dir}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rkbench-deps.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# An SDK prefix with the six parts, less those named.
make_sdk() {
  local prefix=$tmp/sdk-$1
  shift
  mkdir -p "$prefix/include/rockchip" "$prefix/include/rga" "$prefix/lib"
  local part
  for part in include/rockchip/rk_mpi.h include/rknn_api.h include/rga/im2d.h \
    lib/librockchip_mpp.so lib/librknnrt.so lib/librga.so; do
    [[ " $* " == *" $part "* ]] || touch "$prefix/$part"
  done
  echo "$prefix"
}

build_only="build-essential cmake pkg-config nlohmann-json3-dev"
failures=0
check() {
  local name=$1 expected_platform=$2 expected=$3
  shift 3
  local out
  out=$(env -u RKBENCH_PLATFORM -u CMAKE_PREFIX_PATH -u RKBENCH_TARGET "$@" \
    bash "$src/scripts/deps.sh" --print "${args[@]}")
  local platform packages
  platform=$(sed -n 's/^platform: //p' <<<"$out")
  packages=$(sed -n 's/^packages: //p' <<<"$out")
  if [ "$platform" != "$expected_platform" ] || ! eval "$expected"; then
    echo "FAIL: $name: got platform '$platform', packages '$packages'" >&2
    failures=$((failures + 1))
  fi
}

whole=$(make_sdk whole)
no_runtime=$(make_sdk no-runtime lib/librknnrt.so)

args=()
check "board with the SDK" vendor '[ "$packages" = "$build_only" ]' RKBENCH_SDK="$whole"
check "SDK on CMAKE_PREFIX_PATH" vendor '[ "$packages" = "$build_only" ]' \
  CMAKE_PREFIX_PATH="/nonexistent:$whole"
check "vendor asked for" vendor '[ "$packages" = "$build_only" ]' RKBENCH_PLATFORM=vendor
check "SDK without its NPU runtime" emulated '[[ "$packages" == "$build_only libjpeg62-turbo-dev:"* ]]' \
  RKBENCH_SDK="$no_runtime"
check "emulated asked for despite the SDK" emulated '[[ "$packages" == *" libx264-dev:"* ]]' \
  RKBENCH_SDK="$whole" RKBENCH_PLATFORM=emulated
args=(--tests)
check "tests on a board" vendor \
  '[[ "$packages" == "$build_only "*" ansible "*" libgtest-dev:"* && "$packages" != *x264* ]]' \
  RKBENCH_SDK="$whole"

if out=$(bash "$src/scripts/deps.sh" --print --bogus 2>&1); then
  echo "FAIL: an unknown argument was accepted" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "deps: every case passed"
