#!/usr/bin/env bash
# Runs inside the throwaway root (tests/package/throwaway-root.sh), with the
# source tree at /src, the packages to test in /debs and /artifacts for
# screenshots and logs.
#
#   installed.sh --together   installs every package in /debs together with
#                             apt, which on this clean system proves their
#                             dependencies and that they install side by
#                             side, then purges them all
#   installed.sh PACKAGE      installs that package alone and runs its checks,
#                             tests/package/PACKAGE.sh VERSION, which end by
#                             removing and purging it
# At the end none of them may be left.
set -euo pipefail
cd /src
export DEBIAN_FRONTEND=noninteractive
fail() { echo "package: $*" >&2; exit 1; }

install() {
  if ! apt-get install -y -q --no-install-recommends "$@" >/tmp/apt-install.log 2>&1; then
    cat /tmp/apt-install.log >&2
    fail "apt-get could not install $* on a clean $(. /etc/os-release && echo "$PRETTY_NAME")"
  fi
}
none_left() {
  local left
  left=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "$@" 2>/dev/null | grep -v '^un ' || true)
  [ -z "$left" ] || fail "still installed or not purged: $left"
}

if [ "${1:-}" = --together ]; then
  debs=(/debs/*.deb)
  [ -e "${debs[0]}" ] || fail "no packages in /debs"
  packages=()
  for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
  install "${debs[@]}"
  echo "package: ${packages[*]} installed together with their dependencies on a clean system"
  apt-get purge -y -qq "${packages[@]}" >/dev/null
  none_left "${packages[@]}"
  exit 0
fi

package=$1
deb=$(ls /debs/"${package}"_*.deb)
script=tests/package/$package.sh
[ -f "$script" ] || fail "no checks for the package $package: write $script"
install "$deb"
echo "package: $package installed alone with its dependencies on a clean system"
bash "$script" "$(dpkg-deb -f "$deb" Version)"
none_left "$package"
