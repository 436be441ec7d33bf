#!/bin/sh
# textdb fmt and sort on a large generated file, timed and with their peak RSS, in one interleaved
# run: check -j1, fmt -o, sort -S (and without -S when the file fits), GNU sort with the same key
# and buffer. Usage: benchmarks/sort_tool.sh TEXTDB SIZE_MIB [BUFFER] [ROUNDS]
#   TEXTDB    the tool (build/tools/textdb)
#   SIZE_MIB  the size of the generated file in MiB
#   BUFFER    sort -S and GNU sort -S (default 256M)
#   ROUNDS    rounds of every command, interleaved (default 3)
# The file, the outputs and the scratch files go to $TMPDIR (default /tmp); the file is kept
# between runs of the same size. Each line printed: command, round, seconds, peak RSS in KiB.
# With OLD_TEXTDB set to another build of the tool, its fmt and sort run in the same rounds; with
# MEMORY=0 the sort without -S (which holds the whole type) is left out. Both sorts take PARALLEL
# threads (default 3: --parallel for textdb, --parallel= for GNU sort); run the script under taskset
# with as many cores.
set -eu
TEXTDB=$1
SIZE=$2
BUFFER=${3:-256M}
ROUNDS=${4:-3}
PARALLEL=${PARALLEL:-3}
DIR=${TMPDIR:-/tmp}/textdb-sort-bench
mkdir -p "$DIR"
SCHEMA=$DIR/plant.schema
FILE=$DIR/plant-$SIZE.txt
cat >"$SCHEMA" <<'EOF'
DB, ",", ";", 1
TYPE, VALVE, 3
FIELD, Tag, int
FIELD, Name, string, 32
FIELD, Size, double
FIELD, Open, int
EOF
if [ ! -s "$FILE" ]; then
    # Valves with random tags and names: about 40 bytes a line.
    awk -v bytes=$((SIZE * 1048576)) 'BEGIN {
        srand(42); n = 0;
        while (n < bytes) {
            line = sprintf("VALVE,%d,\"V%d\",%d.5,%d,", int(rand() * 1000000), int(rand() * 100000000), int(rand() * 97), int(rand() * 2));
            print line; n += length(line) + 1;
        }
    }' >"$FILE"
fi

run() {
    name=$1
    shift
    /usr/bin/time -f "%e %M" -o "$DIR/time" "$@" >/dev/null 2>"$DIR/err" || {
        echo "$name failed:" >&2
        cat "$DIR/err" >&2
        exit 1
    }
    echo "$name $round $(cat "$DIR/time")"
}

round=1
while [ $round -le "$ROUNDS" ]; do
    run check-j1 "$TEXTDB" check -s "$SCHEMA" -j 1 "$FILE"
    run fmt "$TEXTDB" fmt -s "$SCHEMA" -o "$DIR/fmt.txt" "$FILE"
    run "sort-S$BUFFER" "$TEXTDB" sort -s "$SCHEMA" -k Name -S "$BUFFER" --parallel "$PARALLEL" -o "$DIR/sort.txt" "$FILE"
    [ "${MEMORY:-1}" = 0 ] || run sort-memory "$TEXTDB" sort -s "$SCHEMA" -k Name --parallel "$PARALLEL" -o "$DIR/sort-memory.txt" "$FILE"
    if [ -n "${OLD_TEXTDB:-}" ]; then
        run old-fmt "$OLD_TEXTDB" fmt -s "$SCHEMA" -o "$DIR/old-fmt.txt" "$FILE"
        run old-sort "$OLD_TEXTDB" sort -s "$SCHEMA" -k Name -S "$BUFFER" --parallel "$PARALLEL" -o "$DIR/old-sort.txt" "$FILE"
    fi
    run "gnu-sort-S$BUFFER" env LC_ALL=C sort -s -t, -k3,3 -S "$BUFFER" --parallel="$PARALLEL" -o "$DIR/gnu.txt" "$FILE"
    round=$((round + 1))
done
[ "${MEMORY:-1}" = 0 ] || cmp "$DIR/sort.txt" "$DIR/sort-memory.txt"
if [ -n "${OLD_TEXTDB:-}" ]; then
    cmp "$DIR/sort.txt" "$DIR/old-sort.txt"
    cmp "$DIR/fmt.txt" "$DIR/old-fmt.txt"
fi
