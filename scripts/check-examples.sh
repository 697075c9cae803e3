#!/usr/bin/env bash
# Installs fernix to a temporary prefix and uses it as a host developer would:
# builds examples/c-host with find_package and with pkg-config, runs both
# against `fernix serve`, and runs the Python wrapper's tests.
#   usage: scripts/check-examples.sh [BUILD_DIR]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/serve.sh
root="$PWD"
build="${1:-build}"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

scripts/ensure-deps.sh python3 make
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
fernix="$prefix/bin/fernix"
libdir="$(dirname "$(find "$prefix" -name 'libfernix.so.1' | head -n 1)")"
echo "== installed to $prefix"

echo "== c-host with find_package(fernix)"
cmake -S examples/c-host -B "$work/c-host-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/c-host-cmake" >/dev/null

echo "== c-host with pkg-config"
cp -r examples/c-host "$work/c-host-pkg"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -C "$work/c-host-pkg" >/dev/null

echo "== against fernix serve"
mkdir "$work/run"
cd "$work/run"
"$fernix" pki . >/dev/null
"$fernix" serve --reply "APPROVED" >serve.out &
server_pid=$!
port="$(serve_port serve.out)" || { echo "fernix serve did not start" >&2; exit 1; }
for host in "$work/c-host-cmake/fernix_host" "$work/c-host-pkg/fernix_host"; do
  output="$("$host" 127.0.0.1 "$port")"
  echo "$output"
  grep -qx "reply: APPROVED" <<<"$output" || { echo "unexpected output from $host" >&2; exit 1; }
done
kill -TERM "$server_pid"
wait "$server_pid"
server_pid=""

echo "== Python wrapper"
cd "$root"
FERNIX_LIBRARY="$libdir/libfernix.so.1" FERNIX_CLI="$fernix" python3 examples/python/test_fernix.py
echo "== examples passed"
