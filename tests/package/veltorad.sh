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
[ "$(stat -c '%U:%G %a' /etc/veltora)" = "root:dialout 2775" ] ||
  fail "/etc/veltora is $(stat -c '%U:%G %a' /etc/veltora)"
systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify $unit"
# Nothing of the desktop comes with it.
if ldd /usr/sbin/veltorad | grep -qi qt; then fail "veltorad links Qt"; fi

# --- end to end, as its own user ----------------------------------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
apt-get purge -y -qq veltorad >/dev/null
[ ! -e /etc/systemd/system/multi-user.target.wants/veltorad.service ] ||
  fail "the service is still enabled after purge"
if ! dpkg-query -W -f='${db:Status-Abbrev}' veltora 2>/dev/null | grep -q '^i'; then
  [ ! -e /etc/veltora ] || fail "/etc/veltora is still there after purge"
fi
echo "package veltorad: $version installed, checked, run end to end as its own user, removed and purged"
