#!/usr/bin/env bash
# Benchmarks smoke run: builds orvtextdb-bench in its own folder and runs every benchmark once on
# a tiny generated data set, so the benchmarks keep building and running. No timing is judged;
# the run fails only when a benchmark reports an error (such as records that differ from the
# baseline's).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib.sh
. .ci/lib.sh

# The optional peers are header-only; without one its benchmarks are simply not built.
for peer in libfccp-dev pdqsort-dev; do
  if ! ci_installed "$peer"; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q --no-install-recommends "$peer" >/dev/null 2>&1 ||
      { apt-get update -q >/dev/null 2>&1 && apt-get install -y -q --no-install-recommends "$peer" >/dev/null 2>&1; } ||
      echo "$peer not available: its benchmarks are left out"
  fi
done

jobs=$(nproc)
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVTEXTDB_WERROR=ON \
  -DORVTEXTDB_BUILD_BENCHMARKS=ON -DORVTEXTDB_BUILD_TESTS=OFF -DORVTEXTDB_BUILD_EXAMPLES=OFF \
  -DORVTEXTDB_BUILD_TOOLS=OFF
cmake --build build-bench --target orvtextdb-bench -j "$jobs"
build-bench/benchmarks/orvtextdb-bench --orv_lines=3000 --orv_big_mb=4 --benchmark_min_time=0.01
