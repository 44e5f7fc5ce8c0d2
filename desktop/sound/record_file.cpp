// Recording from a sound file of any rate and format (codec/sound_file:
// libsndfile, mixed to mono, the encoder), as fast as it can; a program
// that records is built with it through kRecordingSources.
#include <string>

#include "codec/sound_file.h"
#include "desktop/sound/driver.h"
#include "desktop/sound/backend.h"

namespace desktop {

namespace {
codec::SoundFileInput input;

void fileRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
    codec::readSampleBytes(input, bytes, count, bytesPerSecond);
    // A file gives its sound at once; the window still shows each second
    // that the program counts down.
    showWhatWasDrawn();
}

void fileRecordClose() { codec::closeSoundFileInput(input); }
// The file opened: it is the input, even where it holds nothing but quiet.
bool filePresent() { return true; }
}  // namespace

bool openWavInput(SoundInput& i, const char* path, bool unpaced) {
    int fd = openSoundFile(path, false);
    if (fd >= 0) {
        std::string why;
        if (codec::openSoundFileInputFromDescriptor(input, fd, why)) {
            i = SoundInput{"wav", fileRecord, fileRecordClose, filePresent};
            return true;
        }
        saySoundFileUnusable(path, false, nullptr, why.c_str());
    }
    openSilentInput(i, unpaced);
    return false;
}

const RecordingSources kRecordingSources{openWavInput};

}  // namespace desktop
