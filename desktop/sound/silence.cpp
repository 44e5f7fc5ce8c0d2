// Silence: plays nothing and records quiet, in real time unless asked to
// run unpaced. A backend of its own (MURMEX_SOUND=silence, and the halves
// of MURMEX_SOUND=wav without a file), and what every other backend runs
// instead when its device or file cannot be used.
#include <cstring>

#include "desktop/sound/backend.h"

namespace desktop {

namespace {
bool playUnpaced = false, recordUnpaced = false;
Pacer playPacer, recordPacer;

void silentPlay(const uint8_t*, size_t count, double bytesPerSecond) {
    if (!playUnpaced) pace(playPacer, double(count) / bytesPerSecond);
}

void silentPlayClose() {
    if (!playUnpaced) waitUntil(playPacer.streamEnd);
}

void silentRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
    std::memset(bytes, 0x55, count);
    if (!recordUnpaced) pace(recordPacer, double(count) / bytesPerSecond);
}

void silentRecordClose() {}
// Quiet is all it gives: for the program, there is no input.
bool noInput() { return false; }
}  // namespace

void openSilentOutput(SoundOutput& o, bool unpaced) {
    playUnpaced = unpaced;
    playPacer = Pacer{};
    o = SoundOutput{"silence", silentPlay, silentPlayClose};
}

void openSilentInput(SoundInput& i, bool unpaced) {
    recordUnpaced = unpaced;
    recordPacer = Pacer{};
    i = SoundInput{"silence", silentRecord, silentRecordClose, noInput};
}

bool openSilence(SoundOutput& o, const SoundOpening& how) {
    openSilentOutput(o, how.unpaced);
    return true;
}

bool openSilence(SoundInput& i, const SoundOpening& how) {
    openSilentInput(i, how.unpaced);
    return true;
}

}  // namespace desktop
