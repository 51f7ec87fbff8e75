#!/usr/bin/env bash
# Packs a board build (aarch64, RKBENCH_PLATFORM=vendor) with CPack and checks
# the arm64 package as a board's image would receive it: lintian finds no
# error; it depends on nothing but the C and C++ runtime (the vendor's
# libraries come with the image and are no Debian packages there); every
# program in it needs only the SDK's libraries and that runtime; and the
# packaged program starts under qemu-user.
#
# Usage: arm64_package_check.sh <cross-build-dir> <sdk-lib-dir>...
# The SDK folders hold the libraries the build linked (stand-ins in the
# tests), whose sonames are the only vendor names a program may need.
set -Eeuo pipefail

build=$(cd "$1" && pwd)
shift
[[ $# -gt 0 ]] || {
  echo "usage: $0 <cross-build-dir> <sdk-lib-dir>..." >&2
  exit 2
}
triple=aarch64-linux-gnu

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rkbench-arm64-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

fail() {
  echo "FAIL: arm64 package: $*" >&2
  exit 1
}

# The SDK's sonames, read from its libraries as the linker read them.
sdk_sonames=()
sdk_path=""
for dir in "$@"; do
  dir=$(cd "$dir" && pwd)
  sdk_path+="${sdk_path:+:}$dir"
  for lib in "$dir"/lib*.so*; do
    [[ -f $lib && ! -L $lib ]] || continue
    soname=$("$triple-readelf" -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ -n $soname ]] && sdk_sonames+=("$soname")
  done
done
[[ ${#sdk_sonames[@]} -gt 0 ]] || fail "no SDK libraries in $*"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
(cd "$build" && cpack -G DEB -B "$tmp/cpack") >"$tmp/cpack.log" 2>&1 ||
  fail "cpack:"$'\n'"$(tail -n 40 "$tmp/cpack.log")"
deb=$tmp/cpack/rk3576-bench_${version}_arm64.deb
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(ls "$tmp/cpack")"

lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "lintian (arm64): ${lintian_out:-clean}"
! grep -q '^E:' <<<"$lintian_out" || fail "lintian found errors:"$'\n'"$lintian_out"

[[ $(dpkg-deb -f "$deb" Architecture) == arm64 ]] || fail "Architecture is not arm64"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* ]] || fail "Depends lacks libc6: '$depends'"
while read -r dependency; do
  [[ $dependency =~ ^(libc6|libstdc\+\+6|libgcc-s1)( |$) ]] ||
    fail "depends on '$dependency', which a board's image need not carry"
done < <(tr ',' '\n' <<<"$depends" | sed 's/^ *//; /^$/d')
description=$(dpkg-deb -f "$deb" Description)
for name in librockchip_mpp librknnrt librga "board's image"; do
  [[ $description == *"$name"* ]] || fail "the description does not mention $name"
done

root=$tmp/root
dpkg-deb -x "$deb" "$root"
programs=()
for program in "$root"/usr/bin/*; do
  [[ -L $program ]] && continue
  [[ $("$triple-readelf" -h "$program" 2>/dev/null) == *"Machine:"*"AArch64"* ]] || continue
  programs+=("$program")
done
[[ ${#programs[@]} -ge 2 ]] || fail "fewer programs than rk3576-bench and rk3576-bench-capacity"
for program in "${programs[@]}"; do
  while read -r lib; do
    [[ " ${sdk_sonames[*]} " == *" $lib "* ]] && continue
    [[ $lib =~ ^(libstdc\+\+|libm|libgcc_s|libc|libpthread|libdl|ld-linux-aarch64)\.so ]] ||
      fail "$(basename "$program") needs $lib, neither the SDK nor the C/C++ runtime"
  done < <("$triple-readelf" -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

out=$(qemu-aarch64 -L / -E LD_LIBRARY_PATH="$sdk_path" "$root/usr/bin/rk3576-bench" --help 2>&1) ||
  fail "the packaged rk3576-bench --help failed:"$'\n'"$out"
[[ $out == "Usage: "*"rk3576-bench [options]"* ]] || fail "no usage line:"$'\n'"$out"
echo "ok: arm64 package $(basename "$deb"), $(stat -c %s "$deb") bytes, Depends: $depends"
