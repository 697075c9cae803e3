#!/usr/bin/env bash
# Runs every libFuzzer target (ASan and UBSan) for a fixed time each, from
# the seeds in tests/fuzz/corpus; new inputs go to a scratch corpus, the
# seeds stay as they are. A crash prints its input and fails.
#   usage: scripts/fuzz.sh [BUILD_DIR] [SECONDS]   (default build-fuzz, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-fuzz}"
seconds="${2:-60}"
scripts/ensure-deps.sh fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFERNIX_FUZZ=ON -DFERNIX_SANITIZE=address,undefined -DFERNIX_BUILD_TESTS=OFF -DFERNIX_BUILD_BENCH=OFF
fi
# Only the fuzz programs: clang links no sanitizer runtime into the shared
# library, which its --no-undefined link then refuses.
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_buffer fuzz_file fuzz_exchange fuzz_identity
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Each target with the longest input it takes.
for target in buffer:4200 file:2048 exchange:1500 identity:4096; do
  name="${target%%:*}"
  mkdir -p "$scratch/$name"
  # Paths absolute: the exchange target works in a directory of its own.
  if ! "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -max_len="${target#*:}" \
      -print_final_stats=1 -artifact_prefix="$scratch/$name-" \
      "$scratch/$name" "$PWD/tests/fuzz/corpus/$name" >"$scratch/$name.log" 2>&1; then
    cat "$scratch/$name.log"
    echo "fuzz_$name failed on this input:"
    od -An -tx1 "$scratch/$name"-* | head -n 64
    exit 1
  fi
  echo "fuzz_$name:"
  grep -E '^Done|stat::number_of_executed_units|stat::peak_rss' "$scratch/$name.log"
done
