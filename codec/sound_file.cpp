// Sound files read as the driver's recording and written as its playing,
// shared by the WAV backend and murconv.
#include "codec/sound_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "codec/pcm16.h"

namespace codec {

namespace {
// Frames asked of the file per refill, and also the length of the quiet block handed out per
// refill once the file has ended.
constexpr sf_count_t kReadFrames = 4096;
// Sample bytes decoded per step: a call with 5000 bytes runs as 2048, 2048 and 904.
constexpr size_t kDecodePiece = 2048;

// ---- libsndfile over a file held in memory ----

struct Memory {
    // Both pointers lead into the record being read or written, which owns the bytes and the
    // position. That record must stay at the same address while its file is open.
    std::vector<uint8_t>* bytes;
    int64_t* at;
};

sf_count_t memoryLength(void* user) { return sf_count_t(static_cast<Memory*>(user)->bytes->size()); }

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? *m.at : int64_t(m.bytes->size());
    // A header's size may be anything (an RF64 size from a pipe): a sum
    // past int64_t is no place in the file either.
    int64_t to;
    if (__builtin_add_overflow(base, int64_t(offset), &to) || to < 0) return -1;
    *m.at = to;
    return to;
}

sf_count_t memoryRead(void* into, sf_count_t count, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    int64_t size = int64_t(m.bytes->size());
    // With 100 bytes held and the position at 90, a request for 20 gives 10. Past the end the
    // difference is negative and the clamp turns it into 0, which libsndfile takes as the end of
    // the file.
    int64_t n = std::clamp<int64_t>(size - *m.at, 0, count);
    if (n > 0) std::memcpy(into, m.bytes->data() + *m.at, size_t(n));
    *m.at += n;
    return n;
}

sf_count_t memoryWrite(const void* from, sf_count_t count, void* user) {
    Memory& m = *static_cast<Memory*>(user);
    size_t end = size_t(*m.at + count);
    // The store only grows. libsndfile goes back to rewrite the header when the sizes are known,
    // and such a write must leave the audio behind it in place.
    if (end > m.bytes->size()) m.bytes->resize(end);
    std::memcpy(m.bytes->data() + *m.at, from, size_t(count));
    *m.at += count;
    return count;
}

sf_count_t memoryTell(void* user) { return *static_cast<Memory*>(user)->at; }

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO kMemoryIo{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};

// libsndfile keeps the pointer to the callbacks' data for as long as the
// file is open: one for the input and one for the output, as each record
// has at most one file open.
// One file in and one out at a time on each thread (murconv converts
// several at once).
thread_local Memory inputMemory, outputMemory;

// The common last step of the three openers. The record takes the handle only after every check
// has passed, so after a failure `in.file` is still null from the close that each opener does
// first.
bool started(SoundFileInput& in, SNDFILE* file, const SF_INFO& info, std::string& why) {
    if (!file) {
        // With no handle to ask, a null argument gives the reason for the last failed open.
        why = sf_strerror(nullptr);
        return false;
    }
    // readPiece divides by the channel count, so zero must not get through. The handle is closed
    // here because the record does not hold it yet.
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        why = "no channels or no sample rate";
        return false;
    }
    in.file = reinterpret_cast<sf_private_tag*>(file);
    in.channels = info.channels;
    in.rate = info.samplerate;
    in.headerFrames = info.frames;
    in.framesRead = 0;
    in.ended = false;
    // Zero matches no real speed, so the first readSampleBytes starts the encoder with this file's
    // rate.
    in.encoderSpeed = 0;
    in.encoded.clear();
    in.encodedNext = 0;
    return true;
}

