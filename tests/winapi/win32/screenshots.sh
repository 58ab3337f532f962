#!/usr/bin/env bash
# Screenshots of Veltora.exe's settings window (German, then English with the
# port's tip shown) and its About window, at 100 %, 150 % and 200 % (Wine's
# LogPixels 96, 144, 192): settings-de.png, settings-en.png, about.png and
# the same with -150 and -200. Needs DISPLAY and WINEPREFIX of a running
# Wine session; restarts that session for each scale, as the desktop and its
# notification area take the scale at their start, and leaves it at 100 %.
# usage: screenshots.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=$1
shots=$2
mkdir -p "$shots"
remote="$build/tests/winapi/win32/win32_program_tests.exe"

set_scale() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -w 2>/dev/null || true
  wineserver -p
  wineboot >/dev/null 2>&1
}
trap 'set_scale 96' EXIT

shoot() {
  local suffix=$1
  wine "$build/programs/veltora-win32/Veltora.exe" >/dev/null 2>&1 &
  local veltora=$!
  local shown=""
  for _ in $(seq 150); do
    if wine "$remote" --remote settings 2>/dev/null; then shown=1; break; fi
    sleep 0.2
  done
  [ -n "$shown" ] || { echo "screenshots: the settings window did not come up" >&2; exit 1; }
  sleep 1
  import -window root "$shots/settings-de$suffix.png"
  wine "$remote" --remote english
  wine "$remote" --remote tip
  import -window root "$shots/settings-en$suffix.png"
  wine "$remote" --remote hide
  wine "$remote" --remote about
  sleep 1
  import -window root "$shots/about$suffix.png"
  wine "$remote" --remote close-about
  wine "$remote" --remote exit
  wait "$veltora" || true
  echo "screenshots: $shots/settings-de$suffix.png $shots/settings-en$suffix.png $shots/about$suffix.png"
}

for scale in 96: 144:-150 192:-200; do
  set_scale "${scale%%:*}"
  shoot "${scale#*:}"
done
