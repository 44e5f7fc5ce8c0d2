// Sound files as the sound driver records from them and plays into them:
// any file libsndfile reads, mixed to mono and encoded into sample bytes
// exactly as the WAV backend's Record does; and sample bytes decoded into a
// WAV or FLAC file exactly as the WAV backend plays them. The WAV backend and
// murconv share these, so that a file converted by murconv holds the bytes
// Record would have recorded from the same file at the same speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

struct sf_private_tag;

namespace codec {

// ---- Reading ----

struct SoundFileInput {
    sf_private_tag* file = nullptr;
    int channels = 1;
    double rate = 0;
    int64_t headerFrames = 0;  // the frame count the file's header gives
    int64_t framesRead = 0;    // frames read so far
    bool ended = false;        // the file has given all it holds; quiet follows
    // Where an input read from memory lies (standard input, read whole).
    std::vector<uint8_t> memory;
    int64_t memoryAt = 0;
    Encoder encoder;
    double encoderSpeed = 0;
    std::vector<uint8_t> encoded;  // bytes encoded ahead of a request
    size_t encodedNext = 0;
    std::vector<float> frames, mono;
};

// Opens a sound file; false with the reason in `why` when libsndfile cannot
// read it.
bool openSoundFileInput(SoundFileInput& in, const char* path, std::string& why);
// The same over a file already open as `fd`, which it then owns.
bool openSoundFileInputFromDescriptor(SoundFileInput& in, int fd, std::string& why);
// The same over the bytes of a whole file held in memory.
bool openSoundFileInputInMemory(SoundFileInput& in, std::vector<uint8_t> bytes, std::string& why);
// Fills `count` bytes with the next sample bytes at `bytesPerSecond` (the
// speed the driver runs at: 597600 / TimingValue): the file in pieces of
// 4096 frames, mixed to mono, through the encoder; after the file's end,
// quiet. A change of speed starts the encoder afresh.
void readSampleBytes(SoundFileInput& in, uint8_t* bytes, size_t count, double bytesPerSecond);
void closeSoundFileInput(SoundFileInput& in);

// ---- Writing ----

// The most sample bytes played at `bytesPerSecond` to decode at once into
// audio at `rateHz`, so that one piece's audio stays near 64K samples (a
// byte at 100 bytes per second is 1920 samples at 192 kHz): at least 1, at
// most `most`. The decoder gives the same audio in pieces of any size.
size_t decodePieceBytes(double bytesPerSecond, int rateHz, size_t most);

// Rf64 is the WAV of audio over 4 GiB, whose sizes a RIFF header cannot hold.
enum class AudioKind { Wav, Flac, Rf64 };

struct SoundFileOutput {
    sf_private_tag* file = nullptr;
    int rate = 48000;
    // The file is made in memory and handed over whole at the end.
    std::vector<uint8_t> memory;
    int64_t memoryAt = 0;
    Decoder decoder;
    double decoderSpeed = 0;
    std::vector<float> audio;
    std::vector<short> pcm;
    bool failed = false;  // libsndfile refused a write
    int error = 0;        // the errno of the first write that failed (EIO when none was set)
};

// Opens a 16-bit mono WAV or FLAC file at `rate` Hz, made in memory.
bool openSoundFileOutput(SoundFileOutput& out, AudioKind kind, int rate, std::string& why);
// The same written straight into the file open as `fd` (seekable; it stays
// the caller's to close), so that no whole file is held in memory.
bool openSoundFileOutputToDescriptor(SoundFileOutput& out, AudioKind kind, int rate, int fd, std::string& why);
// Decodes `count` sample bytes played at `bytesPerSecond` into the file, in
// the pieces and with the 16-bit rounding (codec/pcm16.h) of the WAV backend.
void writeSampleBytes(SoundFileOutput& out, const uint8_t* bytes, size_t count, double bytesPerSecond);
// Ends the decoder's stream and the file; the whole file is in `bytes`.
// False when a write failed.
bool closeSoundFileOutput(SoundFileOutput& out, std::vector<uint8_t>& bytes);

}  // namespace codec
