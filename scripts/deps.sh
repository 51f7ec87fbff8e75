#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when
# they are missing. Non-interactive; needs root (or sudo) only when something
# is missing.
#   scripts/deps.sh                          the host build
#   RKBENCH_TARGET=aarch64 scripts/deps.sh   also the aarch64 cross-build: the
#       cross compiler, qemu-user and the arm64 -dev packages (Debian multiarch)
#   RKBENCH_FUZZ=ON scripts/deps.sh          also clang for the libFuzzer targets
set -euo pipefail

target=${RKBENCH_TARGET:-host}
native=$(dpkg --print-architecture)

# Architecture-independent (dpkg knows them by their bare names): googletest
# holds GoogleTest's sources; the JSON library is header-only; compare.py and
# scipy read result files in the end-to-end tests; the report tool and the
# fleet playbook (tools/, deploy/) and their tests need matplotlib, pytest,
# Ansible and an SSH server and client.
tools=(
  build-essential cmake pkg-config git ca-certificates locales curl python3 clang-format
  nlohmann-json3-dev libbenchmark-tools python3-scipy
  python3-matplotlib python3-pytest ansible openssh-server openssh-client
  googletest
)
# The libraries the program, the emulated platform, the tests and bench/ link.
libraries=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libx264-dev libx265-dev
  libavcodec-dev libavutil-dev libyuv-dev
)

packages=("${tools[@]}")
for library in "${libraries[@]}"; do packages+=("$library:$native"); done

# The libFuzzer targets (scripts/fuzz.sh) build with clang and its runtimes.
if [ "${RKBENCH_FUZZ:-OFF}" = ON ]; then packages+=(clang libclang-rt-14-dev); fi

case "$target" in
  host) ;;
  aarch64)
    packages+=(g++-aarch64-linux-gnu qemu-user)
    for library in "${libraries[@]}"; do packages+=("$library:arm64"); done
    ;;
  *)
    echo "deps: RKBENCH_TARGET must be host or aarch64 (got '$target')" >&2
    exit 1
    ;;
esac

# An architecture-qualified name asks for that architecture's package:
# multiarch hosts have the same -dev package installed for several.
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if [ "$target" = aarch64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    as_root dpkg --add-architecture arm64
  fi
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale test formats reports under a decimal-comma locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "deps: generating de_DE.UTF-8"
  as_root sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
  as_root locale-gen >/dev/null
fi
