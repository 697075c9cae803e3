#!/usr/bin/env bash
# The fernix command-line tool driven from a shell, as a user would: each
# command's main path, and its refusals (one line on stderr, exit 2, nothing
# created).   usage: cli_test.sh PATH_OF_FERNIX [WINE]
# With WINE (the Wine loader: wine64, or wine for the 32-bit build) it
# drives a Windows fernix.exe: the prefix and its wine server come from the
# environment, as do the relay for serve and demo (FERNIX_DEVSERVER_RELAY);
# carriage returns are dropped from the program's output.
set -u
SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
source "$SOURCE_DIR/scripts/lib/serve.sh"
source "$SOURCE_DIR/scripts/lib/unprivileged.sh"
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
UNPRIVILEGED_DIR=""
cleanup() {
  [ -n "$SERVE_PID" ] && kill "$SERVE_PID" 2>/dev/null
  rm -rf "$WORK" ${UNPRIVILEGED_DIR:+"$UNPRIVILEGED_DIR"}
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

# start_serve WHAT ARGS...: `fernix serve ARGS` in the background in the
# current directory (output in serve.out, serve.err); sets SERVE_PID and
# port, or fails "serve did not start WHAT" and returns 1.
start_serve() {
  local what="$1"
  shift
  "${runner[@]}" "$FERNIX" serve "$@" >serve.out 2>serve.err &
  SERVE_PID=$!
  port="$(serve_port serve.out)"
  [ -n "$port" ] || { fail "serve did not start$what: $(cat serve.err)"; return 1; }
}

# --- refusals: exit 2, one clear line, nothing touched ------------------------
mkdir "$WORK/refuse" && cd "$WORK/refuse" || exit 1
printf 'plain' >in.txt
printf 'not a dir' >afile
long_text="$(head -c 201 /dev/zero | tr '\0' x)"
long_reply="$(head -c 255 /dev/zero | tr '\0' y)"
long_name="$(head -c 304 /dev/zero | tr '\0' n)"
refusals=(
  "no command|"
  "unknown command|frobnicate"
  "send, missing arguments|send 127.0.0.1 9"
  "send, port not a number|send 127.0.0.1 http x|port"
  "send, port 0|send 127.0.0.1 0 x|port"
  "send, port above 65535|send 127.0.0.1 65536 x|port"
  "send, port with trailing junk|send 127.0.0.1 99x x|port"
  "send, five address fields|send 1.2.3.4.5 9 x|has 5 parts"
  "send, address field above 255|send 300.1.1.1 9 x|part '300' is above 255"
  "send, address field whose octal and decimal readings differ|send 127.0.0.010 9 x|part '010' has a leading zero: it reads 8 as octal but 10 as decimal"
  "send, address field with no octal reading|send 127.0.0.09 9 x|part '09' has a leading zero but no octal reading"
  "send, hexadecimal address field|send 0x7f.0.0.1 9 x|part '0x7f' is not a decimal number"
  "send, host name|send localhost 9 x|looks like a host name"
  "send, text over 200 bytes|send 127.0.0.1 9 $long_text|200 bytes"
  "send, no server2.pem|send 127.0.0.1 9 hello"
  "send, unknown option|send --verbose 127.0.0.1 9 x"
  "encrypt, header not an integer|encrypt in.txt out --header abc"
  "encrypt, negative header|encrypt in.txt out --header -1"
  "encrypt, fractional header|encrypt in.txt out --header 1.5"
  "encrypt, header beyond 32 bits|encrypt in.txt out --header 2147483648"
  "encrypt, option without value|encrypt in.txt out --key"
  "encrypt, missing input|encrypt missing.txt out|no input file"
  "encrypt, input a directory|encrypt . out|input '.' is a directory"
  "encrypt, output is the input|encrypt in.txt ./in.txt|is the input file"
  "encrypt, output is the key file to be created|encrypt in.txt userkey|is the key file"
  "encrypt, output is the key file by another name|encrypt in.txt ./afile --key afile|is the key file"
  "decrypt, output is the key file|decrypt in.txt afile --key ./afile|is the key file"
  "encrypt, input name with control bytes|encrypt $(printf 'in\033[2J.txt') out|no input file 'in\\x1b[2J.txt'"
    "encrypt, output name too long|encrypt in.txt $long_name|is too long: 304 bytes, a file name may have at most 255"
  "encrypt, output in a missing directory|encrypt in.txt nodir/out|directory 'nodir' of output 'nodir/out' does not exist"
  "encrypt, output under a plain file|encrypt in.txt afile/out|is not a directory"
  "encrypt, one argument|encrypt in.txt"
  "decrypt, no key file|decrypt in.txt out --key nokey"
  "key, two paths|key a b"
  "key, a directory|key ."
  "pki, a plain file|pki afile"
  "pki, no directory|pki"
  "serve, port not a number|serve --port abc"
  "serve, reply over 254 bytes|serve --reply $long_reply"
  "serve, no certificates|serve"
  "serve, both resumption flags|serve --no-resumption --session-cache|exclude"
  "demo, stray argument|demo now"
  "help for an unknown command|help frobnicate|unknown command 'frobnicate'"
  "version, stray argument|version now"
  "log, no log directory|log|no log directory in '.'"
  "log, a date that is none|log 2026-13-01|date must be YYYYMMDD"
  "log, a day February lacks|log 20230229|a day of the calendar, not '20230229'"
  "log, both output forms|log --json --prometheus|exclude"
  "log, --dir a plain file|log --dir afile|'afile' is not a directory"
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

# The directory send looked in for server2.pem, by name (Windows's name under Wine).
here="$(pwd -P)"
[ -z "$WINE" ] || here="$("$WINE" winepath -w "$here" 2>/dev/null | tr -d '\r')"
run "send, no server2.pem, the directory" 2 send 127.0.0.1 9 hello
[[ "$ERR" == *"no server2.pem (client certificate and key) in '$here', the current directory"* ]] ||
  fail "send, no server2.pem: the message does not name $here: $ERR"

# An argument with a blank inside does not fit the table's word split.
run "send, text after a blank" 2 send "1.2.3.4 5" 9 x
[[ "$ERR" == *"goes on after a blank or tab; only blanks may follow the address"* ]] ||
  fail "send, text after a blank: $ERR"

# --- --help on every command --------------------------------------------------
run "overview" 0 --help
for command in send serve pki key encrypt decrypt demo log; do
  [[ "$OUT" == *"$command"* ]] || fail "overview lacks $command"
done
for command in send serve pki key encrypt decrypt demo log; do
  run "$command --help" 0 "$command" --help
  [[ "$OUT" == "usage: fernix $command"* ]] || fail "$command --help: $OUT"
done

run "help version" 0 help version
[[ "$OUT" == "usage: fernix version"* ]] || fail "help version: $OUT"
run "version --help" 0 version --help
[[ "$OUT" == "usage: fernix version"* ]] || fail "version --help: $OUT"
run "help COMMAND" 0 help send
help_send="$OUT"
run "send --help" 0 send --help
[ "$help_send" = "$OUT" ] || fail "'help send' is not 'send --help': $help_send"

# --- version: the header's, wherever it is asked ----------------------------------
header_version="$(sed -n 's/^#define FERNIX_VERSION_STRING "\(.*\)"$/\1/p' "$SOURCE_DIR/include/fernix.h")"
[ -n "$header_version" ] || fail "no FERNIX_VERSION_STRING in include/fernix.h"
for form in --version version; do
  run "$form" 0 "$form"
  [ "$OUT" = "fernix $header_version" ] || fail "$form printed '$OUT', expected 'fernix $header_version'"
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

# Names are echoed with their control bytes as \xNN.
if [ -z "$WINE" ]; then  # Wine maps such names to other ones
  escape_name="$(printf 'n\033[2Jme')"
  printf 'x' >"$escape_name"
  run "encrypt, a name with control bytes" 0 encrypt "$escape_name" esc.enc --key my.key
  [[ "$OUT" == *'encrypted n\x1b[2Jme -> esc.enc'* && "$OUT" != *$'\033'* ]] || fail "a name's control bytes echoed raw: $OUT"
  rm -f "$escape_name" esc.enc
fi

# Work that does nothing useful is done, but warned about on stderr.
run "encrypt, header covers the input" 0 encrypt plain.txt whole.enc --key my.key --header 1000
[[ "$ERR" == *"warning: the 1000-byte header covers the whole 58-byte input: nothing is encrypted"* ]] ||
  fail "encrypt did not warn that nothing was encrypted: $ERR"
cmp -s plain.txt whole.enc || fail "encrypt with a header over the whole input did not copy it"
run "decrypt, body not whole blocks" 0 decrypt plain.txt never.dec --key my.key --header 5
[[ "$ERR" == *"warning: the body after the 5-byte header is 53 bytes, not a whole number of 16-byte blocks"* ]] ||
  fail "decrypt did not warn about a partial block: $ERR"
run "decrypt, whole blocks" 0 decrypt plain.enc again.dec --key my.key --header 5
[ -z "$ERR" ] || fail "decrypt of a whole-block body warned: $ERR"

# Failures name what the tool can see: rows are NAME|ARGUMENTS|TEXT[|STATUS],
# one line on stderr, exit 1 (the call failed) or STATUS (2: refused first).
printf 'short' >short.key
failures_seen=(
  "key, short key file|key short.key|the key file 'short.key' is too short: 5 bytes, a key file holds 16"
  "encrypt, short key file|encrypt plain.txt x.enc --key short.key|'short.key' is too short: 5 bytes"
  "key, in a missing directory|key nodir/k|cannot create the key file 'nodir/k': the directory 'nodir' does not exist|2"
  "encrypt, key in a missing directory|encrypt plain.txt x.enc --key nodir/k|the directory 'nodir' does not exist|2"
)
# expect_failures ROW...: runs each row in the current directory.
expect_failures() {
  local row name argline hint args
  for row in "$@"; do
    IFS='|' read -r name argline hint status <<<"$row"
    read -r -a args <<<"$argline"
    run "$name" "${status:-1}" "${args[@]}"
    [[ "$ERR" == "fernix "*"$hint"* && "$ERR" != *$'\n'* ]] || fail "$name: expected one line saying '$hint': $ERR"
  done
}
expect_failures "${failures_seen[@]}"
[ -e x.enc ] && fail "a failed encryption left x.enc"

if [ -z "$WINE" ] && [ "$(id -u)" -eq 0 ]; then
  # Rights are only seen by a user they bind: these run as nobody (65534).
  unprivileged_tool "$FERNIX" || fail "cannot copy the tool for an unprivileged user"
  rights="$UNPRIVILEGED_DIR/work"
  mkdir "$rights/own" "$rights/ro"
  chmod 755 "$rights/ro"
  printf 'HEAD:body' >"$rights/own/in.txt"
  head -c 16 /dev/urandom >"$rights/own/k"
  cp "$rights/own/k" "$rights/own/locked.key"
  cp "$rights/own/in.txt" "$rights/own/locked.txt"
  chown -R 65534:65534 "$rights/own"
  chmod 600 "$rights/own/k"
  chmod 000 "$rights/own/locked.key" "$rights/own/locked.txt"
  printf 'root' >"$rights/own/root.out" && chmod 444 "$rights/own/root.out"
  rights_cases=(
    "key, unreadable|key own/locked.key|the key file 'own/locked.key' is not readable by this user"
    "key, directory not writable|key ro/k|cannot create the key file 'ro/k': this user cannot create files in 'ro'|2"
    "encrypt, output directory not writable|encrypt own/in.txt ro/out --key own/k|cannot write 'ro/out': this user cannot create files in 'ro'|2"
    "encrypt, output directory not writable, no key yet|encrypt own/in.txt ro/out --key own/new.key|cannot write 'ro/out': this user cannot create files in 'ro'|2"
    "encrypt, read-only output of another user|encrypt own/in.txt own/root.out --key own/k|cannot write 'own/root.out': this user may not write the existing file|2"
    "encrypt, input unreadable|encrypt own/locked.txt own/out --key own/k|the input 'own/locked.txt' is not readable by this user"
  )
  cd "$rights" || exit 1
  runner=("${UNPRIVILEGED_RUN[@]}")
  own_fernix="$FERNIX"
  FERNIX="$UNPRIVILEGED_FERNIX"
  expect_failures "${rights_cases[@]}"
  FERNIX="$own_fernix"
  runner=()
  cd "$WORK/files" || exit 1
  [ -z "$(ls -A "$rights/ro")" ] || fail "a refused write left $(ls -A "$rights/ro") behind"
  [ ! -e "$rights/own/new.key" ] || fail "a refused encryption left a new key behind"
  [ "$(cat "$rights/own/root.out")" = root ] || fail "a refused encryption changed another user's file"
  rm -rf "$UNPRIVILEGED_DIR"

  # A full disk: a 64 KiB file system in a mount namespace of its own.
  head -c 200000 /dev/urandom >big.txt
  mkdir small
  unshare -m --propagation private bash -c \
    'mount -t tmpfs -o size=64k fernix-test small && exec "$0" encrypt big.txt small/big.enc --key my.key' \
    "$FERNIX" >"$WORK/out" 2>"$WORK/err"
  status=$?
  ERR="$(cat "$WORK/err")"
  [ "$status" -eq 1 ] || fail "encrypt, disk full: exit $status, expected 1: $ERR"
  [[ "$ERR" == "fernix encrypt: cannot write 'small/big.enc': the disk holding 'small' is full (200000 bytes needed, "*" free)" ]] ||
    fail "encrypt, disk full: $ERR"
elif [ -z "$WINE" ]; then
  fail "the rights and disk-full cases need root (they drop to nobody and mount a small file system)"
else
  echo "skipped under Wine: the rights and disk-full cases (POSIX users and mounts; the Linux run has them)"
fi

# --- pki, serve, send -----------------------------------------------------------
mkdir "$WORK/certs"
deployment_files="ca.pem server-cert.pem server-key.pem server2.pem"
run "pki into a fresh directory" 0 pki "$WORK/certs"
[ "$(ls "$WORK/certs" | sort | tr '\n' ' ')" = "$deployment_files " ] || fail "pki wrote $(ls "$WORK/certs" | tr '\n' ' ')"
[[ "$OUT" == *"valid for a year"*"TESTING ONLY"* ]] || fail "pki does not say how long the files last and that they are for testing only: $OUT"
# A real certificate may be there: named, refused, untouched.
rm "$WORK/certs/ca.pem" && printf 'old' >"$WORK/certs/server2.pem" && chmod 666 "$WORK/certs/server2.pem"
rm "$WORK/certs/server-key.pem" "$WORK/certs/server-cert.pem"
if [ -z "$WINE" ]; then
  ln -s nowhere "$WORK/certs/server-key.pem"  # a link to nothing counts as a file
else
  printf 'old' >"$WORK/certs/server-key.pem"
fi
run "pki over existing files" 2 pki "$WORK/certs"
[[ "$ERR" == "fernix pki: '$WORK/certs' already holds server-key.pem, server2.pem; nothing was written (--force replaces them)"* ]] ||
  fail "pki over existing files: $ERR"
[ "$(cat "$WORK/certs/server2.pem")" = old ] && [ ! -e "$WORK/certs/ca.pem" ] || fail "a refused pki wrote files"
rm -f "$WORK/certs/server-key.pem"
printf 'old' >"$WORK/certs/server-key.pem" && chmod 666 "$WORK/certs/server-key.pem"
# A wider old file must not lend its rights to the new key.
run "pki --force" 0 pki "$WORK/certs" --force
for f in $deployment_files; do
  [ -s "$WORK/certs/$f" ] && [ "$(cat "$WORK/certs/$f")" != old ] || fail "pki --force did not write $f"
done
if [ -z "$WINE" ]; then
  for f in server-key.pem server2.pem; do
    [ "$(stat -c %a "$WORK/certs/$f")" = 600 ] || fail "pki wrote the private key file $f as $(stat -c %a "$WORK/certs/$f")"
  done
fi
run "pki --test-suite" 0 pki --test-suite --force "$WORK/certs"
[ "$(ls "$WORK/certs" | wc -l)" -eq 17 ] || fail "pki --test-suite wrote $(ls "$WORK/certs" | tr '\n' ' ')"
run "pki --help" 0 pki --help
for f in $(ls "$WORK/certs"); do
  [[ "$OUT" == *"$f"* ]] || fail "pki --help does not name the file $f it writes"
done
cd "$WORK/certs" || exit 1
if start_serve "" --reply "APPROVED 42"; then
  run "send" 0 send 127.0.0.1 "$port" "PAY 10.00"
  [ "$OUT" = "APPROVED 42" ] || fail "send printed '$OUT'"
  run "send, zero-padded address with trailing blanks" 0 send "127.000.000.001 " "$port" "PAY 10.00"
  grep -q "RECV DATA.*APPROVED 42" log/fernix*.log || fail "send left no RECV DATA line in the log"
  run "send, nobody listening" 1 send 127.0.0.1 1 "PAY 10.00"
  [[ "$ERR" == *"(-1); details in log/fernix"*$'.log\nfernix send: run `fernix check 127.0.0.1 1` to see why' ]] ||
    fail "send failure not explained: $ERR"
  run "send, address with a trailing blank, nobody listening" 1 send "127.0.0.1 " 1 "PAY 10.00"
  [[ "$ERR" == *"run \`fernix check '127.0.0.1 ' 1\` to see why" ]] || fail "send does not quote the address for check: $ERR"
  mkdir nolog && cp server2.pem ca.pem nolog/ && printf 'x' >nolog/log
  cd nolog || exit 1
  run "send, log not writable" 1 send 127.0.0.1 1 "PAY 10.00"
  [[ "$ERR" == *"(-1); the log could not be written (log/fernix"* && "$ERR" != *"details in"* ]] ||
    fail "send without a log did not say so: $ERR"
  run "send, log not writable, exchange done" 0 send 127.0.0.1 "$port" "PAY 10.00"
  [ "$OUT" = "APPROVED 42" ] && [[ "$ERR" == "fernix send: warning: the exchange left no line in log/fernix"* ]] ||
    fail "a successful send without a log did not warn: $OUT / $ERR"
  cd .. || exit 1
  # fernix log: the exchanges above, one row each, and exit 1 for the failed one.
  run "log" 1 log
  [[ "$OUT" == *"127.0.0.1         OK"* && "$OUT" == *"FAILED -1  SSLOpenServer: Unable to connect server."* ]] ||
    fail "log does not list the exchanges: $OUT"
  [ "$(grep -c '^[0-9]' <<<"$OUT")" -eq 4 ] || fail "log: not one row per exchange: $OUT"
  [[ "$OUT" == *$'outcomes:\n  2  OK\n  2  FAILED -1'* ]] || fail "log: counts: $OUT"
  log_before="$(cat log/fernix*.log)"
  mkdir "$WORK/elsewhere"
  (cd "$WORK/elsewhere" && "${runner[@]}" "$FERNIX" log "$(date +%Y-%m-%d)" --dir "$WORK/certs" --json) >"$WORK/log.json"
  python3 - "$WORK/log.json" <<'PY' || fail "log --json: $(cat "$WORK/log.json")"
import json, sys
report = json.load(open(sys.argv[1]))
assert [row["outcome"] for row in report["exchanges"]] == ["ok", "ok", "failed", "failed"], report["exchanges"]
assert report["exchanges"][2]["code"] == -1 and report["exit_status"] == 1
assert {o["code"]: o["count"] for o in report["outcomes"]} == {0: 2, -1: 2}
PY
  [ "$(cat log/fernix*.log)" = "$log_before" ] || fail "log changed the log file"
  run "log of a day without a file" 0 log 19991231
  [[ "$OUT" == *"nothing was logged on 19991231"* ]] || fail "log of an empty day: $OUT"
  if [ -z "$WINE" ]; then  # under Wine serve runs through the relay, which says only that it failed
    run "serve, a key of another certificate" 1 serve --port 0 --key server2.pem
    [[ "$ERR" == *"the server key does not match the server certificate" ]] || fail "serve with a mismatched key: $ERR"
  fi
  run "serve, port in use" 1 serve --port "$port"
  [[ "$ERR" == "fernix serve: "*"cannot listen on 127.0.0.1:$port: Address already in use" ]] ||
    fail "serve on a port in use: $ERR"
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

# pki --intermediate: the client certificate from an issuing CA, which only
# the chain in server2.pem lets a server that trusts the root accept.
mkdir "$WORK/chain" && cd "$WORK/chain" || exit 1
run "pki --intermediate" 0 pki --intermediate .
[ "$(ls | tr '\n' ' ')" = "ca.pem issuing-ca.pem server-cert.pem server-key.pem server2.pem " ] ||
  fail "pki --intermediate wrote $(ls | tr '\n' ' ')"
[ "$(grep -c -- '-----BEGIN' server2.pem)" -eq 3 ] && [ "$(grep -c -- '-----BEGIN CERTIFICATE' server2.pem)" -eq 2 ] ||
  fail "pki --intermediate: server2.pem is not certificate, issuing CA, key: $(grep -- '-----BEGIN' server2.pem)"
if start_serve " on the --intermediate set"; then
  run "send with the chain" 0 send 127.0.0.1 "$port" "CHAIN"
  kill "$SERVE_PID" && wait "$SERVE_PID" 2>/dev/null
  SERVE_PID=""
fi

# --- demo -------------------------------------------------------------------------
cd "$WORK" || exit 1
temp_before=""  # the Wine prefix's temporary directory need not be empty
[ -n "$WINE" ] && temp_before="$(ls -A "$TEMP_SEEN")"
run "demo" 0 demo
[[ "$OUT" == *"reply: APPROVED"* && "$OUT" == *"RECV DATA"* && "$OUT" == *"round trip holds"* ]] ||
  fail "demo output incomplete: $OUT"
# The log's frame bytes shown as \xNN, said once; no raw control byte reaches the output.
[[ "$OUT" == *'SEND DATA           \x02PAY'*'\x03'* ]] || fail "demo did not show the frame bytes as \\xNN: $OUT"
[ "$(grep -c 'shown as \\xNN' <<<"$OUT")" -eq 1 ] || fail "demo does not say once that control bytes are escaped"
# (Windows writes its line ends as CR LF: those carriage returns are not the log's.)
tr -d '\r' <"$WORK/out" | LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' && fail "demo wrote raw control bytes"
[ "$(ls -A "$TEMP_SEEN")" = "$temp_before" ] || fail "demo left $(ls -A "$TEMP_SEEN") behind"
if [ -z "$WINE" ]; then
  TMPDIR=/nonexistent run "demo, TMPDIR not a directory" 2 demo
  [[ "$ERR" == "fernix demo: TMPDIR is '/nonexistent', which is not a directory: set it to one, or unset it"* && -z "$OUT" ]] ||
    fail "demo with a TMPDIR that is none: $OUT / $ERR"
fi

# --- Windows: serve and demo without the relay say what they need ---------------
if [ -n "$WINE" ]; then
  cd "$WORK/certs" || exit 1
  relay="${FERNIX_DEVSERVER_RELAY-}"
  unset FERNIX_DEVSERVER_RELAY
  run "serve without a relay" 1 serve
  [[ "$ERR" == "fernix serve: "*"POSIX only; set FERNIX_DEVSERVER_RELAY"* && "$ERR" != *$'\n'* ]] ||
    fail "serve without a relay: $ERR"
  run "demo without a relay" 1 demo
  [[ "$OUT" == *"FAILED  "*"POSIX only; set FERNIX_DEVSERVER_RELAY"* ]] || fail "demo without a relay: $OUT"
  export FERNIX_DEVSERVER_RELAY="$relay"
fi

[ "$failures" -eq 0 ] && echo "all CLI checks passed"
exit $((failures > 0))
