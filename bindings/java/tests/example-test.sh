#!/usr/bin/env bash
# Runs examples/java's host against a development server, the library found
# through jna.library.path as a host's start script would give it.
#   usage: example-test.sh JAVA CLASSPATH
#   environment: FERNIX_LIBRARY (the library in the build), FERNIX_CLI (the fernix tool)
set -euo pipefail
source "$(dirname "$0")/../../../scripts/lib/serve.sh"
java="$1" classpath="$2"
library_dir="$(cd "$(dirname "$FERNIX_LIBRARY")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$FERNIX_CLI" pki . >/dev/null
"$FERNIX_CLI" serve --reply "APPROVED" >serve.out &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
port="$(serve_port serve.out)" || { echo "fernix serve did not start" >&2; exit 1; }
output="$(env -u FERNIX_LIBRARY "$java" -Djna.library.path="$library_dir" -cp "$classpath" Host 127.0.0.1 "$port")"
echo "$output"
grep -qx "reply: APPROVED" <<<"$output" || { echo "unexpected output from the Java host" >&2; exit 1; }
