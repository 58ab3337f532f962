#!/usr/bin/env bash
# The installed veltora package, inside the throwaway root (run by
# installed.sh): its files, the postinst's settings file, the installed
# programs end to end, then removal, which must keep the settings file, and
# purge, which takes it.
#   veltora.sh VERSION
set -euo pipefail
version=$1
fail() { echo "package veltora: $*" >&2; exit 1; }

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
  echo "package veltora: dpkg here leaves out manual pages; checked in the package only"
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
printf '%s' "$settings" >/etc/veltora/veltora.reg
chmod 0660 /etc/veltora/veltora.reg
/var/lib/dpkg/info/veltora.postinst configure "$version"
[ "$(cat /etc/veltora/veltora.reg)" = "$(printf '%s' "$settings")" ] || fail "the postinst rewrote veltora.reg"
[ "$(stat -c '%a' /etc/veltora/veltora.reg)" = 660 ] || fail "the postinst changed the mode of veltora.reg"
chmod 0664 /etc/veltora/veltora.reg
# Nor a folder an administrator tightened.
chown root:root /etc/veltora && chmod 00755 /etc/veltora
/var/lib/dpkg/info/veltora.postinst configure "$version"
[ "$(stat -c '%U:%G %a' /etc/veltora)" = "root:root 755" ] ||
  fail "the postinst loosened the tightened folder to $(stat -c '%U:%G %a' /etc/veltora)"
chown root:dialout /etc/veltora && chmod 2775 /etc/veltora

# A dialout member swapping a link to a root-only file in for the settings
# file while the postinst makes it, at an installation and at an upgrade.
saved=$(mktemp)
cp -p /etc/veltora/veltora.reg "$saved"
for previous in "" "$version"; do
  bash tests/package/settings_race.sh 40 true -- /var/lib/dpkg/info/veltora.postinst configure $previous ||
    fail "the postinst followed a link planted for the settings file"
done
# The last round may leave the attacker's link in its place.
rm -f /etc/veltora/veltora.reg
cp -p "$saved" /etc/veltora/veltora.reg
rm -f "$saved"

# The installed programs, end to end.
/usr/bin/python3 tests/package/installed_e2e.py --veltora /usr/bin/veltora \
  --upssim /usr/bin/veltora-upssim --artifacts /artifacts/veltora

# --- removed, then purged ---------------------------------------------------------
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq veltora >/dev/null
[ ! -e /usr/bin/veltora ] || fail "veltora is still there after removal"
[ "$(cat /etc/veltora/veltora.reg)" = "$(printf '%s' "$settings")" ] || fail "removal lost the settings file"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq veltora >/dev/null
# The service package shares the settings: they go with the last of the two.
if dpkg-query -W -f='${db:Status-Abbrev}' veltorad 2>/dev/null | grep -q '^i'; then
  [ "$(cat /etc/veltora/veltora.reg)" = "$(printf '%s' "$settings")" ] ||
    fail "the purge took the settings that the installed veltorad uses"
else
  [ ! -e /etc/veltora ] || fail "/etc/veltora is still there after purge"
fi
[ ! -e /etc/xdg/autostart/veltora.desktop ] || fail "the autostart entry outlived the purge"
echo "package veltora: $version installed, checked, run end to end, removed and purged"
