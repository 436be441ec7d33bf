#!/bin/sh
# wine-run.sh ARCH PREFIX PROGRAM [ARGUMENT...]: runs a Windows program under Wine for ctest and
# for test discovery. WINEPREFIX, when set, wins over PREFIX; a prefix that does not exist yet is
# made once (ARCH: win32 or win64), under a lock, since ctest -j starts many programs at once.
set -e
arch=$1
prefix=$2
shift 2
export WINEPREFIX="${WINEPREFIX:-$prefix}"
export WINEARCH="$arch"
export WINEDEBUG="${WINEDEBUG:--all}"
if [ ! -f "$WINEPREFIX/.orv-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/.orv-ready" ] || { wineboot -i >/dev/null 2>&1 && touch "$WINEPREFIX/.orv-ready"; }'
fi
exec wine "$@"
