// The WAV backend of the host's sound driver: records from a sound file of
// any rate and format (through libsndfile, mixed to mono) and plays into a
// WAV file, in real time or, when asked, as fast as it can.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/host/codec.h"
#include "pc/host/sound_backend.h"

namespace pchost {

namespace {
constexpr int kOutputRate = 48000;
constexpr sf_count_t kReadFrames = 4096;

SNDFILE* input = nullptr;
int inputChannels = 1;
double inputRate = 0;
bool inputEnded = false;
sf_count_t inputFrames = 0, inputPosition = 0;
SNDFILE* output = nullptr;
bool unpacedRun = false;
Pacer playPacer, recordPacer;

Encoder encoder;
double encoderSpeed = 0;
ByteQueue recorded;
std::vector<float> frames, mono;

Decoder decoder;
double decoderSpeed = 0;
std::vector<float> audio;
std::vector<short> pcm;

// Moves what `audio` holds to `pcm` as 16-bit samples, clipped.
void convertAudio() {
    size_t at = pcm.size(), n = audio.size();
    pcm.resize(at + n);
    const float* from = audio.data();
    short* to = pcm.data() + at;
    // Four at a time; rounded half away from zero.
    typedef float Floats __attribute__((vector_size(16)));
    typedef int Ints __attribute__((vector_size(16)));
    typedef short Shorts __attribute__((vector_size(8)));
    const Floats top = {32767.0f, 32767.0f, 32767.0f, 32767.0f}, half = {0.5f, 0.5f, 0.5f, 0.5f};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Floats x;
        std::memcpy(&x, from + i, sizeof x);
        x *= top;
        x = x > top ? top : x;
        x = x < -top ? -top : x;
        x += x < 0 ? -half : half;
        Shorts s = __builtin_convertvector(__builtin_convertvector(x, Ints), Shorts);
        std::memcpy(to + i, &s, sizeof s);
    }
    for (; i < n; ++i) {
        float x = std::min(std::max(from[i] * 32767.0f, -32767.0f), 32767.0f);
        to[i] = short(int(x + std::copysign(0.5f, x)));
    }
    audio.clear();
}

// Writes `pcm` in one block (a driver call's worth: libsndfile then writes
// it with one system call).
void writeAudio() {
    convertAudio();
    if (output && !pcm.empty()) sf_writef_short(output, pcm.data(), sf_count_t(pcm.size()));
    pcm.clear();
}

void wavPlay(const uint8_t* bytes, size_t count, double bytesPerSecond) {
    if (output) {
        if (bytesPerSecond != decoderSpeed) {
            if (decoderSpeed > 0) finishDecoder(decoder, audio);
            startDecoder(decoder, bytesPerSecond, kOutputRate);
            decoderSpeed = bytesPerSecond;
        }
        // A few thousand bytes at a time, so that the float audio stays in
        // the cache on its way to 16 bits.
        constexpr size_t kPiece = 2048;
        for (size_t at = 0; at < count; at += kPiece) {
            decode(decoder, bytes + at, std::min(kPiece, count - at), audio);
            convertAudio();
        }
        writeAudio();
    }
    if (!unpacedRun) pace(playPacer, double(count) / bytesPerSecond);
}

// Reads the next piece of the input file as mono; after its end, quiet.
void readInput() {
    frames.resize(size_t(kReadFrames) * size_t(inputChannels));
    sf_count_t got = inputEnded ? 0 : sf_readf_float(input, frames.data(), kReadFrames);
    if (got <= 0) {
        inputEnded = true;
        mono.assign(size_t(kReadFrames), 0.0f);
        return;
    }
    mono.resize(size_t(got));
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < inputChannels; ++c) sum += frames[size_t(i) * size_t(inputChannels) + size_t(c)];
        mono[size_t(i)] = sum / float(inputChannels);
    }
    // The file's last 50 ms fade out, so that the quiet after its end
    // follows without a click.
    const sf_count_t fade = sf_count_t(0.05 * inputRate);
    for (sf_count_t i = 0; i < got; ++i) {
        sf_count_t left = inputFrames - (inputPosition + i);
        if (left < fade) mono[size_t(i)] *= float(0.5 - 0.5 * std::cos(M_PI * double(left) / double(fade)));
    }
    inputPosition += got;
}

void wavRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
    if (!input) {
        std::memset(bytes, 0x55, count);
    } else {
        if (bytesPerSecond != encoderSpeed) {
            startEncoder(encoder, bytesPerSecond, inputRate);
            encoderSpeed = bytesPerSecond;
            recorded.clear();
        }
        while (recorded.size() < count) {
            readInput();
            encode(encoder, mono.data(), mono.size(), recorded.bytes);
        }
        recorded.take(bytes, count);
    }
    if (!unpacedRun) pace(recordPacer, double(count) / bytesPerSecond);
}

void wavClose() {
    if (decoderSpeed > 0) {
        finishDecoder(decoder, audio);
        writeAudio();
        stopDecoder(decoder);
    }
    if (!unpacedRun) waitUntil(playPacer.streamEnd);
    stopEncoder(encoder);
    if (input) sf_close(input);
    if (output) sf_close(output);
    input = output = nullptr;
    encoderSpeed = decoderSpeed = 0;
    recorded.clear();
}
}  // namespace

bool openWavBackend(SoundBackend& b, const char* inPath, const char* outPath, bool unpaced) {
    unpacedRun = unpaced;
    playPacer = recordPacer = Pacer{};
    inputEnded = false;
    bool ok = true;
    if (inPath) {
        SF_INFO info{};
        input = sf_open(inPath, SFM_READ, &info);
        if (input) {
            inputChannels = info.channels;
            inputRate = info.samplerate;
            inputFrames = info.frames;
            inputPosition = 0;
        } else {
            std::fprintf(stderr, "%s: cannot read the sound file %s (%s); recording quiet\n", programName(),
                         inPath, sf_strerror(nullptr));
            ok = false;
        }
    }
    if (outPath) {
        SF_INFO info{};
        info.samplerate = kOutputRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        output = sf_open(outPath, SFM_WRITE, &info);
        // The header follows every write, so the file is a whole WAV at every
        // moment, even when the program is ended from outside.
        if (output) sf_command(output, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        if (!output) {
            std::fprintf(stderr, "%s: cannot write the sound file %s (%s); playing silence\n", programName(),
                         outPath, sf_strerror(nullptr));
            ok = false;
        }
    }
    b = SoundBackend{"wav", wavPlay, wavRecord, wavClose};
    return ok;
}

}  // namespace pchost
