#!/usr/bin/env bash
# Uses an installed fernix as a host developer would: builds examples/c-host
# (a C-only project) with find_package (shared and static) and with
# pkg-config (shared and static), and examples/cpp-host as C++17 and C++20,
# and runs each against that installation's `fernix serve`.
#   usage: scripts/check-examples.sh [BUILD_DIR]      installs BUILD_DIR (default build)
#                                                     to a temporary prefix first, and
#                                                     uninstalls it at the end
#          scripts/check-examples.sh --prefix PREFIX  uses the fernix installed in PREFIX
#                                                     (e.g. usr/ of an unpacked .deb)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"
source scripts/lib/serve.sh
serve_scratch

scripts/ensure-deps.sh lib make binutils
if [ "${1:-}" = "--prefix" ]; then
  prefix="$(realpath "$2")"
else
  build="$(realpath "${1:-build}")"
  prefix="$work/prefix"
  # One directory there before the install, which the uninstall must leave.
  mkdir -p "$prefix/share"
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
fernix="$prefix/bin/fernix"
libdir="$(dirname "$(find "$prefix" -name 'libfernix.so.1' | head -n 1)")"
echo "== fernix in $prefix"
pc="$libdir/pkgconfig/fernix.pc"
if grep -n '\.\.' "$pc"; then echo "$pc: a path with '..' in it" >&2; exit 1; fi

echo "== c-host with find_package(fernix): fernix::fernix and fernix::fernix_static"
cmake -S examples/c-host -B "$work/cmake-shared" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-shared" >/dev/null
cmake -S examples/c-host -B "$work/cmake-static" -DCMAKE_PREFIX_PATH="$prefix" -DFERNIX_HOST_STATIC=ON >/dev/null
cmake --build "$work/cmake-static" >/dev/null
# C only: no C++ compiler was even looked for, the static target brought the runtime.
if grep -q '^CMAKE_CXX_COMPILER:' "$work/cmake-static/CMakeCache.txt"; then
  echo "examples/c-host enabled C++" >&2
  exit 1
fi

echo "== cpp-host with find_package(fernix) and fernix.hpp: C++17 and C++20"
for standard in 17 20; do
  cmake -S examples/cpp-host -B "$work/cpp$standard" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_STANDARD=$standard -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
  cmake --build "$work/cpp$standard" >/dev/null
done

echo "== c-host with pkg-config: shared and static"
cp -r examples/c-host "$work/pkg"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# An unpacked package names its own prefix (/usr): pkg-config then reads the
# paths below the directory it was unpacked in.
pc_prefix="$(pkg-config --variable=prefix fernix)"
if [ "$pc_prefix" != "$prefix" ]; then
  [ "${prefix%"$pc_prefix"}$pc_prefix" = "$prefix" ] || { echo "$pc: prefix $pc_prefix, installed in $prefix" >&2; exit 1; }
  export PKG_CONFIG_SYSROOT_DIR="${prefix%"$pc_prefix"}"
fi
make -C "$work/pkg" fernix_host fernix_host_static >/dev/null

hosts=("$work/cmake-shared/fernix_host" "$work/cmake-static/fernix_host" "$work/pkg/fernix_host"
       "$work/pkg/fernix_host_static" "$work/cpp17/fernix_cpp_host" "$work/cpp20/fernix_cpp_host")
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

if [ -n "${build:-}" ]; then
  echo "== uninstall: what the install made goes, the directory that was there stays"
  cmake -DMANIFEST="$build/install_manifest.txt" -P "$source_dir/cmake/FernixUninstall.cmake" >/dev/null
  left="$(cd "$prefix" && find . | sort | tr '\n' ' ')"
  [ "$left" = ". ./share " ] || { echo "left after uninstall: $left" >&2; exit 1; }
fi
echo "== examples passed"
