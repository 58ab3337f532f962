#!/usr/bin/env bash
# A throwaway Debian root for the package tests, so that they never install,
# change or remove anything of the machine's own system.
#
#   throwaway-root.sh prepare DIR [PACKAGE-LIST]
#       Bootstraps DIR/base: a minbase system of the host's release with the
#       packages in PACKAGE-LIST, tests/package/root-packages.txt unless
#       given (the tools the checks need; nothing of ours). Kept for later
#       runs while its inputs (this script, that list, the host's apt sources
#       and package lists) stay the same. Its log is DIR/base.log.
#   throwaway-root.sh run DIR [systemd-nspawn options] -- COMMAND [ARGS...]
#       Runs COMMAND as root in a container on DIR/base with a tmpfs overlay
#       over its whole tree (systemd-nspawn --volatile=overlay): whatever the
#       command installs or removes is gone when it ends, and DIR/base stays
#       as it was.
#   throwaway-root.sh probe DIR
#       Status 0 when a container can be started here on DIR/base.
#
# The base takes its release, mirrors and package lists from the host's apt.
# It links the packages already in the host's apt cache into its own cache
# (same file system only), so it downloads only what the host has not; the
# host's files are only read. Needs root or sudo, mmdebstrap and
# systemd-nspawn (deps/package.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

usage() { sed -n '2,/^set -e/p' "$self" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
[ $# -ge 2 ] || usage
cmd=$1 dir=$2
shift 2

# The host's Debian sources: one line per mirror, suite and component of the
# host's release and its updates and security suites.
host_sources() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "throwaway-root: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk -v c="$codename" '$2 == c || $2 == c "-updates" || $2 == c "-security" { print "deb " $0 }' |
    sort -u
}

# Whether the host has the package list of every one of those sources.
host_lists_complete() {
  local file
  while read -r file; do
    [ -n "$file" ] || continue
    [ -f "$file" ] || return 1
  done < <(apt-get indextargets --format '$(FILENAME)' 'Identifier: Packages' "Architecture: $(dpkg --print-architecture)")
}

case "$cmd" in
prepare)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  list=${1:-$here/root-packages.txt}
  packages=$(sed 's/#.*//' "$list" | xargs | tr ' ' ,)
  exec 9>"$dir/.lock"
  flock 9
  # A snapshot of the host's apt state, taken under scripts/install-deps'
  # lock so that no apt run of a step beside this one changes it meanwhile.
  host="$dir/host-apt"
  $sudo rm -rf --one-file-system "$host"
  mkdir -p "$host/lists" "$host/archives"
  (
    exec 8>"$here/../../build/.install-deps.lock"
    flock 8
    host_sources >"$host/sources.list"
    if host_lists_complete; then
      for f in /var/lib/apt/lists/*_*; do [ -f "$f" ] && cp "$f" "$host/lists/"; done
    fi
    # Hard links cost no space and leave the host's files as they are: apt
    # in the root only reads them, and a run's overlay takes any change.
    debs=(/var/cache/apt/archives/*.deb)
    if [ -e "${debs[0]}" ] && ln "${debs[0]}" "$host/archives/" 2>/dev/null; then
      cp -l -n "${debs[@]:1}" "$host/archives/" 2>/dev/null || true
    fi
  )
  [ -s "$host/sources.list" ] || { echo "throwaway-root: the host's apt has no sources for $codename" >&2; exit 1; }
  key=$( { cat "$self" "$list" "$host/sources.list";
           cat "$host"/lists/*Release 2>/dev/null || true; } | sha256sum | cut -d' ' -f1)
  if [ -d "$dir/base" ] && [ "$(cat "$dir/base.key" 2>/dev/null)" = "$key" ]; then
    echo "throwaway-root: $dir/base is ready"
    exit 0
  fi
  # --one-file-system: never into anything still mounted below a root.
  $sudo rm -rf --one-file-system "$dir/base" "$dir/base.new" "$dir/base.key"
  skip_update=()
  if ls "$host"/lists/*Packages* >/dev/null 2>&1; then skip_update=(--skip=update); fi
  start=$(date +%s)
  # force-unsafe-io: dpkg's fsyncs are wasted on a root that is thrown away.
  # The apt cache and lists stay in the base for the packages installed later.
  # A mount namespace of its own takes the mounts it makes in the root
  # (/proc, /sys, /dev) with it, however it ends.
  if ! $sudo unshare --mount --propagation private mmdebstrap --variant=minbase --mode=root --format=directory \
      --dpkgopt=force-unsafe-io --skip=cleanup/apt --skip=essential/unlink \
      "${skip_update[@]}" --include="$packages" \
      --setup-hook="bash \"$self\" seed \"\$1\" \"$host\"" \
      "$codename" "$dir/base.new" "$host/sources.list" >"$dir/base.log" 2>&1; then
    tail -n 40 "$dir/base.log" >&2
    echo "throwaway-root: mmdebstrap failed; the whole log is $dir/base.log" >&2
    exit 1
  fi
  $sudo mv "$dir/base.new" "$dir/base"
  echo "$key" >"$dir/base.key"
  echo "throwaway-root: $dir/base bootstrapped in $(( $(date +%s) - start )) s"
  ;;
seed)
  # mmdebstrap's setup hook: the snapshot of the host's lists and packages.
  host=$1
  mkdir -p "$dir/var/lib/apt/lists" "$dir/var/cache/apt/archives"
  cp -l -r "$host/lists/." "$dir/var/lib/apt/lists/" 2>/dev/null || cp -r "$host/lists/." "$dir/var/lib/apt/lists/"
  cp -l -r "$host/archives/." "$dir/var/cache/apt/archives/" 2>/dev/null || true
  ;;
probe)
  [ -d "$dir/base" ] || exit 1
  "$self" run "$dir" -- /bin/true >/dev/null 2>&1
  ;;
run)
  dir=$(cd "$dir" && pwd)
  [ -d "$dir/base" ] || { echo "throwaway-root: no $dir/base; run prepare first" >&2; exit 1; }
  # --keep-unit and --register=no: no systemd or machined needed on the host.
  # nspawn's note that it would not remove its propagation folder is noise.
  $sudo systemd-nspawn --quiet --register=no --keep-unit --as-pid2 --volatile=overlay \
    --directory="$dir/base" --setenv=LANG=C.UTF-8 --setenv=PYTHONDONTWRITEBYTECODE=1 "$@" \
    2> >(grep -v --line-buffered 'Attempted to remove disk file system' >&2)
  ;;
*)
  usage
  ;;
esac
