// The sound card backend of the host's sound driver, through SDL2 or,
// where SDL would go through a PulseAudio server, through that server
// directly (desktop/sound/pulse.cpp): played bytes are decoded into a
// queue a second or so ahead (through the server, by its stream as the
// server asks), recorded audio comes from a capture callback into a ring of
// two seconds and is encoded as the calls ask.
//
// A device is open only while it works, so that an idle program costs the
// desktop nothing: the playback device from a play call until its queue has
// run dry and been heard, the capture device from a record call until no
// call has followed for a quarter of a second (consecutive calls continue
// one stream). A keeper thread closes them when that time comes; while no
// device is open it sleeps without waking.
#include <SDL.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "desktop/sound/driver.h"
#include "desktop/sound/backend.h"

namespace pchost {

namespace {
constexpr int kWantedRate = 48000;
// SDL pulls a period at a time and lets a closing device drain two periods,
// so short periods end the sound, and the program, close to its last sample;
// through PulseAudio, periods of 512 frames came with gaps.
constexpr int kPeriodFrames = 768;  // 16 ms at 48000 Hz
// A play call returns with this much still queued: time for the program's
// next call to queue its sound before SDL runs dry.
constexpr double kHandOverSeconds = 0.043;
// A play call decodes its bytes as they are needed: whenever less than
// kRefillSeconds is queued, enough for kDecodeAheadSeconds (the sound
// server holds half a second of it).
constexpr double kRefillSeconds = 0.75;
constexpr double kDecodeAheadSeconds = 1.5;
// After the queue has run dry, the sound server still holds about a period
// of ours and its own latency; SDL's close drains two periods, which do not
// quite cover that (measured through PulseAudio: the last 8 ms would be
// cut), so a close waits this long first.
constexpr double kServerTailSeconds = 0.012;
// A cut (the program asked to end, its window to close) ends the sound at
// once: what is queued is dropped but for a fade of a few milliseconds, so
// that it does not click; through the sound server, the first samples
// after the one playing stay as they were for the time the drop takes to
// reach the sink.
constexpr double kCutFadeSeconds = 0.008;
// A play call with a window serves it at least this often.
constexpr double kCutSeenWithinSeconds = 0.02;
constexpr double kCutKeepSeconds = 0.01;
// A stream to the sound server is closed by its drain once this much is
// left to hear.
constexpr double kPulseDrainSeconds = 0.05;
constexpr double kRingSeconds = 2;
// A record call that comes this long after the last one starts a new
// stream, so that it does not get sound from before it was made; the
// capture device closes then.
constexpr double kStreamGapSeconds = 0.25;
// A capture device that delivers nothing for this long is taken as quiet.
constexpr double kStallSeconds = 3;  // a sound server may take 2 s to start a stream

// Everything below that names a device, and every SDL audio call, is under
// `deviceLock`; the keeper thread takes it to close a device.
std::mutex deviceLock;
std::condition_variable keeperWake;
std::thread keeper;
bool keeperStop = false;
int halvesOpen = 0;

// --- Playback.
bool playWorks = false;  // the sound card answered at start
bool playSdlStarted = false;
SDL_AudioDeviceID playDevice = 0;
PulseStream* playPulse = nullptr;  // in place of playDevice
SDL_AudioSpec playSpec{};
double playCloseAt = 0;  // when the keeper may close it (0: not now)
Pacer silentPacer;
codec::Decoder decoder;
double decoderSpeed = 0;
std::vector<float> audio;
std::string playError;
// What was queued to SDL's device, at least all it still holds: a cut
// fades out from the first sample not yet taken.
std::vector<float> queuedTail;

// --- Capture.
bool recordWorks = true;
bool sayRecordFailure = true;
bool recordSdlStarted = false;
SDL_AudioDeviceID recordDevice = 0;
PulseStream* recordPulse = nullptr;  // in place of recordDevice
SDL_AudioSpec recordSpec{};
double recordCloseAt = 0;
Pacer silentRecordPacer;

// The capture ring, written by SDL's audio thread under `ringLock`. The
// counters only grow; the ring holds samples [ringRead, ringWrite). Only the
// device whose tag is `liveCaptureTag` writes: one that is being closed
// does not.
std::mutex ringLock;
std::condition_variable captureArrived;
// What a waiting record call lacks: the callback wakes it only once the
// ring holds this much, not for every delivery.
uint64_t captureWanted = 0;
std::vector<float> ring;
uint64_t ringRead = 0, ringWrite = 0;
bool ringOverflowed = false;
intptr_t liveCaptureTag = 0, lastCaptureTag = 0;

codec::Encoder encoder;
double encoderSpeed = 0;
bool freshCapture = false;
double lastRecordEnd = 0;
bool stallReported = false;
ByteQueue recorded;
std::vector<float> captured;

// SDL is loaded when the sound card is first used rather than at start, so
// that a program that plays into a file, or only prints, does not wait for
// SDL and the thirty libraries it brings (6 ms of every start). A program
// with a window has SDL loaded already and gets the same library.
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
SdlAudio sdl{}, loaded{};
std::string sdlMissing;

bool loadSdl() {
    if (sdl.InitSubSystem) return true;
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        sdlMissing = why ? why : "libSDL2-2.0.so.0 does not load";
        return false;
    }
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
            sdlMissing = std::string("libSDL2-2.0.so.0 has no ") + e.name;
            return false;
        }
    }
    sdl = loaded;
    return true;
}

