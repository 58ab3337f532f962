#!/usr/bin/env bash
# Inside a booted throwaway root (tests/package/veltorad-booted.sh runs it
# there; never on a machine whose installation matters): installs the
# veltorad package from /debs, runs the service under the real systemd,
# logind and polkit with --dry-run against veltora-upssim, and removes and
# purges it again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
say() { echo "veltorad-booted: $*"; }
fail() {
  say "FAILED: $*" >&2
  journalctl -u veltorad -u polkit -u systemd-logind -u ups-sim -n 40 --no-pager -o short-monotonic >&2 || true
  exit 1
}
[ -d /run/systemd/system ] || fail "systemd is not running here"

# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 10))
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
log() { journalctl -u veltorad -o cat --no-pager "$@"; }
count() { log | grep -c -F -- "$1" || true; }
# Waits for one more veltorad line containing $1 than there were before the
# step: mark "TEXT" first, then act, then wait_line.
declare -A marks
mark() { marks[$1]=$(count "$1"); }
has_more() { [ "$(count "$1")" -gt "${marks[$1]:-0}" ]; }
wait_line() { wait_for "${2:-20}" has_more "$1" || fail "no line '$1' in the journal"; }
scheduled() {
  busctl get-property org.freedesktop.login1 /org/freedesktop/login1 \
    org.freedesktop.login1.Manager ScheduledShutdown
}
# The power-off time logind holds, empty when none.
scheduled_usec() {
  local type usec
  read -r _ type usec < <(scheduled)
  [ "$type" != '""' ] && [ "$usec" != 0 ] && [ "$usec" != 18446744073709551615 ] && echo "$usec" || true
}
show() { systemctl show veltorad --value -p "$1"; }
battery() { systemctl kill -s USR1 ups-sim; }
mains() { systemctl kill -s USR2 ups-sim; }

# --- installed under systemd ---------------------------------------------------------
# The simulator's line is a pseudo-terminal, not one of the serial ports the
# unit allows. As installed the service opens no port: it runs dry once
# veltora-config says so, before a port is chosen.
mkdir -p /etc/systemd/system/veltorad.service.d
printf '[Service]\nDeviceAllow=char-pts rw\n' >/etc/systemd/system/veltorad.service.d/20-pty.conf
apt-get install -y -q --no-install-recommends /debs/veltorad_*.deb >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log >&2; fail "apt-get install veltorad"; }
started=$(date +%s)
[ "$(systemctl is-enabled veltorad)" = enabled ] || fail "not enabled on install"
# The postinst starts it; a notify unit is active only once READY=1 came.
[ "$(systemctl is-active veltorad)" = active ] || fail "not active after install: $(show ActiveState)"
pid=$(show MainPID)
[ "$(stat -c %U "/proc/$pid")" = veltorad ] || fail "runs as $(stat -c %U "/proc/$pid")"
groups=" $(sed -n 's/^Groups:\s*//p' "/proc/$pid/status") "
[[ $groups == *" $(getent group dialout | cut -d: -f3) "* ]] || fail "not in dialout: $groups"
[ -n "$(show StatusText)" ] || fail "no STATUS= from the service"
say "installed: active, pid $pid as veltorad, status '$(show StatusText)'"
[[ $(show StatusText) == "no port chosen"* ]] || fail "status as installed: $(show StatusText)"
log | grep -q "no port chosen yet" || fail "no line saying no port is chosen"
if log | grep -q " opened ("; then fail "a port was opened before one was chosen: $(log | grep ' opened (')"; fi
rc=0; veltora-config status >/dev/null || rc=$?
[ "$rc" = 4 ] || fail "veltora-config status exits $rc with no port chosen, not 4"
mark "DRY RUN: a power-off is only rehearsed"
out=$(veltora-config set dry-run on) || fail "veltora-config set dry-run on: $out"
[[ $out == *"veltorad restarted"* ]] || fail "the dry-run mode did not restart the service: $out"
wait_line "DRY RUN: a power-off is only rehearsed"
wait_for 10 sh -c 'systemctl show veltorad --value -p StatusText | grep -q "DRY RUN"' ||
  fail "no DRY RUN in the status: $(show StatusText)"
