// The sound card backend of the host's sound driver: the policy that every
// way to the card shares, through one sound API's CardDevice
// (desktop/sound/card.h): a PulseAudio server directly where SDL would go
// through one anyway (desktop/sound/pulse.cpp), else SDL2's devices
// (desktop/sound/sdl.cpp). Played bytes are decoded into a queue a second
// or so ahead (a device that asks for its sound, a sound server's stream,
// decodes them itself as it asks), recorded audio comes from the device's
// thread into a ring of two seconds and is encoded as the calls ask; a cut
// record call ends the encoder's stream, so that its look-ahead is written
// out with what came in. While Record waits for its key (a listening call),
// the capture device is open and the ring keeps its newest two seconds: the
// last second of them before the first record call is the recording's
// room, which the encoder knows as its background (codec::hearRoom) and
// does not record.
//
// A device is open only while it works, so that an idle program costs the
// desktop nothing: the playback device from a play call until its queue has
// run dry and been heard, the capture device from a record call until no
// call has followed for a quarter of a second (consecutive calls continue
// one stream). A keeper thread closes them when that time comes; while no
// device is open it sleeps without waking.
#include "desktop/sound/card.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "desktop/sound/backend.h"
#include "desktop/sound/driver.h"

namespace desktop {

namespace {
// The ways to the card, in the order they are tried for each device that
// opens: the first that is wanted and opens is used.
constexpr const CardDevice* kCardDevices[] = {&kPulseDevice, &kSdlDevice};
static_assert(std::size(kCardDevices) == 2);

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
constexpr double kRingSeconds = 2;
// A record call that comes this long after the last one starts a new
// stream, so that it does not get sound from before it was made; the
// capture device closes then.
constexpr double kStreamGapSeconds = 0.25;
// What of the capture heard while Record waited for its key the recording
// takes as its room: enough for the detector's statistics to come of age
// (25 frames of 40 ms), not so much that a room that has just changed
// (a door shut) is taken as it was.
constexpr double kRoomSeconds = 1;
// A capture device that delivers nothing for this long is taken as quiet.
constexpr double kStallSeconds = 3;  // a sound server may take 2 s to start a stream

// Everything below that names a device, and every call of a device, is
// under `deviceLock`; the keeper thread takes it to close a device.
std::mutex deviceLock;
std::condition_variable keeperWake;
std::thread keeper;
bool keeperStop = false;
int halvesOpen = 0;

// --- Playback.
bool playWorks = false;                // the sound card answered at start
bool playedUnheard = false;            // a play call ran silent: no device opened
const CardDevice* playCard = nullptr;  // the way to the card of the open device
int playRate = 0;                      // the open device's rate
double playCloseAt = 0;                // when the keeper may close it (0: not now)
Pacer silentPacer;
codec::Decoder decoder;
double decoderSpeed = 0;
std::vector<float> audio;

// --- Capture.
bool recordWorks = true;
bool sayRecordFailure = true;
const CardDevice* recordCard = nullptr;  // as playCard, for the capture device
int recordRate = 0;
double recordCloseAt = 0;
Pacer silentRecordPacer;

// The capture ring, written by the device's thread under `ringLock`. The
// counters only grow; the ring holds samples [ringRead, ringWrite). Only the
// device whose tag is `liveCaptureTag` writes: one that is being closed
// does not.
std::mutex ringLock;
std::condition_variable captureArrived;
// What a waiting record call lacks: the delivery wakes it only once the
// ring holds this much, not for every delivery.
uint64_t captureWanted = 0;
std::vector<float> ring;
uint64_t ringRead = 0, ringWrite = 0;
bool ringOverflowed = false;
// While listening, a full ring drops its oldest samples instead.
bool ringKeepsNewest = false;
intptr_t liveCaptureTag = 0, lastCaptureTag = 0;

codec::Encoder encoder;
double encoderSpeed = 0;
bool freshCapture = false;
// A listening call came, and no record call since: the capture device is
// open for the recording's room (under deviceLock).
bool listening = false;
std::vector<float> heardRoom;
double lastRecordEnd = 0;
bool stallReported = false;
ByteQueue recorded;
std::vector<float> captured;

void deliverCapture(void* tag, const float* s, size_t n) {
    std::lock_guard<std::mutex> hold(ringLock);
    if (reinterpret_cast<intptr_t>(tag) != liveCaptureTag) return;
    uint64_t capacity = ring.size();
    // A full ring keeps what it has (the next record call starts afresh
    // anyway); so a device faster than real time, like SDL's disk driver
    // unpaced, still gives the start of its input.
    // In at most two pieces: up to the ring's end, then from its start.
    while (n > 0) {
        if (ringWrite - ringRead == capacity && ringKeepsNewest) {
            ringRead += std::min<uint64_t>(n, capacity);
            continue;
        }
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

bool playOpen() { return playCard != nullptr; }
bool recordOpen() { return recordCard != nullptr; }

// What is queued and not heard yet: through the server, all it holds too.
double secondsQueued() { return playCard->secondsQueued(); }

void queueAudio(const std::vector<float>& samples) { playCard->queue(samples.data(), samples.size()); }

// Waits for sound, as waitForSound, serving what the device needs served.
void waitOnCard(const CardDevice* card, double seconds) {
    if (card->wait)
        card->wait(seconds);
    else
        waitForSound(seconds);
}

// Whether what is queued ends in a cut's fade already.
bool playCut = false;

// Ends what plays at once, with a short fade. Under deviceLock.
void cutPlayback() {
    if (playCut) return;
    playCut = true;
    playCard->cut(kCutKeepSeconds, kCutFadeSeconds);
    // What follows is a stream of its own.
    if (decoderSpeed > 0) codec::stopDecoder(decoder);
    decoderSpeed = 0;
}

void closePlayDevice() {
    playCard->closePlayback();
    playCard = nullptr;
    playCloseAt = 0;
}

void closeRecordDevice() {
    {
        std::lock_guard<std::mutex> hold(ringLock);
        liveCaptureTag = 0;
    }
    recordCard->closeCapture();
    recordCard = nullptr;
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
            if (playCard->serve) playCard->serve();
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

// A listening call ends without a recording (or with a play): what the ring
// keeps is nobody's room. Under deviceLock.
void endListening() {
    if (!listening) return;
    listening = false;
    std::lock_guard<std::mutex> hold(ringLock);
    ringKeepsNewest = false;
}

// A play call's bytes, which a device that asks for its sound decodes as it
// needs them while the call waits (under the device's own lock: the decoder
// is the device's until the feed ends).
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

// The decoder's last samples were the stream to end here, made on a copy
// of the decoder (its resampler's table lent to the copy, not copied): the
// stream itself goes on.
void finishFromFeed(void*, std::vector<float>& out) {
    std::vector<float> table = std::move(decoder.resampler.table);
    codec::Decoder copy = decoder;
    copy.resampler.table = std::move(table);
    codec::finishDecoder(copy, out);
    decoder.resampler.table = std::move(copy.resampler.table);
}

void cardPlay(const uint8_t* bytes, size_t count, double bytesPerSecond) {
    std::unique_lock<std::mutex> hold(deviceLock);
    endListening();
    if (recordOpen()) {
        // A play ends a recording: the capture device goes now.
        recordCloseAt = nowSeconds();
        keeperWake.notify_one();
    }
    if (!playOpen() && playWorks) {
        std::string why;
        for (const CardDevice* card : kCardDevices) {
            if (card->wanted(false) && card->openPlayback(playRate, why)) {
                playCard = card;
                break;
            }
        }
        if (!playOpen()) {
            std::fprintf(stderr, "%s: the sound output does not open again (%s); playing silence\n", programName(),
                         why.c_str());
            playWorks = false;
        }
    }
    if (!playOpen()) {
        if (count > 0) playedUnheard = true;
        hold.unlock();
        pace(silentPacer, double(count) / bytesPerSecond);
        return;
    }
    const CardDevice* card = playCard;
    playCloseAt = 0;  // not while this call plays
    // A queue that has run dry (or a device opened afresh) ends the stream:
    // the next one starts afresh.
    if (decoderSpeed > 0 && secondsQueued() == 0) decoderSpeed = 0;
    if (bytesPerSecond != decoderSpeed) {
        if (decoderSpeed > 0) codec::finishDecoder(decoder, audio);
        codec::startDecoder(decoder, bytesPerSecond, playRate);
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
    if (card->feed) {
        // The device decodes the bytes itself as it asks for them: no
        // wake-up of this thread but to hand over.
        feed = Feed{bytes, count, 0, bytesPerSecond};
        card->feed(CardFeed{makeFromFeed, nullptr, feed.secondsLeft(), finishFromFeed});
        for (double left = secondsQueued(); left > kHandOverSeconds && !callCut(); left = secondsQueued()) {
            hold.unlock();
            waitOnCard(card, std::min(left - kHandOverSeconds, longestWait));
            hold.lock();
        }
        card->endFeed(callCut());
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
                continue;
            }
            if (decoded == count && left <= kHandOverSeconds) break;
            const double until = decoded < count ? left - kRefillSeconds : left - kHandOverSeconds;
            hold.unlock();
            waitOnCard(card, std::min(until, longestWait));
            hold.lock();
        }
    }
    if (callCut()) cutPlayback();
    playCloseAt = nowSeconds() + secondsQueued() + kServerTailSeconds;
    keeperWake.notify_one();
}

void cardPlayClose() {
    std::unique_lock<std::mutex> hold(deviceLock);
    playCloseAt = 0;  // the keeper leaves the device to this close
    if (playOpen()) {
        const CardDevice* card = playCard;
        if (callCut()) {
            cutPlayback();
            if (card->drainedByClose == 0) {
                // The waits below end at once while the call is cut, and
                // closing the device drops the period it holds, where the
                // fade is: its time first.
                const double fadeHeard = nowSeconds() + secondsQueued() + card->periodSeconds() + kServerTailSeconds;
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
        bool playedOut = false;
        if (card->playOut) {
            hold.unlock();
            playedOut = card->playOut();
            hold.lock();
            // A cut meanwhile (a signal) ends the sound as it would in a call.
            if (!playedOut && callCut()) cutPlayback();
        }
        if (playedOut) {
            // Heard to its last sample, by the device's own word.
        } else if (card->drainedByClose > 0) {
            // The device's close (the server's drain) waits for the last
            // sample.
            for (double left = secondsQueued(); left > card->drainedByClose; left = secondsQueued()) {
                hold.unlock();
                waitOnCard(card, left - card->drainedByClose);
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
    stopKeeperWhenUnused(hold);
    for (const CardDevice* card : kCardDevices) card->halfClosed(false);
    playWorks = false;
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
    std::string why;
    for (const CardDevice* card : kCardDevices) {
        if (card->wanted(true) &&
            card->openCapture(deliverCapture, reinterpret_cast<void*>(lastCaptureTag), recordRate, why)) {
            recordCard = card;
            break;
        }
    }
    if (!recordOpen()) {
        if (sayRecordFailure)
            std::fprintf(stderr, "%s: no sound input (%s); recording quiet\n", programName(), why.c_str());
        return recordWorks = false;
    }
    {
        std::lock_guard<std::mutex> hold(ringLock);
        if (size_t(recordRate * kRingSeconds) > ring.size()) ring.assign(size_t(recordRate * kRingSeconds), 0.0f);
    }
    if (recordCard->startCapture) recordCard->startCapture();
    freshCapture = true;
    return true;
}

void cardRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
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
        heardRoom.clear();
        {
            std::lock_guard<std::mutex> ringHold(ringLock);
            // After a listening call, the last second before this one is
            // the recording's room; the recording starts now, as without it.
            if (listening) {
                const uint64_t capacity = ring.size();
                const uint64_t from = ringWrite - std::min(ringWrite - ringRead, uint64_t(kRoomSeconds * recordRate));
                for (uint64_t k = from; k < ringWrite; ++k) heardRoom.push_back(ring[size_t(k % capacity)]);
            }
            ringRead = ringWrite;
            ringOverflowed = false;
            ringKeepsNewest = false;
        }
        listening = false;
        codec::startEncoder(encoder, bytesPerSecond, recordRate);
        if (!heardRoom.empty()) codec::hearRoom(encoder, heardRoom.data(), heardRoom.size());
        encoderSpeed = bytesPerSecond;
        recorded.clear();
        freshCapture = false;
    }
    double lastData = nowSeconds();
    while (recorded.size() < count) {
        if (callCut()) {
            // What came in up to now, then quiet, at once. The stream ends
            // here (the next call starts afresh), so the encoder writes out
            // what its look-ahead still holds back (up to 830 ms, until the
            // detector's first word): every sample heard before the cut is
            // in the bytes. Only a cut in the last moments of a call, when
            // the stream's bytes already fill it, leaves what came in past
            // its end (at most the look-ahead) without a place: Record
            // stops after the piece.
            drainRing();
            codec::encode(encoder, captured.data(), captured.size(), recorded.bytes);
            codec::finishEncoder(encoder, recorded.bytes);
            const size_t have = std::min(recorded.size(), count);
            recorded.take(bytes, have);
            recorded.clear();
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
            captured.assign(size_t((now - lastData) * recordRate) + 1, 0.0f);
            lastData = now;
        } else {
            // Asleep until the device has delivered the sound this call
            // still lacks (or the window wants serving). The detector's
            // look-ahead holds the last bytes back a little more: the next
            // delivery brings them.
            const uint64_t lacking =
                uint64_t(double(count - recorded.size()) * 8 / encoder.bitRate * recordRate) + 1;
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

// Whether the capture device opens. The program asks before it records,
// so the device opens as a record call would open it and is left for the
// keeper to close a moment later (kStreamGapSeconds), unless a record call
// follows by then and goes on with it. One that failed once is not tried
// again, as a record call does not try it again.
bool cardInputPresent() {
    std::lock_guard<std::mutex> hold(deviceLock);
    if (recordOpen()) return true;
    if (!recordWorks || !openRecordDevice()) return false;
    recordCloseAt = nowSeconds() + kStreamGapSeconds;
    keeperWake.notify_one();
    return true;
}

// A listening call: Record waits for its key. The capture device opens (or
// stays open: the keeper leaves it) and its ring keeps the newest sound,
// the room, until the first record call takes it; `bytesPerSecond` 0 ends
// that, and the device closes.
void cardListen(double bytesPerSecond) {
    std::unique_lock<std::mutex> hold(deviceLock);
    if (bytesPerSecond <= 0) {
        if (!listening) return;
        endListening();
        if (recordOpen()) {
            recordCloseAt = nowSeconds();
            keeperWake.notify_one();
        }
        return;
    }
    if (!recordOpen() && recordWorks) openRecordDevice();
    if (!recordOpen()) return;
    recordCloseAt = 0;  // not while the prompt waits
    // The recording that follows is a stream of its own.
    freshCapture = true;
    listening = true;
    std::lock_guard<std::mutex> ringHold(ringLock);
    ringKeepsNewest = true;
}

void cardRecordClose() {
    std::unique_lock<std::mutex> hold(deviceLock);
    endListening();
    if (recordOpen()) closeRecordDevice();
    codec::stopEncoder(encoder);
    encoderSpeed = 0;
    recorded.clear();
    stopKeeperWhenUnused(hold);
    for (const CardDevice* card : kCardDevices) card->halfClosed(true);
}
}  // namespace

void fadeToNothing(float* samples, size_t count, size_t length) {
    for (size_t k = 0; k < count; ++k) samples[k] *= float(length - k) / float(length + 1);
}

bool listSoundDevices(std::vector<SoundDevice>& devices, std::string& source, std::string& why) {
    devices.clear();
    for (const CardDevice* card : kCardDevices)
        if (card->list && card->wanted(false) && card->list(devices, source, why)) return true;
    return false;
}

void listCardDevices() {
    std::vector<SoundDevice> devices;
    std::string source, why;
    if (listSoundDevices(devices, source, why))
        printSoundDevices(stderr, devices, source, true);
    else
        std::fprintf(stderr, "Sound devices: none (%s)\n", why.c_str());
}

bool openCard(SoundOutput& o, const SoundOpening& how) {
    std::unique_lock<std::mutex> hold(deviceLock);
    o = SoundOutput{"sdl", cardPlay, cardPlayClose};
    silentPacer = Pacer{};
    decoderSpeed = 0;
    playedUnheard = false;
    ++halvesOpen;
    std::string why;
    for (const CardDevice* card : kCardDevices) {
        if (card->wanted(false) && card->answers(why)) {
            playWorks = true;
            startKeeper();
            return true;
        }
    }
    playWorks = false;
    hold.unlock();
    std::fprintf(stderr, "%s: no sound card (%s); %s\n", programName(), why.c_str(),
                 how.inputFollows ? "playing silence and recording quiet" : "playing silence");
    return false;
}

bool openCard(SoundInput& i, const SoundOpening& how) {
    std::unique_lock<std::mutex> hold(deviceLock);
    i = SoundInput{"sdl", cardRecord, cardRecordClose, cardInputPresent, cardListen};
    listening = false;
    ++halvesOpen;
    recordWorks = true;
    sayRecordFailure = !how.outputFailed;
    stallReported = false;
    silentRecordPacer = Pacer{};
    lastRecordEnd = 0;
    return true;
}

bool soundPlayedUnheard() {
    std::lock_guard<std::mutex> hold(deviceLock);
    return playedUnheard;
}

SoundDeviceActivity soundDeviceActivity() {
    std::lock_guard<std::mutex> hold(deviceLock);
    SoundDeviceActivity a;
    a.playbackOpen = playOpen();
    a.playbackRunning = playOpen() && playCard->running(false);
    a.captureOpen = recordOpen();
    a.captureRunning = recordOpen() && recordCard->running(true);
    return a;
}

}  // namespace desktop
