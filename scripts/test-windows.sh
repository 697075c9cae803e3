#!/usr/bin/env bash
# Runs the cross-built Windows test programs under Wine: headless, in a fresh
# WINEPREFIX, against development servers that a relay from the Linux build
# runs on 127.0.0.1. Also checks fernix.dll's export table, runs the CLI
# test against the installed fernix.exe, and builds examples/c-host against
# the installed DLL as a Windows host developer would and runs it against
# the Linux `fernix serve`. The x86 build runs under 32-bit Wine in a
# 32-bit prefix.
#   scripts/test-windows.sh [windows build dir] [linux build dir] [x64|x86]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/serve.sh
arch="${3:-x64}"
case "$arch" in
  x64) wine=/usr/lib/wine/wine64 winearch=win64 toolchain=mingw-w64-x86_64 ;;
  x86) wine=/usr/lib/wine/wine winearch=win32 toolchain=mingw-w64-i686 ;;
  *) echo "usage: test-windows.sh [windows build dir] [linux build dir] [x64|x86]" >&2; exit 2 ;;
esac
windows_build="$(realpath "${1:-build-windows}")"
linux_build="$(realpath "${2:-build}")"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

relay="$linux_build/tools/fernix_devserver_relay"
fernix="$linux_build/tools/fernix"
for needed in "$wine" "$relay" "$fernix" "$windows_build/fernix.dll"; do
  [ -e "$needed" ] || { echo "test-windows: missing $needed" >&2; exit 1; }
done

echo "== fernix.dll exports and image"
scripts/check-dll-exports.sh "$windows_build/fernix.dll"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build/CMakeCache.txt")"
scripts/check-dll-image.sh "$windows_build/fernix.dll" "$arch" "$version"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/fernix-wine.XXXXXX")"
relay_pid=""
server_pid=""
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  WINEPREFIX="$scratch/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=$winearch
unset DISPLAY WAYLAND_DISPLAY
echo "== Wine prefix"
mkdir -p "$WINEPREFIX"
# One wine server for the whole run, so each test program starts quickly.
/usr/lib/wine/wineserver -p
"$wine" wineboot --init >/dev/null 2>&1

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
# Wine now and then fails to start a test program (the test fails in no
# time with no output at all): the tests that failed run once more, alone,
# and a test that fails twice fails the stage.
if ! ctest --test-dir "$windows_build" --output-on-failure -j "$jobs" --timeout 300; then
  echo "== the failed tests once more under Wine"
  ctest --test-dir "$windows_build" --output-on-failure --timeout 300 --rerun-failed
fi

prefix="$scratch/prefix-windows"
cmake --install "$windows_build" --prefix "$prefix" >/dev/null
echo "== installed layout"
for file in bin/fernix.dll bin/fernix.exe lib/fernix.lib lib/libfernix.dll.a include/fernix.h include/fernix.hpp \
  licenses/OpenSSL.txt licenses/mingw-w64-runtime-and-winpthreads.txt licenses/gcc-runtime-libstdc++-libgcc.txt; do
  [ -s "$prefix/$file" ] || { echo "test-windows: the install lacks $file" >&2; exit 1; }
done

echo "== fernix.exe under Wine"
bash tests/cli_test.sh "$prefix/bin/fernix.exe" "$wine"

echo "== an MSVC-style host linked against fernix.lib with lld-link"
scripts/check-msvc-link.sh "$windows_build" "$arch" "$wine"

echo "== examples/c-host against fernix.dll"
cmake -S examples/c-host -B "$scratch/c-host" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$toolchain.cmake" \
  -Dfernix_DIR="$prefix/lib/cmake/fernix" >/dev/null
cmake --build "$scratch/c-host" >/dev/null
# A host ships fernix.dll beside its program and nothing else.
mkdir "$scratch/run"
cp "$scratch/c-host/fernix_host.exe" "$prefix/bin/fernix.dll" "$scratch/run/"
cd "$scratch/run"
"$fernix" pki . >/dev/null
"$fernix" serve --reply "APPROVED" >serve.out &
server_pid=$!
port="$(serve_port serve.out)" || { echo "test-windows: fernix serve did not start" >&2; exit 1; }
output="$("$wine" fernix_host.exe 127.0.0.1 "$port" | tr -d '\r')"
echo "$output"
grep -qx "reply: APPROVED" <<<"$output" || { echo "test-windows: unexpected output from fernix_host.exe" >&2; exit 1; }
[ -n "$(ls log/fernix*.log 2>/dev/null)" ] || { echo "test-windows: the DLL wrote no log" >&2; exit 1; }
echo "== Windows tests passed"
