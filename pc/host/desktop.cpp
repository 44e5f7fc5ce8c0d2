// The desktop host: hooks of the emulated PC onto the window, the standard
// output and the host sound driver.
#include "pc/host/desktop.h"

#include <cctype>
#include <cstdio>

#include "pc/host/console.h"
#include "pc/host/sound.h"
#include "pc/host/window.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace pc::desktop {

namespace {

// Standard output as the console host writes it (UTF-8 with LF line ends,
// or DOS text; standard error when the sound goes to standard output).
void writeStdout(uint8_t c) { pchost::writeProgramText(c); }

void flushStdout(bool ended = false) { pchost::flushProgramText(ended); }

// Keys come from the window. The editor reads keys only while its window is
// open (mode 0Ah); should anything wait for a key without one, it gets Esc,
// which leaves whatever waits.
void waitForKey() {
    flushStdout();
    if (windowOpen())
        waitInWindow();
    else
        pushKey(key::Esc);
}

void pollEvents() {
    if (windowOpen()) serviceWindowEvents();
}

void videoModeChanged(uint8_t mode) {
    if (mode == 0x0A)
        openWindow();
    else
        closeWindow();
}

void soundInterrupt(Registers& regs) {
    flushStdout();
    pchost::soundDriverInterrupt(regs);
}

// The program returns only once its last sample has been heard.
void programEnded() {
    flushStdout(true);
    pchost::closeSoundDriver();
}

const Host kDesktopHost{
    .waitForKey = waitForKey,
    .pollEvents = pollEvents,
    .videoModeChanged = videoModeChanged,
    .soundInterrupt = soundInterrupt,
    .writeStdout = writeStdout,
    .programEnded = programEnded,
};

}  // namespace

void serviceWindow() { serviceWindowEvents(); }

int runDesktop(ProgramMain main, const char* programName, int argc, char** argv) {
    // The window and messages carry the program's name as its user types it.
    char name[16] = {};
    for (int i = 0; programName[i] && i < 15; ++i)
        name[i] = char(std::tolower(static_cast<unsigned char>(programName[i])));

    const char* why = "";
    if (!startVideo(name, &why)) {
        std::fprintf(stderr, "%s: cannot open a window: %s\n", name, why);
        return 1;
    }
    resetMachine();
    pchost::openSoundDriver(serviceWindow);  // a backend that cannot open runs silent
    setHost(&kDesktopHost);
    int code = runProgram(main, programName, argc, argv);
    flushStdout(true);
    setHost(nullptr);
    stopVideo();
    return code;
}

}  // namespace pc::desktop
