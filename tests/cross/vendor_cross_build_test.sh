#!/usr/bin/env bash
# Builds the program for the board (aarch64, RKBENCH_PLATFORM=vendor) from
# scratch with cmake/aarch64-linux-gnu.cmake against a stand-in board SDK, and
# starts it under qemu-user. This proves that a board build needs nothing but
# the cross compiler and a copy of the board's SDK: no test or benchmark
# libraries, no pkg-config, no emulated platform.
#
# The stand-in SDK is laid out as a copy of the board's would be, and holds
# nothing of the vendor's: its headers forward to our own declarations
# (vendor_sdk_stubs/include) and its libraries are link stubs built here from
# vendor_sdk_stubs/src. Two ways of pointing the build at it are checked:
#   prefix: CMAKE_PREFIX_PATH=<sdk>, with <sdk>/include and <sdk>/lib;
#   root:   CMAKE_FIND_ROOT_PATH=<root>, with the SDK in <root>/usr, which only
#           works while the toolchain file adds to the user's root path.
#
# Usage: vendor_cross_build_test.sh [source-dir]
# Needs aarch64-linux-gnu-gcc/-g++/-readelf and qemu-aarch64 with the arm64
# C library reachable under / (qemu-aarch64 -L /).
set -Eeuo pipefail

# Physical path: CMake's trace names the project's files that way.
src=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../..}" && pwd -P)
stubs=$src/tests/cross/vendor_sdk_stubs
triple=aarch64-linux-gnu

# Compiler settings of the calling shell must not leak into the board build.
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rkbench-vendor-cross.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs one step with its output in a log, shown only when the step fails.
step() {
  local name=$1
  shift
  local log=$tmp/$name.log
  if ! "$@" >"$log" 2>&1; then
    echo "FAIL: $name: $*" >&2
    tail -n 80 "$log" >&2
    exit 1
  fi
}

# library name -> soname, as the board's SDK installs them
declare -A sonames=(
  [rockchip_mpp]=librockchip_mpp.so.1
  [rknnrt]=librknnrt.so
  [rga]=librga.so.2
)

# The stubs are C so that a name or signature drifting from our declarations
# is a compile error (conflicting types, or a definition without prototype).
mkdir "$tmp/stubs"
for lib in "${!sonames[@]}"; do
  step "stub-$lib" "$triple-gcc" -std=c11 -O1 -fPIC -shared \
    -Wall -Wextra -Wno-unused-parameter -Werror -Werror=missing-prototypes \
    -Wl,--no-undefined -Wl,-soname,"${sonames[$lib]}" \
    -I"$stubs/include" -I"$src" \
    -o "$tmp/stubs/${sonames[$lib]}" "$stubs/src/$lib.c"
done

# <prefix>/include/{rockchip/rk_mpi.h,rknn_api.h,rga/im2d.h,rga/rga.h} and
# <prefix>/lib/lib<name>.so, a link to the versioned file where there is one.
make_sdk() {
  local prefix=$1
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -R "$stubs/include/." "$prefix/include/"
  local lib
  for lib in "${!sonames[@]}"; do
    cp "$tmp/stubs/${sonames[$lib]}" "$prefix/lib/"
    if [[ ${sonames[$lib]} != "lib$lib.so" ]]; then
      ln -s "${sonames[$lib]}" "$prefix/lib/lib$lib.so"
    fi
  done
}

