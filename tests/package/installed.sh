#!/usr/bin/env bash
# Runs inside the throwaway root (tests/package/throwaway-root.sh), with the
# source tree at /src, the packages to test in /debs and /artifacts for
# screenshots and logs. Installs every package in /debs together with apt,
# which on this clean system proves their dependencies, then runs the checks
# of each, tests/package/<package>.sh VERSION, which end by removing and
# purging that package. At the end none of them may be left.
set -euo pipefail
cd /src
export DEBIAN_FRONTEND=noninteractive
fail() { echo "package: $*" >&2; exit 1; }

debs=(/debs/*.deb)
[ -e "${debs[0]}" ] || fail "no packages in /debs"
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done

if ! apt-get install -y -q --no-install-recommends "${debs[@]}" >/tmp/apt-install.log 2>&1; then
  cat /tmp/apt-install.log >&2
  fail "apt-get could not install ${packages[*]} on a clean $(. /etc/os-release && echo "$PRETTY_NAME")"
fi
echo "package: installed ${packages[*]} with their dependencies on a clean system"

for i in "${!debs[@]}"; do
  package=${packages[$i]}
  script=tests/package/$package.sh
  [ -f "$script" ] || fail "no checks for the package $package: write $script"
  bash "$script" "$(dpkg-deb -f "${debs[$i]}" Version)"
done

left=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null | grep -v '^un ' || true)
[ -z "$left" ] || fail "still installed or not purged after their checks: $left"
