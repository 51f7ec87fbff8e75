#!/usr/bin/env bash
# Installs what is missing, builds, and runs rk3576-bench with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
cmake --build "$build_dir" --target rk3576-bench -j "$(nproc 2>/dev/null || echo 2)" >&2
exec "$build_dir/bin/rk3576-bench" "$@"
