// The resampler's table for every rise in rate (8 taps, the cut-off at half
// the lower rate, 1025 rows), made ahead: computing it took 0.2-1.3 ms of
// every play's start. `tools/make-resampler-table.sh` writes
// codec/resampler_table.cpp from computedResamplerTable (codec/codec.h);
// `Codec.ResamplerTableMadeAheadIsTheComputedOneBitForBit` holds the two
// together.
#pragma once

#include <cstdint>

namespace codec {

constexpr int kRisingTableTaps = 8;
#ifdef __EMSCRIPTEN__
constexpr bool kRisingTableMadeAhead = false;
#else
constexpr bool kRisingTableMadeAhead = true;
#endif
// The coefficients' bits (IEEE single precision), row by row.
extern const uint32_t kRisingTableBits[1025 * kRisingTableTaps];

}  // namespace codec
