#!/usr/bin/env bash
# Uses an installed fernix as a host developer would: builds examples/c-host
# with find_package (shared and static) and with pkg-config (shared and
# static), and runs each against that installation's `fernix serve`.
#   usage: scripts/check-examples.sh [BUILD_DIR]      installs BUILD_DIR (default build)
#                                                     to a temporary prefix first
#          scripts/check-examples.sh --prefix PREFIX  uses the fernix installed in PREFIX
#                                                     (e.g. usr/ of an unpacked .deb)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/serve.sh
serve_scratch

scripts/ensure-deps.sh lib make binutils
if [ "${1:-}" = "--prefix" ]; then
  prefix="$(realpath "$2")"
else
  prefix="$work/prefix"
  cmake --install "${1:-build}" --prefix "$prefix" >/dev/null
fi
fernix="$prefix/bin/fernix"
libdir="$(dirname "$(find "$prefix" -name 'libfernix.so.1' | head -n 1)")"
echo "== fernix in $prefix"

echo "== c-host with find_package(fernix): fernix::fernix and fernix::fernix_static"
cmake -S examples/c-host -B "$work/cmake-shared" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-shared" >/dev/null
cmake -S examples/c-host -B "$work/cmake-static" -DCMAKE_PREFIX_PATH="$prefix" -DFERNIX_HOST_STATIC=ON >/dev/null
cmake --build "$work/cmake-static" >/dev/null

echo "== c-host with pkg-config: shared and static"
cp -r examples/c-host "$work/pkg"
PKG_CONFIG_PATH="$libdir/pkgconfig" make -C "$work/pkg" fernix_host fernix_host_static >/dev/null

hosts=("$work/cmake-shared/fernix_host" "$work/cmake-static/fernix_host" "$work/pkg/fernix_host"
       "$work/pkg/fernix_host_static")
for host in "${hosts[@]}"; do
  needs_library=no
  readelf -d "$host" | grep -q 'NEEDED.*libfernix\.so\.1' && needs_library=yes
  case "$host" in
    *static*) expected=no ;;
    *) expected=yes ;;
  esac
  [ "$needs_library" = "$expected" ] || { echo "$host: needs libfernix.so.1: $needs_library, expected $expected" >&2; exit 1; }
done

echo "== against fernix serve"
mkdir "$work/run"
cd "$work/run"
"$fernix" pki . >/dev/null
"$fernix" serve --reply "APPROVED" >serve.out &
server_pid=$!
port="$(serve_port serve.out)" || { echo "fernix serve did not start" >&2; exit 1; }
for host in "${hosts[@]}"; do
  output="$("$host" 127.0.0.1 "$port")"
  echo "$host: $(tail -n 1 <<<"$output")"
  grep -qx "reply: APPROVED" <<<"$output" || { echo "unexpected output from $host: $output" >&2; exit 1; }
done
kill -TERM "$server_pid"
wait "$server_pid"
server_pid=""
echo "== examples passed"
