#!/usr/bin/env bash
# Runs the engine and tool tests, and the textdb tool on every shipped example, under valgrind
# (memcheck, full leak check) in a plain Debug build of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-valgrind
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DORVTEXTDB_WERROR=ON \
  -DORVTEXTDB_BUILD_BENCHMARKS=OFF -DORVTEXTDB_BUILD_FUZZ=OFF
cmake --build "$build" -j "$(nproc)"

vg=(valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect
    --errors-for-leak-kinds=definite,indirect --track-fds=no --quiet)

# Every test executable of these suites; each runs whole, in parallel with the others.
executables=()
for dir in TextDb LineReader tools; do
  [ -d "$build/tests/$dir" ] || continue
  while IFS= read -r exe; do
    executables+=("$exe")
  done < <(find "$build/tests/$dir" -maxdepth 1 -type f -perm -u+x | sort)
done

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
pids=()
for exe in "${executables[@]}"; do
  name=$(basename "$exe")
  echo "-- valgrind $name"
  (cd "$(dirname "$exe")" && "${vg[@]}" "$exe" --gtest_brief=1 >"$logs/$name.log" 2>&1) &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    name=${entry#*:}
    tail -n 80 "$logs/$name.log"
    echo "!! $name failed under valgrind"
    status=1
  fi
done

# The tool on every example file that ships with the project.
tool=$(find "$build/tools" -maxdepth 2 -type f -name textdb -perm -u+x 2>/dev/null | head -n 1 || true)
if [ -n "$tool" ]; then
  while IFS= read -r example; do
    echo "-- valgrind textdb $example"
    scratch=$(mktemp -d)
    cp "$example" "$scratch/"
    copy="$scratch/$(basename "$example")"
    for args in "check" "dump"; do
      # The tool's own verdict on the file is not the point here: only memory errors fail.
      "${vg[@]}" --error-exitcode=99 "$tool" $args "$copy" >"$logs/tool.log" 2>&1 && rc=0 || rc=$?
      if [ "$rc" -eq 99 ]; then
        tail -n 80 "$logs/tool.log"
        echo "!! textdb $args $example: memory error"
        status=1
      fi
    done
    rm -rf "$scratch"
  done < <(find examples -type f \( -name '*.txt' -o -name '*.tdb' -o -name '*.dat' \) | sort)
else
  echo "-- no textdb tool built; skipped"
fi
exit $status
