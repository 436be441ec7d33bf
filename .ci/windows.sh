#!/usr/bin/env bash
# windows.sh ARCH (x86 or x64), run by the stages stage-60-windows-x86.sh and
# stage-61-windows-x64.sh: the libraries, the example hosts and the test suite cross-built with
# MinGW-w64 (preset mingw-ARCH) and run under Wine in a fresh Wine prefix of the stage's own; then,
# against the installed package: the samples of examples/docs built as an outside host and run
# with the package's DLLs beside them, a host that copies the DLLs $<TARGET_RUNTIME_DLLS> names
# run from its build folder, and a schema's header made by textdb gen in a custom command of a
# cross build (the package's host textdb); the headers that textdb gen writes compiled for the
# target, so that their layout checks hold there too; and the Windows tool's output held against
# the Linux tool's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
arch=${1:?"usage: windows.sh x86|x64"}
case $arch in
  x86) triplet=i686-w64-mingw32 winearch=win32 ;;
  x64) triplet=x86_64-w64-mingw32 winearch=win64 ;;
  *) echo "windows.sh: no architecture $arch" >&2; exit 2 ;;
esac

# shellcheck source=lib.sh
. .ci/lib.sh
ci_install g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 libgtest-dev ninja-build cmake

# Warnings are errors through the presets (ORVTEXTDB_WERROR); GoogleTest is built here from its
# sources, and stays out of that.
unset CXXFLAGS
jobs=$(nproc)
export CTEST_PARALLEL_LEVEL=$jobs
export WINEDEBUG=-all
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-windows.XXXXXX")
prefixes=()
cleanup() {
  for p in "${prefixes[@]}"; do
    WINEPREFIX=$p wineserver -k 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# wine_ctest LOG CTEST-ARGUMENT...: runs the suite under Wine, its whole output shown and kept in
# LOG. When every failed test is one that Wine itself failed (wine_own.py: killed by a signal,
# the test not failed by its own verdict), those tests run once more and the rerun decides; each
# such rerun is reported (a "note:" line, which .ci/run repeats in its summary). Any other
# failure fails the stage.
wine_ctest() {
  local log=$1 rc=0 numbers
  shift
  ctest "$@" --output-on-failure --output-junit "$log.xml" 2>&1 | tee "$log" || rc=$?
  ((rc != 0)) || return 0
  numbers=$(python3 .ci/wine_own.py "$log" "$log.xml") || return 1
  echo "note: windows-$arch: Wine itself crashed (killed by a signal, no failure of the test's own) in tests $numbers; they run again once"
  ctest "$@" --output-on-failure -I "0,0,0,$numbers"
}

# textdb gen of this machine writes the headers that the Windows compilers check.
textdb=$root/build/tools/textdb
if [ ! -x "$textdb" ]; then
  cmake -S . -B "$work/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVTEXTDB_BUILD_TESTS=OFF \
    -DORVTEXTDB_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$work/native" -j "$jobs" --target textdb >/dev/null
  textdb=$work/native/tools/textdb
fi
# shellcheck source=textdb-runs.sh
. .ci/textdb-runs.sh
textdb_runs "$textdb"
mkdir -p "$work/gen"
: >"$work/gen/together.cpp"
for schema in tests/tools/gen/*.schema examples/textdb/*.schema; do
  name=$(basename "$schema" .schema)
  "$textdb" gen -s "$schema" --name "$name" -o "$work/gen/$name.h"
  echo "#include \"$name.h\"" >>"$work/gen/together.cpp"
done
echo "int main() { return 0; }" >>"$work/gen/together.cpp"

echo "-- $arch: a fresh Wine prefix"
export WINEPREFIX=$work/wine-$arch
prefixes+=("$WINEPREFIX")
# The preset's emulator (cmake/wine-run.sh) makes the prefix and keeps its server running.
sh cmake/wine-run.sh "$winearch" "$WINEPREFIX" cmd.exe /c exit 0

echo "-- $arch: build and test (preset mingw-$arch)"
rm -rf "build-mingw-$arch"
cmake --preset "mingw-$arch" >/dev/null
cmake --build --preset "mingw-$arch" -j "$jobs"
# With a POSIX TMPDIR, as a Linux shell often has one: the Windows tests take Windows' own folder.
mkdir -p "$work/posix-tmp"
TMPDIR=$work/posix-tmp wine_ctest "$work/ctest-$arch.log" --preset "mingw-$arch" -j "$jobs" --timeout 900

echo "-- $arch: a host built against the installed package"
prefix=$work/prefix-$arch
cmake --install "build-mingw-$arch" --prefix "$prefix" >/dev/null
for lib in OrvPlatform OrvSupport OrvTextDb; do
  [ -f "$prefix/bin/lib$lib.dll" ] || { echo "lib$lib.dll was not installed in bin/" >&2; exit 1; }
  [ -f "$prefix/lib/lib$lib.dll.a" ] || { echo "the import library of $lib was not installed" >&2; exit 1; }
done
# The installed tool starts with the DLLs beside it.
[ "$(wine "$prefix/bin/textdb.exe" --version | tr -d '\r')" = "$("$textdb" --version)" ]
cmake -S examples/docs -B "$work/docs-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  --toolchain "$root/cmake/mingw-$arch.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/docs-$arch" -j "$jobs" >/dev/null
# As a Windows host ships them: the package's DLLs beside the programs.
cp "$prefix"/bin/*.dll "$work/docs-$arch/"
ctest --test-dir "$work/docs-$arch" --output-on-failure

echo "-- $arch: a host that copies \$<TARGET_RUNTIME_DLLS> runs from its build folder"
# A folder of its own beside nothing else: each DLL the host needs must be among those copied.
cmake -S .ci/windows-host -B "$work/host-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  --toolchain "$root/cmake/mingw-$arch.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host-$arch" >/dev/null
want=$(cd "$prefix/bin" && ls -- *.dll | sort)
got=$(cd "$work/host-$arch" && ls -- *.dll | sort)
if [ "$want" != "$got" ]; then
  echo "the host's build folder has the DLLs" $got "; the package's bin/ has" $want >&2
  exit 1
fi
echo "-- the DLLs copied:" $got
wine "$work/host-$arch/myhost.exe" examples/docs/shop.txt "$work/host-$arch/shop-new.txt"
"$textdb" check -s examples/docs/shop.schema "$work/host-$arch/shop-new.txt"

echo "-- $arch: textdb gen in a custom command of a cross build, the package's host textdb"
# The build machine's textdb, as a cross build finds it: ORVTEXTDB_HOST_TEXTDB (on PATH it would be
# found too); the example's test runs the Windows host under Wine and the host textdb as it is.
cmake -S examples/gen -B "$work/gen-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  --toolchain "$root/cmake/mingw-$arch.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DORVTEXTDB_HOST_TEXTDB="$textdb" >"$work/gen-$arch.log"
grep -q "OrvTextDb: textdb of the build machine: $textdb" "$work/gen-$arch.log" ||
  { cat "$work/gen-$arch.log"; echo "the package did not take the host textdb" >&2; exit 1; }
cmake --build "$work/gen-$arch"
cp "$prefix"/bin/*.dll "$work/gen-$arch/"
ctest --test-dir "$work/gen-$arch" --output-on-failure

echo "-- $arch: the headers of textdb gen compile, their layout checks included"
"$triplet-g++-posix" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$work/gen" \
  -I"$prefix/include" -I"$prefix/include/OrvTextDb" "$work/gen/together.cpp"

echo "-- $arch: the tool writes and says what it writes and says on Linux"
# Standard output byte for byte; messages line for line (a console's lines there end in CR LF).
# Each command as the registry's CI runs give it, its output file standard output.
for example in examples/textdb/*.txt; do
  schema=examples/textdb/$(basename "$example" .txt | sed 's/-bad$//').schema
  for run in "${TEXTDB_RUNS[@]}"; do
    textdb_run_args "$run" "$example" "$schema" -
    native_rc=0 windows_rc=0
    "$textdb" "${TEXTDB_ARGS[@]}" >"$work/native.out" 2>"$work/native.err" || native_rc=$?
    wine "build-mingw-$arch/bin/textdb.exe" "${TEXTDB_ARGS[@]}" >"$work/windows.out" 2>"$work/windows.err" ||
      windows_rc=$?
    tr -d '\r' <"$work/windows.err" >"$work/windows.err.lf"
    if [ "$native_rc" != "$windows_rc" ] || ! cmp -s "$work/native.out" "$work/windows.out" ||
       ! cmp -s "$work/native.err" "$work/windows.err.lf"; then
      echo "textdb ${TEXTDB_ARGS[*]}: exit status $windows_rc on Windows, $native_rc on Linux" >&2
      diff "$work/native.out" "$work/windows.out" >&2 || true
      diff "$work/native.err" "$work/windows.err.lf" >&2 || true
      exit 1
    fi
  done
done
echo "-- $arch: a killed textdb.exe leaves no copy of its input in %TEMP%"
# Standard input is copied to a scratch file, which the system deletes once no handle holds it.
temp=$(winepath -u "$(wine cmd.exe /c echo %TEMP% | tr -d '\r')")
scratch() { find "$temp" -maxdepth 1 -name 'textdb.*' | head -1; }
[ -z "$(scratch)" ] || { echo "a scratch file stayed in %TEMP% before the test: $(scratch)" >&2; exit 1; }
mkfifo "$work/stdin-$arch"
wine "build-mingw-$arch/bin/textdb.exe" check -s examples/textdb/plant.schema - <"$work/stdin-$arch" \
  >/dev/null 2>&1 &
reader=$!
exec 9>"$work/stdin-$arch"
echo "VALVE, V1, \"rose\", 3, 1," >&9
for _ in $(seq 120); do [ -n "$(scratch)" ] && break; sleep 0.25; done
[ -n "$(scratch)" ] || { echo "textdb.exe made no scratch copy of its standard input" >&2; exit 1; }
pkill -KILL -f "textdb.exe check -s examples/textdb/plant.schema -\$" || true
wait "$reader" 2>/dev/null || true
exec 9>&-
for _ in $(seq 40); do [ -z "$(scratch)" ] && break; sleep 0.25; done
[ -z "$(scratch)" ] || { echo "a killed textdb.exe left $(scratch)" >&2; exit 1; }

echo "-- Windows $arch stage: $((SECONDS - started)) s"
