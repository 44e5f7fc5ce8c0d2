// The sound driver behind software interrupt 4Dh on the host: it records
// and plays 1-bit sample bytes through the sound card (SDL2), WAV files or
// silence, chosen by environment variables before a program starts, with
// an optional trace of every call. docs/sound.md describes the choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace desktop {

struct SoundInput;

// Recording from a sound file (MURMEX_SOUND_IN), which a program that
// never records is built without (and without libsndfile): it opens the
// driver without it, and records quiet.
struct RecordingSources {
    bool (*openFile)(SoundInput& input, const char* path, bool unpaced);
    // The file of one recording (recordNextFrom): false, with the reason in
    // `why`, nothing said.
    bool (*openOnce)(SoundInput& input, const char* path, std::string& why);
};
extern const RecordingSources kRecordingSources;

// Reads the environment, chooses where played sound goes and where recorded
// sound comes from, and keeps `whileWaiting` (may be null), which is called
// about every millisecond while a call waits so that the window stays alive.
// Without `recording` the program is told only about playing, and records
// quiet. Returns false when a chosen backend could not be opened and that
// half runs silent (one line on stderr said so).
bool openSoundDriver(void (*whileWaiting)(), const RecordingSources* recording = &kRecordingSources);
// murmex FILE with a sound file: the next recording reads `path` (as
// MURMEX_SOUND_IN does, at once, then quiet) instead of the input chosen,
// which takes over again once that recording has ended (recordingEnded).
// Opened now: false, with the reason in `why`, when it cannot be read, or
// the driver was opened without recording.
bool recordNextFrom(const char* path, std::string& why);
// The program waits for a key: a recording that was under way has ended.
void recordingEnded();
// `asked` (may be null) tells, while a call waits, whether it is to end at
// once: its wait ends, a play call returns with what is queued, a record
// call with what came in up to then (the encoder's look-ahead written out:
// desktop/sound/card.cpp) and quiet for the rest.
void cutCallsWhen(bool (*asked)());
// A software interrupt 4Dh, the call as pc/sound_call.h reads it: AH = 01h,
// AL = 00h/02h records, 01h/03h plays, BX = TimingValue, CX = count,
// DS:SI = buffer; AH = 03h, AL = 00h asks whether recording hears
// anything, answered in AL (00h yes, 01h no: silence, a sound file or
// capture device that did not open), and is left out of the trace.
// Anything else returns at once. A driver not opened yet opens for
// playing only.
void soundDriverInterrupt(pc::Registers& regs);
// Waits until the last played sample has been heard, then closes.
void closeSoundDriver();

// The backends in use for each half: "sdl", "wav" or "silence".
const char* soundOutputName();
const char* soundInputName();

// Whether played sound goes to standard output (MURMEX_SOUND_OUT=-), so
// that a program's text must go to standard error instead.
bool soundOnStandardOutput();
// Whether sound that was to go into a WAV file (or standard output) could
// not all be written there: the file did not open, or a write failed.
bool soundOutputFailed();

// Whether sound meant for the sound card was played into silence since the
// driver opened, because no device could be opened (murplay then ends 1);
// false for the silence backend and for files.
bool soundPlayedUnheard();

// A device of the sound card as the way to it lists it. `name` is what
// --input, --output and the device variables take: a PulseAudio server's
// own name of it (null.2); through SDL, SDL's name, its description too.
struct SoundDevice {
    std::string name, description;
    bool capture = false;    // an input
    bool monitor = false;    // an input that hears what an output plays
    bool isDefault = false;  // the server's default of its kind
};
// The devices, from the first way to the card that is wanted and can tell
// (a PulseAudio server, else SDL's driver), with `source` naming it ("the
// PulseAudio server"); false, with the reason in `why`, when none can.
bool listSoundDevices(std::vector<SoundDevice>& devices, std::string& source, std::string& why);
// The listing as --list-devices and MURMEX_SOUND=list print it: outputs,
// then (with `inputs`) inputs, one a line, "  Description  (name, ...)".
void printSoundDevices(std::FILE* out, const std::vector<SoundDevice>& devices, const std::string& source,
                       bool inputs);
// Which of `devices` of one kind (`capture`) a name picks: the one of that
// name, else the one of that description where no other of its kind has
// it, else SDL's form of a repeated description ("Null Output (2)": the
// second of them). The index, or kNoSuchDevice, or kDeviceNotOne when the
// description is more than one device's.
constexpr int kNoSuchDevice = -1, kDeviceNotOne = -2;
int pickSoundDevice(const std::vector<SoundDevice>& devices, const std::string& asked, bool capture);

// What the sound card's devices are doing, for tests: open, and running
// (unpaused) when open.
struct SoundDeviceActivity {
    bool playbackOpen = false, playbackRunning = false;
    bool captureOpen = false, captureRunning = false;
};
SoundDeviceActivity soundDeviceActivity();

// The driver's clock: what pacing, deadlines and the window's frames are
// measured by, and how the driver sleeps. Tests hand it a clock that moves
// only when the driver sleeps, so that pacing is exact however busy the
// machine is; nullptr puts back the host's steady clock.
struct SoundClock {
    double (*nowSeconds)();
    void (*sleepSeconds)(double seconds);
};
void setSoundClock(const SoundClock* clock);

// The trace's hash of a call's bytes: 64-bit FNV-1a.
uint64_t traceHash(const uint8_t* bytes, size_t count);
// One trace line (without the newline) for a call whose bytes are `bytes`
// (those played, or those recorded once the call is done).
std::string traceLine(const pc::Registers& regs, const uint8_t* bytes);

}  // namespace desktop
