// The 8 x 8 glyphs of the emulated machine's character ROM: 256 characters,
// 8 bytes each, top row first, bit 7 the leftmost pixel. Start-up copies
// them into the ROM area where interrupt vectors 44h and 1Fh point.
#pragma once

#include <cstdint>

namespace pc {
extern const uint8_t glyphs[256 * 8];
}
