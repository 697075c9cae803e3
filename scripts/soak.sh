#!/usr/bin/env bash
# The 10,000-exchange soak: throwaway certificates in a scratch directory,
# `fernix serve` on a free loopback port, fernix_soak against it.
#   scripts/soak.sh [build dir] [count]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/serve.sh
build="$(realpath "${1:-build}")"
count="${2:-10000}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/fernix-soak.XXXXXX")"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$build/tools/fernix" pki "$scratch" >/dev/null
cd "$scratch"
"$build/tools/fernix" serve --port 0 >serve.out 2>&1 &
server_pid=$!
port="$(serve_port serve.out)"
"$build/tests/soak/fernix_soak" 127.0.0.1 "$port" "$count"
