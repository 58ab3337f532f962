#!/usr/bin/env bash
# The journal catalog as journalctl reads it: every MESSAGE_ID veltorad
# sends has an entry, and every entry is one veltorad sends.
# Usage: catalog_check.sh CATALOG MESSAGE_IDS_HEADER
set -euo pipefail
catalog=$1
header=$2
root=$(mktemp -d "${TMPDIR:-/tmp}/veltorad-catalog.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/lib/systemd/catalog" "$root/var/lib/systemd/catalog"
cp "$catalog" "$root/usr/lib/systemd/catalog/"
journalctl --root="$root" --update-catalog
listed=$(journalctl --root="$root" --list-catalog | awk '$2 == "veltorad:" {print $1}' | sort)
sent=$(grep -o '"[0-9a-f]\{32\}"' "$header" | tr -d '"' | sort)
if [ "$listed" != "$sent" ] || [ -z "$sent" ]; then
  echo "catalog_check: the catalog lists" $listed >&2
  echo "catalog_check: veltorad sends  " $sent >&2
  exit 1
fi
echo "catalog_check: $(echo "$sent" | wc -l) message ids, each explained"
