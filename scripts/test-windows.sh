#!/usr/bin/env bash
# Runs the cross-built Windows test programs under Wine: headless, in a fresh
# WINEPREFIX, against development servers that a relay from the Linux build
# runs on 127.0.0.1. Also checks fernix.dll's export table.
#   scripts/test-windows.sh [windows build dir] [linux build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
windows_build="$(realpath "${1:-build-windows}")"
linux_build="$(realpath "${2:-build}")"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

wine64=/usr/lib/wine/wine64
relay="$linux_build/tools/fernix_devserver_relay"
for needed in "$wine64" "$relay" "$windows_build/fernix.dll"; do
  [ -e "$needed" ] || { echo "test-windows: missing $needed" >&2; exit 1; }
done

echo "== fernix.dll exports"
scripts/check-dll-exports.sh "$windows_build/fernix.dll"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/fernix-wine.XXXXXX")"
relay_pid=""
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null || true
  WINEPREFIX="$scratch/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
echo "== Wine prefix"
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, so each test program starts quickly.
/usr/lib/wine/wineserver -p
"$wine64" wineboot --init >/dev/null 2>&1

"$relay" >"$scratch/relay.out" &
relay_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/relay.out" ] && break
  sleep 0.1
done
export "$(head -n 1 "$scratch/relay.out")"
[ -n "${FERNIX_DEVSERVER_RELAY:-}" ] || { echo "test-windows: the relay did not start" >&2; exit 1; }
echo "development server relay at $FERNIX_DEVSERVER_RELAY"

echo "== test suite under Wine"
ctest --test-dir "$windows_build" --output-on-failure -j "$jobs" --timeout 300
