#!/usr/bin/env bash
# Runs COMMAND in a scratch directory beside a development server: `fernix
# pki` writes throwaway certificates there (server2.pem and ca.pem for the
# client), `fernix serve` echoes each request on a free loopback port, which
# COMMAND finds in FERNIX_PORT. Afterwards the server is stopped and the
# directory removed; the exit status is COMMAND's.
#   usage: scripts/lib/with-serve.sh FERNIX COMMAND [ARG...]
set -euo pipefail
source "$(dirname "$0")/serve.sh"
fernix="$(realpath "$1")"
shift
serve_scratch
cd "$work"
"$fernix" pki . >/dev/null
"$fernix" serve >serve.out &
server_pid=$!
FERNIX_PORT="$(serve_port serve.out)" || { echo "fernix serve did not start" >&2; exit 1; }
export FERNIX_PORT
"$@"