void captureCallback(void* tag, Uint8* stream, int length) {
    const float* s = reinterpret_cast<const float*>(stream);
    size_t n = size_t(length) / sizeof(float);
    std::lock_guard<std::mutex> hold(ringLock);
    if (reinterpret_cast<intptr_t>(tag) != liveCaptureTag) return;
    uint64_t capacity = ring.size();
    // A full ring keeps what it has (the next record call starts afresh
    // anyway); so a device faster than real time, like SDL's disk driver
    // unpaced, still gives the start of its input.
    // In at most two pieces: up to the ring's end, then from its start.
    while (n > 0) {
        if (ringWrite - ringRead == capacity) {
            ringOverflowed = true;
            captureArrived.notify_one();
            return;
        }
        const size_t at = size_t(ringWrite % capacity);
        const size_t piece = std::min({n, size_t(capacity - (ringWrite - ringRead)), size_t(capacity) - at});
        std::memcpy(ring.data() + at, s, piece * sizeof(float));
        ringWrite += piece;
        s += piece;
        n -= piece;
    }
    if (captureWanted > 0 && ringWrite - ringRead >= captureWanted) {
        captureWanted = 0;
        captureArrived.notify_one();
    }
}

void deliverFromPulse(void* tag, const float* samples, size_t count) {
    captureCallback(tag, reinterpret_cast<Uint8*>(const_cast<float*>(samples)), int(count * sizeof(float)));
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
    return sdl.InitSubSystem(SDL_INIT_AUDIO) == 0;
}

const char* sdlError() { return sdl.GetError ? sdl.GetError() : sdlMissing.c_str(); }

