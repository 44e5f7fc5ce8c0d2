// murconv's conversions: a sound file in (any audio libsndfile reads, or a
// .MUR or .BIN file), an optional search for the sound, a file out (.MUR,
// .BIN, WAV or FLAC). Audio becomes sample bytes through the encoder that
// Record uses through the sound driver, sample bytes become audio through
// the decoder murplay plays them with, and the search is the editor's F.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/sound_file.h"
#include "conv/files.h"
#include "conv/recording.h"
#include "conv/source.h"
#include "files/header.h"

namespace murconv {

enum class Kind { Mur, Bin, Wav, Flac, Audio };

// The kind a name's extension gives (any case): .MUR, .BIN, .WAV, .FLAC;
// for an input any other name is audio for libsndfile to read.
Kind inputKindOf(const std::string& name);
// False when an output name has none of the four extensions.
bool outputKindOf(const std::string& name, Kind& kind);
// "mur", "bin", "wav", "flac" (or "audio", for an input): the --from and --to words.
bool kindNamed(const std::string& word, Kind& kind);
const char* extensionOf(Kind kind);  // ".MUR", ".BIN", ".wav", ".flac"
bool isAudio(Kind kind);

// The form's limits and defaults.
constexpr int16_t kSlowestSpeed = 1000, kFastestSpeed = 20000, kDefaultSpeed = 3600;
constexpr int16_t kLeastSensitivity = 1, kMostSensitivity = 9, kDefaultSensitivity = 5;
constexpr int kLowestSampleRate = 8000, kHighestSampleRate = 192000, kDefaultSampleRate = 48000;

struct Options {
    int16_t bytesPerSecond = kDefaultSpeed;  // for audio in
    bool find = false;
    int16_t startSensitivity = kDefaultSensitivity;
    int16_t endSensitivity = kDefaultSensitivity;
    bool hasDescription = false;
    std::string description;  // code page 437, at most 78 characters
    int sampleRate = kDefaultSampleRate;  // for audio out
};

// The speed, in sample bytes per second, at which the sound driver records
// and plays a TimingValue (read as signed): 597600 / T, at least 100; 0 for
// T of 0 or below, which plays nothing.
double driverBytesPerSecond(int16_t timingValue);

// The number of sample bytes an audio input of `frames` frames at `rateHz`
// becomes at `bytesPerSecond`: its length at the speed the driver runs,
// frames x (597600 / TimingValue) / rateHz, to the nearest whole byte (so
// that the audio murconv makes of N bytes comes back as N bytes).
int64_t sampleBytesFor(int64_t frames, int rateHz, int16_t bytesPerSecond);

// Called now and then while a long input is read, with the part done (0 to 1).
extern void (*onProgress)(double done);

// An input opened for one conversion: a named file, or standard input ("-").
struct Input {
    Kind kind = Kind::Audio;
    ByteReader reader;  // .MUR and .BIN
    MurReading mur{};         // a .MUR file's header; the samples are read as the conversion goes
    Recording bin;            // a .BIN file, read whole (at most 64 KiB)
    Damage binDamage = Damage::None;
    codec::SoundFileInput audio;
    bool audioFromPipe = false;  // the header's length means nothing
};
// What a step of a conversion gave.
struct Loaded {
    std::string error;     // empty when it went well
    bool writing = false;  // the error is the output's (a failed write)
    std::vector<std::string> warnings;  // a damaged or short file, converted as far as it goes; a --find cut short
    int64_t sampleBytes = 0;            // in the output
};
// Opens `path` ("-" for standard input, looked at with lookAtStandardInput
// first) as an input of kind `kind`.
Loaded openInput(const std::string& path, Kind kind, Input& in);
void closeInput(Input& in);

// Converts an open input into `out`, begun by beginOutput (a temporary
// file, a temporary file for standard output, or standard output itself),
// piece by piece in memory of a few pieces whatever the length: 16384
// sample bytes or one second at a time. Only --find and the .BIN kind hold
// a recording whole: --find at most kEditorBufferBytes of it (what murmex
// loads and its F looks at), a .BIN file at most the 65531 bytes it counts.
// A .MUR output's count is written last; a WAV into a pipe gets its length
// from the input's header (standard output is never seeked in).
Loaded convertInput(Input& in, Kind outKind, OutputFile& out, const Options& options);

// Keeps only the block the sound finder marks; false with the reason when
// it marks none.
bool keepFoundBlock(Recording& r, const Options& options, std::string& error);

// The kind of audio file for `sampleBytes` bytes played at `bytesPerSecond`
// into audio at `rateHz`: RF64 in place of a WAV whose data would pass
// what a RIFF header counts (4 GiB), with a second to spare.
codec::AudioKind audioKindFor(Kind kind, int64_t sampleBytes, int16_t bytesPerSecond, int rateHz);

}  // namespace murconv
