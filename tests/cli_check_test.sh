#!/usr/bin/env bash
# `fernix check` driven from a shell against `fernix serve` and `fernix pki`
# variants: each broken set-up ends in one FAIL line that names its cause,
# a good one passes, --json is one JSON object, arguments are refused with
# exit 2, and no run leaves a file behind.   usage: cli_check_test.sh FERNIX
set -u
source "$(dirname "$0")/../scripts/lib/serve.sh"
source "$(dirname "$0")/../scripts/lib/unprivileged.sh"
FERNIX="$(realpath "$1")"
WORK="$(mktemp -d)"
SERVE_PID=""
UNPRIVILEGED_DIR=""
trap 'stop_serve; rm -rf "$WORK" ${UNPRIVILEGED_DIR:+"$UNPRIVILEGED_DIR"}' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME EXPECTED_EXIT ARGS...: fernix in the current directory; output in
# $OUT, $ERR and $LAST (stdout's last line); the directory must not change.
run() {
  local name="$1" expected="$2" before
  shift 2
  before="$(ls -AR)"
  "$FERNIX" "$@" >"$WORK/out" 2>"$WORK/err"
  local status=$?
  OUT="$(cat "$WORK/out")"
  ERR="$(cat "$WORK/err")"
  LAST="$(tail -n 1 "$WORK/out")"
  [ "$status" -eq "$expected" ] || fail "$name: exit $status, expected $expected; stdout: $OUT; stderr: $ERR"
  [ "$(ls -AR)" = "$before" ] || fail "$name: changed the directory: $(ls -A | tr '\n' ' ')"
}

# serve ARGS...: (re)starts `fernix serve` in the current directory; sets PORT.
serve() {
  stop_serve
  "$FERNIX" serve "$@" >"$WORK/serve.out" 2>"$WORK/serve.err" &
  SERVE_PID=$!
  PORT="$(serve_port "$WORK/serve.out")" || { fail "serve $*: did not start: $(cat "$WORK/serve.err")"; PORT=1; }
}
stop_serve() {
  [ -n "$SERVE_PID" ] || return 0
  kill "$SERVE_PID" 2>/dev/null
  wait "$SERVE_PID" 2>/dev/null
  SERVE_PID=""
}

mkdir "$WORK/certs" && cd "$WORK/certs" || exit 1
"$FERNIX" pki --test-suite . >/dev/null || { echo "FAIL: pki"; exit 1; }

