#!/usr/bin/env bash
# The fernix command-line tool driven from a shell, as a user would: each
# command's main path, and its refusals (one line on stderr, exit 2, nothing
# created).   usage: cli_test.sh PATH_OF_FERNIX [WINE]
# With WINE (the Wine loader: wine64, or wine for the 32-bit build) it
# drives a Windows fernix.exe: the prefix and its wine server come from the
# environment, as do the relay for serve and demo (FERNIX_DEVSERVER_RELAY);
# carriage returns are dropped from the program's output.
set -u
source "$(dirname "$0")/../scripts/lib/serve.sh"
FERNIX="$(realpath "$1")"
WINE="${2:-}"
runner=()
[ -n "$WINE" ] && runner=("$WINE")
WORK="$(mktemp -d)"
mkdir -p "$WORK/tmp"
if [ -z "$WINE" ]; then
  export TMPDIR="$WORK/tmp"  # the demo's scratch directory goes here, to see it removed
  TEMP_SEEN="$TMPDIR"
else
  # Wine keeps its server's socket under TMPDIR: another TMPDIR would start a
  # second wine server on the same prefix, one that reads the registry from
  # disk before the first has saved it (no crypto provider: no random bytes).
  # Windows programs take their temporary directory from the prefix instead.
  TEMP_SEEN="$("$WINE" winepath -u "$("$WINE" cmd /c echo %TEMP% | tr -d '\r')" 2>/dev/null)"
  [ -d "$TEMP_SEEN" ] || { echo "FAIL: no temporary directory in the Wine prefix"; exit 1; }