SDL_AudioDeviceID openDevice(const char* name, bool capture, SDL_AudioSpec& obtained) {
    QuietStderr quiet;
    SDL_AudioSpec want{};
    want.freq = kWantedRate;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = kPeriodFrames;
    if (capture) {
        want.callback = captureCallback;
        want.userdata = reinterpret_cast<void*>(lastCaptureTag);
    }
    return sdl.OpenAudioDevice(name, capture ? 1 : 0, &want, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
}

// Opens the named device (falling back to the default one, with a word on
// stderr the first time, when it does not open) or the default one.
SDL_AudioDeviceID openChosen(const char* variable, bool capture, SDL_AudioSpec& obtained) {
    static bool saidPlay = false, saidRecord = false;
    bool& said = capture ? saidRecord : saidPlay;
    const char* name = std::getenv(variable);
    if (name && *name) {
        SDL_AudioDeviceID id = openDevice(name, capture, obtained);
        if (id) return id;
        if (!said)
            std::fprintf(stderr, "%s: the sound device \"%s\" (%s) does not open (%s); using the default one\n",
                         programName(), name, variable, sdlError());
        said = true;
    }
    return openDevice(nullptr, capture, obtained);
}

bool playOpen() { return playDevice || playPulse; }
bool recordOpen() { return recordDevice || recordPulse; }

// What is queued and not heard yet: through the server, all it holds too.
double secondsQueued() {
    if (playPulse) return pulseQueuedSeconds(playPulse);
    return double(sdl.GetQueuedAudioSize(playDevice)) / sizeof(float) / playSpec.freq;
}

void queueAudio(const std::vector<float>& samples) {
    if (playPulse) {
        queuePulse(playPulse, samples.data(), samples.size());
        return;
    }
    sdl.QueueAudio(playDevice, samples.data(), Uint32(samples.size() * sizeof(float)));
    queuedTail.insert(queuedTail.end(), samples.begin(), samples.end());
    // Keep what is queued and a second more; trim only now and then.
    const size_t queued = sdl.GetQueuedAudioSize(playDevice) / sizeof(float);
    const size_t keep = queued + size_t(playSpec.freq);
    if (queuedTail.size() > 2 * keep) queuedTail.erase(queuedTail.begin(), queuedTail.end() - long(keep));
}

// Whether what is queued ends in a cut's fade already.
bool playCut = false;

// Ends what plays at once, with a short fade. Under deviceLock.
void cutPlayback() {
    if (playCut) return;
    playCut = true;
    if (playPulse) {
        cutPulsePlayback(playPulse, kCutKeepSeconds, kCutFadeSeconds);
    } else if (playDevice) {
        // The queue's first sample is the next SDL takes: the fade starts
        // there, after SDL's period already taken, and is queued before
        // SDL can take the next (its device lock holds the callback off).
        sdl.LockAudioDevice(playDevice);
        const size_t queued = std::min(queuedTail.size(), size_t(sdl.GetQueuedAudioSize(playDevice) / sizeof(float)));
        const size_t fade = std::min(queued, size_t(kCutFadeSeconds * playSpec.freq) + 1);
        std::vector<float> tail(queuedTail.end() - long(queued), queuedTail.end() - long(queued - fade));
        for (size_t i = 0; i < fade; ++i) tail[i] *= float(fade - i) / float(fade + 1);
        sdl.ClearQueuedAudio(playDevice);
        queuedTail.clear();
        if (!tail.empty()) queueAudio(tail);
        sdl.UnlockAudioDevice(playDevice);
    }
    // What follows is a stream of its own.
    if (decoderSpeed > 0) codec::stopDecoder(decoder);
    decoderSpeed = 0;
}

void closePlayDevice() {
    // Without a window (murplay) the connection stays for the next stream
    // and, at the end, for the exit to close: taking it down costs more
    // than a second's playing (1.2 ms). A program with a window lets it go,
    // so that it holds nothing of the server's while it waits for keys.
    if (playPulse) closePulsePlayback(playPulse, !soundServesWindow());
    // SDL lets the device drain two periods before it goes.
    if (playDevice) sdl.CloseAudioDevice(playDevice);
    playPulse = nullptr;
    playDevice = 0;
    playCloseAt = 0;
}

void closeRecordDevice() {
    {
        std::lock_guard<std::mutex> hold(ringLock);
        liveCaptureTag = 0;
    }
    if (recordPulse) closePulseCapture(recordPulse);
    if (recordDevice) sdl.CloseAudioDevice(recordDevice);
    recordPulse = nullptr;
    recordDevice = 0;
    recordCloseAt = 0;
}

// Closes each device once its time has come; sleeps until the next such
// time, or, with no device open, until a call opens one.
void keeperMain() {
    // Signals go to the program's own thread, whose waits they end early.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> hold(deviceLock);
    while (!keeperStop) {
        double now = nowSeconds();
        if (playOpen() && playCloseAt > 0 && now >= playCloseAt) {
            // Between calls, the keeper serves a stream that the program's
            // thread serves in its calls.
            if (pulseServedByCaller(playPulse)) servePulse(playPulse, 0);
            double left = secondsQueued();
            if (left == 0)
                closePlayDevice();
            else
                playCloseAt = now + left + kServerTailSeconds;
        }
        if (recordOpen() && recordCloseAt > 0 && now >= recordCloseAt) closeRecordDevice();
        double next = 0;
        if (playOpen() && playCloseAt > 0) next = playCloseAt;
        if (recordOpen() && recordCloseAt > 0 && (next == 0 || recordCloseAt < next)) next = recordCloseAt;
        if (next == 0) {
            keeperWake.wait(hold);
        } else {
            auto at = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(next)));
            keeperWake.wait_until(hold, at);
        }
    }
}

