#!/usr/bin/env bash
# The package as an outside project sees it: a fresh build is installed into a scratch prefix,
# the prefix is moved (the package must not depend on where it was installed), and hosts are
# built against it and run, once through find_package and once through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

echo "-- build and install"
cmake -S . -B "$work/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DORVTEXTDB_WERROR=ON \
  -DORVTEXTDB_BUILD_TESTS=OFF -DORVTEXTDB_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
pcfile=$(find "$prefix" -name orvtextdb.pc -print -quit)
[ -n "$pcfile" ] || { echo "orvtextdb.pc was not installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pcfile")")

echo "-- installed headers"
# Every header under the project's own folder, and the fault seam for tests only not at all.
stray=$(find "$prefix/include" -name '*.h' ! -path "$prefix/include/OrvTextDb/*")
[ -z "$stray" ] || { echo "headers installed outside include/OrvTextDb/: $stray" >&2; exit 1; }
if [ -n "$(find "$prefix" -name OsSeam.h)" ]; then
  echo "the fault seam header was installed" >&2
  exit 1
fi

echo "-- the installed tool"
"$prefix/bin/textdb" --version
"$prefix/bin/textdb" check -s examples/textdb/plant.schema examples/textdb/plant.txt

# The samples and what each must end with: 0, or 1 for the file with a bad line.
run_samples() {  # $1: directory of the built samples
  local dir=$1 out=$work/out-$RANDOM
  mkdir -p "$out"
  "$dir/doc_minimal_host" "$root/examples/docs/shop.txt" "$out/shop-new.txt" >/dev/null
  if "$dir/doc_minimal_host" "$root/examples/docs/shop-bad.txt" "$out/bad.txt" 2>/dev/null; then
    echo "doc_minimal_host accepted a file with a bad line" >&2
    return 1
  fi
  "$dir/doc_record_by_record" "$root/examples/docs/shop.txt" >/dev/null
  "$dir/doc_typed_records" "$root/examples/docs/shop.txt" "$out/sorted.txt" >/dev/null
  "$dir/doc_hooks" >/dev/null 2>&1
  # The files the hosts stored are clean for the installed tool.
  "$prefix/bin/textdb" check -s "$root/examples/docs/shop.schema" "$out/shop-new.txt" "$out/sorted.txt"
}

echo "-- find_package(OrvTextDb) consumers"
for project in examples/docs examples/docs/consumer examples/host examples/gen; do
  [ -f "$project/CMakeLists.txt" ] || continue
  name=$(echo "$project" | tr / -)
  cmake -S "$project" -B "$work/fp-$name" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/fp-$name" -j "$jobs" >/dev/null
  if [ -f "$work/fp-$name/CTestTestfile.cmake" ]; then
    ctest --test-dir "$work/fp-$name" --output-on-failure
  fi
done
run_samples "$work/fp-examples-docs"
"$work/fp-examples-docs-consumer/myhost" examples/docs/shop.txt "$work/myhost-out.txt" >/dev/null

echo "-- pkg-config consumers"
export PKG_CONFIG_PATH=$(dirname "$pcfile")
flags=$(pkg-config --cflags --libs orvtextdb)
echo "pkg-config orvtextdb $(pkg-config --modversion orvtextdb): $flags"
mkdir -p "$work/pc"
for sample in examples/docs/*.cpp; do
  # No rpath of our own: the pkg-config flags carry the one the host needs to run.
  g++ -std=c++17 -Wall -Wextra -Werror "$sample" $flags -o "$work/pc/doc_$(basename "$sample" .cpp)"
done
run_samples "$work/pc"
if [ -f examples/host/PlantHost.cpp ]; then
  g++ -std=c++17 -Wall -Wextra -Werror examples/host/PlantHost.cpp $flags \
    -DPLANT_DATA_DIR="\"$root/examples/host/data\"" -o "$work/pc/orvtextdb-example"
  (cd "$work/pc" && ./orvtextdb-example >/dev/null)
fi

# A host from a schema: the installed textdb writes the header, and the host's stored file is what
# textdb writes for the same input.
"$prefix/bin/textdb" gen -s examples/textdb/plant.schema --name Plant -o "$work/pc/PlantDb.h"
g++ -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Werror -I"$work/pc" examples/gen/PlantGen.cpp $flags \
  -Wl,-rpath,"$libdir" -o "$work/pc/plant_gen"
"$work/pc/plant_gen" examples/textdb/plant.txt "$work/pc/plant-stored.txt"
# The host stores every record the file gives, type by type (a value the file leaves out the host
# writes as its field's 0, where textdb sort keeps it out, so the counts are compared).
"$prefix/bin/textdb" sort -s examples/textdb/plant.schema -t VALVE -k Tag examples/textdb/plant.txt \
  -o "$work/pc/plant-sorted.txt"
[ "$("$prefix/bin/textdb" check -s examples/textdb/plant.schema "$work/pc/plant-stored.txt" | sed 's/^[^:]*: //')" = \
  "$("$prefix/bin/textdb" check -s examples/textdb/plant.schema "$work/pc/plant-sorted.txt" | sed 's/^[^:]*: //')" ]
# A host's file is sorted and canonical already: sort and fmt give it back byte for byte.
"$prefix/bin/textdb" sort -s examples/textdb/plant.schema -t VALVE -k Tag "$work/pc/plant-stored.txt" \
  -o "$work/pc/plant-resorted.txt"
cmp "$work/pc/plant-stored.txt" "$work/pc/plant-resorted.txt"
"$prefix/bin/textdb" fmt -s examples/textdb/plant.schema "$work/pc/plant-stored.txt" -o "$work/pc/plant-fmt.txt"
cmp "$work/pc/plant-stored.txt" "$work/pc/plant-fmt.txt"

# The version header agrees with the package version.
cat > "$work/pc/version.cpp" <<'CPP'
#include <OrvTextDb/Version.h>
#include <cstdio>
int main() { std::puts(ORVTEXTDB_VERSION_STRING); return ORVTEXTDB_VERSION_NUMBER > 0 ? 0 : 1; }
CPP
g++ -std=c++17 "$work/pc/version.cpp" $(pkg-config --cflags orvtextdb) -o "$work/pc/version"
[ "$("$work/pc/version")" = "$(pkg-config --modversion orvtextdb)" ] || {
  echo "Version.h and orvtextdb.pc disagree" >&2
  exit 1
}
echo "-- consumers built and ran"
