// The calls into the SoundDriver, the resident program behind software
// interrupt 4Dh that records and plays 1-bit samples, eight to a byte.
#pragma once

#include <cstdint>

#include "pc/memory.h"

// The largest piece of a fill, a file transfer or a span played: a count
// in CX is 16-bit, and a piece of 16384 bytes from a normalised address
// (an offset below 16) never crosses the end of its segment. murconv
// decodes and writes in the same pieces as murplay plays.
constexpr int32_t kPieceBytes = 16384;

// 597600 / bytesPerSecond, truncated, low 16 bits; 0 for a speed of 0.
int16_t timingValueFor(int16_t bytesPerSecond);
// Fills `count` bytes at `buffer` with recorded samples.
void recordBlock(pc::FarPtr buffer, int16_t timingValue, uint16_t count);
// A recording at `timingValue` is about to begin: the driver may hear the
// room until it does (none of it is recorded), so that the recording knows
// its background from its first byte. A `timingValue` of 0 ends that: the
// recording did not begin. Returns at once.
void listenBeforeRecording(int16_t timingValue);
// Plays `count` bytes from `buffer`.
void playBlock(pc::FarPtr buffer, int16_t timingValue, uint16_t count);
// Whether a record call will hear anything: false only when the driver
// says there is no input (no microphone, no sound file) and a record call
// gives quiet. A driver that knows no such question answers true.
bool soundInputPresent();
// Plays a span of any length in pieces of kPieceBytes and a last piece of
// the rest; an empty span is one call with a count of 0.
void playSpan(pc::FarPtr start, int32_t length, int16_t timingValue);
