#!/usr/bin/env bash
# Windows: the libraries, the example hosts and the test suite cross-built with MinGW-w64 for
# 32-bit and 64-bit Windows (presets mingw-x86, mingw-x64) and run under Wine, each architecture
# in a fresh Wine prefix of its own; then the samples of examples/docs built as an outside host
# against each installed package and run with its DLLs beside them, and the headers that textdb
# gen writes compiled for both targets, so that their layout checks hold there too.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 libgtest-dev ninja-build cmake)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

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

for arch in x86 x64; do
  t0=$SECONDS
  case $arch in
    x86) triplet=i686-w64-mingw32 winearch=win32 ;;
    x64) triplet=x86_64-w64-mingw32 winearch=win64 ;;
  esac
  echo "-- $arch: a fresh Wine prefix"
  export WINEPREFIX=$work/wine-$arch
  prefixes+=("$WINEPREFIX")
  mkdir -p "$WINEPREFIX"
  # A server that stays: every program of the suite then starts in a fraction of a second.
  WINEARCH=$winearch wineserver -p
  sh cmake/wine-run.sh "$winearch" "$WINEPREFIX" cmd.exe /c exit 0

  echo "-- $arch: build and test (preset mingw-$arch)"
  rm -rf "build-mingw-$arch"
  cmake --preset "mingw-$arch" >/dev/null
  cmake --build --preset "mingw-$arch" -j "$jobs" >/dev/null
  ctest --preset "mingw-$arch" -j "$jobs" --timeout 900 >"$work/ctest-$arch.log" || {
    tail -n 80 "$work/ctest-$arch.log"
    exit 1
  }
  grep -E "tests passed" "$work/ctest-$arch.log"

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
  ctest --test-dir "$work/docs-$arch" --output-on-failure >"$work/docs-$arch.log" || {
    cat "$work/docs-$arch.log"
    exit 1
  }
  grep -E "tests passed" "$work/docs-$arch.log"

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

  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
  echo "-- $arch: $((SECONDS - t0)) s"
done
echo "-- Windows stage: $((SECONDS - started)) s"
