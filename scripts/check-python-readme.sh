#!/usr/bin/env bash
# The Python package installed and tested by its page's own commands (the
# shell blocks of docs/python.md, from the top of the clone), with
# another python3 first on PATH, as pyenv and the like put one: that one
# has no Debian setuptools, so the commands must name Debian's interpreter.
#   usage: scripts/check-python-readme.sh   (after make, from anywhere)
set -euo pipefail
cd "$(dirname "$0")/.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
awk -v dir="$scratch" '
  /^```sh[[:space:]]*$/ { ++count; inside = 1; next }
  inside && /^```[[:space:]]*$/ { inside = 0; next }
  inside { print >(dir "/block" count ".sh") }' docs/python.md
[ -s "$scratch/block1.sh" ] && [ -s "$scratch/block2.sh" ] || { echo "FAIL: docs/python.md lacks its two blocks"; exit 1; }
mkdir "$scratch/other"
printf '#!/bin/sh\necho "the other python3 was run: $*" >&2\nexit 1\n' >"$scratch/other/python3"
chmod +x "$scratch/other/python3"
rm -rf .venv
for block in 1 2; do
  echo "--- docs/python.md, block $block (another python3 first on PATH):"
  cat "$scratch/block$block.sh"
  PATH="$scratch/other:$PATH" bash -e -o pipefail "$scratch/block$block.sh"
done
