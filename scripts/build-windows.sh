#!/usr/bin/env bash
# Cross-builds fernix.dll, its import libraries, the Windows test programs
# and fernix.exe with MinGW-w64 into the directory given, for x64 (default,
# into build-windows) or x86 (32-bit), against the cached static MinGW
# OpenSSL of that architecture.
#   scripts/build-windows.sh [build dir] [x64|x86]
set -euo pipefail
cd "$(dirname "$0")/.."
arch="${2:-x64}"
case "$arch" in
  x64) build="${1:-build-windows}" toolchain=mingw-w64-x86_64
       packages=(g++-mingw-w64-x86-64-posix wine64) ;;
  x86) build="${1:-build-windows32}" toolchain=mingw-w64-i686
       packages=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix wine32:i386) ;;
  *) echo "usage: build-windows.sh [build dir] [x64|x86]" >&2; exit 2 ;;
esac
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# llvm-dlltool makes the MSVC import library; clang and lld-link test it.
scripts/ensure-deps.sh "${packages[@]}" wine dpkg-dev llvm lld clang
openssl_root="$(scripts/build-openssl-mingw.sh "$arch" | tail -n 1)"

# A new OpenSSL (another tarball, another cache entry) needs a fresh
# configuration: CMake keeps the library paths it found.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "OPENSSL_ROOT_DIR:PATH=$openssl_root" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$toolchain.cmake" \
    -DOPENSSL_ROOT_DIR:PATH="$openssl_root" \
    -DFERNIX_BUILD_BENCH=ON ${FERNIX_WINDOWS_CMAKE_ARGS:-}
fi
cmake --build "$build" -j "$jobs"
