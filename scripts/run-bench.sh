#!/usr/bin/env bash
# Runs the benchmark program and prints what a reader wants first: the
# tables of ratios against the baselines, then Google Benchmark's own rows.
# Debian's libbenchmark is a debug build and says so in every run; that
# line is dropped here, since its code is not what is being timed. No
# colour codes unless stdout is a terminal.
#   usage: scripts/run-bench.sh BENCH_PROGRAM [BENCHMARK_FLAGS...]
set -euo pipefail
program="$1"
shift
color=false
[ -t 1 ] && color=true
raw="$(mktemp)"
trap 'rm -f "$raw"' EXIT
echo "running $program (a few minutes; the ratio tables come first, then every row) ..." >&2
status=0
# The run's context (machine, caches, load) goes to stderr: kept, in its place.
"$program" --benchmark_color="$color" "$@" >"$raw" 2>&1 || status=$?
grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG' "$raw" |
  awk '/^fernix against OpenSSL / { summary = 1 }
       summary { print; next }
       { rows[++count] = $0 }
       END {
         print ""
         print "Every row (Google Benchmark):"
         for (i = 1; i <= count; ++i) print rows[i]
       }'
exit "$status"