# Nor does the dry-run setting choose a port.
[[ $(show StatusText) == "no port chosen"* ]] || fail "a port chosen by set dry-run: $(show StatusText)"
pid=$(show MainPID)
say "as installed: no port opened, status '$(show StatusText)'; dry-run on restarted it"

# Whether this container's systemd can enforce DevicePolicy= (on a host
# with hybrid cgroups the devices controller is read-only in a container):
# strict allows not even /dev/null.
enforced=no
systemd-run --wait -q -p DevicePolicy=strict /bin/sh -c ': </dev/null' 2>/dev/null || enforced=yes
say "device access policy enforced in this container: $enforced"

# --- the UPS on a pseudo-terminal, chosen with veltora-config (which reloads) ---------
mkdir -p /opt/veltora
dpkg-deb -x /debs/veltora_*.deb /opt/veltora
systemd-run -q --unit=ups-sim -p User=veltorad -p RuntimeDirectory=ups-sim \
  /opt/veltora/usr/bin/veltora-upssim --interval 200ms --link /run/ups-sim/tty
wait_for 10 test -L /run/ups-sim/tty || fail "the simulator made no pseudo-terminal"
pty=$(readlink /run/ups-sim/tty)
mark "settings reloaded"
mark "link established"
out=$(veltora-config set port "$pty" delay 600 abort on) || fail "veltora-config set: $out"
[[ $out == *"veltorad reloaded"* ]] || fail "veltora-config did not reload the service: $out"
wait_line "settings reloaded"
wait_line "link established"
com=$(veltora-config show | awk '$1 == "port" { print $2 }')
log | grep -q -F "port $com opened ($pty)" || fail "port $com not opened on $pty"
say "veltora-config mapped $com to $pty and reloaded the service; link established"

# systemctl reload re-reads the file; a broken one keeps the running settings.
veltora-config --no-reload set delay 900 >/dev/null
mark "power-off 900 s"
systemctl reload veltorad || fail "systemctl reload"
wait_line "power-off 900 s"
cp /etc/veltora/veltora.reg /tmp/veltora.reg
echo "broken" >/etc/veltora/veltora.reg
mark "settings not reloaded"
systemctl reload veltorad || fail "systemctl reload with a broken file"
wait_line "settings not reloaded"
cp /tmp/veltora.reg /etc/veltora/veltora.reg
veltora-config --no-reload set delay 600 >/dev/null
mark "power-off 600 s"
systemctl reload veltorad
wait_line "power-off 600 s"
[ "$(show MainPID)" = "$pid" ] || fail "a reload replaced the process"
say "systemctl reload: new settings taken, a broken file kept the running ones"

# --- polkit: nobody else may schedule -----------------------------------------------
if out=$(setpriv --reuid=nobody --regid=nogroup --clear-groups busctl call org.freedesktop.login1 \
    /org/freedesktop/login1 org.freedesktop.login1.Manager ScheduleShutdown st dry-poweroff \
    "$(( $(date +%s) + 3600 ))000000" 2>&1); then
  fail "user nobody could schedule a power-off"
fi
say "user nobody may not schedule: $out"

# --- battery and mains, through logind and polkit -----------------------------------
# Another user's shutdown inhibitor must not hold it up: the polkit rule
# lets the service ignore it.
systemd-run -q --unit=inhibitor systemd-inhibit --what=shutdown --mode=block \
  --who=check --why="a blocking inhibitor" sleep infinity
wait_for 10 sh -c 'systemd-inhibit --list --no-legend | grep -q "a blocking inhibitor"' ||
  fail "the inhibitor did not take"
# A hook on the battery target, as the README shows it.
cat >/etc/systemd/system/hook-on-battery.service <<'UNIT'
[Unit]
Description=A hook run while on battery
PartOf=veltora-on-battery.target
[Service]
Type=oneshot
RemainAfterExit=yes
ExecStart=/bin/true
[Install]
WantedBy=veltora-on-battery.target
UNIT
systemctl daemon-reload
systemctl enable -q hook-on-battery.service
mark "on battery: dry-run power-off scheduled"
battery
wait_line "on battery: dry-run power-off scheduled"
wait_for 20 systemctl --quiet is-active hook-on-battery.service ||
  fail "the battery hook did not start: $(systemctl status --no-pager hook-on-battery.service 2>&1 | tail -n 5)"
