#!/usr/bin/env bash
# Fails when two files under DIR have names that are equal ignoring letter
# case (wherever they lie: a host copies them into one folder, and Windows
# keeps only one of Fernix.dll and fernix.dll there), and lists them.
#   usage: scripts/check-case-clashes.sh DIR
set -euo pipefail
dir="${1:?usage: check-case-clashes.sh DIR}"
clashes="$(find "$dir" -type f -printf '%f\n' | tr '[:upper:]' '[:lower:]' | sort | uniq -d)"
[ -z "$clashes" ] && exit 0
echo "check-case-clashes: in $dir, names equal ignoring letter case:" >&2
while IFS= read -r lower; do
  find "$dir" -type f -printf '%P\n' | while IFS= read -r path; do
    [ "$(basename "$path" | tr '[:upper:]' '[:lower:]')" = "$lower" ] && echo "  $path" >&2
  done
done <<<"$clashes"
exit 1
