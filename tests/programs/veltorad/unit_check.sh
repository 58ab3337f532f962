#!/usr/bin/env bash
# The unit file as systemd reads it: `systemd-analyze verify` passes, and the
# sandbox keeps `systemd-analyze security` exposure at 2.0 or lower.
# Usage: unit_check.sh UNIT VELTORAD
set -euo pipefail
unit=$1
program=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/veltorad-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT
# verify insists that the program exists; point it at the build's.
sed "s|^ExecStart=/usr/sbin/veltorad|ExecStart=$program|" "$unit" > "$work/veltorad.service"
systemd-analyze verify --man=no "$work/veltorad.service"
systemd-analyze security --offline=true --threshold=20 "$work/veltorad.service" > "$work/security" || {
  cat "$work/security" >&2
  echo "unit_check: exposure above 2.0" >&2
  exit 1
}
grep 'Overall exposure level' "$work/security"
# With the drop-in veltora-config writes for a nut:// port (the network
# toward that server only), the exposure stays at 2.0 or lower too.
mkdir "$work/veltorad.service.d"
printf '[Service]\nPrivateNetwork=no\nRestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\nIPAddressAllow=192.0.2.10\n' \
  > "$work/veltorad.service.d/50-veltora-nut.conf"
(cd "$work" && systemd-analyze verify --man=no veltorad.service)
(cd "$work" && systemd-analyze security --offline=true --threshold=20 veltorad.service) > "$work/security" || {
  cat "$work/security" >&2
  echo "unit_check: exposure with the nut:// drop-in above 2.0" >&2
  exit 1
}
grep -q 'PrivateNetwork=.*has access' "$work/security" || { echo "unit_check: the drop-in was not read" >&2; exit 1; }
grep 'Overall exposure level' "$work/security"
