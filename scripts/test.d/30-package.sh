# The Debian packages: built from the linux build and checked as built, then
# installed with apt into a throwaway root of their own (never on this
# machine), their files checked, the installed programs run end to end,
# removed, which must leave the settings file in place, and purged.
# after: 10-linux 20-package-root
set -euo pipefail
scripts/install-deps build linux package
fail() { echo "30-package: $*" >&2; exit 1; }

# VELTORA_PACKAGE_BUILD: an already configured build folder to package
# instead of the linux preset's.
build=${VELTORA_PACKAGE_BUILD:-build/linux}
if [ "$build" = build/linux ]; then
  cmake --preset linux
  cmake --build --preset linux -j 2
else
  cmake --build "$build" -j 2
fi
build=$(cd "$build" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$build/veltora_${version}_${arch}.deb"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"

# --- the package as built -------------------------------------------------------
[ "$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)" = "$version" ] ||
  fail "packaging/debian/changelog has no entry for $version at its top"
# lintian on every package: no errors, and no hardening tags (those are
# information, hence -I), which would mean a binary built without the
# distribution's hardening flags.
for built in "$build"/*.deb; do
  report=$(lintian -I --fail-on none "$built" 2>&1) || fail "lintian could not check $(basename "$built"): $report"
  report=$(printf '%s\n' "$report" | grep -v '^running with root privileges' || true)
  [ -z "$report" ] || printf '%s\n' "$report" | sed 's/^/30-package: lintian: /'
  if printf '%s\n' "$report" | grep -Eq '^E: |: hardening-'; then
    fail "lintian found errors or hardening tags in $(basename "$built")"
  fi
done
depends=$(dpkg-deb -f "$deb" Depends)
for want in dbus qt6-wayland libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libc6; do
  [[ ", $depends," == *", $want"[\ ,]* ]] || fail "Depends lacks $want: $depends"
done
dpkg-deb -c "$deb" | grep -q '/etc/veltora' && fail "the package ships /etc/veltora; the postinst makes it"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = "/etc/xdg/autostart/veltora.desktop" ] ||
  fail "conffiles should list only the autostart entry"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for page in veltora veltora-upssim; do
  warnings=$(zcat "$unpacked/usr/share/man/man1/$page.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page(1): $warnings"
done

# --- installed, run, removed and purged in a throwaway root -----------------------
# The root's base is bootstrapped once and kept in build/package-root/ (run
# with a changed package list or new apt lists, it is made anew); each run
# works on a tmpfs overlay over it that is gone when the run ends.
if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "30-package: SKIPPED installing the packages: a throwaway root needs root or sudo without a password"
  exit 0
fi
root=build/package-root
tests/package/throwaway-root.sh prepare "$root"
if ! tests/package/throwaway-root.sh probe "$root"; then
  echo "30-package: SKIPPED installing the packages: systemd-nspawn cannot start a container here:"
  tests/package/throwaway-root.sh run "$root" -- /bin/true 2>&1 | head -n 3 | sed 's/^/30-package:   /'
  exit 0
fi
debs="$build/package-debs"
artifacts="$build/package-artifacts"
rm -rf "$debs" "$artifacts"
mkdir -p "$debs" "$artifacts"
cp "$build"/*.deb "$debs/"
# All together once, then each package alone on a fresh overlay, so that one
# package's removal and purge are checked without the others around.
in_root() {
  tests/package/throwaway-root.sh run "$root" \
    --bind-ro="$PWD:/src" --bind-ro="$debs:/debs" --bind="$artifacts:/artifacts" \
    -- /bin/bash /src/tests/package/installed.sh "$@"
}
in_root --together
for deb in "$debs"/*.deb; do
  in_root "$(dpkg-deb -f "$deb" Package)"
done
echo "30-package: $(cd "$debs" && echo *.deb) built, installed in a throwaway root, run, removed and purged"

# veltorad under a real systemd, logind and polkit in a booted throwaway root.
status=0
tests/package/veltorad-booted.sh "$build" || status=$?
case "$status" in
  0) ;;
  77) echo "30-package: SKIPPED veltorad under a booted systemd: no container boots here" ;;
  *) fail "veltorad under a booted systemd failed (exit $status)" ;;
esac
