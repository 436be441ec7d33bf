#!/usr/bin/env bash
# The C++ sources as clang-format-14 writes them (the repository's .clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
echo "-- $(git ls-files '*.cpp' '*.h' | wc -l) files formatted"
