#!/usr/bin/env bash
# Veltora-Setup-<version>.exe under Wine, in a copy of a prepared prefix (a
# copy takes seconds, a wineboot far longer): a silent install and what it
# leaves (files, Run value, uninstall entry, the settings key, all through
# reg query), a reinstall that keeps stored values and restarts a running
# Veltora, Veltora started from its installed path with its tray icon,
# upgrades with their exit codes (over a running copy 0, with Veltora.exe
# held by a process the installer cannot close 3010, a downgrade 1638 unless
# /FORCE) and the version they show, silent
# uninstalls with and without the settings, and the installer's and the
# uninstaller's pages gone through in German and English, with screenshots.
# Needs DISPLAY (a running X server) and the win32 build.
# usage: installer_tests.sh BUILD_DIR PREPARED_PREFIX SCREENSHOT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
prepared=$2
shots=$3
setup=$(ls "$build"/Veltora-Setup-*.exe)
remote="$build/tests/winapi/win32/win32_program_tests.exe"

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix"
export WINEDEBUG=-all
# No Mono/Gecko dialogs, and no menu entries written into the desktop of
# whoever runs the tests.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cp -a "$prepared" "$WINEPREFIX"
wineserver -p
wineboot >/dev/null 2>&1

drive_c="$WINEPREFIX/drive_c"
installed="$drive_c/Program Files/Veltora"
shortcut="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Veltora.lnk"
settings_key='HKLM\Software\Orlan\Veltora'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltora'

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "installer: ok: $what (${SECONDS}s)"
  else
    echo "installer: FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
# The registry as the last snapshot saw it: one reg query per key, since
# every Wine command takes its time.
snapshot() {
  local key
  for key in "$settings_key" "$run_key" "$uninstall_key"; do
    wine reg query "$key" 2>/dev/null | tr -d '\r' > "$tmp/$(echo "$key" | tr '\\ ' '__')" || true
  done
}
# The data of one value as reg query showed it, or nothing (status 1).
value() {
  sed -n "s/^ *$2 \{2,\}REG_[A-Z_]* \{2,\}//p" "$tmp/$(echo "$1" | tr '\\ ' '__')" | grep .
}
is() { [ "$(value "$1" "$2")" = "$3" ]; }
key_exists() { grep -q '^HKEY_' "$tmp/$(echo "$1" | tr '\\ ' '__')"; }
# Polls for a condition; a removal by the uninstaller runs on after the
# uninstall.exe that was started has exited (it works from a copy of itself).
within() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
gone() { [ ! -e "$1" ]; }
remote() { wine "$remote" --remote "$@" 2>/dev/null; }
veltora_running() { within 30 remote tray-icon; }
veltora_gone() { ! remote tray-icon; }
start_installed() { (cd "$tmp" && wine "C:\\Program Files\\Veltora\\Veltora.exe" >/dev/null 2>&1 &) }

# ---- silent install into the fresh prefix ----------------------------------
check "silent install exits 0" wine "$setup" /S
snapshot
check "Veltora.exe under Program Files" cmp -s "$installed/Veltora.exe" "$build/packaging/win32/Veltora.exe"
check "installed without debug data" eval '! x86_64-w64-mingw32-objdump -h "$installed/Veltora.exe" | grep -q "\.debug_"'
check "debug data beside the build, named by the installed file" eval \
  'x86_64-w64-mingw32-objdump -h "$build/packaging/win32/Veltora.debug" | grep -q "\.debug_info" &&
   x86_64-w64-mingw32-objdump -s -j .gnu_debuglink "$installed/Veltora.exe" | grep -q "Veltora.debug"'