wait_for 10 sh -c 'systemctl show veltorad --value -p StatusText | grep -q "ON BATTERY since .*power-off at"' ||
  fail "status on battery: $(show StatusText)"
rc=0; veltora-config status >/dev/null || rc=$?
[ "$rc" = 7 ] || fail "veltora-config status exits $rc with a power-off pending, not 7"
say "battery: hook started, status '$(show StatusText)', veltora-config status 7"
usec=$(scheduled_usec)
[ -n "$usec" ] || fail "logind shows nothing scheduled: $(scheduled)"
now=$(date +%s)
[ $(( usec / 1000000 - now )) -gt 580 ] && [ $(( usec / 1000000 - now )) -le 600 ] ||
  fail "scheduled $(( usec / 1000000 - now )) s ahead, not 600"
grep -qx "UID=$(id -u veltorad)" /run/systemd/shutdown/scheduled ||
  fail "logind's schedule is not the service user's: $(cat /run/systemd/shutdown/scheduled)"
[ "$(cat /run/veltorad/scheduled-poweroff)" = "$usec dry" ] ||
  fail "no record of the dry-run power-off in /run/veltorad: $(cat /run/veltorad/scheduled-poweroff)"
say "battery: logind ScheduledShutdown $(scheduled), by uid $(id -u veltorad) (veltorad), despite root's blocking inhibitor"
systemctl stop inhibitor
mark "mains back: power-off cancelled"
mains
wait_line "mains back: power-off cancelled"
[ -z "$(scheduled_usec)" ] || fail "still scheduled after mains: $(scheduled)"
if log | grep -q "could not be put back"; then fail "$(log | grep 'could not be put back')"; fi
wait_for 20 sh -c '! systemctl --quiet is-active hook-on-battery.service' || fail "the battery hook still runs on mains"
rc=0; veltora-config status >/dev/null || rc=$?
[ "$rc" = 0 ] || fail "veltora-config status exits $rc on mains, not 0"
say "mains: hook stopped (PartOf=), veltora-config status 0"
say "mains: cancelled, logind ScheduledShutdown $(scheduled)"

# --- the watchdog keeps it past WatchdogSec= ----------------------------------------
[ "$(show WatchdogUSec)" = 30s ] || fail "WatchdogUSec=$(show WatchdogUSec)"
first_ping=$(show WatchdogTimestampMonotonic)
[ "$first_ping" != 0 ] || fail "no WATCHDOG=1 yet"
left=$(( started + 35 - $(date +%s) ))
[ "$left" -le 0 ] || sleep "$left"
[ "$(show MainPID)" = "$pid" ] && [ "$(show NRestarts)" = 0 ] || fail "the watchdog restarted it"
[ "$(show WatchdogTimestampMonotonic)" -gt "$first_ping" ] || fail "no keep-alives arrive"
say "watchdog: same process 35 s after start, keep-alives arriving"

# --- killed while a power-off is pending: restarted, adopts it unmoved ---------------
mark "on battery: dry-run power-off scheduled"
battery
wait_line "on battery: dry-run power-off scheduled"
usec=$(scheduled_usec)
mark "is still pending: adopted"
mark "opened ($pty)"
systemctl kill -s KILL veltorad
restarted_once() { [ "$(show NRestarts)" = 1 ]; }
wait_for 20 restarted_once || fail "not restarted (NRestarts=$(show NRestarts))"
wait_line "is still pending: adopted"
wait_for 10 systemctl --quiet is-active veltorad || fail "not active after the restart"
[ "$(show MainPID)" != "$pid" ] || fail "the same process after SIGKILL"
# A real port forgets its exclusive flag when the killed holder's descriptor
# closes; a pseudo-terminal keeps it while its master lives (TIOCNXCL).
perl -e 'open(my $f, "+<", $ARGV[0]) or die "$!"; ioctl($f, 0x540D, 0) or die "$!"' "$pty"
wait_line "opened ($pty)"
sleep 2 # ten more battery telegrams, which must not move it later
[ "$(scheduled_usec)" = "$usec" ] || fail "the deadline moved: $usec -> $(scheduled)"
say "SIGKILL: restarted (Restart=on-failure), adopted the power-off at $usec unmoved"
mark "mains back: power-off cancelled"
mains
wait_line "mains back: power-off cancelled"
[ -z "$(scheduled_usec)" ] || fail "still scheduled after mains: $(scheduled)"

