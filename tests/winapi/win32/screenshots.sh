#!/usr/bin/env bash
# Screenshots of Veltora.exe's settings window (German and English) and its
# About window. Needs DISPLAY and WINEPREFIX of a running Wine session.
# usage: screenshots.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=$1
shots=$2
mkdir -p "$shots"
remote="$build/tests/winapi/win32/win32_program_tests.exe"
wine "$build/programs/veltora-win32/Veltora.exe" >/dev/null 2>&1 &
veltora=$!
shown=""
for _ in $(seq 150); do
  if wine "$remote" --remote settings 2>/dev/null; then shown=1; break; fi
  sleep 0.2
done
[ -n "$shown" ] || { echo "screenshots: the settings window did not come up" >&2; exit 1; }
sleep 1
import -window root "$shots/settings-de.png"
wine "$remote" --remote english
sleep 1
import -window root "$shots/settings-en.png"
wine "$remote" --remote hide
wine "$remote" --remote about
sleep 1
import -window root "$shots/about.png"
wine "$remote" --remote close-about
wine "$remote" --remote exit
wait "$veltora" || true
echo "screenshots: $shots/settings-de.png $shots/settings-en.png $shots/about.png"