fi
SERVE_PID=""
cleanup() {
  [ -n "$SERVE_PID" ] && kill "$SERVE_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME EXPECTED_EXIT ARGS...: runs fernix in the current directory,
# leaving its output in $OUT and $ERR.
run() {
  local name="$1" expected="$2"
  shift 2
  "${runner[@]}" "$FERNIX" "$@" >"$WORK/out" 2>"$WORK/err"
  local status=$?
  OUT="$(tr -d '\r' <"$WORK/out")"
  ERR="$(tr -d '\r' <"$WORK/err")"
  [ "$status" -eq "$expected" ] || fail "$name: exit $status, expected $expected; stderr: $ERR"
}

# --- refusals: exit 2, one clear line, nothing touched ------------------------
mkdir "$WORK/refuse" && cd "$WORK/refuse" || exit 1
printf 'plain' >in.txt
printf 'not a dir' >afile
long_text="$(head -c 201 /dev/zero | tr '\0' x)"
long_reply="$(head -c 255 /dev/zero | tr '\0' y)"
refusals=(
  "no command|"
  "unknown command|frobnicate"
  "send, missing arguments|send 127.0.0.1 9"
  "send, port not a number|send 127.0.0.1 http x|port"
  "send, port 0|send 127.0.0.1 0 x|port"
  "send, port above 65535|send 127.0.0.1 65536 x|port"
  "send, port with trailing junk|send 127.0.0.1 99x x|port"
  "send, five address fields|send 1.2.3.4.5 9 x|address"
  "send, address field above 255|send 300.1.1.1 9 x|address"
  "send, address field with a leading zero|send 127.0.0.01 9 x|address"
  "send, host name|send localhost 9 x|address"
  "send, text over 200 bytes|send 127.0.0.1 9 $long_text|200 bytes"
  "send, no server2.pem|send 127.0.0.1 9 hello"
  "send, unknown option|send --verbose 127.0.0.1 9 x"
  "encrypt, header not an integer|encrypt in.txt out --header abc"
  "encrypt, negative header|encrypt in.txt out --header -1"
  "encrypt, fractional header|encrypt in.txt out --header 1.5"
  "encrypt, header beyond 32 bits|encrypt in.txt out --header 2147483648"
  "encrypt, option without value|encrypt in.txt out --key"
  "encrypt, missing input|encrypt missing.txt out"
  "encrypt, output is the input|encrypt in.txt ./in.txt"
  "encrypt, one argument|encrypt in.txt"
  "decrypt, no key file|decrypt in.txt out --key nokey"
  "key, two paths|key a b"
  "key, a directory|key ."
  "pki, a plain file|pki afile"
  "pki, no directory|pki"
  "serve, port not a number|serve --port abc"
  "serve, reply over 254 bytes|serve --reply $long_reply"
  "serve, no certificates|serve"
  "demo, stray argument|demo now"
)
before="$(ls -A)"
# Rows are NAME|ARGUMENTS[|TEXT]: TEXT, when given, must be in the message,
# so a refusal for some other reason (no server2.pem here) does not pass.
for row in "${refusals[@]}"; do
  IFS='|' read -r name argline hint <<<"$row"
  read -r -a args <<<"$argline"
  run "$name" 2 "${args[@]}"
  [[ "$ERR" == *"$hint"* ]] || fail "$name: the message does not say '$hint': $ERR"
  [ -z "$OUT" ] || fail "$name: wrote to stdout: $OUT"
  [ "$(printf '%s\n' "$ERR" | wc -l)" -eq 1 ] && [[ "$ERR" == fernix* ]] || fail "$name: stderr is not one line: $ERR"
  [ "$(ls -A)" = "$before" ] || fail "$name: touched the directory: $(ls -A | tr '\n' ' ')"
done

# --- --help on every command --------------------------------------------------
run "overview" 0 --help
for command in send serve pki key encrypt decrypt demo; do
  [[ "$OUT" == *"$command"* ]] || fail "overview lacks $command"
done
for command in send serve pki key encrypt decrypt demo; do
  run "$command --help" 0 "$command" --help
  [[ "$OUT" == "usage: fernix $command"* ]] || fail "$command --help: $OUT"
done

# --- key, encrypt, decrypt ----------------------------------------------------
mkdir "$WORK/files" && cd "$WORK/files" || exit 1
run "key creates" 0 key my.key
[[ "$OUT" == *"new key created"* ]] || fail "key creates: $OUT"
first="$(grep -o 'sha256:[0-9a-f]\{16\}' <<<"$OUT")"
[ -n "$first" ] || fail "key creates: no fingerprint in $OUT"
[ "$(stat -c %s my.key)" = 16 ] || fail "key file not 16 bytes"
if [ -z "$WINE" ]; then
  [ "$(stat -c %a my.key)" = 600 ] || fail "key file not owner-only"
else
  echo "skipped: the key file's owner-only rights (on Windows a DACL, which Wine does not keep)"
fi
key_hex="$(od -An -tx1 my.key | tr -d ' \n')"
[[ "$OUT" != *"$key_hex"* && "$OUT" != *"${key_hex:0:16}"* ]] || fail "key printed the key itself"
run "key reads" 0 key my.key
[[ "$OUT" == *"existing key"*"$first"* ]] || fail "key reads: $OUT, expected $first"

printf 'HEAD:%s' "the body that is encrypted, not a multiple of sixteen" >plain.txt
run "encrypt" 0 encrypt plain.txt plain.enc --key my.key --header 5
[ "$(head -c 5 plain.enc)" = "HEAD:" ] || fail "encrypt: header not in the clear"
grep -q "body" plain.enc && fail "encrypt: body left in the clear"
[ "$(stat -c %s plain.enc)" = $((5 + 64)) ] || fail "encrypt: body not rounded up to 16 ($(stat -c %s plain.enc))"
run "decrypt" 0 decrypt plain.enc plain.dec --key my.key --header=5
{ cat plain.txt; head -c 11 /dev/zero; } | cmp -s - plain.dec || fail "decrypt: not the original plus its zero bytes"
run "encrypt with default key file" 0 encrypt plain.txt other.enc
[[ "$OUT" == *"userkey: new key created"* ]] || fail "encrypt did not report the new default key: $OUT"
cmp -s plain.enc other.enc && fail "different keys gave the same ciphertext"

# --- pki, serve, send -----------------------------------------------------------
run "pki" 0 pki "$WORK/certs"
[[ "$OUT" == *"TESTING ONLY"* ]] || fail "pki does not say the files are for testing only: $OUT"
for f in ca.pem server-cert.pem server-key.pem server2.pem; do
  [ -s "$WORK/certs/$f" ] || fail "pki did not write $f"
done
cd "$WORK/certs" || exit 1
"${runner[@]}" "$FERNIX" serve --reply "APPROVED 42" >serve.out 2>serve.err &
SERVE_PID=$!
port="$(serve_port serve.out)"
if [ -z "$port" ]; then
  fail "serve did not start: $(cat serve.err)"
else
  run "send" 0 send 127.0.0.1 "$port" "PAY 10.00"
  [ "$OUT" = "APPROVED 42" ] || fail "send printed '$OUT'"
  grep -q "RECV DATA.*APPROVED 42" log/fernix*.log || fail "send left no RECV DATA line in the log"
  run "send, nobody listening" 1 send 127.0.0.1 1 "PAY 10.00"
  [[ "$ERR" == *"(-1)"* && "$ERR" == *"log/fernix"* ]] || fail "send failure not explained: $ERR"
  kill -INT "$SERVE_PID"
  for _ in $(seq 100); do kill -0 "$SERVE_PID" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$SERVE_PID" 2>/dev/null; then
    fail "serve ignored SIGINT"
  else
    wait "$SERVE_PID"
    [ $? -eq 0 ] || fail "serve did not exit cleanly on SIGINT: $(cat serve.err)"
  fi
  SERVE_PID=""
  sed -i 's/\r$//' serve.out
  grep -qx "request: PAY 10.00" serve.out || fail "serve did not print the request: $(cat serve.out)"
  grep -q "^stopped" serve.out || fail "serve did not report stopping"
fi

# --- demo -------------------------------------------------------------------------
cd "$WORK" || exit 1
temp_before=""  # the Wine prefix's temporary directory need not be empty
[ -n "$WINE" ] && temp_before="$(ls -A "$TEMP_SEEN")"
run "demo" 0 demo
[[ "$OUT" == *"reply: APPROVED"* && "$OUT" == *"RECV DATA"* && "$OUT" == *"round trip holds"* ]] ||
  fail "demo output incomplete: $OUT"
[ "$(ls -A "$TEMP_SEEN")" = "$temp_before" ] || fail "demo left $(ls -A "$TEMP_SEEN") behind"

# --- Windows: serve and demo without the relay say what they need ---------------
if [ -n "$WINE" ]; then
  cd "$WORK/certs" || exit 1
  relay="${FERNIX_DEVSERVER_RELAY-}"
  unset FERNIX_DEVSERVER_RELAY
  run "serve without a relay" 1 serve
  [[ "$ERR" == "fernix: "*"POSIX only; set FERNIX_DEVSERVER_RELAY"* && "$ERR" != *$'\n'* ]] ||
    fail "serve without a relay: $ERR"
  run "demo without a relay" 1 demo
  [[ "$OUT" == *"FAILED  "*"POSIX only; set FERNIX_DEVSERVER_RELAY"* ]] || fail "demo without a relay: $OUT"
  export FERNIX_DEVSERVER_RELAY="$relay"
fi

[ "$failures" -eq 0 ] && echo "all CLI checks passed"
exit $((failures > 0))
