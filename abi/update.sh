#!/usr/bin/env bash
# Takes the baseline of the binary interface from the tree as it stands: abi/<library>.abi for each
# shared library (abidw's description) and abi/VERSION, the package version it belongs to. Run it
# when a release is made, and after a change that .ci/stage-55-abi.sh accepted because the version
# was raised; commit what it writes. Needs cmake, a C++ compiler and abigail-tools.
set -euo pipefail
cd "$(dirname "$0")/.."
. abi/abi.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-abi.XXXXXX")
trap 'rm -rf "$work"' EXIT
abi_build . "$work/build" "$work/prefix"
abi_dump "$work/prefix" abi
abi_version "$work/build" >abi/VERSION
echo "baseline of $(cat abi/VERSION) written to abi/:"
git status --short -- abi