# check_case <name> <sdk prefix> <cmake arguments naming the SDK...>
check_case() {
  local name=$1 prefix=$2
  shift 2
  local build=$tmp/build-$name
  local bin=$build/bin/rk3576-bench

  step "$name-configure" cmake -S "$src" -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" \
    -DRKBENCH_PLATFORM=vendor -DBUILD_TESTING=OFF "$@" \
    --trace --trace-redirect="$tmp/$name-trace.log"

  # The project looks up nothing but threads, the SDK's six parts and the
  # header-only JSON library (architecture-independent, nothing at run time).
  # This machine has arm64 test, benchmark and codec packages, so any other
  # lookup would succeed here and fail where only the cross compiler is
  # installed: it is caught from the trace, not from the configure's result.
  local lookups
  lookups=$(awk -v src="$src/" -v tc="$src/cmake/" \
    'index($0, src) == 1 && index($0, tc) != 1' "$tmp/$name-trace.log" |
    grep -E '\([0-9]+\): +(find_[a-z]+|pkg_check_modules|pkg_search_module)\(' |
    grep -vE ': +(find_package\((Threads|nlohmann_json) |find_(path|library)\(RKBENCH_VENDOR_)') || true
  [[ -z $lookups ]] ||
    fail "$name: the board build looks up more than threads, the JSON library and the SDK:"$'\n'"$lookups"

  # Every vendor part must come from this SDK, not from elsewhere on the host.
  local part value
  for part in MPP_INCLUDE RKNN_INCLUDE RGA_INCLUDE MPP_LIB RKNN_LIB RGA_LIB; do
    value=$(sed -n "s/^RKBENCH_VENDOR_$part:[A-Z]*=//p" "$build/CMakeCache.txt")
    [[ $value == "$prefix"/* ]] ||
      fail "$name: RKBENCH_VENDOR_$part is '$value', not inside $prefix"
  done

  step "$name-build" cmake --build "$build" --target rk3576-bench rk3576-bench-doctor -j2
  [[ -f $bin ]] || fail "$name: no $bin after the build"

  local header
  header=$("$triple-readelf" -h "$bin")
  [[ $header == *"Class:"*"ELF64"* && $header == *"Machine:"*"AArch64"* ]] ||
    fail "$name: $bin is not a 64-bit AArch64 ELF:"$'\n'"$header"

  # Linked against the three SDK libraries and otherwise only the C/C++
  # runtime that comes with the cross compiler.
  local needed lib soname
  needed=$("$triple-readelf" -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for soname in "${sonames[@]}"; do
    grep -qxF "$soname" <<<"$needed" ||
      fail "$name: $bin does not need $soname; NEEDED:"$'\n'"$needed"
  done
  while read -r lib; do
    [[ " ${sonames[*]} " == *" $lib "* ]] && continue
    [[ $lib =~ ^(libstdc\+\+|libm|libgcc_s|libc|libpthread|libdl|librt|ld-linux-aarch64)\.so ]] ||
      fail "$name: $bin needs $lib, which is neither the SDK nor the C/C++ runtime"
  done <<<"$needed"

  local out status=0
  out=$(qemu-aarch64 -L / -E LD_LIBRARY_PATH="$prefix/lib" "$bin" --help 2>"$tmp/$name-help.err") ||
    status=$?
  [[ $status -eq 0 ]] ||
    fail "$name: '$bin --help' exited with $status:"$'\n'"$(cat "$tmp/$name-help.err")"
  [[ $out == "Usage: $bin [options]"* ]] ||
    fail "$name: '$bin --help' printed no usage line:"$'\n'"$out"
  local option
  for option in output-dir model-dir resolutions models fps codec-warmup codec-frames \
    infer-warmup infer-frames detail-info help; do
    grep -qE "^  --$option( |$)" <<<"$out" ||
      fail "$name: '$bin --help' does not list --$option:"$'\n'"$out"
  done
  check_doctor "$name" "$build/bin/rk3576-bench-doctor"
  echo "ok: $name"
}

# The doctor loads the SDK's libraries at run time, so that it starts on a
# board where the loader cannot find them: it must not need them, and without
# them on the path it must still run every check and fail the library ones.
check_doctor() {
  local name=$1 doctor=$2
  [[ -f $doctor ]] || fail "$name: no $doctor after the build"
  local needed
  needed=$("$triple-readelf" -d "$doctor" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  if grep -qE '^lib(rga|rockchip_mpp|rknnrt)\.so' <<<"$needed"; then
    fail "$name: $doctor needs an SDK library; NEEDED:"$'\n'"$needed"
  fi
  local out status=0
  out=$(qemu-aarch64 -L / "$doctor" 2>"$tmp/$name-doctor.err") || status=$?
  [[ $status -eq 1 ]] ||
    fail "$name: '$doctor' without the SDK on the path exited with $status:"$'\n'"$out"
  local id
  for id in "Media library (MPP): none of librockchip_mpp.so.1" \
    "2D accelerator library (RGA): none of librga.so.2, librga.so" \
    "NPU runtime library (RKNN): none of librknnrt.so"; do
    grep -qF "[FAIL] $id" <<<"$out" || fail "$name: '$doctor' printed no '[FAIL] $id':"$'\n'"$out"
  done
  [[ $(tail -n 1 <<<"$out") == "Summary: "* ]] || fail "$name: '$doctor' printed no summary:"$'\n'"$out"
  [[ $out == "[ OK ] Platform: vendor SDK"* ]] || fail "$name: '$doctor' is not a vendor build:"$'\n'"$out"
}

make_sdk "$tmp/sdk"
check_case prefix "$tmp/sdk" -DCMAKE_PREFIX_PATH="$tmp/sdk"

make_sdk "$tmp/root/usr"
check_case root "$tmp/root/usr" -DCMAKE_FIND_ROOT_PATH="$tmp/root"

bash "$src/tests/cross/arm64_package_check.sh" "$tmp/build-prefix" "$tmp/sdk/lib"