// Under deviceLock.
void startKeeper() {
    if (keeper.joinable()) return;
    keeperStop = false;
    keeper = std::thread(keeperMain);
}

// Called with deviceLock held by `hold`; returns with it held.
void stopKeeperWhenUnused(std::unique_lock<std::mutex>& hold) {
    if (--halvesOpen > 0 || !keeper.joinable()) return;
    keeperStop = true;
    keeperWake.notify_one();
    hold.unlock();
    keeper.join();
    hold.lock();
}

// Waits for sound, as waitForSound; a stream that the program's thread
// serves is served meanwhile (the stream stays open while a call waits).
void waitServing(PulseStream* stream, double seconds) {
    if (!pulseServedByCaller(stream)) return waitForSound(seconds);
    seconds = std::clamp(seconds, 0.001, soundWaitSeconds());
    for (double until = nowSeconds() + seconds, now = nowSeconds(); now < until && !callCut(); now = nowSeconds())
        servePulse(stream, until - now);
}

// A play call's bytes, which the sound server's stream decodes as it
// needs them while the call waits (under the stream's lock: the decoder is
// the stream's until the feed ends).
struct Feed {
    const uint8_t* bytes = nullptr;
    size_t count = 0, done = 0;
    double bytesPerSecond = 0;
    double secondsLeft() const { return double(count - done) / bytesPerSecond; }
};
Feed feed;
double makeFromFeed(void*, double seconds, std::vector<float>& out) {
    const size_t piece = std::min(feed.count - feed.done, std::max<size_t>(1, size_t(std::ceil(seconds * feed.bytesPerSecond))));
    codec::decode(decoder, feed.bytes + feed.done, piece, out);
    feed.done += piece;
    return feed.secondsLeft();
}

void sdlPlay(const uint8_t* bytes, size_t count, double bytesPerSecond) {
    std::unique_lock<std::mutex> hold(deviceLock);
    if (recordOpen()) {
        // A play ends a recording: the capture device goes now.
        recordCloseAt = nowSeconds();
        keeperWake.notify_one();
    }
    if (!playOpen() && playWorks) {
        if (pulseWanted(false)) {
            std::string why;
            playPulse = openPulsePlayback(why);
            if (playPulse) playSpec.freq = pulseRateHz(playPulse);
        }
        if (!playPulse && !playSdlStarted) playSdlStarted = startSdlAudio();
        if (!playPulse && playSdlStarted) playDevice = openChosen("MURMEX_AUDIO_OUT_DEVICE", false, playSpec);
        if (!playOpen()) {
            std::fprintf(stderr, "%s: the sound output does not open again (%s); playing silence\n", programName(),
                         sdlError());
            playWorks = false;
        }
    }
    if (!playOpen()) {
        hold.unlock();
        pace(silentPacer, double(count) / bytesPerSecond);
        return;
    }
    playCloseAt = 0;  // not while this call plays
    // A queue that has run dry (or a device opened afresh) ends the stream:
    // the next one starts afresh.
    if (decoderSpeed > 0 && secondsQueued() == 0) decoderSpeed = 0;
    if (bytesPerSecond != decoderSpeed) {
        if (decoderSpeed > 0) codec::finishDecoder(decoder, audio);
        codec::startDecoder(decoder, bytesPerSecond, playSpec.freq);
        decoderSpeed = bytesPerSecond;
    }
    playCut = false;
    // Decoded a little ahead of what is heard rather than all at once: what
    // is held then stays in the same few buffers (a whole call decoded at
    // once made megabytes of fresh memory, most of a play's cost).
    // Gapless hand-over: back to the program while some sound is still
    // queued, so that its next call's sound is queued before SDL runs dry.
    // With a window, its keys (Esc, the close) cut the sound: looked at
    // often enough that the sound stops within a few tens of milliseconds.
    // (Without one a signal ends the wait at once: the stream's own pace.)
    const double longestWait =
        soundServesWindow() ? std::min(soundWaitSeconds(), kCutSeenWithinSeconds) : soundWaitSeconds();
    if (playPulse) {
        // The stream decodes the bytes itself as the server asks for them:
        // no wake-up of this thread but to hand over.
        feed = Feed{bytes, count, 0, bytesPerSecond};
        feedPulse(playPulse, PulseFeed{makeFromFeed, nullptr, feed.secondsLeft()});
        for (double left = secondsQueued(); left > kHandOverSeconds && !callCut(); left = secondsQueued()) {
            hold.unlock();
            waitServing(playPulse, std::min(left - kHandOverSeconds, longestWait));
            hold.lock();
        }
        endPulseFeed(playPulse, callCut());
    } else {
        size_t decoded = 0;
        while (!callCut()) {
            double left = secondsQueued();
            if (decoded < count && left < kRefillSeconds) {
                const double ahead = kDecodeAheadSeconds - left;
                const size_t piece = std::min(count - decoded, std::max<size_t>(1, size_t(ahead * bytesPerSecond)));
                codec::decode(decoder, bytes + decoded, piece, audio);
                decoded += piece;
                queueAudio(audio);
                audio.clear();
                sdl.PauseAudioDevice(playDevice, 0);
                continue;
            }
            if (decoded == count && left <= kHandOverSeconds) break;
            const double until = decoded < count ? left - kRefillSeconds : left - kHandOverSeconds;
            hold.unlock();
            waitForSound(std::min(until, longestWait));
            hold.lock();
        }
    }
    if (callCut()) cutPlayback();
    playCloseAt = nowSeconds() + secondsQueued() + kServerTailSeconds;
    keeperWake.notify_one();
}

