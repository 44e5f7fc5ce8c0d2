// The sound card through SDL2's audio devices: played samples go into SDL's
// queue, which its audio thread pulls a period at a time; recorded samples
// come from SDL's capture callback. The policy (desktop/sound/card.cpp)
// decodes ahead and cuts; this file holds every SDL audio call.
//
// SDL is loaded when the sound card is first used rather than at start, so
// that a program that plays into a file, or only prints, does not wait for
// SDL and the thirty libraries it brings (6 ms of every start). A program
// with a window has SDL loaded already and gets the same library.
#include <SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/sound/backend.h"
#include "desktop/sound/card.h"

namespace desktop {

namespace {
// SDL pulls a period at a time and lets a closing device drain two periods,
// so short periods end the sound, and the program, close to its last sample;
// through PulseAudio, periods of 512 frames came with gaps.
constexpr int kPeriodFrames = 768;  // 16 ms at 48000 Hz

struct SdlAudio {
    decltype(&SDL_ClearQueuedAudio) ClearQueuedAudio;
    decltype(&SDL_CloseAudioDevice) CloseAudioDevice;
    decltype(&SDL_GetAudioDeviceName) GetAudioDeviceName;
    decltype(&SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
    decltype(&SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
    decltype(&SDL_GetError) GetError;
    decltype(&SDL_GetNumAudioDevices) GetNumAudioDevices;
    decltype(&SDL_GetQueuedAudioSize) GetQueuedAudioSize;
    decltype(&SDL_InitSubSystem) InitSubSystem;
    decltype(&SDL_LockAudioDevice) LockAudioDevice;
    decltype(&SDL_OpenAudioDevice) OpenAudioDevice;
    decltype(&SDL_PauseAudioDevice) PauseAudioDevice;
    decltype(&SDL_QueueAudio) QueueAudio;
    decltype(&SDL_QuitSubSystem) QuitSubSystem;
    decltype(&SDL_UnlockAudioDevice) UnlockAudioDevice;
};

// Everything this way to the card holds.
struct Sdl {
    SdlAudio lib{};       // SDL's audio functions, once loaded
    std::string missing;  // why SDL did not load
    // SDL's audio started for each half, until the half closes.
    bool playStarted = false, recordStarted = false;
    SDL_AudioDeviceID playDevice = 0, recordDevice = 0;
    SDL_AudioSpec playSpec{}, recordSpec{};
    // What was queued to the playback device, at least all it still holds:
    // a cut fades out from the first sample not yet taken.
    std::vector<float> queuedTail;
    CardDelivery deliver = nullptr;
    // Whether a named device that did not open has been said on stderr.
    bool saidPlay = false, saidRecord = false;
} sdl;

bool loadSdl() {
    if (sdl.lib.InitSubSystem) return true;
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        sdl.missing = why ? why : "libSDL2-2.0.so.0 does not load";
        return false;
    }
    SdlAudio loaded{};
    struct Entry {
        const char* name;
        void** slot;
    };
    const Entry entries[] = {
        {"SDL_ClearQueuedAudio", reinterpret_cast<void**>(&loaded.ClearQueuedAudio)},
        {"SDL_CloseAudioDevice", reinterpret_cast<void**>(&loaded.CloseAudioDevice)},
        {"SDL_GetAudioDeviceName", reinterpret_cast<void**>(&loaded.GetAudioDeviceName)},
        {"SDL_GetAudioDeviceStatus", reinterpret_cast<void**>(&loaded.GetAudioDeviceStatus)},
        {"SDL_GetCurrentAudioDriver", reinterpret_cast<void**>(&loaded.GetCurrentAudioDriver)},
        {"SDL_GetError", reinterpret_cast<void**>(&loaded.GetError)},
        {"SDL_GetNumAudioDevices", reinterpret_cast<void**>(&loaded.GetNumAudioDevices)},
        {"SDL_GetQueuedAudioSize", reinterpret_cast<void**>(&loaded.GetQueuedAudioSize)},
        {"SDL_InitSubSystem", reinterpret_cast<void**>(&loaded.InitSubSystem)},
        {"SDL_LockAudioDevice", reinterpret_cast<void**>(&loaded.LockAudioDevice)},
        {"SDL_OpenAudioDevice", reinterpret_cast<void**>(&loaded.OpenAudioDevice)},
        {"SDL_PauseAudioDevice", reinterpret_cast<void**>(&loaded.PauseAudioDevice)},
        {"SDL_QueueAudio", reinterpret_cast<void**>(&loaded.QueueAudio)},
        {"SDL_QuitSubSystem", reinterpret_cast<void**>(&loaded.QuitSubSystem)},
        {"SDL_UnlockAudioDevice", reinterpret_cast<void**>(&loaded.UnlockAudioDevice)},
    };
    for (const Entry& e : entries) {
        *e.slot = dlsym(library, e.name);
        if (!*e.slot) {
            sdl.missing = std::string("libSDL2-2.0.so.0 has no ") + e.name;
            return false;
        }
    }
    sdl.lib = loaded;
    return true;
}

void captureCallback(void* tag, Uint8* stream, int length) {
    sdl.deliver(tag, reinterpret_cast<const float*>(stream), size_t(length) / sizeof(float));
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

// False when there is no SDL, or no sound driver of SDL's starts; the
// reason is then in sdlError().
bool startSdlAudio() {
    if (!loadSdl()) return false;
    QuietStderr quiet;
    return sdl.lib.InitSubSystem(SDL_INIT_AUDIO) == 0;
}

const char* sdlError() { return sdl.lib.GetError ? sdl.lib.GetError() : sdl.missing.c_str(); }

SDL_AudioDeviceID openDevice(const char* name, bool capture, void* tag, SDL_AudioSpec& obtained) {
    QuietStderr quiet;
    SDL_AudioSpec want{};
    want.freq = kWantedRate;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = kPeriodFrames;
    if (capture) {
        want.callback = captureCallback;
        want.userdata = tag;
    }
    return sdl.lib.OpenAudioDevice(name, capture ? 1 : 0, &want, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
}

// Opens the named device (falling back to the default one, with a word on
// stderr the first time, when it does not open) or the default one.
SDL_AudioDeviceID openChosen(const char* variable, bool capture, void* tag, SDL_AudioSpec& obtained) {
    bool& said = capture ? sdl.saidRecord : sdl.saidPlay;
    const char* name = std::getenv(variable);
    if (name && *name) {
        SDL_AudioDeviceID id = openDevice(name, capture, tag, obtained);
        if (id) return id;
        if (!said)
            std::fprintf(stderr, "%s: the sound device \"%s\" (%s) does not open (%s); using the default one\n",
                         programName(), name, variable, sdlError());
        said = true;
    }
    return openDevice(nullptr, capture, tag, obtained);
}

// SDL's audio is the way to the card wherever the sound server's own is not.
bool wanted(bool) { return true; }

// Here it is enough that SDL knows an output device. The device opens with
// the first play, not now: a stream that a sound server has not started
// yet (an idle or suspended sink takes up to 2 s) holds SDL's close of it
// until it has, so a device opened here and closed unused would keep a
// program that plays nothing from ending.
bool answers(std::string& why) {
    sdl.playStarted = startSdlAudio();
    if (!sdl.playStarted) {
        why = sdlError();
        return false;
    }
    if (sdl.lib.GetNumAudioDevices(0) == 0) {
        why = "no sound output device";
        sdl.lib.QuitSubSystem(SDL_INIT_AUDIO);
        sdl.playStarted = false;
        return false;
    }
    return true;
}

void halfClosed(bool capture) {
    bool& started = capture ? sdl.recordStarted : sdl.playStarted;
    if (started) sdl.lib.QuitSubSystem(SDL_INIT_AUDIO);
    started = false;
}

// SDL's names of the devices, which are what SDL opens by (through a
// sound server, its descriptions, a repeated one with " (2)" and on).
bool list(std::vector<SoundDevice>& devices, std::string& source, std::string& why) {
    if (!startSdlAudio()) {
        why = sdlError();
        return false;
    }
    source = std::string("SDL's ") + sdl.lib.GetCurrentAudioDriver() + " driver";
    for (int capture = 0; capture <= 1; ++capture) {
        int n = sdl.lib.GetNumAudioDevices(capture);
        for (int i = 0; i < n; ++i) {
            const char* name = sdl.lib.GetAudioDeviceName(i, capture);
            if (name) devices.push_back({name, name, capture == 1, false, false});
        }
    }
    sdl.lib.QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}

bool openPlayback(int& rateHz, std::string& why) {
    if (!sdl.playStarted) sdl.playStarted = startSdlAudio();
    if (sdl.playStarted) sdl.playDevice = openChosen("MURMEX_AUDIO_OUT_DEVICE", false, nullptr, sdl.playSpec);
    if (!sdl.playDevice) {
        why = sdlError();
        return false;
    }
    rateHz = sdl.playSpec.freq;
    return true;
}

void put(const float* samples, size_t count) {
    sdl.lib.QueueAudio(sdl.playDevice, samples, Uint32(count * sizeof(float)));
    sdl.queuedTail.insert(sdl.queuedTail.end(), samples, samples + count);
    // Keep what is queued and a second more; trim only now and then.
    const size_t queued = sdl.lib.GetQueuedAudioSize(sdl.playDevice) / sizeof(float);
    const size_t keep = queued + size_t(sdl.playSpec.freq);
    if (sdl.queuedTail.size() > 2 * keep)
        sdl.queuedTail.erase(sdl.queuedTail.begin(), sdl.queuedTail.end() - long(keep));
}

void queue(const float* samples, size_t count) {
    put(samples, count);
    // A device opens paused; once it plays, this changes nothing.
    sdl.lib.PauseAudioDevice(sdl.playDevice, 0);
}

double secondsQueued() {
    return double(sdl.lib.GetQueuedAudioSize(sdl.playDevice)) / sizeof(float) / sdl.playSpec.freq;
}

// The queue's first sample is the next SDL takes: the fade starts there,
// after SDL's period already taken (which is all that is kept), and is
// queued before SDL can take the next (its device lock holds the callback
// off).
void cut(double, double fadeSeconds) {
    sdl.lib.LockAudioDevice(sdl.playDevice);
    std::vector<float>& tail = sdl.queuedTail;
    const size_t queued = std::min(tail.size(), size_t(sdl.lib.GetQueuedAudioSize(sdl.playDevice) / sizeof(float)));
    const size_t fade = std::min(queued, size_t(fadeSeconds * sdl.playSpec.freq) + 1);
    std::vector<float> faded(tail.end() - long(queued), tail.end() - long(queued - fade));
    fadeToNothing(faded.data(), fade, fade);
    sdl.lib.ClearQueuedAudio(sdl.playDevice);
    tail.clear();
    if (!faded.empty()) put(faded.data(), faded.size());
    sdl.lib.UnlockAudioDevice(sdl.playDevice);
}

double periodSeconds() { return double(sdl.playSpec.samples) / sdl.playSpec.freq; }

// SDL lets the device drain two periods before it goes.
void closePlayback() {
    sdl.lib.CloseAudioDevice(sdl.playDevice);
    sdl.playDevice = 0;
}

// SDL's audio starts only when it is the way in: through the server, its
// start (a connection of its own, the devices listed, a thread watching
// them) would only delay the recording's start.
bool openCapture(CardDelivery deliver, void* tag, int& rateHz, std::string& why) {
    sdl.deliver = deliver;
    if (!sdl.recordStarted) sdl.recordStarted = startSdlAudio();
    if (sdl.recordStarted) sdl.recordDevice = openChosen("MURMEX_AUDIO_IN_DEVICE", true, tag, sdl.recordSpec);
    if (!sdl.recordDevice) {
        why = sdlError();
        return false;
    }
    rateHz = sdl.recordSpec.freq;
    return true;
}

void startCapture() { sdl.lib.PauseAudioDevice(sdl.recordDevice, 0); }

void closeCapture() {
    sdl.lib.CloseAudioDevice(sdl.recordDevice);
    sdl.recordDevice = 0;
}

bool running(bool capture) {
    SDL_AudioDeviceID device = capture ? sdl.recordDevice : sdl.playDevice;
    return device && sdl.lib.GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING;
}
}  // namespace

const CardDevice kSdlDevice{
    .wanted = wanted,
    .answers = answers,
    .halfClosed = halfClosed,
    .list = list,
    .openPlayback = openPlayback,
    .queue = queue,
    .secondsQueued = secondsQueued,
    .feed = nullptr,
    .endFeed = nullptr,
    .cut = cut,
    .wait = nullptr,
    .serve = nullptr,
    .drainedByClose = 0,
    .periodSeconds = periodSeconds,
    .playOut = nullptr,
    .closePlayback = closePlayback,
    .openCapture = openCapture,
    .startCapture = startCapture,
    .closeCapture = closeCapture,
    .running = running,
};

}  // namespace desktop
