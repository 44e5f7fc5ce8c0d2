// The desktop host: hooks of the emulated PC onto the window, the terminal
// and the host sound driver.
#include "pc/host/desktop.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "pc/host/sound.h"
#include "pc/host/window.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace pc::desktop {

namespace {

// DOS ends lines with CR LF; the host's text files and terminals with LF.
// A CR is held back until the next character shows whether a LF follows.
bool heldCarriageReturn = false;

void writeStdout(uint8_t c) {
    if (heldCarriageReturn && c != '\n') std::fputc('\r', stdout);
    heldCarriageReturn = c == '\r';
    if (!heldCarriageReturn) std::fputc(c, stdout);
}

void flushStdout() {
    if (heldCarriageReturn) std::fputc('\r', stdout);
    heldCarriageReturn = false;
    std::fflush(stdout);
}

// Without a window (text mode) keys come from the terminal, one byte at a
// time; at the end of the input every read gives Esc, which leaves whatever
// waits.
KeyCode keyFromTerminalByte(int c) {
    if (c == '\n' || c == '\r') return key::Enter;
    if (c == 0x7F) return key::Backspace;
    return KeyCode(c);
}

void readTerminalKey() {
    termios saved{};
    bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios raw = saved;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    pushKey(n == 1 ? keyFromTerminalByte(c) : key::Esc);
}

void waitForKey() {
    flushStdout();
    if (windowOpen())
        waitInWindow();
    else
        readTerminalKey();
}

void pollEvents() {
    if (windowOpen()) {
        serviceWindowEvents();
        return;
    }
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (isatty(STDIN_FILENO) && poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) readTerminalKey();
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
    flushStdout();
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
    flushStdout();
    setHost(nullptr);
    stopVideo();
    return code;
}

}  // namespace pc::desktop
