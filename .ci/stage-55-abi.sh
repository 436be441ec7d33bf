#!/usr/bin/env bash
# The binary interface of the shared libraries (libabigail): each library built from the tree is
# compared with the committed baseline in abi/, and a change that could break a host built against
# it fails unless the version says so (abi/README.md). Then the check is shown to work: scratch
# copies of the tree with a member added to an exported class, with that and a higher major
# version, and with a new exported function with and without a higher minor version, each must
# get the verdict it deserves.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# shellcheck source=lib.sh
. .ci/lib.sh
ci_install abigail-tools binutils cmake ninja-build g++

# shellcheck source=abi/abi.sh
. abi/abi.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/orv-abi.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "-- the tree against the baseline of $(cat abi/VERSION)"
if ! abi_check abi . "$work/tree"; then
  echo "!! the interface changed without the version saying so; what changed is listed above"
  exit 1
fi

# The tree's own interface is the baseline of the trials, so that they judge one change each.
cp "$work/tree/abi/"*.abi "$work/tree/"
abi_version "$work/tree/build" >"$work/tree/VERSION"
copy=$work/copy
mkdir -p "$copy"
git ls-files -z -co --exclude-standard | while IFS= read -r -d '' f; do
  [ -e "$f" ] && printf '%s\0' "$f"
done | tar --null -T - -cf - | tar -xf - -C "$copy"

# edit <file> <sed program>: changes the copy, and fails when the change did not apply.
edit() {
  local before
  before=$(cksum <"$copy/$1")
  sed -i -E "$2" "$copy/$1"
  [ "$(cksum <"$copy/$1")" != "$before" ] || { echo "!! the trial's change to $1 did not apply" >&2; exit 1; }
}
# set_version <major> <minor>: the version of the copy's project().
set_version() {
  edit CMakeLists.txt "s/^(project\\(OrvTextDb VERSION )[0-9]+\\.[0-9]+\\.[0-9]+/\\1$1.$2.0/"
}
# trial <name> <expected: pass or fail> <text the report must hold>...
trial() {
  local name=$1 want=$2 got=pass log=$work/trial.log text
  shift 2
  abi_check "$work/tree" "$copy" "$work/trial" >"$log" 2>&1 || got=fail
  for text in "$@"; do
    if [ "$got" != "$want" ] || ! grep -qF -- "$text" "$log"; then
      cat "$log"
      echo "!! trial '$name': the check gave '$got', '$want' expected with a report naming '$text'"
      exit 1
    fi
  done
  echo "-- trial '$name': $got, as it should"
}

version=$(cat "$work/tree/VERSION")
major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}

# A host's class derived from CRecDefIntf would overwrite the new member: its size is the break.
edit OrvTextDb/include/OrvTextDb/TextDb.h '/^ *CString m_strHeader;/a\    int m_nTrial;'
trial "a member added to CRecDefIntf" fail "changed incompatibly" "CRecDefIntf" "size"
grep -E "type size changed|data member insertion|'int m_nTrial'" "$work/trial.log" | awk '!seen[$0]++' | sed 's/^ */   /'
set_version $((major + 1)) 0
trial "that member with major version $((major + 1))" pass "allowed by the major version"

rm -rf "$copy/OrvTextDb"
cp -r OrvTextDb "$copy/"
cp CMakeLists.txt "$copy/CMakeLists.txt"
edit OrvSupport/include/OrvSupport/ProgramError.h 's/^#endif/ORVSUPPORT_API int ProgramErrorTrial();\n\n#endif/'
printf '\nint ProgramErrorTrial()\n{\n    return 1;\n}\n' >>"$copy/OrvSupport/src/ProgramError.cpp"
trial "a function added, version unchanged" fail "raise the minor version" "ProgramErrorTrial"
set_version "$major" $((minor + 1))
trial "that function with version $major.$((minor + 1)).0" pass "additions, allowed by the version"
echo "-- interface checked in $root"
