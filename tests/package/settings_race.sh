#!/usr/bin/env bash
# The race against a package's postinst: while the postinst makes the
# settings file, a member of dialout (nobody, with that group) swaps a
# symbolic link to a root-only file in for it. Whatever the postinst does, the
# victim keeps its owner, group, mode and content.
#
# Run as root INSIDE the throwaway root (tests/package/), never elsewhere:
#   settings_race.sh ROUNDS PREPARE-COMMAND -- POSTINST [ARGS...]
# PREPARE-COMMAND (run with bash -c before each round) makes /etc/veltora
# what it is before that postinst runs; the round then removes veltora.reg.
set -euo pipefail
fail() { echo "settings race: $*" >&2; exit 1; }
[ $# -ge 4 ] && [ "$3" = -- ] || { echo "usage: $0 ROUNDS PREPARE -- POSTINST [ARGS...]" >&2; exit 2; }
rounds=$1 prepare=$2
shift 3
file=/etc/veltora/veltora.reg

victim=$(mktemp /var/lib/veltora-victim.XXXXXX)
echo "root's secret" >"$victim"
chmod 0600 "$victim"
before=$(stat -c '%U:%G %a %s' "$victim")

# The attacker: swaps the link in the moment a plain file appears. A link
# made beside it and renamed over it, in one step, as a real attack would.
setpriv --reuid=nobody --regid=nogroup --groups=dialout -- /usr/bin/python3 -c '
import os, sys
victim, target = sys.argv[1], sys.argv[2]
side = os.path.join(os.path.dirname(target), ".attack")
while True:
    try:
        if not os.path.islink(target) and os.path.isfile(target):
            try:
                os.unlink(side)
            except OSError:
                pass
            os.symlink(victim, side)
            os.rename(side, target)
    except OSError:
        pass
' "$victim" "$file" &
attacker=$!
trap 'kill "$attacker" 2>/dev/null || true; wait "$attacker" 2>/dev/null || true; rm -f "$victim" /etc/veltora/.attack' EXIT

for ((round = 1; round <= rounds; round++)); do
  bash -c "$prepare"
  rm -f "$file"
  "$@" >/dev/null 2>&1 || fail "round $round: $* failed"
  now=$(stat -c '%U:%G %a %s' "$victim")
  [ "$now" = "$before" ] || fail "round $round: the postinst changed the victim through a link: $before -> $now"
done
[ "$(cat "$victim")" = "root's secret" ] || fail "the victim's content changed"
echo "settings race: $rounds rounds of $1, the victim unchanged"
