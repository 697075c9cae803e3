#!/usr/bin/env bash
# `fernix log` and `fernix send` as operators run them: what the log tool
# cannot read (path, cause, exit 2), the Prometheus output of a fixture day
# byte for byte, and a server that encrypts with another key.
#   usage: cli_log_test.sh PATH_OF_FERNIX
set -u
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
source "$SOURCE_DIR/scripts/lib/serve.sh"
source "$SOURCE_DIR/scripts/lib/unprivileged.sh"
FERNIX="$(realpath "$1")"
FIXTURES="$SOURCE_DIR/tests/data"
serve_scratch
UNPRIVILEGED_DIR=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work" ${UNPRIVILEGED_DIR:+"$UNPRIVILEGED_DIR"}' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
day=20261225
name="log/fernix$day.log"

# Each row: NAME|SET-UP (run in a fresh directory)|CAUSE in the message.
# A FIFO or device must be refused at once, not read: each run is bounded.
read_errors=(
  "the day's file a directory|mkdir -p $name|it is a directory, not a file"
  "the day's file a FIFO|mkdir log && mkfifo $name|it is a FIFO (named pipe), not a file"
  "a link to /dev/zero|mkdir log && ln -s /dev/zero $name|it is a character device, not a file"
  "a dangling link|mkdir log && ln -s missing $name|No such file or directory"
)
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  read_errors+=(
    "a directory nobody may search|mkdir log && touch $name && chmod 0700 log|Permission denied"
    "a file nobody may read|mkdir log && chmod 0755 log && touch $name && chmod 0600 $name|Permission denied"
  )
  unprivileged_tool "$FERNIX" || fail "cannot copy the tool for an unprivileged user"
else
  fail "the rights cases need root (they drop to nobody)"
fi
for row in "${read_errors[@]}"; do
  IFS='|' read -r case_name setup cause <<<"$row"
  dir="$(mktemp -d "${UNPRIVILEGED_DIR:-$work}/case.XXXXXX")"
  chmod 0755 "$dir"
  (cd "$dir" && eval "$setup") || { fail "$case_name: set-up failed"; continue; }
  runner=(timeout 5)
  tool="$FERNIX"
  if [[ "$cause" == "Permission denied" ]]; then
    runner=(timeout 5 "${UNPRIVILEGED_RUN[@]}")
    tool="$UNPRIVILEGED_FERNIX"
  fi
  for form in "" --json --prometheus; do
    (cd "$dir" && "${runner[@]}" "$tool" log "$day" $form >"$work/out" 2>"$work/err")
    status=$?
    [ "$status" -eq 2 ] || fail "$case_name $form: exit $status, expected 2: $(cat "$work/err")"
    [ "$(cat "$work/err")" = "fernix log: cannot read '$name': $cause" ] ||
      fail "$case_name $form: $(cat "$work/err")"
    [ -s "$work/out" ] && fail "$case_name $form: printed $(cat "$work/out")"
  done
done
# Only a missing file is a day without exchanges.
mkdir "$work/empty" "$work/empty/log"
(cd "$work/empty" && "$FERNIX" log "$day" >"$work/out" 2>&1) || fail "a day without a file: exit $?"
grep -q "nothing was logged on $day" "$work/out" || fail "a day without a file: $(cat "$work/out")"
# A 'log' that is a plain file is called that.
mkdir "$work/plain" && touch "$work/plain/log"
(cd "$work/plain" && "$FERNIX" log "$day" >"$work/out" 2>&1)
status=$?
[ "$status" -eq 2 ] && grep -q "'./log' is not a directory" "$work/out" || fail "'log' a plain file: $status $(cat "$work/out")"

# The fixture day: two OK calls, two failed, one unframed, one unfinished,
# a line of another program and an empty line.
TZ=UTC "$FERNIX" log "$day" --dir "$FIXTURES" --prometheus >"$work/prom"
status=$?
[ "$status" -eq 0 ] || fail "--prometheus: exit $status"
cmp -s "$work/prom" "$FIXTURES/log/fernix$day.prom" || fail "--prometheus: $(diff "$FIXTURES/log/fernix$day.prom" "$work/prom")"
TZ=UTC "$FERNIX" log "$day" --dir "$FIXTURES" --json >"$work/json"
[ $? -eq 1 ] || fail "--json of the fixture day: not exit 1"
python3 - "$work/json" <<'PY' || fail "--json of the fixture day: $(cat "$work/json")"
import json, sys
report = json.load(open(sys.argv[1]))
rows = report["exchanges"]
assert [row["outcome"] for row in rows] == ["ok", "failed", "unframed", "failed", "ok", "unfinished"], rows
assert [row["line"] for row in rows] == [1, 7, 11, 17, 20, 26], rows
assert report["exchange_count"] == 6 and report["exit_status"] == 1
# Every text beside its bytes; a string only where the bytes are UTF-8.
for row in rows:
    assert bytes.fromhex(row["address_hex"]).decode() == row["address"]
assert report["unattributed"] == []
PY

# Lossless JSON: a byte that is not UTF-8 makes the text null, never a
# spelling that a literal backslash could also give; the hex has the bytes.
mkdir -p "$work/bytes/log"
head='20261225 08:00:00   RUVO IP             '
printf '%s\xffA\n%s\\xffA\n' "$head" "$head" >"$work/bytes/$name"
"$FERNIX" log "$day" --dir "$work/bytes" --json >"$work/json"
python3 - "$work/json" <<'PY' || fail "--json of bytes that are not UTF-8: $(cat "$work/json")"
import json, sys
rows = json.load(open(sys.argv[1]))["exchanges"]
assert [(row["address"], row["address_hex"]) for row in rows] == [(None, "ff41"), ("\\xffA", "5c786666" + "41")], rows
PY

# A server that encrypts its replies under another key: FernixSend returns
# 0, the tools say what the reply is.
cd "$work" && mkdir exchange && cd exchange || exit 1
"$FERNIX" pki . >/dev/null || fail "pki"
"$FERNIX" serve --port 0 --other-key >serve.out 2>&1 &
server_pid=$!
port="$(serve_port serve.out)" || fail "serve did not start: $(cat serve.out)"
"$FERNIX" send 127.0.0.1 "$port" "PAY 10.00" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "send, reply under another key: exit $status"
[ "$(cat "$work/err")" = "fernix send: the reply does not decrypt to 0x02 ... 0x03: the server encrypts with another key or cipher (FernixSend returned 0 with those bytes; the log's RECV DATA line holds them)" ] ||
  fail "send, reply under another key: $(cat "$work/err")"
[ -s "$work/out" ] && fail "send printed an unframed reply"
"$FERNIX" log >"$work/out"
[ $? -eq 1 ] || fail "log of an unframed reply: not exit 1"
grep -q "^  1  OK, reply not framed$" "$work/out" || fail "log of an unframed reply: $(cat "$work/out")"

[ "$failures" -eq 0 ] && echo "cli_log_test: all passed"
exit $((failures > 0))
