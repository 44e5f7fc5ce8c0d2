// What the desktop makes of the steps that the page's browser test takes:
// the editor on the test machine with the desktop's sound driver recording
// from a sound file, its pictures made by the window's picture code
// (pc/picture.h) and its saved file. The browser test compares the page
// against these.
//   web_reference OUTDIR SOUND.WAV SECONDS
//     OUTDIR/start.rgba   the start screen (640 x 200, RGBA)
//     OUTDIR/recorded.bin the bytes that Record recorded
//     OUTDIR/found.rgba   the screen after Record and F
//     OUTDIR/saved.mur    the file that Save then wrote
//     OUTDIR/asked.rgba   the same Save again, asking whether to replace it
//     OUTDIR/full.rgba    its screen on a full disk
//     OUTDIR/load.rgba    then the Load screen, in the start folder
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/sound/driver.h"
#include "editor/state.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/picture.h"
#include "pc/startup.h"
#include "tests/machine.h"

namespace {

std::string outDir;
int seconds = 0;
int stage = 0;

bool writeBytes(const std::string& name, const void* bytes, size_t count) {
    FILE* f = std::fopen((outDir + "/" + name).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes, 1, count, f) == count;
    return std::fclose(f) == 0 && ok;
}

void writePicture(const std::string& name) {
    using namespace pc;
    std::vector<uint32_t> pixels(size_t(kPictureWidth) * kPictureHeight);
    displayPicture(pixels.data(), kPictureWidth);
    std::vector<uint8_t> rgba;
    for (uint32_t p : pixels)
        rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
    if (!writeBytes(name, rgba.data(), rgba.size())) std::exit(2);
}

void press(std::initializer_list<pc::KeyCode> keys) {
    for (pc::KeyCode k : keys) pc::pushKey(k);
}
void type(const std::string& text) {
    for (char c : text) pc::pushKey(pc::KeyCode(uint8_t(c)));
}

// The browser test's steps, taken one at a time whenever the editor waits
// for a key with none left.
void nextStep() {
    switch (stage++) {
    case 0:  // Edit Parms: a buffer of `seconds` seconds at 3600 bytes a second
        writePicture("start.rgba");
        press({'e', pc::key::End});
        for (int i = 0; i < 6; ++i) press({pc::key::Backspace});
        type(std::to_string(seconds * 3600));
        press({pc::key::Enter, pc::key::Esc});
        break;
    case 1:
        press({'r', ' '});
        break;
    case 2: {
        std::vector<uint8_t> recorded(size_t(editorState.bufferBytes));
        pc::copyFromMemory(recorded.data(), editorState.sampleBufferStart, uint32_t(recorded.size()));
        if (!writeBytes("recorded.bin", recorded.data(), recorded.size())) std::exit(3);
        press({'f'});
        break;
    }
        break;
    case 3:
        writePicture("found.rgba");
        press({'s'});
        type("SPEECH");
        press({pc::key::Enter});
        type("said");
        press({pc::key::Enter});
        break;
    case 4: {
        std::vector<uint8_t> saved = testmachine::readHostFile("speech.mur");
        if (saved.empty() || !writeBytes("saved.mur", saved.data(), saved.size())) std::exit(3);
        // The same Save again, over a disk that takes nothing.
        pc::dosSetFaults({.diskFreeBytes = 0});
        press({'s'});
        type("SPEECH");
        press({pc::key::Enter});
        break;
    }
    case 5:
        writePicture("asked.rgba");
        press({'y'});
        type("said");
        press({pc::key::Enter});
        break;
    case 6:
        writePicture("full.rgba");
        press({' ', 'l'});
        break;
    case 7:
        writePicture("load.rgba");
        press({pc::key::Esc});
        break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: web_reference OUTDIR SOUND.WAV SECONDS\n");
        return 2;
    }
    outDir = argv[1];
    seconds = std::atoi(argv[3]);
    setenv("MURMEX_SOUND", "silence", 1);
    setenv("MURMEX_SOUND_IN", argv[2], 1);
    setenv("MURMEX_SOUND_UNPACED", "1", 1);
    testmachine::boot();
    testmachine::useTempDirectory();
    if (!desktop::openSoundDriver(nullptr)) return 4;
    pc::Host host = pc::host();
    host.soundInterrupt = desktop::soundDriverInterrupt;
    pc::setHost(&host);
    testmachine::onWaitForKey = nextStep;
    testmachine::runUntilOutOfKeys([] { pc::runProgramWithTail(murmexMain, "MURMEX", ""); });
    desktop::closeSoundDriver();
    testmachine::removeTempDirectory();
    return stage == 9 ? 0 : 5;
}