void sdlPlayClose() {
    std::unique_lock<std::mutex> hold(deviceLock);
    playCloseAt = 0;  // the keeper leaves the device to this close
    if (playOpen()) {
        if (callCut()) {
            cutPlayback();
            if (playDevice) {
                // The waits below end at once while the call is cut, and
                // closing SDL's device drops the period it holds, where the
                // fade is: its time first.
                const double fadeHeard = nowSeconds() + secondsQueued() + double(playSpec.samples) / playSpec.freq +
                                         kServerTailSeconds;
                hold.unlock();
                for (double now = nowSeconds(); now < fadeHeard; now = nowSeconds()) waitALittle(fadeHeard - now);
                hold.lock();
            }
        }
        // The decoder's last few samples follow what is queued; once the
        // queue has run dry they would come after a gap, a click: dropped.
        if (decoderSpeed > 0 && secondsQueued() > 0) {
            codec::finishDecoder(decoder, audio);
            queueAudio(audio);
            audio.clear();
        }
        if (playPulse) {
            // The server's drain in the close waits for the last sample.
            for (double left = secondsQueued(); left > kPulseDrainSeconds; left = secondsQueued()) {
                hold.unlock();
                waitServing(playPulse, left - kPulseDrainSeconds);
                hold.lock();
            }
        } else if (secondsQueued() > 0) {
            // Looks often near the end: the program ends this close after it.
            for (double left = secondsQueued(); left > 0; left = secondsQueued()) {
                hold.unlock();
                waitALittle(left > 0.004 ? left - 0.002 : 0.001);
                hold.lock();
            }
            hold.unlock();
            waitUntil(nowSeconds() + kServerTailSeconds);
            hold.lock();
        }
        closePlayDevice();
    } else {
        hold.unlock();
        waitUntil(silentPacer.streamEnd);
        hold.lock();
    }
    codec::stopDecoder(decoder);
    decoderSpeed = 0;
    if (soundServesWindow()) releaseHeldPulse();
    stopKeeperWhenUnused(hold);
    if (playSdlStarted) sdl.QuitSubSystem(SDL_INIT_AUDIO);
    playSdlStarted = playWorks = false;
}

// Moves what the capture ring holds to `captured`.
void drainRing() {
    captured.clear();
    std::lock_guard<std::mutex> hold(ringLock);
    uint64_t capacity = ring.size();
    while (ringRead < ringWrite) {
        const size_t at = size_t(ringRead % capacity);
        const size_t piece = std::min(size_t(ringWrite - ringRead), size_t(capacity) - at);
        captured.insert(captured.end(), ring.begin() + long(at), ring.begin() + long(at + piece));
        ringRead += piece;
    }
}

