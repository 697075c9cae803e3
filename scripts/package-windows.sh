#!/usr/bin/env bash
# Lays out a Windows build as a host developer receives it and zips it:
#   bin/fernix.dll  bin/fernix.exe  lib/fernix.lib  lib/libfernix.dll.a
#   include/fernix.h  include/fernix.hpp  licenses/ (what the DLL and the tool link in)
#   bin/Fernix.Net.dll  bin/Fernix.Net.dll.config  bin/fernix.jar   (the .NET and Java bindings)
# with the CMake package and pkg-config files for MinGW hosts beside them,
# into fernix-VERSION-win64.zip or -win32.zip in the build directory. The
# bindings are platform-neutral and come from the Linux build's
# `make bindings`. No two files in the zip may share a name in any letter
# case: Windows keeps only one of them in a folder.
#   scripts/package-windows.sh WINDOWS_BUILD x64|x86 [LINUX_BUILD]   (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:?usage: package-windows.sh WINDOWS_BUILD x64|x86 [LINUX_BUILD]}")"
case "${2:?}" in
  x64) suffix=win64 ;;
  x86) suffix=win32 ;;
  *) echo "package-windows: unknown architecture $2" >&2; exit 2 ;;
esac
linux_build="${3:-build}"
bindings=("$linux_build/bindings/dotnet/Fernix.Net.dll" "$linux_build/bindings/dotnet/Fernix.Net.dll.config"
          "$linux_build/bindings/java/fernix.jar")
for file in "${bindings[@]}"; do
  [ -s "$file" ] || { echo "package-windows: no $file: run make bindings first" >&2; exit 1; }
done
scripts/ensure-deps.sh zip
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
name="fernix-$version-$suffix"
stage="$(mktemp -d "${TMPDIR:-/tmp}/fernix-package.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/$name" >/dev/null
cp "${bindings[@]}" "$stage/$name/bin/"
scripts/check-case-clashes.sh "$stage/$name"
rm -f "$build/$name.zip"
(cd "$stage" && zip -qr "$build/$name.zip" "$name")
echo "$build/$name.zip"
