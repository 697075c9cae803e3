#!/usr/bin/env bash
# Runs examples/dotnet's host under Mono against the development server that
# scripts/lib/with-serve.sh started (FERNIX_PORT).
#   usage: with-serve.sh FERNIX example-test.sh MONO HOST_EXE
set -euo pipefail
mono="$1" host="$2"
output="$("$mono" "$host" 127.0.0.1 "$FERNIX_PORT")"
echo "$output"
grep -qx "reply: hello from the .NET host" <<<"$output" || { echo "unexpected output from the .NET host" >&2; exit 1; }
