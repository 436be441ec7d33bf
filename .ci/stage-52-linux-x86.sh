#!/usr/bin/env bash
# 32-bit x86 Linux: the whole suite built with -m32 on this 64-bit machine (cmake/linux-x86.cmake),
# where doubles must still be computed in SSE2 registers and every width the code assumes is
# tested again.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=lib.sh
. .ci/lib.sh
ci_install g++-multilib libgtest-dev:i386 libgmock-dev:i386 cmake ninja-build

# Warnings are errors through ORVTEXTDB_WERROR; the toolchain file adds -m32 to any CXXFLAGS.
build=$(pwd)/build-linux-x86
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja --toolchain cmake/linux-x86.cmake -DCMAKE_BUILD_TYPE=Release \
  -DORVTEXTDB_WERROR=ON -DORVTEXTDB_BUILD_BENCHMARKS=OFF -DORVTEXTDB_BUILD_FUZZ=OFF
cmake --build "$build" -j "$jobs"
readelf -h "$build/tools/textdb" | grep -q "Class: *ELF32" || { echo "textdb was not built for 32-bit x86" >&2; exit 1; }
ctest --test-dir "$build" --output-on-failure -j "$jobs"
