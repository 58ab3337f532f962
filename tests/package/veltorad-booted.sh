#!/usr/bin/env bash
# The veltorad package under a real systemd as PID 1, with the real
# systemd-logind, dbus-daemon and polkit: a throwaway Debian root booted with
# systemd-nspawn --boot on a tmpfs overlay, the package installed there and
# the service run with --dry-run against veltora-upssim on a pseudo-terminal
# (tests/package/veltorad-booted-checks.sh does the checks inside).
#
#   tests/package/veltorad-booted.sh [BUILD]
#
# BUILD is the build folder holding veltorad_*.deb and veltora_*.deb
# (default build/linux; the package step or `cpack -G DEB` makes them).
# The booted root's base is bootstrapped once into build/booted-root/ and
# kept (tests/package/throwaway-root.sh). Nothing of this machine's
# installation changes: the container, its overlay and its mounts go when
# this script ends, also when a check fails or the script is interrupted.
# Needs root or sudo without a password, mmdebstrap and systemd-nspawn
# (deps/package.txt). Exit status 77 when no container boots here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
say() { echo "veltorad-booted: $*"; }
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { say "SKIPPED: needs root or sudo without a password"; exit 77; }
  exec sudo -n -- "$0" "$@"
fi
build=$(cd "${1:-$top/build/linux}" && pwd)
for package in veltorad veltora; do
  ls "$build/${package}"_*.deb >/dev/null 2>&1 || { say "no ${package}_*.deb in $build" >&2; exit 1; }
done

root="$top/build/booted-root"
"$here/throwaway-root.sh" prepare "$root" "$here/booted-root-packages.txt"
run=$(mktemp -d "$top/build/booted-run.XXXXXX")
mkdir "$run/debs"
cp "$build"/veltorad_*.deb "$build"/veltora_*.deb "$run/debs/"

nspawn=""
leader=""
# SIGTERM asks nspawn for an orderly power-off of the container (of the
# container only: it has a PID namespace of its own). Killing its init takes
# every process of the container with it, and with them the overlay and the
# mount namespace.
stop_container() {
  [ -n "$nspawn" ] || return 0
  kill -TERM "$nspawn" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$nspawn" 2>/dev/null; then
    [ -z "$leader" ] || kill -KILL "$leader" 2>/dev/null || true
    kill -KILL "$nspawn" 2>/dev/null || true
  fi
  wait "$nspawn" 2>/dev/null || true
  nspawn=""
}
finish() {
  local status=$?
  trap - EXIT INT TERM
  stop_container
  if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
    say "the container's console, last lines:" >&2
    tail -n 25 "$run/console.log" >&2 || true
  fi
  rm -rf --one-file-system "$run"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT TERM

# --keep-unit and --register=no: no systemd or machined needed on the host.
# --private-network: the booted system reaches nothing outside.
systemd-nspawn --quiet --register=no --keep-unit --boot --volatile=overlay --private-network \
  --console=read-only --directory="$root/base" --setenv=LANG=C.UTF-8 \
  --bind-ro="$here:/checks" --bind-ro="$run/debs:/debs" >"$run/console.log" 2>&1 &
nspawn=$!
# The container's init: the child of nspawn in a PID namespace of its own
# (nspawn's first child, which sets it up, stays in ours and goes), once it
# has become the container's systemd (before, its root is still ours).
own_pidns=$(readlink /proc/self/ns/pid)
for _ in $(seq 100); do
  for child in $(pgrep -P "$nspawn" || true); do
    if [ "$(readlink "/proc/$child/ns/pid" 2>/dev/null)" != "$own_pidns" ] &&
       [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ]; then
      leader=$child
    fi
  done
  [ -z "$leader" ] || break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.1
done
inside() {
  nsenter --target "$leader" --all \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 SYSTEMD_PAGER=cat "$@"
}
# systemctl answers once the container's systemd listens; --wait then waits
# for the boot to finish.
state=""
deadline=$(( $(date +%s) + 90 ))
while [ -n "$leader" ] && [ -z "$state" ] && [ "$(date +%s)" -lt "$deadline" ] &&
      kill -0 "$nspawn" 2>/dev/null; do
  state=$(timeout 90 nsenter --target "$leader" --all systemctl is-system-running --wait 2>/dev/null || true)
  # "offline": systemctl found no systemd to ask yet.
  if [ -z "$state" ] || [ "$state" = offline ]; then state=""; sleep 0.2; fi
done
case "$state" in
  running) ;;
  degraded)
    say "booted, degraded:"
    inside systemctl --failed --no-legend | sed 's/^/veltorad-booted:   /' ;;
  *)
    say "SKIPPED: no container boots here (state '${state:-none}'); its console:"
    tail -n 15 "$run/console.log" | sed 's/^/veltorad-booted:   /'
    exit 77 ;;
esac
say "booted: $(inside systemctl --version | head -n 1) as PID 1"
inside /bin/bash /checks/veltorad-booted-checks.sh
