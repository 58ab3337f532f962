#!/usr/bin/env bash
# The installed veltora-nut package: the driver where NUT looks for it, its
# manual page, nothing of the desktop; then the driver among NUT's own
# upsdrvctl, upsd, upsc and upsmon (tests/programs/veltora-nut/nut_chain_test.py);
# then removed and purged.
#
# Run as root INSIDE a throwaway root where the package is installed, never
# on a machine whose installation matters: it removes and purges the package.
#
#   tests/package/veltora-nut.sh VERSION [--upssim PATH]
#
# The simulator is /usr/bin/veltora-upssim when the veltora package is
# installed, else the one unpacked from /debs/veltora_*.deb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
package=veltora-nut
. "$here/simulator_args.sh"

# --- installed files -----------------------------------------------------------------
driver=/lib/nut/veltora
[ -x "$driver" ] || fail "$driver is missing"
[ "$("$driver" -V)" = "veltora (NUT driver) $version" ] || fail "$driver -V: $("$driver" -V)"
"$driver" -h | grep -q '^Usage: veltora -a <ups>' || fail "$driver -h"
[ -f /usr/share/man/man8/veltora-nut.8.gz ] || grep -rqs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d ||
  fail "no manual page veltora-nut(8)"
if ldd "$driver" | grep -qi qt; then fail "the driver links Qt"; fi
dpkg -s nut-server >/dev/null 2>&1 || fail "nut-server did not come with it"

# --- among NUT's daemons ---------------------------------------------------------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find_simulator "$work"
# upsmon insists on /run/nut/upsmon.pid: the test needs a mount namespace.
if unshare --mount --propagation private true 2>/dev/null; then
  /usr/bin/python3 "$top/tests/programs/veltora-nut/nut_chain_test.py" "$driver" "$upssim" ||
    fail "the driver among NUT's daemons"
else
  echo "package veltora-nut: no mount namespace here; the chain with NUT's daemons is left out"
fi

# --- removed, then purged ---------------------------------------------------------------
apt-get remove -y -qq veltora-nut >/dev/null
[ ! -e "$driver" ] || fail "$driver is still there after removal"
# Without conffiles a removal leaves nothing for apt to purge; dpkg purges
# what is left, if anything.
dpkg --purge veltora-nut >/dev/null
echo "package veltora-nut: ok"