// Reads the next piece of the file as mono; after its end, a piece of quiet.
void readPiece(SoundFileInput& in) {
    in.frames.resize(size_t(kReadFrames) * size_t(in.channels));
    sf_count_t got = in.ended ? 0 : sf_readf_float(reinterpret_cast<SNDFILE*>(in.file), in.frames.data(), kReadFrames);
    if (got <= 0) {
        in.ended = true;
        in.mono.assign(size_t(kReadFrames), 0.0f);
        return;
    }
    in.mono.resize(size_t(got));
    const float* frames = in.frames.data();
    float* mono = in.mono.data();
    if (in.channels == 1) {
        // The sum of one channel over one: 0 + x (which makes -0 +0), as
        // the loop below makes it, and no division, so that the compiler
        // takes many at a time.
        for (sf_count_t i = 0; i < got; ++i) mono[i] = 0.0f + frames[i];
    } else {
        for (sf_count_t i = 0; i < got; ++i) {
            float sum = 0;
            for (int c = 0; c < in.channels; ++c) sum += frames[size_t(i) * size_t(in.channels) + size_t(c)];
            mono[i] = sum / float(in.channels);
        }
    }
    fadeFileEnd(in.mono.data(), in.mono.size(), in.framesRead, in.headerFrames, in.rate);
    in.framesRead += got;
}

size_t encodedWaiting(const SoundFileInput& in) { return in.encoded.size() - in.encodedNext; }

}  // namespace

bool openSoundFileInput(SoundFileInput& in, const char* path, std::string& why) {
    closeSoundFileInput(in);
    SF_INFO info{};
    return started(in, sf_open(path, SFM_READ, &info), info, why);
}

bool openSoundFileInputFromDescriptor(SoundFileInput& in, int fd, std::string& why) {
    closeSoundFileInput(in);
    SF_INFO info{};
    return started(in, sf_open_fd(fd, SFM_READ, &info, SF_TRUE), info, why);
}

bool openSoundFileInputInMemory(SoundFileInput& in, std::vector<uint8_t> bytes, std::string& why) {
    closeSoundFileInput(in);
    // The bytes move in after the close above, which empties `in.memory`.
    in.memory = std::move(bytes);
    in.memoryAt = 0;
    inputMemory = Memory{&in.memory, &in.memoryAt};
    SF_INFO info{};
    return started(in, sf_open_virtual(&kMemoryIo, SFM_READ, &info, &inputMemory), info, why);
}

void readSampleBytes(SoundFileInput& in, uint8_t* bytes, size_t count, double bytesPerSecond) {
    // Bytes still waiting were encoded for the old speed, so they are dropped along with the
    // encoder's state.
    if (bytesPerSecond != in.encoderSpeed) {
        startEncoder(in.encoder, bytesPerSecond, in.rate);
        in.encoderSpeed = bytesPerSecond;
        in.encoded.clear();
        in.encodedNext = 0;
    }
    // One piece may yield fewer bytes than asked for, hence the loop. It still finishes after the
    // file's end, because readPiece then supplies quiet.
    while (encodedWaiting(in) < count) {
        readPiece(in);
        encode(in.encoder, in.mono.data(), in.mono.size(), in.encoded);
    }
    std::memcpy(bytes, in.encoded.data() + in.encodedNext, count);
    in.encodedNext += count;
    // Drop what has been taken once it is most of the store.
    if (in.encodedNext > 65536 && in.encodedNext * 2 > in.encoded.size()) {
        // Less is moved down than is dropped: with 70000 of 100000 bytes taken, 30000 move. This
        // keeps the copying small over a long recording.
        in.encoded.erase(in.encoded.begin(), in.encoded.begin() + long(in.encodedNext));
        in.encodedNext = 0;
    }
}

// Each opener calls this first, so it must also accept a record with no file. The file is closed
// before the memory it may be reading from is cleared.
void closeSoundFileInput(SoundFileInput& in) {
    if (in.file) sf_close(reinterpret_cast<SNDFILE*>(in.file));
    in.file = nullptr;
    stopEncoder(in.encoder);
    in.encoderSpeed = 0;
    in.encoded.clear();
    in.encodedNext = 0;
    in.memory.clear();
    in.memoryAt = 0;
}