// Opens the capture device, under deviceLock; false when there is none.
bool openRecordDevice() {
    startKeeper();
    {
        std::lock_guard<std::mutex> hold(ringLock);
        lastCaptureTag += 1;
        liveCaptureTag = lastCaptureTag;
        ringRead = ringWrite = 0;
        ringOverflowed = false;
        if (ring.size() < size_t(kWantedRate * kRingSeconds)) ring.assign(size_t(kWantedRate * kRingSeconds), 0.0f);
    }
    if (pulseWanted(true)) {
        std::string why;
        recordPulse = openPulseCapture(deliverFromPulse, reinterpret_cast<void*>(lastCaptureTag), why);
        if (recordPulse) recordSpec.freq = pulseRateHz(recordPulse);
    }
    // SDL's audio starts only when it is the way in: through the server,
    // its start (a connection of its own, the devices listed, a thread
    // watching them) would only delay the recording's start.
    if (!recordPulse && !recordSdlStarted) recordSdlStarted = startSdlAudio();
    if (!recordPulse && recordSdlStarted) recordDevice = openChosen("MURMEX_AUDIO_IN_DEVICE", true, recordSpec);
    if (!recordOpen()) {
        if (sayRecordFailure)
            std::fprintf(stderr, "%s: no sound input (%s); recording quiet\n", programName(), sdlError());
        return recordWorks = false;
    }
    {
        std::lock_guard<std::mutex> hold(ringLock);
        if (size_t(recordSpec.freq * kRingSeconds) > ring.size())
            ring.assign(size_t(recordSpec.freq * kRingSeconds), 0.0f);
    }
    if (recordDevice) sdl.PauseAudioDevice(recordDevice, 0);
    freshCapture = true;
    return true;
}

void sdlRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
    std::unique_lock<std::mutex> hold(deviceLock);
    recordCloseAt = 0;  // not while this call records
    if (!recordOpen() && recordWorks) openRecordDevice();
    if (!recordOpen()) {
        hold.unlock();
        std::memset(bytes, 0x55, count);
        pace(silentRecordPacer, double(count) / bytesPerSecond);
        return;
    }
    double now = nowSeconds();
    bool overflowed;
    {
        std::lock_guard<std::mutex> ringHold(ringLock);
        overflowed = ringOverflowed;
    }
    if (freshCapture || bytesPerSecond != encoderSpeed || now - lastRecordEnd > kStreamGapSeconds || overflowed) {
        {
            std::lock_guard<std::mutex> ringHold(ringLock);
            ringRead = ringWrite;
            ringOverflowed = false;
        }
        codec::startEncoder(encoder, bytesPerSecond, recordSpec.freq);
        encoderSpeed = bytesPerSecond;
        recorded.clear();
        freshCapture = false;
    }
    double lastData = nowSeconds();
    while (recorded.size() < count) {
        if (callCut()) {  // what came in, then quiet, at once
            size_t have = recorded.size();
            recorded.take(bytes, have);
            std::memset(bytes + have, 0x55, count - have);
            freshCapture = true;
            lastRecordEnd = nowSeconds();
            recordCloseAt = lastRecordEnd + kStreamGapSeconds;
            keeperWake.notify_one();
            return;
        }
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
            // Asleep until the device has delivered the sound this call
            // still lacks (or the window wants serving). The detector's
            // look-ahead holds the last bytes back a little more: the next
            // delivery brings them.
            const uint64_t lacking =
                uint64_t(double(count - recorded.size()) * 8 / encoder.bitRate * recordSpec.freq) + 1;
            hold.unlock();
            serveWindow();
            {
                std::unique_lock<std::mutex> ringHold(ringLock);
                captureWanted = lacking;
                captureArrived.wait_for(ringHold, std::chrono::duration<double>(soundWaitSeconds()),
                                        [&] { return ringWrite - ringRead >= lacking || ringOverflowed; });
                captureWanted = 0;
            }
            hold.lock();
            continue;
        }
        codec::encode(encoder, captured.data(), captured.size(), recorded.bytes);
    }
    recorded.take(bytes, count);
    lastRecordEnd = nowSeconds();
    recordCloseAt = lastRecordEnd + kStreamGapSeconds;
    keeperWake.notify_one();
}

