# The Windows program Veltora.exe and its installer: cross-built with
# mingw-w64 and NSIS, the installer's and the program's tests run under Wine
# on a virtual X display, then screenshots of the program's two windows.
set -euo pipefail
scripts/install-deps win32

build="$PWD/build/win32"
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No Mono/Gecko installer dialogs, and no menu entries written into the
# desktop of whoever runs the tests.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"

tmp=$(mktemp -d)
xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# A display of its own before the first wine command. Its number arrives
# through a pipe: read returns when Xvfb writes it or exits.
mkfifo "$tmp/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb_pid=$!
display=""
read -r -t 120 display <"$tmp/display" || true
[ -n "$display" ] || { echo "40-win32: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# A new prefix is made while the build runs, and written out in full
# (wineserver -w waits until the server has saved the registry and left).
boot_pid=""
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  (wineboot -i && wineserver -w) >"$tmp/wineboot.log" 2>&1 &
  boot_pid=$!
fi
cmake --preset win32
cmake --build --preset win32
if [ -n "$boot_pid" ] && ! wait "$boot_pid"; then
  echo "40-win32: wineboot could not make the prefix $WINEPREFIX:" >&2
  tail -n 30 "$tmp/wineboot.log" >&2
  exit 1
fi

status=0
# The installer: installs, reinstalls and uninstalls in a copy of the
# prepared prefix (written out in full above, and not yet touched by any
# test) with a wineserver of its own; screenshots of its pages.
tests/installer/win32/installer_tests.sh "$build" "$WINEPREFIX" "$build/screenshots" || status=$?

# One wineserver for the whole run, or every test waits for its own. The
# session's background programs (services, the desktop with its system tray)
# start here with their output on /dev/null: started by a test instead, they
# would hold its output pipe open and ctest would wait for them.
wineserver -p
wineboot >/dev/null 2>&1

ctest --preset win32 -j2 || status=$?

# Screenshots of the settings window (German, then English) and the About
# window, into build/win32/screenshots/.
tests/winapi/win32/screenshots.sh "$build" "$build/screenshots"
exit "$status"
