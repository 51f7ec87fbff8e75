#!/usr/bin/env bash
# Makes the Debian package rk3576-bench_<version>_<arch>.deb in the current
# folder (or in OUTPUT_DIR) and checks it with lintian.
#   scripts/package.sh
#       amd64, from the emulated build of this host, in build-package/
#   RKBENCH_TARGET=aarch64 RKBENCH_SDK=<prefix> scripts/package.sh
#       arm64, from the board build against the vendor's SDK in <prefix>
#       (<prefix>/include, <prefix>/lib), cross-built with
#       cmake/aarch64-linux-gnu.cmake in build-package-aarch64/
# Both are release builds without tests, so nothing but the build needs and
# the packaging tools is installed (scripts/deps.sh --package).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
output_dir=$(mkdir -p "${OUTPUT_DIR:-$PWD}" && cd "${OUTPUT_DIR:-$PWD}" && pwd)

cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF)
case "${RKBENCH_TARGET:-host}" in
  host)
    export RKBENCH_PLATFORM=emulated
    build_dir=${BUILD_DIR:-build-package}
    ;;
  aarch64)
    if [ -z "${RKBENCH_SDK:-}" ]; then
      echo "package.sh: the board package is built against the vendor's SDK: give its prefix as RKBENCH_SDK=<prefix>" >&2
      exit 1
    fi
    export RKBENCH_PLATFORM=vendor
    build_dir=${BUILD_DIR:-build-package-aarch64}
    # The toolchain counts only when a folder is first configured.
    cmake_args+=(--no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
      -DCMAKE_PREFIX_PATH="$(cd "$RKBENCH_SDK" && pwd)")
    ;;
  *)
    echo "package.sh: RKBENCH_TARGET must be host or aarch64 (got '$RKBENCH_TARGET')" >&2
    exit 1
    ;;
esac

bash scripts/deps.sh --package
cmake -S . -B "$build_dir" -DRKBENCH_PLATFORM="$RKBENCH_PLATFORM" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)"

# CPack's own scratch folder stays in the build folder; only the package
# comes out.
staging="$repo/$build_dir/package"
rm -rf "$staging"
(cd "$build_dir" && cpack -G DEB -B "$staging")
deb=$(find "$staging" -maxdepth 1 -name 'rk3576-bench_*.deb' -print -quit)
[ -n "$deb" ] || {
  echo "package.sh: cpack made no package" >&2
  exit 1
}
mv -f "$deb" "$output_dir/"
deb="$output_dir/$(basename "$deb")"

# lintian's errors fail the package; its warnings are shown. As root it
# warns that it runs as root; that line is no finding.
lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
  echo "package.sh: lintian found errors in $deb" >&2
  exit 1
fi
echo "package: $deb ($(stat -c %s "$deb") bytes)"
