#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time.
# Usage: scripts/fuzz.sh [seconds-per-fuzzer]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}

scripts/install-deps.sh
cmake --preset fuzz
cmake --build --preset fuzz --target kelvane_fuzzers
shopt -s nullglob
fuzzers=(build/fuzz/fuzz/*_fuzzer)
if ((${#fuzzers[@]} == 0)); then
    echo "fuzz.sh: no fuzzer was built in build/fuzz/fuzz/" >&2
    exit 1
fi
for f in "${fuzzers[@]}"; do
    name=$(basename "$f")
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    seeds=tests/fuzz/corpus/$name
    [[ -d $seeds ]] || seeds=
    echo "== $name for ${seconds}s"
    "$f" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 "$corpus" $seeds
done