# --- refused arguments: exit 2, one line on stderr, nothing on stdout ---------
long_text="$(head -c 201 /dev/zero | tr '\0' x)"
refusals=(
  "no arguments|check"
  "one argument|check 127.0.0.1"
  "port not a number|check 127.0.0.1 http|port"
  "port beyond 32 bits|check 127.0.0.1 4294967296|port"
  "port above 65535, as send refuses it|check 127.0.0.1 70000|port must be a number from 1 to 65535"
  "--exchange without --text|check 127.0.0.1 9 --exchange|--text"
  "--text without --exchange|check 127.0.0.1 9 --text hello|--exchange"
  "text over 200 bytes|check 127.0.0.1 9 --exchange --text $long_text|200 bytes"
  "--dir not a directory|check 127.0.0.1 9 --dir ca.pem|not a directory"
  "unknown option|check 127.0.0.1 9 --verbose|--verbose"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r name argline hint <<<"$row"
  read -r -a args <<<"$argline"
  run "$name" 2 "${args[@]}"
  [[ "$ERR" == *"$hint"* ]] || fail "$name: the message does not say '$hint': $ERR"
  [ -z "$OUT" ] && [ "$(printf '%s\n' "$ERR" | wc -l)" -eq 1 ] || fail "$name: not one line on stderr alone: $OUT / $ERR"
done
run "--help" 0 check --help
[[ "$OUT" == "usage: fernix check"* && "$OUT" == *"abandoned exchange"* ]] || fail "check --help: $OUT"

# --- a good set-up passes, as text and as JSON ------------------------------------
serve --reply "APPROVED 7"
run "good set-up" 0 check 127.0.0.1 "$PORT"
[[ "$LAST" == "every step passed"* ]] || fail "good set-up: last line '$LAST'"
[[ "$OUT" != *"FAIL"* ]] || fail "good set-up: a failing step: $OUT"
# fernix pki's certificates last a year: no expiry warning on a fresh set.
grep -q '^ok    validity ' <<<"$OUT" || fail "a fresh pki set is not valid without a warning: $OUT"
grep -q '^ok    file mode .*mode 0600' <<<"$OUT" || fail "owner-only server2.pem not seen as such: $OUT"
grep -q '^        trusts: CN=fernix development CA,O=fernix development (SHA-256 [0-9a-f]\{16\}, key id [0-9a-f]*)$' <<<"$OUT" ||
  fail "the trust anchor without its fingerprint: $OUT"
chmod 644 server2.pem
run "server2.pem readable by all" 0 check 127.0.0.1 "$PORT"
grep -q '^warn  file mode .*0644.*chmod 600 server2.pem' <<<"$OUT" || fail "no mode warning: $OUT"
chmod 600 server2.pem
# Lines the log would lose: a warning, since the exchange itself works.
printf 'x' >log
run "log a plain file" 0 check 127.0.0.1 "$PORT"
grep -q "^warn  log .*'log' is not a directory: exchanges work, but leave no line in the log" <<<"$OUT" ||
  fail "log a plain file: no warning: $OUT"
rm log && mkdir log && ln -s /dev/null "log/fernix$(date +%Y%m%d).log"
run "the day's log a symbolic link" 0 check 127.0.0.1 "$PORT"
grep -q "^warn  log .*is a symbolic link (to '/dev/null')" <<<"$OUT" || fail "the day's log a symbolic link: no warning: $OUT"
rm -r log
run "an exchange" 0 check 127.0.0.1 "$PORT" --exchange --text "PAY 1.00"
grep -q '^ok    exchange .*"APPROVED 7"' <<<"$OUT" || fail "exchange: no reply shown: $OUT"
run "JSON" 0 check 127.0.0.1 "$PORT" --json
python3 - "$PORT" "$WORK/out" <<'PY' || fail "JSON of the good set-up: $OUT"
import json, sys
report = json.load(open(sys.argv[2]))
assert report["port"] == int(sys.argv[1]), report["port"]
assert report["exit_status"] == 0 and report["failed_step"] is None and report["result"] in ("ok", "warn")
names = [step["name"] for step in report["steps"]]
for name in ("server2.pem", "trust anchors", "address", "connect", "handshake", "enq", "resumption"):
    assert name in names, name
assert all(step["verdict"] in ("ok", "warn", "info") for step in report["steps"])
assert report["server_names_address"] is True and report["enq_length"] == 17
PY
# Quotes, a backslash and a tab in the reply stay valid JSON.
stop_serve
serve
odd_text="$(printf 'say "hi" \\ now\tend')"
run "JSON of an odd reply" 0 check 127.0.0.1 "$PORT" --exchange --text "$odd_text" --json
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["reply"]==sys.argv[2], r["reply"]' \
  "$WORK/out" "$odd_text" || fail "JSON of an odd reply: $OUT"
# A UTF-8 reply as its text, and as hex beside it; bytes that are not UTF-8 only as hex.
for reply in "h$(printf '\303\251')llo $(printf '\342\202\254')" "h$(printf '\351')llo"; do
  run "JSON of a reply of non-ASCII bytes" 0 check 127.0.0.1 "$PORT" --exchange --text "$reply" --json
  python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
sent = sys.argv[2].encode("utf-8", "surrogateescape")
assert bytes.fromhex(r["reply_hex"]) == sent, r["reply_hex"]
try:
    assert r["reply"] == sent.decode("utf-8"), r["reply"]
except UnicodeDecodeError:
    assert r["reply"] is None, r["reply"]
' "$WORK/out" "$reply" || fail "JSON of the reply '$reply': $OUT"
done
mkdir "$WORK/elsewhere" && cd "$WORK/elsewhere" || exit 1
run "--dir" 0 check 127.0.0.1 "$PORT" --dir "$WORK/certs"
[ -z "$(ls -A)" ] || fail "--dir: wrote into the current directory: $(ls -A)"
cd "$WORK/certs" || exit 1

# --- each broken set-up: exit 1, the cause in the last line -------------------------
# variant NAME SETUP EXPECTED_STEP CAUSE [SERVER_SAYS]: SETUP runs in a copy
# of the good directory (it may restart the server); the last line must be
# the failing step and name the cause, and the server's output must hold
# SERVER_SAYS when given.
variant() {
  local name="$1" setup="$2" step="$3" cause="$4" server_says="${5:-}"
  rm -rf "$WORK/variant" && cp -r "$WORK/certs" "$WORK/variant" && cd "$WORK/variant" || exit 1
  serve
  eval "$setup"
  run "$name" 1 check 127.0.0.1 "$PORT"
  [[ "$LAST" == "FAIL  $step "* ]] || fail "$name: last line is not the failing step '$step': $LAST"
  [[ "$LAST" == *"$cause"* ]] || fail "$name: the last line does not say '$cause': $LAST"
  run "$name, JSON" 1 check 127.0.0.1 "$PORT" --json
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["failed_step"]==sys.argv[2] and r["exit_status"]==1 and r["steps"][-1]["verdict"]=="fail"' \
    "$WORK/out" "$step" || fail "$name: JSON does not name the failing step: $OUT"
  stop_serve
  [ -z "$server_says" ] || grep -qF -- "$server_says" "$WORK/serve.out" ||
    fail "$name: the server did not say '$server_says': $(cat "$WORK/serve.out")"
  cd "$WORK/certs" || exit 1
}
variant "no server2.pem" "rm server2.pem" server2.pem "no server2.pem"
variant "certificate without its key" "cp client-cert-only.pem server2.pem" server2.pem "not its private key"
variant "key of another certificate" "cat client-cert-only.pem server-key.pem >server2.pem" server2.pem \
  "belongs to another certificate"
variant "expired client certificate" "cp server2-expired.pem server2.pem" enq "certificate expired" \
  "refused the client certificate: certificate has expired (alert sent: certificate expired)"
variant "untrusted server" "serve --cert other-ca-server-cert.pem" handshake "lacks the CA that issued" \
  "(alert received: unknown CA)"
# Two CAs of one name: told apart by key id and fingerprint, the cause in
# words before OpenSSL's text.
"$FERNIX" pki "$WORK/other-pki" >/dev/null
rm -rf "$WORK/variant" && cp -r "$WORK/certs" "$WORK/variant" && cd "$WORK/variant" || exit 1
serve
cp "$WORK/other-pki/ca.pem" ca.pem
run "ca.pem from another pki run" 1 check 127.0.0.1 "$PORT"
[[ "$LAST" == "FAIL  handshake "*"lacks the CA that issued its certificate (CN=fernix development CA,O=fernix development): it holds a CA of that name, but another one (key id "*", SHA-256 "*") than the issuer (key id "*") (OpenSSL: self-signed certificate in certificate chain) (FernixSend: -1"*"; put that CA's certificate into ca.pem" ]] ||
  fail "ca.pem from another pki run: $LAST"
stop_serve
cd "$WORK/certs" || exit 1
variant "server certificate without the address" "serve --cert server-no-ip-cert.pem" "server name" \
  "does not name 127.0.0.1"
variant "server requiring a client certificate the client lacks" "serve --ca other-ca.pem" enq "unknown CA" \
  "refused the client certificate: self-signed certificate in certificate chain (alert sent: unknown CA)"
variant "nothing listening" "stop_serve" connect "nothing listens"

# --- as another account: the host's files it cannot read are named -------------
# The suite runs as root; this case drops to an unprivileged user.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && unprivileged_tool "$FERNIX"; then
  variant_dir="$UNPRIVILEGED_DIR/work/variant"
  cp -r "$WORK/certs" "$variant_dir" && cd "$variant_dir" || exit 1
  chmod 755 . && chmod 600 server2.pem
  serve
  before="$(ls -A)"
  "${UNPRIVILEGED_RUN[@]}" "$UNPRIVILEGED_FERNIX" check 127.0.0.1 "$PORT" >"$WORK/out" 2>&1
  status=$?
  LAST="$(tail -n 1 "$WORK/out")"
  [ "$status" -eq 1 ] && [[ "$LAST" == "FAIL  server2.pem "*"cannot be read"*"host's account"* ]] ||
    fail "unreadable server2.pem: exit $status, last line: $LAST"
  [ "$(ls -A)" = "$before" ] || fail "unreadable server2.pem: changed the directory"
  # Whose rights those were, and that the directory is root's, not nobody's.
  grep -q "^warn  account .*rights are checked as user nobody (uid 65534), groups [^,]*, but the directory belongs to root: run check as the host's account" "$WORK/out" ||
    fail "check as nobody in root's directory did not say whose rights it checked: $(head -n 2 "$WORK/out")"
  # A ca.pem it cannot read trusts nothing; it is not taken for absent.
  chown 65534:65534 server2.pem && chmod 600 ca.pem
  setpriv --reuid=65534 --regid=65534 --clear-groups "$FERNIX" check 127.0.0.1 "$PORT" >"$WORK/out" 2>&1
  status=$?
  LAST="$(tail -n 1 "$WORK/out")"
  [ "$status" -eq 1 ] && [[ "$LAST" == "FAIL  trust anchors "*"cannot be read"* ]] ||
    fail "unreadable ca.pem: exit $status, last line: $LAST"
  stop_serve
  cd "$WORK/certs" || exit 1
  rm -rf "$UNPRIVILEGED_DIR"
else
  fail "cannot run the unreadable-file case: not root or no setpriv"
fi

[ ! -e "$WORK/certs/log" ] || fail "a log directory appeared"
[ "$failures" -eq 0 ] && echo "all check CLI checks passed"
exit $((failures > 0))
