// What the page's Export as WAV makes of a sound file of drive C:: its
// sound as the page plays it (the codec's decoder), as a WAV file that any
// player takes.
#pragma once

#include <cstdint>
#include <vector>

namespace web {

// The rate of an exported WAV file: the page's own, and a common one.
constexpr int kExportRateHz = 48000;

// The .MUR or .BIN file `name` (its `count` bytes) decoded into a WAV file
// of 16-bit mono samples at `rateHz`; empty, with `problem` saying why,
// when it is not a sound file that Load takes.
std::vector<uint8_t> wavOfSoundFile(const char* name, const uint8_t* bytes, int32_t count, int rateHz,
                                    const char*& problem);

}  // namespace web
