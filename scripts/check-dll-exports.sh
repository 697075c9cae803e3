#!/usr/bin/env bash
# Fails unless the DLL's export table (as objdump reads it) lists exactly the
# functions that include/fernix.h declares with FERNIX_API.
set -euo pipefail
cd "$(dirname "$0")/.."
dll="${1:?usage: check-dll-exports.sh fernix.dll}"

expected="$(sed -nE 's/^FERNIX_API[^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' include/fernix.h | sort)"
# The names follow the "[Ordinal/Name Pointer] Table" heading, one per line.
actual="$(x86_64-w64-mingw32-objdump -p "$dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next} {on = 0}' | sort)"

if [ "$(echo "$expected" | wc -l)" -ne 10 ]; then
  echo "check-dll-exports: expected ten functions in fernix.h, found:" $expected >&2
  exit 1
fi
if [ "$expected" != "$actual" ]; then
  echo "check-dll-exports: $dll exports differ from fernix.h" >&2
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  exit 1
fi
echo "$dll exports exactly:" $actual
