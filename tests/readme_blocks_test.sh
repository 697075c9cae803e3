#!/usr/bin/env bash
# tests/readme_blocks.sh judged on small READMEs: blocks share one shell, a
# block that leaves a process or a listening port behind fails, and so does
# a failing command; a block that stops what it starts passes. Then the real
# README's first block with its port already taken by someone else: it must
# give up, not wait for ever.   usage: readme_blocks_test.sh BIN_DIR README
set -u
here="$(cd "$(dirname "$0")" && pwd)"
bin_dir="$(realpath "$1")"
readme="$(realpath "$2")"
work="$(mktemp -d)"
holder=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out="$(timeout 60 bash "$here/readme_blocks.sh" "$here/data/readme/leaves_behind.md" "$bin_dir" 2>&1)"
status=$?
[ "$status" -eq 1 ] || fail "leaves_behind.md: exit $status, expected 1: $out"
for expected in "the shell is shared" "README block 1 passed" "README block 2 leaves running what it started:" \
    ": sleep 300" ": fernix serve --port 0 (listening on 127.0.0.1:" "third block" \
    "README block 3: a command exited with status 1"; do
  [[ "$out" == *"$expected"* ]] || fail "leaves_behind.md: no '$expected' in: $out"
done
[[ "$out" != *"not reached"* ]] || fail "leaves_behind.md: ran on after a failing command"
for pid in $(sed -n 's/^  pid \([0-9]*\): .*/\1/p' <<<"$out"); do
  # Gone, or a zombie until init reaps it.
  state="$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$pid/status" 2>/dev/null)"
  [ -z "$state" ] || [ "$state" = Z ] || fail "leaves_behind.md: pid $pid was not stopped"
done

out="$(timeout 60 bash "$here/readme_blocks.sh" "$here/data/readme/stops_its_server.md" "$bin_dir" 2>&1)"
[ $? -eq 0 ] && [[ "$out" == *"all 1 README blocks passed"* ]] || fail "stops_its_server.md: $out"

# Someone else on the README's port 7000: the first block's wait for its
# server must end once the server has exited.
mkdir "$work/holder" && cd "$work/holder" || exit 1
"$bin_dir/fernix" pki . >/dev/null
"$bin_dir/fernix" serve --port 7000 >serve.out 2>&1 &
holder=$!
for _ in $(seq 100); do grep -q listening serve.out && break; sleep 0.1; done
grep -q listening serve.out || fail "cannot hold port 7000 for the test: $(cat serve.out)"
awk '/^<!-- runnable -->/ { armed = 1; next }
     armed && /^```sh/ { inside = 1; armed = 0; print "<!-- runnable -->"; print; next }
     inside { print; if (/^```$/) exit }
     { armed = 0 }' "$readme" >"$work/first.md"
out="$(timeout 60 bash "$here/readme_blocks.sh" "$work/first.md" "$bin_dir" 2>&1)"
status=$?
[ "$status" -eq 1 ] || fail "README's first block with port 7000 taken: exit $status, expected 1: $out"
[[ "$out" == *"did not start"* ]] || fail "README's first block with port 7000 taken: no message that the server did not start: $out"
kill "$holder"
wait "$holder"
holder=""

[ "$failures" -eq 0 ] && echo "all README block runner checks passed"
exit $((failures > 0))
