#!/usr/bin/env bash
# The installed veltorad package, end to end. Run as root INSIDE a throwaway
# root where the veltorad package (and veltora, for the simulator, or give
# --upssim) is installed: it checks the installed files, the user and the
# enabled unit, then runs /usr/sbin/veltorad as its own user against
# veltora-upssim with --dry-run, on a private system bus with the logind mock.
# It changes nothing outside its temporary folders, but it is written for a
# root whose installation does not matter.
#
#   tests/package/veltorad_installed.sh [--upssim PATH]
#
# Needs, in that root: dbus-daemon, dbus-bin, python3-dbus, python3-dbusmock,
# python3-gi, util-linux (setpriv), systemd (systemd-analyze).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
upssim=/usr/bin/veltora-upssim
while [ $# -gt 0 ]; do
  case "$1" in
    --upssim) upssim=$2; shift 2 ;;
    *) echo "usage: $0 [--upssim PATH]" >&2; exit 2 ;;
  esac
done
fail() { echo "veltorad_installed: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root inside the throwaway root"

# --- installed files, user, unit -------------------------------------------------
for f in /usr/sbin/veltorad /usr/sbin/veltora-config; do
  [ -x "$f" ] || fail "$f is missing"
done
version=$(dpkg-query -W -f='${Version}' veltorad)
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
[ -x "$upssim" ] || fail "no simulator at $upssim (install veltora or give --upssim)"
"$top/tests/ups/linux/run_with_private_bus.sh" /usr/bin/python3 \
  "$top/tests/service/linux/veltorad_test.py" --veltorad /usr/sbin/veltorad --upssim "$upssim" \
  --config /usr/sbin/veltora-config --as-user veltorad battery_then_mains a_restart_adopts ready_and_watchdog reload_takes the_config_command
echo "veltorad_installed: the installed veltorad works as its own user"
