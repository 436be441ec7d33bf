#!/usr/bin/env bash
# Benchmarks smoke run: builds orvtextdb-bench in its own folder and runs every benchmark once on
# a tiny generated data set, so the benchmarks keep building and running. No timing is judged;
# the run fails only when a benchmark reports an error (such as records that differ from the
# baseline's).
set -euo pipefail
cd "$(dirname "$0")/.."

# The optional peer is header-only; without it its benchmark is simply not built.
if ! dpkg -s libfccp-dev >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q --no-install-recommends libfccp-dev >/dev/null 2>&1 ||
    { apt-get update -q >/dev/null 2>&1 && apt-get install -y -q --no-install-recommends libfccp-dev >/dev/null 2>&1; } ||
    echo "libfccp-dev not available: the fast-cpp-csv-parser benchmark is left out"
fi

jobs=$(nproc)
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVTEXTDB_WERROR=ON \
  -DORVTEXTDB_BUILD_BENCHMARKS=ON -DORVTEXTDB_BUILD_TESTS=OFF -DORVTEXTDB_BUILD_EXAMPLES=OFF \
  -DORVTEXTDB_BUILD_TOOLS=OFF
cmake --build build-bench --target orvtextdb-bench -j "$jobs"
build-bench/benchmarks/orvtextdb-bench --orv_lines=3000 --orv_big_mb=4 --benchmark_min_time=0.01