namespace {
void noteFailure(SoundFileOutput& out) {
    if (!out.failed) out.error = errno ? errno : EIO;
    out.failed = true;
}

// Moves what out.audio holds to out.pcm as 16-bit samples.
void convertAudio(SoundFileOutput& out) {
    // Appends, so that several decoded pieces can gather in `out.pcm` before one write.
    size_t at = out.pcm.size();
    out.pcm.resize(at + out.audio.size());
    pcm16FromFloat(out.audio.data(), out.audio.size(), out.pcm.data() + at);
    out.audio.clear();
}

void writeAudio(SoundFileOutput& out) {
    convertAudio(out);
    if (!out.pcm.empty()) {
        sf_count_t n = sf_count_t(out.pcm.size());
        errno = 0;
        if (sf_writef_short(reinterpret_cast<SNDFILE*>(out.file), out.pcm.data(), n) != n) noteFailure(out);
    }
    out.pcm.clear();
}
}  // namespace

namespace {
int formatOf(AudioKind kind) {
    int container = kind == AudioKind::Flac ? SF_FORMAT_FLAC : kind == AudioKind::Rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
    return container | SF_FORMAT_PCM_16;
}
}  // namespace

bool openSoundFileOutputToDescriptor(SoundFileOutput& out, AudioKind kind, int rate, int fd, std::string& why) {
    out = SoundFileOutput{};
    out.rate = rate;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = formatOf(kind);
    // SF_FALSE leaves `fd` open when the file is closed. `out.memory` stays empty on this path, so
    // closing hands back no bytes.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        why = sf_strerror(nullptr);
        return false;
    }
    out.file = reinterpret_cast<sf_private_tag*>(file);
    return true;
}

bool openSoundFileOutput(SoundFileOutput& out, AudioKind kind, int rate, std::string& why) {
    out = SoundFileOutput{};
    out.rate = rate;
    // Set after the reset above and before the open, since libsndfile may call back during it.
    // `out` must not move until it is closed.
    outputMemory = Memory{&out.memory, &out.memoryAt};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = formatOf(kind);
    SNDFILE* file = sf_open_virtual(&kMemoryIo, SFM_WRITE, &info, &outputMemory);
    if (!file) {
        why = sf_strerror(nullptr);
        return false;
    }
    out.file = reinterpret_cast<sf_private_tag*>(file);
    return true;
}

size_t decodePieceBytes(double bytesPerSecond, int rateHz, size_t most) {
    constexpr double kPieceSamples = 65536;
    if (!(bytesPerSecond > 0) || rateHz <= 0) return std::max<size_t>(1, most);
    const double bytes = kPieceSamples * bytesPerSecond / rateHz;
    return bytes >= double(most) ? std::max<size_t>(1, most) : std::max<size_t>(1, size_t(bytes));
}

void writeSampleBytes(SoundFileOutput& out, const uint8_t* bytes, size_t count, double bytesPerSecond) {
    if (bytesPerSecond != out.decoderSpeed) {
        if (out.decoderSpeed > 0) finishDecoder(out.decoder, out.audio);
        startDecoder(out.decoder, bytesPerSecond, out.rate);
        out.decoderSpeed = bytesPerSecond;
    }
    // Each piece written as it is made, so that a slow speed into a high
    // rate holds no more than a piece of audio.
    const size_t piece = decodePieceBytes(bytesPerSecond, out.rate, kDecodePiece);
    for (size_t at = 0; at < count; at += piece) {
        decode(out.decoder, bytes + at, std::min(piece, count - at), out.audio);
        writeAudio(out);
    }
}

bool closeSoundFileOutput(SoundFileOutput& out, std::vector<uint8_t>& bytes) {
    if (out.decoderSpeed > 0) {
        finishDecoder(out.decoder, out.audio);
        writeAudio(out);
        stopDecoder(out.decoder);
    }
    out.decoderSpeed = 0;
    errno = 0;
    if (out.file && sf_close(reinterpret_cast<SNDFILE*>(out.file)) != 0) noteFailure(out);
    out.file = nullptr;
    bytes = std::move(out.memory);
    out.memory.clear();
    return !out.failed;
}

}  // namespace codec
