// The WAV backend of the host's sound driver: records from a sound file of
// any rate and format (pc/host/sound_file: libsndfile, mixed to mono, the
// encoder) and plays into a WAV file, in real time or, when asked, as fast as
// it can.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pc/host/codec.h"
#include "pc/host/sound_backend.h"
#include "pc/host/sound_file.h"

namespace pchost {

namespace {
constexpr int kOutputRate = 48000;

SoundFileInput input;
SNDFILE* output = nullptr;
bool unpacedRun = false;
Pacer playPacer, recordPacer;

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

void wavRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
    if (!input.file)
        std::memset(bytes, 0x55, count);
    else
        readSampleBytes(input, bytes, count, bytesPerSecond);
    if (!unpacedRun) pace(recordPacer, double(count) / bytesPerSecond);
}

void wavClose() {
    if (decoderSpeed > 0) {
        finishDecoder(decoder, audio);
        writeAudio();
        stopDecoder(decoder);
    }
    if (!unpacedRun) waitUntil(playPacer.streamEnd);
    closeSoundFileInput(input);
    if (output) sf_close(output);
    output = nullptr;
    decoderSpeed = 0;
}
}  // namespace

bool openWavBackend(SoundBackend& b, const char* inPath, const char* outPath, bool unpaced) {
    unpacedRun = unpaced;
    playPacer = recordPacer = Pacer{};
    bool ok = true;
    if (inPath) {
        std::string why;
        if (!openSoundFileInput(input, inPath, why)) {
            std::fprintf(stderr, "%s: cannot read the sound file %s (%s); recording quiet\n", programName(),
                         inPath, why.c_str());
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
