#!/usr/bin/env bash
# Cross-builds fernix.dll, its import library, the Windows test programs and
# fernix.exe with MinGW-w64 into the directory given (default build-windows),
# against the cached static MinGW OpenSSL.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-windows}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

scripts/ensure-deps.sh g++-mingw-w64-x86-64 wine64 wine dpkg-dev
openssl_root="$(scripts/build-openssl-mingw.sh | tail -n 1)"

# A new OpenSSL (another tarball, another cache entry) needs a fresh
# configuration: CMake keeps the library paths it found.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "OPENSSL_ROOT_DIR:PATH=$openssl_root" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DOPENSSL_ROOT_DIR:PATH="$openssl_root" \
    -DFERNIX_BUILD_BENCH=OFF ${FERNIX_WINDOWS_CMAKE_ARGS:-}
fi
cmake --build "$build" -j "$jobs"
