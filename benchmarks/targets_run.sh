#!/bin/bash
# One run of the tool's and the typed binding's targets (docs/performance.md, "The typed binding,
# fmt, sort and check -j: one run on a quiet machine"). Usage: benchmarks/targets_run.sh BUILD
# [OLD_TEXTDB]; BUILD is a build of the bench preset with ORVTEXTDB_BUILD_TOOLS=ON, OLD_TEXTDB an
# earlier build of the tool for the "no slower than before" rows. Data and outputs go to
# $TMPDIR (default /var/tmp) and /dev/shm; the summary is printed.
set -eu
BUILD=$1
OLD=${2:-}
TD=$BUILD/tools/textdb
S=examples/textdb/plant.schema
TMP=${TMPDIR:-/var/tmp}/orv-targets
SHM=/dev/shm/orv-targets
mkdir -p "$TMP" "$SHM"
F=$SHM/check-1g.txt
[ -s "$F" ] || python3 benchmarks/make_check_file.py "$F"
T=$TMP/time
cat "$F" >/dev/null
for r in 1 2 3 4 5; do
  /usr/bin/time -f "%e" -o "$T" wc -l "$F" >/dev/null; a=$(cat "$T")
  /usr/bin/time -f "%e %U %S" -o "$T" "$TD" check -j14 -s $S "$F" >/dev/null 2>&1; b=$(cat "$T")
  /usr/bin/time -f "%e %U %S" -o "$T" "$TD" check -j1 -s $S "$F" >/dev/null 2>&1; c=$(cat "$T")
  /usr/bin/time -f "%e %U %S" -o "$T" "$TD" fmt -s $S -o "$TMP/fmt.txt" "$F" >/dev/null 2>&1; d=$(cat "$T")
  echo "round $r | wc-l $a | check-j14 $b | check-j1 $c | fmt-o $d (seconds: wall user sys)"
done
"$BUILD/benchmarks/orvtextdb-bench" --orv_big_mb=0 --orv_dir="$SHM/bench" \
  --benchmark_filter='^(LoadMixed|Load|Store|Sort)/' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
  --benchmark_color=false | grep -E "median|met|MISSED"
TMPDIR=$TMP MEMORY=0 PARALLEL=8 sh benchmarks/sort_tool.sh "$TD" 4096 256M 2
D=$TMP/textdb-sort-bench
tr -d '\r' <"$D/sort.txt" | cmp - "$D/gnu.txt" && echo "the 4 GiB sort's output is GNU sort -s's"
TMPDIR=$TMP OLD_TEXTDB=$OLD PARALLEL=8 sh benchmarks/sort_tool.sh "$TD" 1024 256M 2
