#!/usr/bin/env bash
# Runs fernix-batch, built with static and with dynamic CALLs, against the
# development server that scripts/lib/with-serve.sh started (FERNIX_PORT):
# the reply of the exchange, the encrypted file (clear header, encrypted
# blocks) and the decrypted one (the input and the zero bytes that completed
# its last block); then a failed exchange, whose negative result must come
# back through RETURNING, and an address too long for the field.
#   usage: with-serve.sh FERNIX batch-test.sh STATIC_CALL DYNAMIC_CALL LIBRARY
set -euo pipefail
static_call="$1" dynamic_call="$2" library="$3"
fail() { echo "batch-test: $*" >&2; exit 1; }

header='BATCH-HEADER 0001: '                   # 19 bytes, stay in the clear
body='record 1 amount 5.00|record 2 amount 7.25|'   # 42 bytes: 3 blocks, 6 zero bytes
printf '%s%s' "$header" "$body" >batch.dat

for variant in static dynamic; do
  rm -f batch.dat.enc batch.dat.dec
  if [ "$variant" = static ]; then
    output="$("$static_call" 127.0.0.1 "$FERNIX_PORT" batch.dat 19)"
  else
    output="$(COB_PRE_LOAD="$library" "$dynamic_call" 127.0.0.1 "$FERNIX_PORT" batch.dat 19)"
  fi
  echo "$variant CALL: $output"
  grep -qx "reply: BATCH 0001 TOTAL 5.00" <<<"$output" || fail "$variant CALL: no echoed reply"
  [ "$(stat -c %s batch.dat.enc)" -eq $((19 + 48)) ] || fail "$variant CALL: batch.dat.enc is not header and 3 blocks"
  [ "$(head -c 19 batch.dat.enc)" = "$header" ] || fail "$variant CALL: the header is not in the clear"
  if tail -c +20 batch.dat.enc | grep -q "record"; then fail "$variant CALL: the body is not encrypted"; fi
  { cat batch.dat; head -c 6 /dev/zero; } | cmp - batch.dat.dec || fail "$variant CALL: no round trip"
done

status=0
"$static_call" 127.0.0.1 1 batch.dat 19 2>errors.txt || status=$?
[ "$status" -eq 1 ] || fail "nobody listening: exit status $status, not 1"
grep -q "^FernixSend -1: the connection could not be opened" errors.txt || fail "nobody listening: $(cat errors.txt)"
status=0
"$static_call" "127.0.0.1        x" "$FERNIX_PORT" batch.dat 19 2>errors.txt || status=$?
[ "$status" -eq 2 ] || fail "an address over 16 characters: exit status $status, not 2"
echo "batch-test: passed"
