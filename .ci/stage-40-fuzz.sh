#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build directory of their own and runs them side by
# side, each for a bounded time (FUZZ_SECONDS, 60 by default; FUZZ_SEED, 1 by default, so that a
# run can be repeated) on a scratch copy of its shipped corpus, so that the tree is never changed.
# A finding fails the stage; the input that caused it is kept under build-fuzz/findings/<target>/
# and belongs, once understood, in tests/robustness and in the target's corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DORVTEXTDB_BUILD_FUZZ=ON -DORVTEXTDB_BUILD_TESTS=OFF -DORVTEXTDB_BUILD_TOOLS=OFF \
  -DORVTEXTDB_BUILD_EXAMPLES=OFF -DORVTEXTDB_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j "$(nproc)" --target fuzz_targets
# The targets as fuzz/FuzzTargets.cmake lists them.
mapfile -t targets < "$build/fuzz/targets.txt"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The targets run side by side, each on one core for its whole time, with a log of its own.
pids=()
for target in "${targets[@]}"; do
  echo "-- $target, ${seconds} s"
  cp -r "fuzz/corpus/$target" "$scratch/$target"
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$findings"
  # The files a target writes go to its own scratch directory (under /dev/shm when it can).
  "$build/fuzz/$target" "$scratch/$target" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -dict="fuzz/$target.dict" \
    -artifact_prefix="$findings/" -timeout=30 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 2>"$scratch/$target.log" &
  pids+=("$!")
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if ! wait "${pids[$i]}"; then
    tail -n 60 "$scratch/$target.log"
    echo "!! $target found a fault; the input is in $build/findings/$target/"
    status=1
  else
    echo "-- $target:"
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done)' "$scratch/$target.log" || true
  fi
done
exit $status
