#!/usr/bin/env bash
# Builds the platform layer on POSIX calls alone (the path a macOS or BSD build takes: named
# temporaries, rename, no /proc, no extended attributes) and runs the whole suite on it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(pwd)/build-portable
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVTEXTDB_WERROR=ON -DORVTEXTDB_PORTABLE_POSIX=ON \
  -DORVTEXTDB_BUILD_BENCHMARKS=OFF -DORVTEXTDB_BUILD_FUZZ=OFF
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
