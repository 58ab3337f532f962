# The Debian package: built from the linux build, installed with apt, its
# files checked, the installed programs run end to end, then removed, which
# must leave the settings file in place, and purged.
set -euo pipefail
scripts/install-deps build linux package

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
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
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb="$(cd "$build" && pwd)/veltora_${version}_${arch}.deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack made no $(basename "$deb")"

# --- the package as built -------------------------------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
for want in dbus libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libc6; do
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

# --- installed ------------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --reinstall "$deb" >/dev/null

[ "$(command -v veltora)" = /usr/bin/veltora ] || fail "veltora is not /usr/bin/veltora"
[ "$(veltora --version)" = "veltora $version" ] || fail "veltora --version: $(veltora --version)"
veltora-upssim --help | grep -q '^Usage: veltora-upssim' || fail "veltora-upssim --help"
[ "$(veltora-upssim --version)" = "veltora-upssim $version" ] || fail "veltora-upssim --version"

desktop-file-validate /usr/share/applications/veltora.desktop /etc/xdg/autostart/veltora.desktop
for size in 16 22 24 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/veltora.png
  file -b "$icon" | grep -q "^PNG image data, $size x $size," || fail "$icon: $(file -b "$icon")"
done
if grep -rqs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d; then
  echo "30-package: dpkg here leaves out manual pages; checked in the package only"
else
  for page in veltora veltora-upssim; do
    [ -f /usr/share/man/man1/$page.1.gz ] || fail "no manual page $page(1)"
  done
fi
[ -f /usr/lib/tmpfiles.d/veltora.conf ] || fail "no tmpfiles entry"

[ "$(stat -c '%U:%G %a' /etc/veltora)" = "root:dialout 2775" ] ||
  fail "/etc/veltora is $(stat -c '%U:%G %a' /etc/veltora)"
[ "$(stat -c '%U:%G %a' /etc/veltora/veltora.reg)" = "root:dialout 664" ] ||
  fail "veltora.reg is $(stat -c '%U:%G %a' /etc/veltora/veltora.reg)"

# The postinst, run again (an upgrade), leaves a written settings file alone.
settings='Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Orlan\Veltora]
"ComPort"="COM2"
'
printf '%s' "$settings" | $sudo tee /etc/veltora/veltora.reg >/dev/null
$sudo chmod 0660 /etc/veltora/veltora.reg
$sudo /var/lib/dpkg/info/veltora.postinst configure "$version"
[ "$(cat /etc/veltora/veltora.reg)" = "$(printf '%s' "$settings")" ] || fail "the postinst rewrote veltora.reg"
[ "$(stat -c '%a' /etc/veltora/veltora.reg)" = 660 ] || fail "the postinst changed the mode of veltora.reg"
$sudo chmod 0664 /etc/veltora/veltora.reg

# The installed programs, end to end.
artifacts="$(cd "$build" && pwd)/package-artifacts"
/usr/bin/python3 tests/package/installed_e2e.py --veltora /usr/bin/veltora \
  --upssim /usr/bin/veltora-upssim --artifacts "$artifacts"

# --- removed, then purged ---------------------------------------------------------
DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq veltora >/dev/null
[ ! -e /usr/bin/veltora ] || fail "veltora is still there after removal"
[ "$(cat /etc/veltora/veltora.reg)" = "$(printf '%s' "$settings")" ] || fail "removal lost the settings file"
DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq veltora >/dev/null
[ ! -e /etc/veltora ] || fail "/etc/veltora is still there after purge"
[ ! -e /etc/xdg/autostart/veltora.desktop ] || fail "the autostart entry outlived the purge"
echo "30-package: $(basename "$deb") built, installed, run, removed and purged"
