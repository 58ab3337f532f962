# The throwaway root that the package step installs the packages into
# (tests/package/throwaway-root.sh): a minbase system of this machine's
# release with the tools the checks need, kept in build/package-root/ and
# made anew when its inputs change. Mostly waiting for downloads and dpkg,
# so it runs beside the builds.
set -euo pipefail
scripts/install-deps package
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "20-package-root: SKIPPED: a throwaway root needs root or sudo without a password"
  exit 0
fi
tests/package/throwaway-root.sh prepare build/package-root
# The root that boots systemd for veltorad's check in the package step.
tests/package/throwaway-root.sh prepare build/booted-root tests/package/booted-root-packages.txt