# --- logind carries it out, dry ------------------------------------------------------
# Were it not a dry run, only this container would power off, and the checks
# would end here.
veltora-config set delay 2 >/dev/null
mark "on battery: dry-run power-off scheduled"
since=$(date '+%Y-%m-%d %H:%M:%S')
battery
wait_line "on battery: dry-run power-off scheduled"
wait_for 20 sh -c "journalctl -u systemd-logind --since '$since' -o cat | grep -qi 'dry.run'" ||
  fail "logind did not carry out a dry power-off"
say "logind at the deadline: $(journalctl -u systemd-logind --since "$since" -o cat | grep -i 'dry.run' | head -n 1)"
mains
[ "$(systemctl is-active veltorad)" = active ] || fail "not active after the dry power-off"

# --- the journal: each state line with its priority ---------------------------------
while IFS='|' read -r priority text; do
  log -p "$priority..$priority" | grep -q -F -- "$text" ||
    fail "no line '$text' at priority $priority: $(journalctl -u veltorad -o verbose --no-pager | grep -F -B1 -A0 "MESSAGE=$text" | head -n 2)"
done <<'LINES'
2|on battery: dry-run power-off scheduled
4|is still pending: adopted
4|settings not reloaded, the running ones stay
5|link established
5|serial port opened after
5|mains back: power-off cancelled
6|settings reloaded
6|opened (/dev/pts/
LINES
say "journal: state lines at their priorities (crit, warning, notice, info)"
# Each power failure is found by its MESSAGE_ID, and the catalog explains it.
failures=$(journalctl -q -u veltorad -o cat MESSAGE_ID=4f53747bec4b4d14bbb5c7d6f8444197 | grep -c "^on battery" || true)
[ "$failures" -ge 3 ] || fail "only $failures lines with the on-battery MESSAGE_ID"
# Read whole first: grep -q would end the pipe early (pipefail).
catalog=$(journalctl --list-catalog 4f53747bec4b4d14bbb5c7d6f8444197)
grep -q "veltorad: The UPS runs on battery" <<<"$catalog" || fail "the catalog entry is not installed: $catalog"
explained=$(journalctl -u veltorad -x --no-pager MESSAGE_ID=4f53747bec4b4d14bbb5c7d6f8444197)
grep -q "mains power failed" <<<"$explained" || fail "journalctl -x does not explain the line: $explained"
say "journal: $failures power failures found by MESSAGE_ID, explained by the catalog"

# --- the sandbox as systemd sees it -------------------------------------------------
analysis=$(systemd-analyze security --no-pager veltorad 2>&1) || true
exposure=$(grep 'Overall exposure level' <<<"$analysis") || fail "systemd-analyze security: $analysis"
awk '{ exit !($(NF-2) + 0 <= 2.0) }' <<<"$exposure" || fail "$exposure"
say "systemd-analyze security: ${exposure#→ }"

# --- removed and purged under systemd ------------------------------------------------
apt-get remove -y -q veltorad >/dev/null 2>&1 || fail "apt-get remove"
[ "$(systemctl is-active veltorad)" != active ] || fail "still running after removal"
[ -e /etc/veltora/veltora.reg ] || fail "removal took the settings"
apt-get purge -y -q veltorad >/dev/null 2>&1 || fail "apt-get purge"
[ "$(systemctl is-enabled veltorad 2>/dev/null)" != enabled ] || fail "still enabled after purge"
if systemctl --failed --no-legend | grep -q veltorad; then fail "$(systemctl --failed)"; fi
say "removed (service stopped) and purged under systemd"
say "all checks passed"
