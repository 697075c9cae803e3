#!/usr/bin/env bash
# tests/readme_blocks.sh judged on small READMEs: blocks share one shell, a
# block that leaves a process or a listening port behind fails, and so does
# a failing command; a block that stops what it starts passes. Then the real
# pages: README's blocks pass while port 7000, a port a block could assume,
# is taken; and on every page the first block that starts a server gives up
# with a message when the server exits at once or never says it listens.
#   usage: readme_blocks_test.sh BIN_DIR README [DOC_PAGE...]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
bin_dir="$(realpath "$1")"
shift
pages=("$@")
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

# Port 7000 taken (by this test, or by someone else already): README's
# blocks must not care.
mkdir "$work/holder" && cd "$work/holder" || exit 1
"$bin_dir/fernix" pki . >/dev/null
"$bin_dir/fernix" serve --port 7000 >serve.out 2>&1 &
holder=$!
for _ in $(seq 100); do grep -q 'listening\|in use' serve.out && break; sleep 0.1; done
grep -q 'listening\|in use' serve.out || fail "cannot take port 7000 for the test: $(cat serve.out)"
out="$(timeout 120 bash "$here/readme_blocks.sh" "${pages[0]}" "$bin_dir" 2>&1)"
[ $? -eq 0 ] || fail "README's blocks with port 7000 taken: $out"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
holder=""

# A fernix whose serve exits at once, or runs without ever saying it
# listens; everything else is the real tool.
mkdir "$work/fake"
cat >"$work/fake/fernix" <<FAKE
#!/usr/bin/env bash
if [ "\$1" = serve ]; then
  case "\$FAKE_SERVE" in
    exits) echo "fernix serve: cannot listen: address in use" >&2; exit 1 ;;
    silent) exec sleep 300 ;;
  esac
fi
exec "$bin_dir/fernix" "\$@"
FAKE
chmod +x "$work/fake/fernix"
cases=()
for page in "${pages[@]}"; do
  name="$(basename "$page" .md)"
  awk '/^<!-- runnable -->/ { armed = 1; next }
       armed && /^```(sh|bash)/ { inside = 1; armed = 0; block = ""; next }
       inside && /^```$/ {
         inside = 0
         if (block ~ /fernix serve/) { print "<!-- runnable -->"; print "```sh"; printf "%s", block; print "```"; exit }
         next
       }
       inside { block = block $0 "\n"; next }
       { armed = 0 }' "$page" >"$work/$name.first.md"
  [ -s "$work/$name.first.md" ] || continue
  for mode in exits silent; do
    FAKE_SERVE=$mode timeout 60 bash "$here/readme_blocks.sh" "$work/$name.first.md" "$work/fake" \
      >"$work/$name.$mode.out" 2>&1 &
    cases+=("$name.$mode:$!")
  done
done
[ "${#cases[@]}" -gt 0 ] || fail "no page has a runnable block that starts fernix serve"
for entry in "${cases[@]}"; do
  wait "${entry#*:}"
  status=$?
  what="${entry%:*}"
  out="$(cat "$work/$what.out")"
  [ "$status" -eq 1 ] || fail "$what: its first server block, serve failing: exit $status, expected 1: $out"
  [[ "$out" == *"did not start"* ]] || fail "$what: no message that the server did not start: $out"
done

[ "$failures" -eq 0 ] && echo "all README block runner checks passed"
exit $((failures > 0))
