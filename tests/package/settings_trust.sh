#!/usr/bin/env bash
# With the service installed its settings are root's: a member of dialout
# cannot change them, and root's veltora-config follows no link planted in
# the settings folder. Run as root INSIDE the throwaway root with veltorad
# installed (tests/package/veltorad.sh), never elsewhere.
set -euo pipefail
fail() { echo "settings trust: $*" >&2; exit 1; }
file=/etc/veltora/veltora.reg
as_dialout_member() { setpriv --reuid=nobody --regid=nogroup --groups=dialout --inh-caps=-all -- "$@"; }
state() { stat -c '%U:%G %a %s %Y' "$@"; sha256sum "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Root's settings, as an administrator wrote them.
veltora-config --no-reload set delay 300 abort on >/dev/null ||
  fail "root's veltora-config set failed on root's own settings"
before=$(state "$file")

# --- a member of dialout switching the protection off -------------------------------
if as_dialout_member veltora-config --no-reload set delay 86400 abort off >"$work/out" 2>&1; then
  fail "a dialout member changed the service's settings: $(cat "$work/out")"
fi
[ "$(state "$file")" = "$before" ] || fail "a dialout member's attempt changed $file"
[ -z "$(find /etc/veltora ! -user root)" ] || fail "files of others in /etc/veltora: $(find /etc/veltora ! -user root)"
echo "settings trust: a dialout member cannot change the service's settings ($(head -n 1 "$work/out"))"

# --- a link planted in the folder, against root's veltora-config ---------------------
# The victim: settings in a folder only root may enter.
victim_dir=$(mktemp -d /var/lib/veltora-victim.XXXXXX)
chmod 0700 "$victim_dir"
cp -p "$file" "$victim_dir/veltora.reg"
victim=$(state "$victim_dir/veltora.reg")
mv "$file" "$work/kept.reg"
ln -s "$victim_dir/veltora.reg" "$file"
if veltora-config --no-reload set delay 5 >"$work/out" 2>&1; then
  fail "root's veltora-config wrote through a link in the settings folder: $(cat "$work/out")"
fi
grep -q "$file" "$work/out" || fail "the refusal does not name $file: $(cat "$work/out")"
[ "$(state "$victim_dir/veltora.reg")" = "$victim" ] || fail "root's veltora-config changed the link's target"
[ -z "$(ls -A "$victim_dir" | grep -vx veltora.reg)" ] || fail "files made beside the link's target: $(ls -A "$victim_dir")"
[ -L "$file" ] || fail "the link was replaced"
echo "settings trust: root's veltora-config refuses a link in the folder ($(head -n 1 "$work/out"))"
rm -f "$file"
mv "$work/kept.reg" "$file"
rm -rf "$victim_dir"
