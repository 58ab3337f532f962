# Sourced by the package checks that drive veltora-upssim, after setting
# "package" to the package's name. Takes their arguments, VERSION
# [--upssim PATH], into $version and $upssim, and offers fail and
# find_simulator.
set -euo pipefail
usage() { echo "usage: $0 VERSION [--upssim PATH]" >&2; exit 2; }
[ $# -ge 1 ] || usage
version=$1
shift
upssim=
while [ $# -gt 0 ]; do
  case "$1" in
    --upssim) [ $# -ge 2 ] || usage; upssim=$2; shift 2 ;;
    *) usage ;;
  esac
done
fail() { echo "package $package: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
[ "$(id -u)" -eq 0 ] || fail "run as root inside the throwaway root"

# Sets $upssim, unless given: /usr/bin/veltora-upssim when the veltora
# package is installed, else the one unpacked from /debs/veltora_*.deb into
# the folder $1.
find_simulator() {
  if [ -z "$upssim" ]; then
    upssim=/usr/bin/veltora-upssim
    if [ ! -x "$upssim" ]; then
      local deb
      deb=$(ls /debs/veltora_*.deb 2>/dev/null | head -n 1)
      [ -n "$deb" ] || fail "no simulator: install veltora, put its package in /debs, or give --upssim"
      dpkg-deb -x "$deb" "$1/veltora"
      upssim=$1/veltora/usr/bin/veltora-upssim
    fi
  fi
  [ -x "$upssim" ] || fail "no simulator at $upssim"
}
