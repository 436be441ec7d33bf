# What the CI scripts share (sourced, not a stage): installing Debian packages.

# ci_installed PACKAGE: true when PACKAGE (NAME or NAME:ARCH) is installed. dpkg -s cannot be
# asked about a package installed for two architectures (libgtest-dev for amd64 and i386).
ci_installed() {
  dpkg-query -W -f='${db:Status-Status}\n' "$1" 2>/dev/null | grep -qx installed
}

# ci_install PACKAGE...: installs those of the packages that are missing; a NAME:i386 package
# adds the i386 architecture first. Under .ci/run, apt-get and dpkg's changes take turns with
# the other stages' (the lock in ORV_CI_APT_LOCK).
ci_install() {
  local missing=() p
  for p; do
    ci_installed "$p" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  export DEBIAN_FRONTEND=noninteractive
  if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ -n "${ORV_CI_APT_LOCK:-}" ]; then
      flock "$ORV_CI_APT_LOCK" dpkg --add-architecture i386
    else
      dpkg --add-architecture i386
    fi
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}
