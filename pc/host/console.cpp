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
#include "pc/host/cp437.h"
#include "pc/host/signals.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pchost {

namespace {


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
    uint32_t u = unicodeOfCp437(character);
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
    ignoreFileSizeSignal();  // a file-size limit is a short write, not the end

    pc::resetMachine();
    openSoundDriver(nullptr);  // a backend that cannot open runs silent
    pc::setHost(&kConsoleHost);
    int code = pc::runProgram(main, programName, argc, argv);
    pc::setHost(nullptr);
    return code;
}

}  // namespace pchost
