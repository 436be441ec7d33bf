#!/bin/sh
# wine-run.sh ARCH PREFIX PROGRAM [ARGUMENT...]: runs a Windows program under Wine for ctest and
# for test discovery. WINEPREFIX, when set, wins over PREFIX; a prefix that does not exist yet is
# made once (ARCH: win32 or win64), under a lock, since ctest -j starts many programs at once.
#
# Wine's server is kept running for the prefix (WINE_RUN_PERSIST seconds, 60 by default, after its
# last program ends): without it every program of a suite would start the server and Wine's
# services anew, seconds each, where with it a program starts in a fraction of a second.
set -e
arch=$1
prefix=$2
shift 2
export WINEPREFIX="${WINEPREFIX:-$prefix}"
export WINEARCH="$arch"
export WINEDEBUG="${WINEDEBUG:--all}"
mkdir -p "$WINEPREFIX"
# Exits at once, leaving it be, when the prefix has a server already.
wineserver -p"${WINE_RUN_PERSIST:-60}" >/dev/null 2>&1 </dev/null || true
if [ ! -f "$WINEPREFIX/.orv-ready" ]; then
    flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/.orv-ready" ] || { wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.orv-ready"; }'
fi
exec wine "$@"
