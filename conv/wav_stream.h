// A WAV (or RF64) file written front to back, for a pipe that cannot be
// seeked back to fill in the header at the end: the header goes first,
// with the exact length the decoder gives for the number of sample bytes
// the input's header promises (codec::decodedFrames, from the counts
// alone), and the audio follows as it is decoded. The bytes are those
// libsndfile writes into a file for the same audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec.h"
#include "codec/sound_file.h"

namespace murconv {

// The header libsndfile writes for 16-bit mono audio of `frames` frames:
// 44 bytes of WAV, or 104 of RF64 (its ds64 chunk and the extensible fmt).
std::vector<uint8_t> wavHeader(codec::AudioKind kind, int rateHz, int64_t frames);

struct WavStream {
    int fd = -1;
    int64_t frames = 0;   // what the header says
    int64_t written = 0;  // frames written so far
    int error = 0;        // errno of a failed write; nothing more is written then
    double bytesPerSecond = 0;
    int rate = 0;
    codec::Decoder decoder;
    std::vector<float> audio;
    std::vector<short> pcm;
    std::vector<uint8_t> bytes;
};
// Writes the header for `sampleBytes` bytes at `bytesPerSecond`; false
// (with errno in `error`) when the write fails.
bool startWavStream(WavStream& s, int fd, codec::AudioKind kind, int rateHz, int64_t sampleBytes,
                    double bytesPerSecond);
void writeWavStream(WavStream& s, const uint8_t* sampleBytes, size_t count);
// Ends the decoder's stream and makes the audio exactly as long as the
// header says: an input that held less than its header promised ends in
// silence. False when a write failed.
bool finishWavStream(WavStream& s);

}  // namespace murconv
