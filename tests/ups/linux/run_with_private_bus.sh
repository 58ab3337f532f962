#!/usr/bin/env bash
# Runs a test program against two private buses: a "system" bus with a mocked
# systemd-logind and a "session" bus with a mocked notification service.
# Usage: run_with_private_bus.sh PROGRAM [ARGS...]
# The buses and mocks are stopped by their pids whatever the outcome.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3   # Debian's python3-dbusmock loads only here
work=$(mktemp -d "${TMPDIR:-/tmp}/veltora-bus.XXXXXX")
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_bus() {  # start_bus NAME -> address in $work/NAME.address
  dbus-daemon --config-file="$here/private_bus.conf" --fork \
    --print-address=3 --print-pid=4 3>"$work/$1.address" 4>"$work/$1.pid"
  pids+=("$(cat "$work/$1.pid")")
}

wait_for_name() {  # wait_for_name ADDRESS NAME MOCK_PID
  local deadline=$((SECONDS + 30))
  until dbus-send --bus="$1" --print-reply --dest=org.freedesktop.DBus / \
          org.freedesktop.DBus.NameHasOwner "string:$2" 2>/dev/null | grep -q 'boolean true'; do
    if ! kill -0 "$3" 2>/dev/null; then
      echo "run_with_private_bus: the mock for $2 ended:" >&2
      cat "$work/$2.log" >&2 || true
      exit 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "run_with_private_bus: $2 did not appear on the bus within 30 s" >&2
      exit 1
    fi
    sleep 0.1
  done
}

start_bus system
start_bus session
system_address=$(head -n1 "$work/system.address")
session_address=$(head -n1 "$work/session.address")

DBUS_SYSTEM_BUS_ADDRESS=$system_address "$python" -m dbusmock --system \
  -t "$here/logind_schedule.py" >"$work/org.freedesktop.login1.log" 2>&1 &
pids+=($!)
wait_for_name "$system_address" org.freedesktop.login1 $!

DBUS_SESSION_BUS_ADDRESS=$session_address "$python" -m dbusmock --session \
  -t "$here/notifications.py" >"$work/org.freedesktop.Notifications.log" 2>&1 &
pids+=($!)
wait_for_name "$session_address" org.freedesktop.Notifications $!

export DBUS_SYSTEM_BUS_ADDRESS=$system_address
export DBUS_SESSION_BUS_ADDRESS=$session_address
# The test program refuses to run without this: on the real system bus it
# would schedule real shutdowns.
export VELTORA_PRIVATE_BUS=1
status=0
"$@" || status=$?
exit "$status"
