// The terminal host: standard output as code page 437 text, one key press
// read in raw mode, and the host sound driver behind interrupt 4Dh.
#include "pc/host/console.h"

#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>

#include "pc/host/sound.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pchost {

namespace {

// Code page 437, characters 80h to FFh, as Unicode.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

bool utf8Stdout = false;

void writeStdout(uint8_t character) {
    char bytes[3];
    if (utf8Stdout) {
        std::fwrite(bytes, 1, size_t(cp437ToUtf8(character, bytes)), stdout);
    } else {
        std::fputc(character, stdout);
    }
}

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
    std::fflush(stdout);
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
    std::fflush(stdout);
    soundDriverInterrupt(regs);
}

// The program returns only once its last sample has been heard.
void programEnded() {
    std::fflush(stdout);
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

int cp437ToUtf8(uint8_t character, char out[3]) {
    if (character < 0x80) {
        out[0] = char(character);
        return 1;
    }
    uint16_t u = kCp437High[character - 0x80];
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

bool isUtf8Codeset(const char* codeset) {
    if (!codeset) return false;
    char folded[16] = {};
    size_t n = 0;
    for (const char* c = codeset; *c && n + 1 < sizeof folded; ++c) {
        if (*c == '-' || *c == '_') continue;
        folded[n++] = char(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    }
    return std::strcmp(folded, "UTF8") == 0;
}

int runConsoleProgram(pc::ProgramMain main, const char* programName, int argc, const char* const* argv) {
    std::setlocale(LC_CTYPE, "");
    utf8Stdout = isatty(STDOUT_FILENO) && isUtf8Codeset(nl_langinfo(CODESET));
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGHUP, onSignal);

    pc::resetMachine();
    openSoundDriver(nullptr);  // a backend that cannot open runs silent
    pc::setHost(&kConsoleHost);
    int code = pc::runProgram(main, programName, argc, argv);
    pc::setHost(nullptr);
    return code;
}

}  // namespace pchost
