#!/usr/bin/env bash
# Fails unless the built fernix.dll is what a Windows deployment takes: the
# expected architecture, no debug sections (they stay in fernix.dll.debug),
# a version resource naming the project version, and imports from system
# DLLs only (the C++ runtime, winpthreads and OpenSSL are linked in).
# Its code: no aligned 32- or 64-byte vector move to or from a stack slot in
# a function that has not realigned its stack (Windows keeps the stack 16-byte
# aligned only, and MinGW's GCC does not realign it on every path), and the
# cipher paths of the architecture: both GFNI kernels on x64, none on x86.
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
# Functions start where the .pdata table says (x64; x86 has none, so there
# the whole image counts as one function); a realignment is an `and` of the
# stack pointer with a mask of 32 or more.
code="$(mktemp)"
trap 'rm -f "$code"' EXIT
"$objdump" -d --no-show-raw-insn "$dll" >"$code"
aligned_spills="$(
  "$objdump" -p "$dll" |
    awk '/^The Function Table/ { table = 1; next } table && NF == 0 { table = 0 }
         table && $1 ~ /:$/ { print "start " $2 }' |
    cat - "$code" |
    awk '$1 == "start" { starts[$2] = 1; next }
         /^ *[0-9a-f]+:/ {
           addr = $1; sub(/:$/, "", addr)
           key = sprintf("%016s", addr); gsub(/ /, "0", key)
           if (key in starts) realigned = 0
           if ($2 == "and" && $3 ~ /^\$0xffffff[0-9a-f]*[02468ace]0,%[re]sp$/) realigned = 1
           if (!realigned && $2 ~ /^vmov(dqa(32|64)?|ap[sd]|nt(dq|p[sd]))$/ &&
               $3 ~ /%[yz]mm/ && $3 ~ /\(%[re][sb]p/) print addr ": " $2 " " $3
         }')"
[ -z "$aligned_spills" ] ||
  fail "aligned 32/64-byte moves to stack slots without a realigned stack (build those files with -Wa,-muse-unaligned-vector-move):" \
    "$(head -n 5 <<<"$aligned_spills")"
gfni_ymm="$(grep -cE 'vgf2p8affineinvqb .*%ymm' "$code" || true)"
gfni_zmm="$(grep -cE 'vgf2p8affineinvqb .*%zmm' "$code" || true)"
case "$arch" in
  x64) [ "$gfni_ymm" -gt 0 ] && [ "$gfni_zmm" -gt 0 ] || fail "lacks a GFNI kernel (ymm: $gfni_ymm, zmm: $gfni_zmm instructions)" ;;
  x86) [ "$gfni_ymm" -eq 0 ] && [ "$gfni_zmm" -eq 0 ] || fail "has GFNI code, which 32-bit x86 leaves out" ;;
esac

echo "$dll: $format, no debug sections, version $version, no aligned vector moves on an unaligned stack," \
  "GFNI kernels: $([ "$arch" = x64 ] && echo both || echo none), imports" $imports
