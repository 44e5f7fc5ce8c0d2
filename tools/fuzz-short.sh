#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan, UBSan) and runs each one for a
# short while: SECS seconds each (default 15, six harnesses in a minute and a
# half, less than the five took at 20).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-15}
if ! ls fuzz/*_fuzz.cpp >/dev/null 2>&1; then echo "fuzz: no harnesses"; exit 0; fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${MURMEX_JOBS:-$(nproc)}"
for f in fuzz/*_fuzz.cpp; do
    name=$(basename "$f" .cpp)
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
    echo "fuzz: $name for ${secs}s"
    ./build/fuzz/fuzz/"$name" -max_total_time="$secs" -print_final_stats=1 "$corpus" 2>&1 | tail -n 4
done
