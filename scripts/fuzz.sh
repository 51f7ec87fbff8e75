#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time on its
# seed folder, so that they stay buildable and their inputs keep passing.
#   scripts/fuzz.sh [seconds per target]    (default 30; build in build-fuzz/)
set -euo pipefail
cd "$(dirname "$0")/.."

RKBENCH_FUZZ=ON bash scripts/deps.sh
seconds=${1:-30}
build_dir=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRKBENCH_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" \
  --target fuzz_command_line fuzz_model_file fuzz_jpeg_decoder rkemu_models

# New inputs go to a scratch folder; the committed seeds stay as they are.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fuzz() {
  local target=$1 seeds=$2
  shift 2
  mkdir -p "$scratch/$target"
  echo "fuzz: $target for ${seconds}s on $seeds"
  "$build_dir/bin/$target" -max_total_time="$seconds" -print_final_stats=1 "$@" \
    "$scratch/$target" "$seeds"
}
# The command line prints its usage text for bad options: stdout is closed.
fuzz fuzz_command_line fuzz/seeds/command_line -close_fd_mask=1
fuzz fuzz_model_file "$build_dir/model"
fuzz fuzz_jpeg_decoder fuzz/seeds/jpeg
