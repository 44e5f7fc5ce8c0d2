// The terminal host: standard output as the PC's screen would show it, one
// key press read in raw mode, and the host sound driver behind interrupt 4Dh.
#include "desktop/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/signals.h"
#include "desktop/sound.h"
#include "pc/cp437.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pchost {

namespace {

int utf8Of(uint32_t u, char* out) {
    if (u < 0x80) {
        out[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = char(0xC0 | (u >> 6));
        out[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (u >> 12));
    out[1] = char(0x80 | ((u >> 6) & 0x3F));
    out[2] = char(0x80 | (u & 0x3F));
    return 3;
}

// A byte on its own, a CR included (one that no LF follows).
int shownAlone(const HostText& text, uint8_t c, char* out) {
    if (c == '\n') {
        out[0] = '\n';
        return 1;
    }
    if (text.dosText) {
        if (c >= 0x20) {
            out[0] = char(c);
            return 1;
        }
        out[0] = '^';
        out[1] = char(c + 0x40);
        return 2;
    }
    return utf8Of(pc::glyphOfCp437(c), out);
}

bool flagSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

HostText programText;
FILE* programTextStream = nullptr;

void writeStdout(uint8_t character) { writeProgramText(character); }

// The terminal's settings while a key is awaited in raw mode, kept so that
// they are restored after the key, and on a signal that ends the program.
struct termios savedTerminal;
volatile sig_atomic_t terminalRaw = 0;

void restoreTerminal() {
    if (terminalRaw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalRaw = 0;
    }
}

void onSignal(int number) {
    restoreTerminal();
    signal(number, SIG_DFL);
    raise(number);
}

// DOS's end-of-file character stands for the key when standard input ends,
// so that a script that gives no key never hangs.
constexpr pc::KeyCode kEndOfInputKey = 0x001A;

// One key press: on a terminal in raw mode, its first byte and the rest of
// its sequence (an arrow key sends several bytes); else one byte of stdin.
void waitForKey() {
    flushProgramText(false);
    uint8_t byte = 0;
    if (!isatty(STDIN_FILENO)) {
        pc::pushKey(read(STDIN_FILENO, &byte, 1) == 1 ? pc::KeyCode(byte) : kEndOfInputKey);
        return;
    }
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        pc::pushKey(kEndOfInputKey);
        return;
    }
    struct termios raw = savedTerminal;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    terminalRaw = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
        // Take what else the same key sent: bytes that follow within 50 ms.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        uint8_t rest[16];
        usleep(50000);
        while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
        }
    }
    restoreTerminal();
    pc::pushKey(got == 1 ? pc::KeyCode(byte) : kEndOfInputKey);
}

void soundInterrupt(pc::Registers& regs) {
    // What was written before a piece plays is on the screen while it plays.
    flushProgramText(false);
    soundDriverInterrupt(regs);
}

// The program returns only once its last sample has been heard.
void programEnded() {
    flushProgramText(true);
    closeSoundDriver();
}

const pc::Host kConsoleHost{
    .waitForKey = waitForKey,
    .pollEvents = nullptr,
    .videoModeChanged = nullptr,
    .soundInterrupt = soundInterrupt,
    .writeStdout = writeStdout,
    .programEnded = programEnded,
};

}  // namespace

int hostTextOf(HostText& text, uint8_t c, char out[kHostTextMaxBytes]) {
    int n = 0;
    if (text.heldReturn) {
        text.heldReturn = false;
        if (c == '\n') {
            if (text.dosText) out[n++] = '\r';
            out[n++] = '\n';
            return n;
        }
        n = shownAlone(text, '\r', out);
    }
    if (c == '\r') {
        text.heldReturn = true;
        return n;
    }
    return n + shownAlone(text, c, out + n);
}

int hostTextEnd(HostText& text, char out[kHostTextMaxBytes]) {
    if (!text.heldReturn) return 0;
    text.heldReturn = false;
    return shownAlone(text, '\r', out);
}

void writeProgramText(uint8_t c) {
    if (!programTextStream) {
        programText = HostText{};
        programText.dosText = flagSet("MURMEX_DOS_TEXT");
        programTextStream = soundOnStandardOutput() ? stderr : stdout;
    }
    char bytes[kHostTextMaxBytes];
    int n = hostTextOf(programText, c, bytes);
    if (n > 0) std::fwrite(bytes, 1, size_t(n), programTextStream);
}

void flushProgramText(bool ended) {
    if (!programTextStream) return;
    if (ended) {
        char bytes[kHostTextMaxBytes];
        int n = hostTextEnd(programText, bytes);
        if (n > 0) std::fwrite(bytes, 1, size_t(n), programTextStream);
    }
    std::fflush(programTextStream);
    if (ended) programTextStream = nullptr;  // a program run after this one chooses afresh
}

int runConsoleProgram(pc::ProgramMain main, const char* programName, int argc, const char* const* argv) {
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGHUP, onSignal);
    ignoreFileSizeSignal();  // a file-size limit is a short write, not the end

    pc::resetMachine();
    openSoundDriver(nullptr, nullptr);  // a backend that cannot open runs silent; murplay never records
    pc::setHost(&kConsoleHost);
    int code = pc::runProgram(main, programName, argc, argv);
    pc::setHost(nullptr);
    return code;
}

}  // namespace pchost
