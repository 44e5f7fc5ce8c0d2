// Where murconv's inputs come from: a named file, or standard input, which
// may be a pipe that gives its bytes once, front to back. A pipe's first
// bytes are read ahead to tell its kind; the rest is read on from the pipe
// as the conversion needs it, so that no input is held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/sound_file.h"

namespace murconv {

// How much of a pipe is read ahead to tell its kind: an input that ends
// within it is told as a whole file is.
constexpr size_t kLookAheadBytes = 1 << 20;

// Standard input as the start of the run found it.
struct StandardInput {
    bool looked = false;
    bool regular = false;        // a regular file (redirected with <): its size is known
    std::vector<uint8_t> ahead;  // its first bytes (of a regular file, up to 86)
    int64_t sizeBytes = -1;      // all it holds from where it stood, when known (a regular file, or a pipe that ended within kLookAheadBytes)
};
// Reads standard input's first bytes; false with the reason.
bool lookAtStandardInput(std::string& why);
const StandardInput& standardInput();

// Reads an input front to back: a named file, or standard input (its bytes
// read ahead first, then the rest).
struct ByteReader {
    int fd = -1;
    bool ownsFd = false;
    const std::vector<uint8_t>* ahead = nullptr;
    size_t aheadAt = 0;
    int64_t leftBytes = -1;  // what is left to read, when known
};
// Errors as a whole-file read says them: "cannot open (...)", "is a directory".
bool openReader(const std::string& path, ByteReader& reader, std::string& why);
// Up to `count` bytes, fewer at the end; -1 (errno set) on an error.
int64_t readBytes(ByteReader& reader, uint8_t* into, size_t count);
void closeReader(ByteReader& reader);

// Opens audio for libsndfile: a named file as it is; standard input as the
// file it is, from memory when all of it was read ahead, straight from the
// pipe for the formats libsndfile reads front to back (WAV, AIFF, AU and
// OGG: `fromPipe` is then set, and the length in the header means
// nothing), and otherwise (FLAC among them) after copying it into an
// unnamed temporary file. `why` as libsndfile or the copy says it.
// An input whose sample rate no sound card plays (below kLowestAudioRate
// or above kHighestAudioRate) is refused with the reason, opened or not: a
// small file that claims 1 Hz would otherwise become hours of sample bytes
// and take a gigabyte of memory on the way, as each frame becomes a
// second. From 1000 Hz each frame becomes at most 20 sample bytes.
bool openAudioInput(const std::string& path, codec::SoundFileInput& in, bool& fromPipe, std::string& why);
constexpr int kLowestAudioRate = 1000, kHighestAudioRate = 768000;
// False with the reason when `in` (open) has a rate outside those.
bool audioRateTaken(const codec::SoundFileInput& in, std::string& why);
void closeAudioInput(codec::SoundFileInput& in);

// An unnamed temporary file in $TMPDIR (else /tmp), gone with its
// descriptor; -1 with the reason.
int unnamedTemporaryFile(std::string& why);

}  // namespace murconv
