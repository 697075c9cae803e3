#!/usr/bin/env bash
# Fails unless the built fernix.dll is what a Windows deployment takes: the
# expected architecture, no debug sections (they stay in fernix.dll.debug),
# a version resource naming the project version, and imports from system
# DLLs only (the C++ runtime, winpthreads and OpenSSL are linked in).
#   scripts/check-dll-image.sh fernix.dll x64|x86 VERSION
set -euo pipefail
dll="${1:?usage: check-dll-image.sh fernix.dll x64|x86 VERSION}"
arch="${2:?}"
version="${3:?}"
objdump=x86_64-w64-mingw32-objdump
fail() { echo "check-dll-image: $dll: $*" >&2; exit 1; }

case "$arch" in
  x64) format=pei-x86-64 ;;
  x86) format=pei-i386 ;;
  *) fail "unknown architecture $arch" ;;
esac
"$objdump" -f "$dll" | grep -q "file format $format\$" || fail "not $format"

debug="$("$objdump" -h "$dll" | awk '$2 ~ /^\.(debug|zdebug)/ {print $2}')"
[ -z "$debug" ] || fail "debug sections left in:" $debug
[ -f "$dll.debug" ] || fail "no $dll.debug beside it"

llvm-readobj --coff-resources "$dll" | grep -q "Type: VERSIONINFO" || fail "no version resource"
for field in FileVersion ProductVersion; do
  strings -el "$dll" | grep -A1 -x "$field" | tail -n 1 | grep -qx "$version" \
    || fail "$field is not $version"
done

system='^(ADVAPI32|bcrypt|CRYPT32|KERNEL32|msvcrt|USER32|WS2_32)\.dll$'
imports="$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')"
others="$(grep -viE "$system" <<<"$imports" || true)"
[ -z "$others" ] || fail "imports DLLs that are not the system's:" $others
echo "$dll: $format, no debug sections, version $version, imports" $imports
