#!/usr/bin/env bash
# Lays out a Windows build as a host developer receives it and zips it:
#   bin/fernix.dll  bin/fernix.exe  lib/fernix.lib  lib/libfernix.dll.a
#   include/fernix.h  licenses/ (what the DLL and the tool link in)
# with the CMake package and pkg-config files for MinGW hosts beside them,
# into fernix-VERSION-win64.zip or -win32.zip in the build directory.
#   scripts/package-windows.sh WINDOWS_BUILD x64|x86
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:?usage: package-windows.sh WINDOWS_BUILD x64|x86}")"
case "${2:?}" in
  x64) suffix=win64 ;;
  x86) suffix=win32 ;;
  *) echo "package-windows: unknown architecture $2" >&2; exit 2 ;;
esac
scripts/ensure-deps.sh zip
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
name="fernix-$version-$suffix"
stage="$(mktemp -d "${TMPDIR:-/tmp}/fernix-package.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/$name" >/dev/null
rm -f "$build/$name.zip"
(cd "$stage" && zip -qr "$build/$name.zip" "$name")
echo "$build/$name.zip"
