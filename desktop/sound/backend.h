// What each half of the host's sound driver provides (where played sound
// goes, where recorded sound comes from), the backends and their table,
// and the helpers the backends share (waiting with the window alive, a
// wall-clock pacer, file checks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace desktop {

// Where played sound goes.
struct SoundOutput {
    const char* name;
    // Plays `count` bytes at `bytesPerSecond`; returns when they are handed
    // over so that the next call's bytes follow without a gap.
    void (*play)(const uint8_t* bytes, size_t count, double bytesPerSecond);
    // Waits until the last played sample has been heard, then releases all.
    void (*close)();
};

// Where recorded sound comes from.
struct SoundInput {
    const char* name;
    // Fills `count` bytes with sound recorded at `bytesPerSecond`; the
    // bytes of consecutive calls continue one stream.
    void (*record)(uint8_t* bytes, size_t count, double bytesPerSecond);
    void (*close)();
    // Whether a record call will hear anything (the driver's answer to the
    // program's question, pc/sound_call.h): false where it can only give
    // quiet. Asked before a recording, so it may open the device a record
    // call would.
    bool (*present)();
    // A recording at `bytesPerSecond` is about to begin (0: it did not):
    // what is heard until its first record call is its room, known to the
    // encoder and not recorded. Null where there is no room to hear (a
    // file, silence).
    void (*listen)(double bytesPerSecond) = nullptr;
};

// How the driver opens a backend's halves.
struct SoundOpening {
    // MURMEX_SOUND_UNPACED: what no device clocks runs as fast as it can.
    bool unpaced = false;
    // For the output: the input opens on the same backend next (no file is
    // named for it, and the program records).
    bool inputFollows = false;
    // For the input: the output of the same backend did not open, and said
    // so on stderr.
    bool outputFailed = false;
};

// A backend, a row of the driver's table (desktop/sound/driver.cpp): its
// name for MURMEX_SOUND and how it opens each half. An opening that fails
// says so in one line on stderr, leaves that half running silent and
// returns false.
struct SoundBackend {
    const char* name;
    bool (*openOutput)(SoundOutput& output, const SoundOpening& how);
    bool (*openInput)(SoundInput& input, const SoundOpening& how);
    // MURMEX_SOUND=list: the devices on stderr, before the halves open (may
    // be null).
    void (*listDevices)();
};
// The table, in the order the driver looks names up: the first row is the
// default.
std::span<const SoundBackend> soundBackends();

// The sound card ("sdl", desktop/sound/card.cpp). The output looks that there is a card (it then
// plays silence in real time when there is none) and keeps a device open
// only while sound is queued or playing. The input opens its device for a
// record call and closes it again when no call has followed for a while; it
// tells stderr when that device does not open, unless the output has said
// already that there is no card.
bool openCard(SoundOutput& output, const SoundOpening& how);
bool openCard(SoundInput& input, const SoundOpening& how);
// MURMEX_SOUND=list: the devices on stderr.
void listCardDevices();

// Sound files: recording reads one (as fast as it can, whatever the pacing),
// playing writes a WAV file (`-`: standard output). False when the file
// cannot be used: one line on stderr said so and that half runs silent,
// paced unless `unpaced`.
bool openWavInput(SoundInput& input, const char* path, bool unpaced);
bool openWavOutput(SoundOutput& output, const char* path, bool unpaced);

// Silence (desktop/sound/silence.cpp): playing takes its time (unless
// unpaced) and recording gives quiet, with no input present; what a half runs instead of a
// backend that cannot be used, and, as openSilence, a backend of its own.
void openSilentOutput(SoundOutput& output, bool unpaced);
void openSilentInput(SoundInput& input, bool unpaced);
bool openSilence(SoundOutput& output, const SoundOpening& how);
bool openSilence(SoundInput& input, const SoundOpening& how);

// Seconds on the driver's clock (a steady clock, or a test's: setSoundClock).
double nowSeconds();
// Calls the window's hook (when there is one), then sleeps about `seconds`,
// at most 5 ms, so that the window is served 200 times a second or more
// (at most 20 ms when there is no window).
void waitALittle(double seconds = 0.001);
// Calls the window's hook, when there is one.
void serveWindow();
// How long a wait for sound may sleep between two calls of the window's
// hook: nothing is drawn while a call runs and keys wait in order in the
// window's queue, so it is served 10 times a second. With no window, a
// wait that a cut may end looks again each second (a signal that comes
// just before its sleep has begun does not end it); with no cut either
// (murplay), nothing ends it early, and it sleeps to its end.
double soundWaitSeconds();
// Whether the driver serves a window while it waits (murmex; not murplay).
bool soundServesWindow();
// Sleeps about `seconds` (at least 1 ms, at most soundWaitSeconds() with a
// window), then serves the window.
void waitForSound(double seconds);
// Whether the call that runs is to end now (the program is asked to end or
// its window to close): waits return early, and a backend's call returns
// with what it has, a record call with quiet for the rest.
bool callCut();
// Waits, keeping the window alive, until nowSeconds() reaches `deadline`
// (or the call is cut).
void waitUntil(double deadline);
// With a window, serves it long enough that what the program has drawn is
// shown (a display frame and a little more); without one, returns at once.
void showWhatWasDrawn();

// Real-time pacing of a stream that no device clocks: a call of `seconds`
// returns when the stream has run that long past its previous end (or past
// now, when the stream had stopped).
struct Pacer {
    double streamEnd = 0;
};
void pace(Pacer& p, double seconds);

// The program's name, for messages on stderr.
const char* programName();

// What a sound file's name stands for when it is something other than a
// regular file ("a FIFO", "a directory", "a device", ...); null for a regular
// file or for nothing at all. Looks without opening, so a FIFO cannot hang.
const char* notARegularFile(const char* path);
// Opens a sound file to read or (`playing`) to write, created or emptied:
// only a regular file, looked at first and opened without blocking (should a
// FIFO have taken its place since). -1 when not, with the reason on stderr.
int openSoundFile(const char* path, bool playing);
// The line on stderr for a sound file that cannot be used: it is `what`
// ("a FIFO", ...), or cannot be opened for `why`.
void saySoundFileUnusable(const char* path, bool playing, const char* what, const char* why);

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

}  // namespace desktop
