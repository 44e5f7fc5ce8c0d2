// Audio samples as 16-bit samples: one rule for every 16-bit sound the
// programs make (the WAV played into, the sound server's 16-bit streams,
// murconv's WAV and FLAC). Apart from sound_file.* so that a program built
// without libsndfile (murplay) has it too.
#pragma once

#include <cstddef>

namespace codec {

// Audio samples (nominally -1 to 1) as 16-bit samples: scaled by 32767,
// clipped at +-32767, rounded half away from zero.
void pcm16FromFloat(const float* from, size_t count, short* to);

}  // namespace codec
