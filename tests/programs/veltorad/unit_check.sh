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
