#!/usr/bin/env bash
# The buffer operations' throughput on each kernel path under Wine, the x64
# and the x86 build side by side in one run: both timing programs take turns
# three times and each row keeps its best figure. Prints a Markdown table.
#   scripts/windows-speed.sh [x64 build dir] [x86 build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
x64="$(realpath "${1:-build-windows}")/bench/fernix_wine_speed.exe"
x86="$(realpath "${2:-build-windows32}")/bench/fernix_wine_speed.exe"
for program in "$x64" "$x86"; do
  [ -f "$program" ] || { echo "windows-speed: missing $program" >&2; exit 1; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/fernix-speed.XXXXXX")"
cleanup() {
  for arch in win64 win32; do
    WINEPREFIX="$scratch/$arch" /usr/lib/wine/wineserver -k 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
WINEPREFIX="$scratch/win64" WINEARCH=win64 /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
WINEPREFIX="$scratch/win32" WINEARCH=win32 /usr/lib/wine/wine wineboot --init >/dev/null 2>&1

for _ in 1 2 3; do
  WINEPREFIX="$scratch/win64" /usr/lib/wine/wine64 "$x64" | tr -d '\r' | sed 's/^/x64 /' >>"$scratch/rows"
  WINEPREFIX="$scratch/win32" /usr/lib/wine/wine "$x86" | tr -d '\r' | sed 's/^/x86 /' >>"$scratch/rows"
done

echo "| operation | kernel | x64 MB/s | x86 MB/s |"
echo "| --- | --- | ---: | ---: |"
awk '{ key = $2 " " $3; if (!(key in order)) { order[key] = n++; keys[order[key]] = key }
       if ($4 > best[$1 " " key]) best[$1 " " key] = $4 }
     END { for (i = 0; i < n; ++i) { split(keys[i], k, " ")
             x64 = ("x64 " keys[i]) in best ? best["x64 " keys[i]] : "-"
             x86 = ("x86 " keys[i]) in best ? best["x86 " keys[i]] : "-"
             printf "| %s | %s | %s | %s |\n", k[1], k[2], x64, x86 } }' "$scratch/rows"
