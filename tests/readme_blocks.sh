#!/usr/bin/env bash
# Runs one shell block of README.md as a reader would paste it: the blocks
# whose fence follows a line "<!-- runnable -->", counted from 1.
#   usage: readme_blocks.sh README.md count            prints how many there are
#          readme_blocks.sh README.md N BIN_DIR        runs block N in an empty
#                                                      directory, BIN_DIR first on PATH
# The block runs under bash -e -o pipefail (a failing command fails it), in a
# process group of its own that is ended afterwards, so a server it started
# and left behind on failure does not outlive it.
set -u
readme="$1"
extract() {  # extract N: the text of block N
  awk -v want="$1" '
    /^<!-- runnable -->[[:space:]]*$/ { armed = 1; next }
    armed && /^```(sh|bash)[[:space:]]*$/ { ++count; inside = (count == want); armed = 0; next }
    inside && /^```[[:space:]]*$/ { inside = 0; next }
    inside { print }
    { armed = 0 }' "$readme"
}
if [ "$2" = count ]; then
  grep -c '^<!-- runnable -->[[:space:]]*$' "$readme"
  exit 0
fi
block="$2"
bin_dir="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
extract "$block" >"$work/block.sh"
[ -s "$work/block.sh" ] || { echo "README block $block: no such runnable block (the marker must precede a sh fence)"; exit 1; }
mkdir "$work/scratch"
echo "--- README block $block:"
cat "$work/block.sh"
echo "--- output:"
cd "$work/scratch" || exit 1
PATH="$bin_dir:$PATH" setsid bash -e -o pipefail "$work/block.sh" </dev/null &
group=$!
status=0
wait "$group" || status=$?
kill -TERM -- "-$group" 2>/dev/null
if [ "$status" -ne 0 ]; then
  echo "FAIL: README block $block exited with $status"
  exit 1
fi
echo "README block $block passed"
