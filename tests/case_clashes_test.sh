#!/usr/bin/env bash
# scripts/check-case-clashes.sh, which the Windows zip must pass: the zip's
# own names pass; a pair equal ignoring letter case fails, named in full.
#   usage: case_clashes_test.sh SCRIPT
set -euo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/zip/bin" "$work/zip/lib" "$work/zip/include"
touch "$work/zip/bin/"{fernix.dll,fernix.exe,Fernix.Net.dll,Fernix.Net.dll.config,fernix.jar} \
      "$work/zip/lib/"{fernix.lib,libfernix.dll.a} "$work/zip/include/"{fernix.h,fernix.hpp}
bash "$script" "$work/zip" || { echo "FAIL: the zip's names were refused"; exit 1; }
for clash in bin/Fernix.dll lib/FERNIX.DLL; do
  cp -r "$work/zip" "$work/bad"
  touch "$work/bad/$clash"
  if bash "$script" "$work/bad" 2>"$work/report"; then echo "FAIL: $clash beside bin/fernix.dll passed"; exit 1; fi
  grep -qx "  $clash" "$work/report" && grep -qx "  bin/fernix.dll" "$work/report" ||
    { echo "FAIL: the report does not name both files:"; cat "$work/report"; exit 1; }
  rm -rf "$work/bad"
done
echo "case clashes: 3 passed, 0 failed"
