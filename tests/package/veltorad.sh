#!/usr/bin/env bash
# The installed veltorad package, end to end: its files, its user and the
# unit enabled on install; then /usr/sbin/veltorad run as its own user
# against veltora-upssim with --dry-run, on a private system bus with the
# logind mock; then removed and purged.
#
# Run as root INSIDE a throwaway root where the package is installed (the
# package step's tests/package/installed.sh calls it there), never on a
# machine whose installation matters: it removes and purges the package.
#
#   tests/package/veltorad.sh VERSION [--upssim PATH]
#
# The simulator is /usr/bin/veltora-upssim when the veltora package is
# installed, else the one unpacked from /debs/veltora_*.deb.
# Needs, in that root: dbus-daemon, dbus-bin, python3-dbus, python3-dbusmock,
# python3-gi (tests/package/root-packages.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
package=veltorad
. "$here/simulator_args.sh"

# --- installed files, user, unit -------------------------------------------------
for f in /usr/sbin/veltorad /usr/sbin/veltora-config; do
  [ -x "$f" ] || fail "$f is missing"
done
[ "$(veltorad --version)" = "veltorad $version" ] || fail "veltorad --version: $(veltorad --version)"
veltora-config --help | grep -q '^Usage: veltora-config' || fail "veltora-config --help"
unit=/usr/lib/systemd/system/veltorad.service
[ -f "$unit" ] || unit=/lib/systemd/system/veltorad.service
[ -f "$unit" ] || fail "no veltorad.service"
[ -f /usr/share/polkit-1/rules.d/60-veltorad.rules ] || fail "no polkit rule"
getent passwd veltorad >/dev/null || fail "no user veltorad"
id -nG veltorad | tr ' ' '\n' | grep -qx dialout || fail "veltorad is not in dialout: $(id -nG veltorad)"
[ "$(id -u veltorad)" -lt 1000 ] || fail "veltorad is no system user"
# Enabled on install, as Debian does (the link exists even where systemd
# does not run, as in a throwaway root).
[ -L /etc/systemd/system/multi-user.target.wants/veltorad.service ] ||
  fail "veltorad.service is not enabled"
# The settings are the administrator's.
[ "$(stat -c '%U:%G %a' /etc/veltora)" = "root:root 755" ] ||
  fail "/etc/veltora is $(stat -c '%U:%G %a' /etc/veltora)"
[ "$(stat -c '%U:%G %a' /etc/veltora/veltora.reg)" = "root:root 644" ] ||
  fail "veltora.reg is $(stat -c '%U:%G %a' /etc/veltora/veltora.reg)"
systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify $unit"
# Nothing of the desktop comes with it.
if ldd /usr/sbin/veltorad | grep -qi qt; then fail "veltorad links Qt"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The postinst run again below, as dpkg runs it.
export DPKG_MAINTSCRIPT_PACKAGE=veltorad DPKG_MAINTSCRIPT_NAME=postinst

# --- the settings: root's, and nobody else's way in ------------------------------------
# The postinst over a folder that the tray package made for dialout, at an
# installation and at an upgrade, while a dialout member swaps in a link to
# a root-only file: the victim stays as it was, the folder ends up root's.
desktop_folder='chown root:dialout /etc/veltora && chmod 2775 /etc/veltora'
for previous in "" "$version"; do
  bash tests/package/settings_race.sh 15 "$desktop_folder" -- \
    /var/lib/dpkg/info/veltorad.postinst configure $previous ||
    fail "the postinst followed a link planted for the settings file"
done
[ "$(stat -c '%U:%G %a' /etc/veltora)" = "root:root 755" ] ||
  fail "after the postinst /etc/veltora is $(stat -c '%U:%G %a' /etc/veltora)"
# A link planted before, or a second name of another file: refused, left alone.
for plant in "ln -s /etc/shadow /etc/veltora/veltora.reg" "ln /etc/shadow /etc/veltora/veltora.reg"; do
  shadow=$(stat -c '%U:%G %a' /etc/shadow)
  rm -f /etc/veltora/veltora.reg
  $plant
  /var/lib/dpkg/info/veltorad.postinst configure "$version" 2>"$work/refused" >/dev/null
  grep -q '^veltora: /etc/veltora/veltora.reg (owner .*; left alone$' "$work/refused" ||
    fail "no line about the planted file ($plant): $(cat "$work/refused")"
  [ "$(stat -c '%U:%G %a' /etc/shadow)" = "$shadow" ] || fail "the postinst changed /etc/shadow ($plant)"
done
rm -f /etc/veltora/veltora.reg
/var/lib/dpkg/info/veltorad.postinst configure "$version" >/dev/null
# The tray package's tmpfiles entry, run as at every boot, leaves them root's.
dpkg-deb --fsys-tarfile "$(ls /debs/veltora_*.deb | head -n 1)" |
  tar -xO ./usr/lib/tmpfiles.d/veltora.conf >"$work/veltora.conf"
systemd-tmpfiles --create "$work/veltora.conf"
[ "$(stat -c '%U:%G %a' /etc/veltora /etc/veltora/veltora.reg | xargs)" = "root:root 755 root:root 644" ] ||
  fail "the tray package's tmpfiles entry loosened the settings: $(stat -c '%n %U:%G %a' /etc/veltora /etc/veltora/veltora.reg)"

# A dialout member against the service's settings, and a link against root's
# veltora-config.
bash tests/package/settings_trust.sh

# --- end to end, as its own user ----------------------------------------------------
find_simulator "$work"
chmod 0755 "$work"
"$top/tests/ups/linux/run_with_private_bus.sh" /usr/bin/python3 \
  "$top/tests/programs/veltorad/veltorad_test.py" --veltorad /usr/sbin/veltorad --upssim "$upssim" \
  --config /usr/sbin/veltora-config --as-user veltorad \
  battery_then_mains a_restart_adopts ready_and_watchdog reload_takes the_config_command

# --- removed, then purged ---------------------------------------------------------
apt-get remove -y -qq veltorad >/dev/null
[ ! -e /usr/sbin/veltorad ] || fail "veltorad is still there after removal"
[ -e /etc/veltora ] || fail "removal took the settings folder"
# They stay root's: a removal never loosens them.
[ "$(stat -c '%U:%G %a' /etc/veltora /etc/veltora/veltora.reg | xargs)" = "root:root 755 root:root 644" ] ||
  fail "removal changed the settings: $(stat -c '%n %U:%G %a' /etc/veltora /etc/veltora/veltora.reg)"
apt-get purge -y -qq veltorad >/dev/null
[ ! -e /etc/systemd/system/multi-user.target.wants/veltorad.service ] ||
  fail "the service is still enabled after purge"
if ! dpkg-query -W -f='${db:Status-Abbrev}' veltora 2>/dev/null | grep -q '^i'; then
  [ ! -e /etc/veltora ] || fail "/etc/veltora is still there after purge"
fi
echo "package veltorad: $version installed, checked, run end to end as its own user, removed and purged"
