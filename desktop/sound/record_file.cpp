// Recording from a sound file of any rate and format (codec/sound_file:
// libsndfile, mixed to mono, the encoder), as fast as it can; a program
// that records is built with it through kRecordingSources.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "codec/sound_file.h"
#include "desktop/sound/driver.h"
#include "desktop/sound/backend.h"

namespace desktop {

namespace {
// MURMEX_SOUND_IN's file, and the one murmex's command line names for its
// next recording: each with its own functions, since a SoundInput has no
// state of its own.
codec::SoundFileInput inputs[2];

template <int slot>
void fileRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
    codec::readSampleBytes(inputs[slot], bytes, count, bytesPerSecond);
    // A file gives its sound at once; the window still shows each second
    // that the program counts down.
    showWhatWasDrawn();
}

template <int slot>
void fileRecordClose() {
    codec::closeSoundFileInput(inputs[slot]);
}

// The file opened: it is the input, even where it holds nothing but quiet.
bool filePresent() { return true; }

// Opens `path` into the slot's input; false with the reason in `why`
// (nothing said), or with `why` empty when openSoundFile has said it.
template <int slot>
bool openSlot(SoundInput& i, const char* path, bool sayWhy, std::string& why) {
    int fd = sayWhy ? openSoundFile(path, false) : -1;
    if (!sayWhy) {
        if (const char* what = notARegularFile(path)) {
            why = std::string(what) + ", not a regular file";
            return false;
        }
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = std::strerror(errno);
            return false;
        }
    }
    if (fd < 0) return false;
    if (!codec::openSoundFileInputFromDescriptor(inputs[slot], fd, why)) return false;
    i = SoundInput{"wav", fileRecord<slot>, fileRecordClose<slot>, filePresent};
    return true;
}

bool openOnce(SoundInput& i, const char* path, std::string& why) { return openSlot<1>(i, path, false, why); }
}  // namespace

bool openWavInput(SoundInput& i, const char* path, bool unpaced) {
    std::string why;
    if (openSlot<0>(i, path, true, why)) return true;
    if (!why.empty()) saySoundFileUnusable(path, false, nullptr, why.c_str());
    openSilentInput(i, unpaced);
    return false;
}

const RecordingSources kRecordingSources{openWavInput, openOnce};

}  // namespace desktop
