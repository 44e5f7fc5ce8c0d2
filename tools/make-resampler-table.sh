#!/usr/bin/env bash
# Writes codec/resampler_table.cpp, the resampler's table for every rise in
# rate, from the codec's own computation (tests/resampler_table_main.cpp,
# built as build/default/tests/resampler_table). The file is committed;
# Codec.ResamplerTableMadeAheadIsTheComputedOneBitForBit fails when the two
# part.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset default --target resampler_table >/dev/null
build/default/tests/resampler_table > codec/resampler_table.cpp.new
mv codec/resampler_table.cpp.new codec/resampler_table.cpp
