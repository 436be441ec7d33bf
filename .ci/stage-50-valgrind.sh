#!/usr/bin/env bash
# Runs the platform, engine and tool tests, and the textdb tool on every shipped example, under
# valgrind (memcheck, full leak check) in a plain Debug build of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(pwd)/build-valgrind
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DORVTEXTDB_WERROR=ON \
  -DORVTEXTDB_BUILD_BENCHMARKS=OFF -DORVTEXTDB_BUILD_FUZZ=OFF
cmake --build "$build" -j "$(nproc)"

vg=(valgrind --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect
    --quiet)

# Every test executable of these suites; each runs whole, in parallel with the others.
executables=()
for dir in Platform TextDb LineReader tools; do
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
  (cd "$(dirname "$exe")" && "${vg[@]}" --error-exitcode=1 "$exe" --gtest_brief=1 >"$logs/$name.log" 2>&1) &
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

# The tool on every example file that ships with the project, with each schema found beside it
# (in its directory or the one above), each command as the registry's CI runs give it. The tool's
# verdict on a file is not the point here (bad examples are meant to fail): only a memory error,
# reported as exit status 99, fails the stage.
tool=$(find "$build/tools" -maxdepth 2 -type f -name textdb -perm -u+x 2>/dev/null | head -n 1 || true)
run_tool() {
  local rc=0
  "${vg[@]}" --error-exitcode=99 "$tool" "$@" >"$logs/tool.log" 2>&1 </dev/null || rc=$?
  if [ "$rc" -eq 99 ]; then
    tail -n 80 "$logs/tool.log"
    echo "!! textdb $*: memory error"
    status=1
  fi
}
if [ -n "$tool" ]; then
  # shellcheck source=textdb-runs.sh
  . .ci/textdb-runs.sh
  textdb_runs "$tool"
  scratch=$(mktemp -d)
  while IFS= read -r example; do
    dir=$(dirname "$example")
    echo "-- valgrind textdb on $example"
    schemas=()
    while IFS= read -r schema; do
      [ "$schema" = "$example" ] || schemas+=("$schema")
    done < <(find "$dir" "$(dirname "$dir")" -maxdepth 1 -type f -name '*.schema*' | sort -u)
    for run in "${TEXTDB_RUNS[@]}"; do
      if textdb_run_takes_schema "$run"; then
        for schema in "${schemas[@]}"; do
          textdb_run_args "$run" "$example" "$schema" "$scratch/out.txt"
          run_tool "${TEXTDB_ARGS[@]}"
        done
      else
        textdb_run_args "$run" "$example" "" "$scratch/out.txt"
        run_tool "${TEXTDB_ARGS[@]}"
      fi
    done
  done < <(find examples -type f ! -name '.*' ! -name '*.cpp' ! -name '*.h' ! -name '*.cmake' ! -name 'CMakeLists.txt' \
             ! -name '*.md' ! -name '*.schema*' | sort)
  rm -rf "$scratch"
else
  echo "-- no textdb tool built; skipped"
fi
exit $status