echo "installer: installed Veltora.exe: $(stat -c %s "$installed/Veltora.exe") bytes"
check "uninstaller beside it" test -f "$installed/uninstall.exe"
check "Start-menu entry" test -f "$shortcut"
check "Run value starts it at logon" is "$run_key" Veltora '"C:\Program Files\Veltora\Veltora.exe"'
check "settings: ComPort COM1" is "$settings_key" ComPort COM1
check "settings: Shutdown Time 300 s" is "$settings_key" "Shutdown Time" 0x12c
check "settings: Shutdown Stop 1" is "$settings_key" "Shutdown Stop" 0x1
check "Users may write the settings key" remote users-may-write
check "uninstall entry: name" is "$uninstall_key" DisplayName Veltora
check "uninstall entry: version" is "$uninstall_key" DisplayVersion "$(basename "$setup" .exe | sed 's/^Veltora-Setup-//')"
check "uninstall entry: publisher" is "$uninstall_key" Publisher Orlan
check "uninstall entry: icon" is "$uninstall_key" DisplayIcon 'C:\Program Files\Veltora\Veltora.exe,0'
check "uninstall entry: quiet uninstall" is "$uninstall_key" QuietUninstallString '"C:\Program Files\Veltora\uninstall.exe" /S'
check "uninstall entry: size" eval 'value "$uninstall_key" EstimatedSize >/dev/null'

# ---- a reinstall keeps what the user stored ----------------------------------
store() { wine reg add "$settings_key" /v "$1" /t "$2" /d "$3" /f >/dev/null 2>&1; }
check "the user stores COM5, 42 s, no abort" eval \
  'store ComPort REG_SZ COM5 && store "Shutdown Time" REG_DWORD 42 && store "Shutdown Stop" REG_DWORD 0'
check "silent reinstall exits 0" wine "$setup" /S
snapshot
check "reinstall keeps ComPort" is "$settings_key" ComPort COM5
check "reinstall keeps Shutdown Time" is "$settings_key" "Shutdown Time" 0x2a
check "reinstall keeps Shutdown Stop" is "$settings_key" "Shutdown Stop" 0x0

# ---- the installed program ---------------------------------------------------
start_installed
check "Veltora from Program Files shows its tray icon" veltora_running
check "a reinstall while it runs exits 0" wine "$setup" /S
check "and Veltora runs again afterwards" veltora_running

# ---- upgrades: every running copy, a held file, a downgrade ---------------------
version=$(basename "$setup" .exe | sed 's/^Veltora-Setup-//')
setup_win=$(winepath -w "$setup" 2>/dev/null)
installed_win='C:\Program Files\Veltora'
# The whole exit code of a run (the shell would see only its low 8 bits).
exit_code() {
  rm -f "$tmp/exit-code"
  (cd "$tmp" && wine "$remote" --run exit-code "$@" >/dev/null 2>&1) || true
  tr -d '\r\n' < "$tmp/exit-code" 2>/dev/null || echo none
}
exits() { local want=$1; shift; local got; got=$(exit_code "$@"); echo "installer: exit code $got: $*"; [ "$got" = "$want" ]; }
installed_as() { wine reg add "$uninstall_key" /v DisplayVersion /t REG_SZ /d "$1" /f >/dev/null 2>&1; }
pending_renames() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null |
    tr -d '\r' | grep -qi 'Veltora\.exe'
}
hold_program() {
  # Whatever an earlier case queued goes, so the next check sees only its own.
  wine reg delete 'HKLM\System\CurrentControlSet\Control\Session Manager' \
    /v PendingFileRenameOperations /f >/dev/null 2>&1 || true
  (cd "$tmp" && wine "$remote" --hold 'C:\Program Files\Veltora\Veltora.exe' >"$tmp/hold.log" 2>&1 &)
  within 30 grep -q holding "$tmp/hold.log"
}
release_program() { wine taskkill /f /im win32_program_tests.exe >/dev/null 2>&1 || true; sleep 1; }

installed_as 1.0.0
check "upgrade over a running copy exits 0" exits 0 "$setup_win" /S
snapshot
check "upgrade writes its version once its files are in place" is "$uninstall_key" DisplayVersion "$version"
check "the running copy was ended and runs again" veltora_running

