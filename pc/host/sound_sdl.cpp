// The sound card backend of the host's sound driver, through SDL2: played
// bytes are decoded into SDL's queue, recorded audio comes from a capture
// callback into a ring of two seconds and is encoded as the calls ask.
#include <SDL.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/host/codec.h"
#include "pc/host/sound_backend.h"

namespace pchost {

namespace {
constexpr int kWantedRate = 48000;
constexpr int kPeriodFrames = 2048;  // 43 ms: few wake-ups, yet time to queue the next piece
constexpr double kRingSeconds = 2;
// A record call that comes this long after the last one starts a new
// stream, so that it does not get sound from before it was made.
constexpr double kStreamGapSeconds = 0.25;
// A capture device that delivers nothing for this long is taken as quiet.
constexpr double kStallSeconds = 3;  // a sound server may take 2 s to start a stream

SDL_AudioDeviceID playDevice = 0, recordDevice = 0;
SDL_AudioSpec playSpec{}, recordSpec{};
Pacer silentPacer;

Decoder decoder;
double decoderSpeed = 0;
std::vector<float> audio;

// The capture ring, written by SDL's audio thread under the device lock.
// The counters only grow; the ring holds samples [ringRead, ringWrite).
std::vector<float> ring;
uint64_t ringRead = 0, ringWrite = 0;
bool ringOverflowed = false;

Encoder encoder;
double encoderSpeed = 0;
bool capturing = false;
double lastRecordEnd = 0;
bool stallReported = false;
ByteQueue recorded;
std::vector<float> captured;

void captureCallback(void*, Uint8* stream, int length) {
    const float* s = reinterpret_cast<const float*>(stream);
    size_t n = size_t(length) / sizeof(float);
    uint64_t capacity = ring.size();
    // A full ring keeps what it has (the next record call starts afresh
    // anyway); so a device faster than real time, like SDL's disk driver
    // unpaced, still gives the start of its input.
    for (size_t i = 0; i < n; ++i) {
        if (ringWrite - ringRead == capacity) {
            ringOverflowed = true;
            return;
        }
        ring[size_t(ringWrite++ % capacity)] = s[i];
    }
}

// The sound libraries under SDL (ALSA above all) write their own complaints
// to stderr when no card answers; the driver says what matters in one line
// of its own, so their noise is held back while SDL opens things.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int devNull = open("/dev/null", O_WRONLY);
        if (saved_ >= 0 && devNull >= 0) dup2(devNull, STDERR_FILENO);
        if (devNull >= 0) close(devNull);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

SDL_AudioDeviceID openDevice(const char* name, bool capture, SDL_AudioSpec& obtained) {
    QuietStderr quiet;
    SDL_AudioSpec want{};
    want.freq = kWantedRate;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = kPeriodFrames;
    if (capture) want.callback = captureCallback;
    return SDL_OpenAudioDevice(name, capture ? 1 : 0, &want, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
}

// Opens the named device (falling back to the default one, with a word on
// stderr, when it does not open) or the default one.
SDL_AudioDeviceID openChosen(const char* variable, bool capture, SDL_AudioSpec& obtained) {
    const char* name = std::getenv(variable);
    if (name && *name) {
        SDL_AudioDeviceID id = openDevice(name, capture, obtained);
        if (id) return id;
        std::fprintf(stderr, "%s: the sound device \"%s\" (%s) does not open (%s); using the default one\n",
                     programName(), name, variable, SDL_GetError());
    }
    return openDevice(nullptr, capture, obtained);
}

void listDevices() {
    std::fprintf(stderr, "Sound driver: %s\n", SDL_GetCurrentAudioDriver());
    for (int capture = 0; capture <= 1; ++capture) {
        std::fprintf(stderr, "%s (%s):\n", capture ? "Input devices" : "Output devices",
                     capture ? "MURMEX_AUDIO_IN_DEVICE" : "MURMEX_AUDIO_OUT_DEVICE");
        int n = SDL_GetNumAudioDevices(capture);
        for (int i = 0; i < n; ++i) std::fprintf(stderr, "  %s\n", SDL_GetAudioDeviceName(i, capture));
    }
}

uint32_t periodBytes() { return uint32_t(playSpec.samples) * sizeof(float); }

void sdlPlay(const uint8_t* bytes, size_t count, double bytesPerSecond) {
    if (!playDevice) {
        pace(silentPacer, double(count) / bytesPerSecond);
        return;
    }
    if (capturing) {
        SDL_PauseAudioDevice(recordDevice, 1);
        capturing = false;
    }
    // A queue that has run dry ends the stream: the next one starts afresh.
    if (decoderSpeed > 0 && SDL_GetQueuedAudioSize(playDevice) == 0) decoderSpeed = 0;
    if (bytesPerSecond != decoderSpeed) {
        if (decoderSpeed > 0) finishDecoder(decoder, audio);
        startDecoder(decoder, bytesPerSecond, playSpec.freq);
        decoderSpeed = bytesPerSecond;
    }
    decode(decoder, bytes, count, audio);
    SDL_QueueAudio(playDevice, audio.data(), Uint32(audio.size() * sizeof(float)));
    audio.clear();
    // Gapless hand-over: back to the program while one period is still
    // queued, so that its next call's sound is queued before SDL runs dry.
    for (;;) {
        uint32_t queued = SDL_GetQueuedAudioSize(playDevice);
        if (queued <= periodBytes()) break;
        waitALittle(double(queued - periodBytes()) / sizeof(float) / playSpec.freq / 2);
    }
}

// Moves what the capture ring holds to `captured`.
void drainRing() {
    captured.clear();
    SDL_LockAudioDevice(recordDevice);
    uint64_t capacity = ring.size();
    for (; ringRead < ringWrite; ++ringRead) captured.push_back(ring[size_t(ringRead % capacity)]);
    SDL_UnlockAudioDevice(recordDevice);
}

void sdlRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
    if (!recordDevice) {
        std::memset(bytes, 0x55, count);
        pace(silentPacer, double(count) / bytesPerSecond);
        return;
    }
    double now = nowSeconds();
    SDL_LockAudioDevice(recordDevice);
    bool overflowed = ringOverflowed;
    SDL_UnlockAudioDevice(recordDevice);
    if (!capturing || bytesPerSecond != encoderSpeed || now - lastRecordEnd > kStreamGapSeconds || overflowed) {
        SDL_LockAudioDevice(recordDevice);
        ringRead = ringWrite;
        ringOverflowed = false;
        SDL_UnlockAudioDevice(recordDevice);
        startEncoder(encoder, bytesPerSecond, recordSpec.freq);
        encoderSpeed = bytesPerSecond;
        recorded.clear();
        if (!capturing) {
            SDL_PauseAudioDevice(recordDevice, 0);
            capturing = true;
        }
    }
    double lastData = nowSeconds();
    while (recorded.size() < count) {
        drainRing();
        now = nowSeconds();
        if (!captured.empty()) {
            lastData = now;
        } else if (now - lastData > kStallSeconds) {
            // Nothing comes in: go on with quiet in real time.
            if (!stallReported)
                std::fprintf(stderr, "%s: the sound input delivers nothing; recording quiet\n", programName());
            stallReported = true;
            captured.assign(size_t((now - lastData) * recordSpec.freq) + 1, 0.0f);
            lastData = now;
        } else {
            waitALittle();
            continue;
        }
        encode(encoder, captured.data(), captured.size(), recorded.bytes);
    }
    recorded.take(bytes, count);
    lastRecordEnd = nowSeconds();
}

void sdlClose() {
    if (playDevice) {
        // The decoder's last few samples follow what is queued; once the
        // queue has run dry they would come after a gap, a click: dropped.
        if (decoderSpeed > 0 && SDL_GetQueuedAudioSize(playDevice) > 0) {
            finishDecoder(decoder, audio);
            SDL_QueueAudio(playDevice, audio.data(), Uint32(audio.size() * sizeof(float)));
            audio.clear();
        }
        if (SDL_GetQueuedAudioSize(playDevice) > 0) {
            while (SDL_GetQueuedAudioSize(playDevice) > 0) waitALittle();
            // SDL has taken the last period; it and the server's buffer
            // are still to be heard.
            waitUntil(nowSeconds() + 3.0 * playSpec.samples / playSpec.freq + 0.05);
        }
        SDL_CloseAudioDevice(playDevice);
    } else {
        waitUntil(silentPacer.streamEnd);
    }
    if (recordDevice) SDL_CloseAudioDevice(recordDevice);
    playDevice = recordDevice = 0;
    stopDecoder(decoder);
    stopEncoder(encoder);
    decoderSpeed = encoderSpeed = 0;
    capturing = false;
    recorded.clear();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
}  // namespace

bool openSdlBackend(SoundBackend& b) {
    silentPacer = Pacer{};
    stallReported = false;
    b = SoundBackend{"sdl", sdlPlay, sdlRecord, sdlClose};
    int initResult;
    {
        QuietStderr quiet;
        initResult = SDL_InitSubSystem(SDL_INIT_AUDIO);
    }
    if (initResult != 0) {
        std::fprintf(stderr, "%s: no sound card (%s); playing silence and recording quiet\n", programName(),
                     SDL_GetError());
        return false;
    }
    const char* choice = std::getenv("MURMEX_SOUND");
    if (choice && std::strcmp(choice, "list") == 0) listDevices();
    playDevice = openChosen("MURMEX_AUDIO_OUT_DEVICE", false, playSpec);
    std::string playError = playDevice ? "" : SDL_GetError();
    ring.assign(size_t(kWantedRate * kRingSeconds), 0.0f);
    ringRead = ringWrite = 0;
    ringOverflowed = false;
    recordDevice = openChosen("MURMEX_AUDIO_IN_DEVICE", true, recordSpec);
    if (recordDevice && size_t(recordSpec.freq * kRingSeconds) > ring.size()) {
        SDL_LockAudioDevice(recordDevice);
        ring.assign(size_t(recordSpec.freq * kRingSeconds), 0.0f);
        SDL_UnlockAudioDevice(recordDevice);
    }
    if (!playDevice && !recordDevice)
        std::fprintf(stderr, "%s: no sound card (%s); playing silence and recording quiet\n", programName(),
                     playError.c_str());
    else if (!playDevice)
        std::fprintf(stderr, "%s: no sound output (%s); playing silence\n", programName(), playError.c_str());
    else if (!recordDevice)
        std::fprintf(stderr, "%s: no sound input (%s); recording quiet\n", programName(), SDL_GetError());
    if (playDevice) SDL_PauseAudioDevice(playDevice, 0);
    return playDevice != 0;
}

}  // namespace pchost
