#!/usr/bin/env bash
# The Python package installed and tested by its page's own commands (the
# shell blocks of docs/python.md, from the top of the clone), with
# another python3 first on PATH, as pyenv and the like put one: that one
# has no Debian setuptools, so the commands must name Debian's interpreter.
# The blocks run in a scratch copy of the checkout (its files as they are
# now, build/ linked in), so the checkout's own .venv stays as it is.
#   usage: scripts/check-python-readme.sh   (after make, from anywhere)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -e build/libfernix.so.1 ] || { echo "check-python-readme: no build/libfernix.so.1: run make first" >&2; exit 1; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/clone"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$scratch/clone"
ln -s "$PWD/build" "$scratch/clone/build"
awk -v dir="$scratch" '
  /^```sh[[:space:]]*$/ { ++count; inside = 1; next }
  inside && /^```[[:space:]]*$/ { inside = 0; next }
  inside { print >(dir "/block" count ".sh") }' docs/python.md
[ -s "$scratch/block1.sh" ] && [ -s "$scratch/block2.sh" ] || { echo "FAIL: docs/python.md lacks its two blocks"; exit 1; }
mkdir "$scratch/other"
printf '#!/bin/sh\necho "the other python3 was run: $*" >&2\nexit 1\n' >"$scratch/other/python3"
chmod +x "$scratch/other/python3"
for block in 1 2; do
  echo "--- docs/python.md, block $block (another python3 first on PATH):"
  cat "$scratch/block$block.sh"
  (cd "$scratch/clone" && PATH="$scratch/other:$PATH" bash -e -o pipefail "$scratch/block$block.sh")
done
