#!/usr/bin/env bash
# The binary interface of the three shared libraries, as libabigail describes it: functions to
# build them with debug information, write each one's interface (abidw) and compare two of them
# (abidiff). Sourced by abi/update.sh and .ci/stage-55-abi.sh; every path is given by the caller.

ABI_LIBS=(OrvPlatform OrvSupport OrvTextDb)

# abi_build <source dir> <build dir> <install prefix>: the libraries as a Release build ships them,
# with DWARF for abidw, installed so that the interface is read against the installed headers.
abi_build() {
  local src build prefix=$3 generator=()
  src=$(cd "$1" && pwd)
  mkdir -p "$2"
  build=$(cd "$2" && pwd)
  if command -v ninja >/dev/null; then generator=(-G Ninja); fi
  # The paths in the debug information name no machine's folders.
  local flags="-g -fdebug-prefix-map=$src=. -fdebug-prefix-map=$build=build"
  CXXFLAGS="" cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=$flags" \
    -DORVTEXTDB_WERROR=ON -DORVTEXTDB_BUILD_TESTS=OFF -DORVTEXTDB_BUILD_TOOLS=OFF \
    -DORVTEXTDB_BUILD_EXAMPLES=OFF -DORVTEXTDB_BUILD_BENCHMARKS=OFF -DORVTEXTDB_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$build" -j "${ABI_JOBS:-$(nproc)}" >/dev/null
  # An earlier version's files would still be there under their own names.
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
}

# abi_version <build dir>: the package version the build was configured with (MAJOR.MINOR.PATCH).
abi_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# abi_library <install prefix> <name>: the installed library file that its SONAME names.
abi_library() {
  local lib
  lib=$(find "$1" -name "lib$2.so.*" ! -type l -print -quit)
  [ -n "$lib" ] || { echo "lib$2.so was not installed under $1" >&2; return 1; }
  echo "$lib"
}

# abi_soname <library file>
abi_soname() {
  readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'
}

# abi_dump <install prefix> <output dir>: <name>.abi for each library. Only what the installed
# headers declare counts, and nothing of where it was built, so that two machines' dumps of one
# tree are equal.
abi_dump() {
  local prefix=$1 out=$2 lib name
  mkdir -p "$out"
  for name in "${ABI_LIBS[@]}"; do
    lib=$(abi_library "$prefix" "$name") || return 1
    abidw --headers-dir "$prefix/include" --drop-private-types --no-show-locs --no-corpus-path \
      --no-comp-dir-path --type-id-style hash --exported-interfaces-only --out-file "$out/$name.abi" "$lib"
  done
}

# abi_newer <a> <b>: version a is above version b.
abi_newer() {
  [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]
}

# abi_check <baseline dir> <source dir> <work dir>: builds the source's libraries and compares
# each one's interface with the baseline's. A change that can break a host built against the
# baseline (a symbol gone, a type's size or layout changed, a virtual slot moved) passes only with
# a higher major version, which changes the SONAME; an addition only with a higher version. Every
# change found is reported; the status is 0 when the version says what changed.
abi_check() {
  local base=$1 src=$2 work=$3 status=0 name lib soname rc_break rc_all
  abi_build "$src" "$work/build" "$work/prefix" || return 1
  rm -rf "$work/abi"
  abi_dump "$work/prefix" "$work/abi" || return 1
  local version base_version major base_major
  version=$(abi_version "$work/build")
  base_version=$(cat "$base/VERSION")
  major=${version%%.*}
  base_major=${base_version%%.*}
  echo "version $version; baseline $base_version"
  if abi_newer "$base_version" "$version"; then
    echo "!! the version $version is below the baseline's $base_version"
    return 1
  fi
  for name in "${ABI_LIBS[@]}"; do
    lib=$(abi_library "$work/prefix" "$name") || return 1
    soname=$(abi_soname "$lib")
    if [ "$soname" != "lib$name.so.$major" ]; then
      echo "!! lib$name: SONAME $soname, not lib$name.so.$major of the major version"
      status=1
    fi
    # abidiff's status is a bit set: 1 an error, 2 a usage error, 4 a change, 8 an incompatible one.
    rc_break=0
    abidiff --no-added-syms "$base/$name.abi" "$work/abi/$name.abi" >"$work/$name.break" 2>&1 || rc_break=$?
    rc_all=0
    abidiff "$base/$name.abi" "$work/abi/$name.abi" >"$work/$name.diff" 2>&1 || rc_all=$?
    if (((rc_break | rc_all) & 3)); then
      cat "$work/$name.break" "$work/$name.diff"
      echo "!! lib$name: abidiff could not compare the interfaces"
      status=1
    elif ((rc_break & 12)); then
      cat "$work/$name.diff"
      if ((major > base_major)); then
        echo "-- lib$name: changes that break its interface, allowed by the major version $major" \
             "(baseline $base_version); take the new baseline with abi/update.sh"
      else
        echo "!! lib$name: its interface changed incompatibly since $base_version (above), and the major" \
             "version is still $major: undo the change, or raise the major version and take a new" \
             "baseline with abi/update.sh"
        status=1
      fi
    elif ((rc_all & 12)); then
      cat "$work/$name.diff"
      if abi_newer "$version" "$base_version"; then
        echo "-- lib$name: additions, allowed by the version $version; take the new baseline with abi/update.sh"
      else
        echo "!! lib$name: additions to its interface (above) with the version still $version: raise the" \
             "minor version and take a new baseline with abi/update.sh"
        status=1
      fi
    else
      echo "-- lib$name: interface as in $base_version"
    fi
  done
  return $status
}
