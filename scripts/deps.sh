#!/usr/bin/env bash
# Installs the Debian packages that building and running need on this
# machine's platform, when they are missing. Non-interactive; needs root (or
# sudo) only when something is missing.
#   scripts/deps.sh            what the build needs (scripts/run.sh)
#   scripts/deps.sh --tests    also what the tests, bench/, the report tool,
#       the fleet playbook and the format check need (scripts/test.sh, CI)
#   scripts/deps.sh --package  also what scripts/package.sh needs to make and
#       check a Debian package
#   scripts/deps.sh --print    installs nothing; prints the platform and the
#       packages the other arguments ask for
# The platform is decided as CMake's RKBENCH_PLATFORM=auto decides it: a
# machine with the Rockchip SDK's headers and libraries (a board) builds
# against them and needs only a compiler, CMake, pkg-config and the JSON
# library; any other machine builds the emulated platform and also needs its
# codec libraries. RKBENCH_PLATFORM=vendor or emulated decides it outright.
#   RKBENCH_TARGET=aarch64 scripts/deps.sh   the aarch64 cross-build: the cross
#       compiler, qemu-user and, for the emulated platform, the arm64 -dev
#       packages (Debian multiarch)
#   RKBENCH_FUZZ=ON scripts/deps.sh          also clang for the libFuzzer targets
set -euo pipefail

tests=0
package=0
print=0
for argument in "$@"; do
  case "$argument" in
    --tests) tests=1 ;;
    --package) package=1 ;;
    --print) print=1 ;;
    *)
      echo "deps: unknown argument '$argument' (--tests, --package, --print)" >&2
      exit 1
      ;;
  esac
done

target=${RKBENCH_TARGET:-host}
native=$(dpkg --print-architecture)
case "$target" in
  host) target_arch=$native ;;
  aarch64) target_arch=arm64 ;;
  *)
    echo "deps: RKBENCH_TARGET must be host or aarch64 (got '$target')" >&2
    exit 1
    ;;
esac
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH -a"$target_arch" 2>/dev/null ||
  case "$target_arch" in arm64) echo aarch64-linux-gnu ;; *) echo x86_64-linux-gnu ;; esac)

# The SDK's six parts where CMake looks for them: the prefixes of
# CMAKE_PREFIX_PATH (and RKBENCH_SDK, scripts/package.sh's name for it),
# then the system's.
sdk_found() {
  local prefixes=() prefix
  IFS=: read -r -a prefixes <<<"${CMAKE_PREFIX_PATH:-}${RKBENCH_SDK:+:$RKBENCH_SDK}"
  prefixes+=(/usr/local /usr)
  first() {
    local suffix=$1
    for prefix in "${prefixes[@]}"; do
      [ -n "$prefix" ] && [ -e "$prefix/$suffix" ] && return 0
    done
    return 1
  }
  library() {
    local dir
    for dir in "lib/$multiarch" lib lib64; do first "$dir/lib$1.so" && return 0; done
    return 1
  }
  first include/rockchip/rk_mpi.h && first include/rknn_api.h &&
    { first include/im2d.h || first include/rga/im2d.h; } &&
    library rockchip_mpp && library rknnrt && library rga
}

platform=${RKBENCH_PLATFORM:-auto}
case "$platform" in
  vendor | emulated) ;;
  auto) if sdk_found; then platform=vendor; else platform=emulated; fi ;;
  *)
    echo "deps: RKBENCH_PLATFORM must be auto, vendor or emulated (got '$platform')" >&2
    exit 1
    ;;
esac

# Architecture-independent (dpkg knows them by their bare names); the JSON
# library is header-only.
packages=(build-essential cmake pkg-config nlohmann-json3-dev)
# The libraries a build links, for the architecture it builds for: the
# emulated platform's codecs and converter; a board's SDK is not a Debian
# package.
libraries=()
if [ "$platform" = emulated ]; then
  libraries+=(libjpeg62-turbo-dev libturbojpeg0-dev libx264-dev libx265-dev
    libavcodec-dev libavutil-dev libyuv-dev)
fi

if [ $tests = 1 ]; then
  # googletest holds GoogleTest's sources; compare.py and scipy read result
  # files in the end-to-end tests; the report tool and the fleet playbook
  # (tools/, deploy/) and their tests need matplotlib, pytest, Ansible and an
  # SSH server and client; the locale test needs de_DE.UTF-8; the packaging
  # test makes a package and checks it with lintian.
  packages+=(git ca-certificates locales curl python3 clang-format
    googletest libbenchmark-tools python3-scipy python3-matplotlib python3-pytest
    ansible openssh-server openssh-client dpkg-dev file lintian)
  libraries+=(libgtest-dev libgmock-dev libbenchmark-dev)
fi
if [ $package = 1 ]; then
  # dpkg-shlibdeps (dpkg-dev, with file) writes the package's dependencies;
  # lintian checks the package.
  packages+=(dpkg-dev file lintian)
fi

for library in "${libraries[@]}"; do packages+=("$library:$native"); done

# The libFuzzer targets (scripts/fuzz.sh) build with clang and its runtimes.
if [ "${RKBENCH_FUZZ:-OFF}" = ON ]; then packages+=(clang libclang-rt-14-dev); fi

if [ "$target" = aarch64 ]; then
  packages+=(g++-aarch64-linux-gnu qemu-user)
  for library in "${libraries[@]}"; do packages+=("$library:arm64"); done
  # dpkg-shlibdeps derives an arm64 package's dependencies from the arm64
  # C and C++ runtime as Debian packages it (not the cross compiler's copy).
  [ $package = 1 ] && packages+=(libc6:arm64 libstdc++6:arm64 libgcc-s1:arm64)
fi

if [ $print = 1 ]; then
  echo "platform: $platform"
  echo "packages: ${packages[*]}"
  exit 0
fi

# An architecture-qualified name asks for that architecture's package:
# multiarch hosts have the same -dev package installed for several.
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package_name in "${packages[@]}"; do
  installed "$package_name" || missing+=("$package_name")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ($platform platform) ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [[ " ${missing[*]}" == *":arm64"* ]] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    as_root dpkg --add-architecture arm64
  fi
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale test formats reports under a decimal-comma locale.
if [ $tests = 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "deps: generating de_DE.UTF-8"
  as_root sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