void sdlRecordClose() {
    std::unique_lock<std::mutex> hold(deviceLock);
    if (recordOpen()) closeRecordDevice();
    codec::stopEncoder(encoder);
    encoderSpeed = 0;
    recorded.clear();
    stopKeeperWhenUnused(hold);
    if (recordSdlStarted) sdl.QuitSubSystem(SDL_INIT_AUDIO);
    recordSdlStarted = false;
}
}  // namespace

void listCardDevices() {
    if (!startSdlAudio()) {
        std::fprintf(stderr, "Sound driver: none (%s)\n", sdlError());
        return;
    }
    std::fprintf(stderr, "Sound driver: %s\n", sdl.GetCurrentAudioDriver());
    for (int capture = 0; capture <= 1; ++capture) {
        std::fprintf(stderr, "%s (%s):\n", capture ? "Input devices" : "Output devices",
                     capture ? "MURMEX_AUDIO_IN_DEVICE" : "MURMEX_AUDIO_OUT_DEVICE");
        int n = sdl.GetNumAudioDevices(capture);
        for (int i = 0; i < n; ++i) std::fprintf(stderr, "  %s\n", sdl.GetAudioDeviceName(i, capture));
    }
    sdl.QuitSubSystem(SDL_INIT_AUDIO);
}

namespace {
bool openSdlOutput(SoundOutput& o, const char** why) {
    std::unique_lock<std::mutex> hold(deviceLock);
    o = SoundOutput{"sdl", sdlPlay, sdlPlayClose};
    silentPacer = Pacer{};
    decoderSpeed = 0;
    ++halvesOpen;
    // Through a PulseAudio server, SDL is not needed to know there is a
    // card: the server answering is enough (and costs a fraction of SDL's
    // start).
    std::string pulseWhy;
    if (pulseWanted(false) && pulseAnswers(pulseWhy)) {
        playSdlStarted = false;
        playWorks = true;
        startKeeper();
        return true;
    }
    playSdlStarted = playWorks = startSdlAudio();
    if (!playWorks) {
        playError = sdlError();
        *why = playError.c_str();
        return false;
    }
    // The device opens with the first play, not now: a stream that a sound
    // server has not started yet (an idle or suspended sink takes up to
    // 2 s) holds SDL's close of it until it has, so a device opened here
    // and closed unused would keep a program that plays nothing from
    // ending. Here it is enough that SDL knows an output device.
    if (sdl.GetNumAudioDevices(0) == 0) {
        playError = "no sound output device";
        *why = playError.c_str();
        sdl.QuitSubSystem(SDL_INIT_AUDIO);
        playSdlStarted = playWorks = false;
        return false;
    }
    startKeeper();
    return true;
}

}  // namespace

bool openCard(SoundOutput& o, const SoundOpening& how) {
    const char* why = "";
    if (openSdlOutput(o, &why)) return true;
    std::fprintf(stderr, "%s: no sound card (%s); %s\n", programName(), why,
                 how.inputFollows ? "playing silence and recording quiet" : "playing silence");
    return false;
}

bool openCard(SoundInput& i, const SoundOpening& how) {
    std::unique_lock<std::mutex> hold(deviceLock);
    i = SoundInput{"sdl", sdlRecord, sdlRecordClose};
    ++halvesOpen;
    recordWorks = true;
    sayRecordFailure = !how.outputFailed;
    stallReported = false;
    silentRecordPacer = Pacer{};
    lastRecordEnd = 0;
    return true;
}

SoundDeviceActivity soundDeviceActivity() {
    std::lock_guard<std::mutex> hold(deviceLock);
    SoundDeviceActivity a;
    a.playbackOpen = playOpen();
    a.playbackRunning = playPulse ? pulseRunning(playPulse)
                                  : playDevice && sdl.GetAudioDeviceStatus(playDevice) == SDL_AUDIO_PLAYING;
    a.captureOpen = recordOpen();
    a.captureRunning = recordPulse ? pulseRunning(recordPulse)
                                   : recordDevice && sdl.GetAudioDeviceStatus(recordDevice) == SDL_AUDIO_PLAYING;
    return a;
}

}  // namespace pchost
