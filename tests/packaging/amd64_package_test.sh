#!/usr/bin/env bash
# Packs this build with CPack as scripts/package.sh does, checks the package
# with lintian, unpacks it into a root of its own and runs the programs from
# there, away from any build tree: an installed program must find its models
# in the package's share folder and the report tool its Python package.
#
# Usage: amd64_package_test.sh <build-dir> <version>
# The build folder is this test's own (tests on); the package takes only the
# installed programs from it, which are the same as a build without tests.
set -Eeuo pipefail

build=$(cd "$1" && pwd)
version=$2
arch=$(dpkg --print-architecture)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/rkbench-package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1 ||
  fail "cpack:"$'\n'"$(tail -n 40 "$tmp/cpack.log")"
deb=$tmp/cpack/rk3576-bench_${version}_$arch.deb
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(ls "$tmp/cpack")"

# Errors fail; warnings are lintian's advice (manual pages) and stay visible.
lintian_out=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges' || true)
echo "lintian: ${lintian_out:-clean}"
! grep -q '^E:' <<<"$lintian_out" || fail "lintian found errors"

# What the package asks of apt: run-time libraries only, never a -dev or
# test package, and the report tool's Python as a recommendation.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libc6* && $depends == *libstdc++6* ]] ||
  fail "Depends lacks the C/C++ runtime: $depends"
! grep -qE -- '-dev|gtest|benchmark' <<<"$depends" || fail "Depends names a build package: $depends"
[[ $(dpkg-deb -f "$deb" Recommends) == *python3-matplotlib* ]] ||
  fail "python3-matplotlib is not recommended"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/rk3576-bench usr/bin/rk3576-bench-capacity usr/bin/rk3576-bench-report \
  usr/share/doc/rk3576-bench/copyright usr/share/doc/rk3576-bench/changelog.gz \
  usr/share/rk3576-bench/deploy/ansible/run-benchmark.yml; do
  [[ -e $root/$file ]] || fail "the package has no /$file"
done
# Test and benchmark programs stay out.
extra=$(find "$root/usr/bin" -mindepth 1 -printf '%f\n' |
  grep -vxE 'rk3576-bench|rk3576-bench-capacity|rk3576-bench-report|rk3576-bench-doctor' || true)
[[ -z $extra ]] || fail "unexpected programs in /usr/bin: $extra"

# From an empty folder: no ./model, and no ../model beside the program.
mkdir "$tmp/work"
cd "$tmp/work"
"$root/usr/bin/rk3576-bench" -r 720p -M yolov8n -c 3 -w 1 -i 3 -W 1 -o "$tmp/results" \
  >"$tmp/run.out" 2>"$tmp/run.err" || fail "the packaged rk3576-bench failed:"$'\n'"$(cat "$tmp/run.err")"
grep -qx 'Benchmark completed.' "$tmp/run.out" || fail "no completion line:"$'\n'"$(cat "$tmp/run.out")"
model_row=$(sed -n 2p "$tmp/results/yolov8_inference_benchmark.csv")
[[ $model_row == "yolov8n,$root/usr/bin/../share/rk3576-bench/model/yolov8n_rk3576.rknn,true,"* ]] ||
  fail "the model did not come from the package's share folder: $model_row"

"$root/usr/bin/rk3576-bench-report" --help >"$tmp/report.out" 2>&1 ||
  fail "rk3576-bench-report --help failed:"$'\n'"$(cat "$tmp/report.out")"
grep -q '^usage: rk3576-bench-report' "$tmp/report.out" || fail "no usage from the report tool"
[[ -z $(find "$root" -name __pycache__) ]] || fail "the report tool wrote byte code into the package's folder"

"$root/usr/bin/rk3576-bench-capacity" --help >/dev/null || fail "rk3576-bench-capacity --help failed"
if [[ -e $root/usr/bin/rk3576-bench-doctor ]]; then
  "$root/usr/bin/rk3576-bench-doctor" --help >"$tmp/doctor.out" 2>&1 ||
    fail "rk3576-bench-doctor --help failed:"$'\n'"$(cat "$tmp/doctor.out")"
fi
echo "ok: $(basename "$deb"), $(stat -c %s "$deb") bytes"
