// What each backend of the host's sound driver provides, and the helpers
// they share (waiting with the window alive, a wall-clock pacer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pchost {

struct SoundBackend {
    const char* name;
    // Plays `count` bytes at `bytesPerSecond`; returns when they are handed
    // over so that the next call's bytes follow without a gap.
    void (*play)(const uint8_t* bytes, size_t count, double bytesPerSecond);
    // Fills `count` bytes with sound recorded at `bytesPerSecond`; the
    // bytes of consecutive calls continue one stream.
    void (*record)(uint8_t* bytes, size_t count, double bytesPerSecond);
    // Waits until the last played sample has been heard, then releases all.
    void (*close)();
};

// Opens a backend; false when it cannot be used (the reason is on stderr).
bool openSdlBackend(SoundBackend& backend);
bool openWavBackend(SoundBackend& backend, const char* inPath, const char* outPath, bool unpaced);
void openSilentBackend(SoundBackend& backend, bool unpaced);

// Seconds on a steady clock.
double nowSeconds();
// Calls the window's hook (when there is one), then sleeps about `seconds`,
// at most 5 ms, so that the window is served 200 times a second or more
// (at most 20 ms when there is no window).
void waitALittle(double seconds = 0.001);
// Waits, keeping the window alive, until nowSeconds() reaches `deadline`.
void waitUntil(double deadline);

// Real-time pacing of a stream that no device clocks: a call of `seconds`
// returns when the stream has run that long past its previous end (or past
// now, when the stream had stopped).
struct Pacer {
    double streamEnd = 0;
};
void pace(Pacer& p, double seconds);

// The program's name, for messages on stderr.
const char* programName();

// Bytes encoded ahead of a record call, kept for the next one.
struct ByteQueue {
    std::vector<uint8_t> bytes;
    size_t next = 0;
    size_t size() const { return bytes.size() - next; }
    void clear() {
        bytes.clear();
        next = 0;
    }
    // Moves `count` bytes (there must be as many) to `to`.
    void take(uint8_t* to, size_t count);
};

}  // namespace pchost