installed_as 1.0.0
check "a process that holds Veltora.exe and cannot be closed" hold_program
check "upgrade with the file held exits 3010 (restart required)" exits 3010 "$setup_win" /S
snapshot
check "held: the version shown stays the one in place" is "$uninstall_key" DisplayVersion 1.0.0
check "held: the new version is noted as pending" is "$uninstall_key" PendingVersion "$version"
check "held: Veltora.exe is queued for the restart" pending_renames
release_program
check "released: a new upgrade exits 0" exits 0 "$setup_win" /S
snapshot
check "released: the new version is shown" is "$uninstall_key" DisplayVersion "$version"
check "released: nothing pending any more" eval '! value "$uninstall_key" PendingVersion'
check "released: Veltora.exe is the new one" cmp -s "$installed/Veltora.exe" "$build/packaging/win32/Veltora.exe"

installed_as 99.0
check "downgrade refused with 1638" exits 1638 "$setup_win" /S
snapshot
check "downgrade: nothing changed" is "$uninstall_key" DisplayVersion 99.0
check "downgrade with /FORCE exits 0" exits 0 "$setup_win" /S /FORCE
snapshot
check "forced downgrade shows its version" is "$uninstall_key" DisplayVersion "$version"
check "and Veltora runs after the forced downgrade" veltora_running

# The uninstaller, waited for (_?=), with Veltora.exe held: 3010 and said.
check "a process holds Veltora.exe again" hold_program
check "uninstall with the file held exits 3010" exits 3010 "$installed_win\uninstall.exe" /S "_?=$installed_win"
check "held: Veltora.exe is queued for removal at the restart" pending_renames
release_program
check "a reinstall after it exits 0" exits 0 "$setup_win" /S
start_installed
check "and Veltora runs again" veltora_running

# ---- silent uninstall keeps the settings ---------------------------------------
check "silent uninstall starts" wine "$installed/uninstall.exe" /S
check "uninstall removes the program folder" within 60 gone "$installed"
check "uninstall ends the running Veltora" veltora_gone
snapshot
check "uninstall removes the Start-menu entry" gone "$shortcut"
check "uninstall removes the Run value" eval '! value "$run_key" Veltora'
check "uninstall removes its entry" eval '! key_exists "$uninstall_key"'
check "uninstall keeps the settings" is "$settings_key" ComPort COM5

# ---- the pages, in German and English ------------------------------------------
# Shows each page, takes its picture, and presses Next (Install, Finish,
# Uninstall, Close). Next is enabled once a page is up; on the finish and
# the last uninstall page once the work is done.
pages() {
  local prefix=$1
  shift
  local page
  for page in "$@"; do
    remote next-ready || { check "page $prefix-$page" false; return; }
    sleep 1
    check "screenshot $prefix-$page.png" import -window root "$shots/$prefix-$page.png"
    remote next || true
  done
}
mkdir -p "$shots"
for lang in de:1031 en:1033; do
  name=${lang%%:*}
  (cd "$tmp" && wine "$setup" "/LANG=${lang#*:}" >/dev/null 2>&1 &)
  pages "installer-$name" welcome components directory finish
  # Finish with "Start Veltora now" ticked starts it.
  check "finish page ($name) starts Veltora" veltora_running
  remote exit || true
  (cd "$tmp" && wine "C:\\Program Files\\Veltora\\uninstall.exe" "/LANG=${lang#*:}" >/dev/null 2>&1 &)
  pages "uninstaller-$name" confirm components done
  check "uninstaller pages ($name) remove the program" within 60 gone "$installed"
done
echo "installer: screenshots in $shots"

# ---- uninstalling with the settings ----------------------------------------------
check "install again" wine "$setup" /S
check "silent uninstall /REMOVESETTINGS starts" wine "$installed/uninstall.exe" /S /REMOVESETTINGS
check "uninstall /REMOVESETTINGS removes the program folder" within 60 gone "$installed"
snapshot
check "uninstall /REMOVESETTINGS removes the settings key" eval '! key_exists "$settings_key"'

[ "$failures" -eq 0 ] || { echo "installer: $failures check(s) failed" >&2; exit 1; }
