#!/usr/bin/env bash
# Formats the C and C++ sources with clang-format and the project's
# .clang-format.
#   scripts/format.sh           rewrites the files in place
#   scripts/format.sh --check   changes nothing; fails listing every difference (CI)
set -euo pipefail
cd "$(dirname "$0")/.."

# clang-format is among the test tools.
bash scripts/deps.sh --tests
mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
