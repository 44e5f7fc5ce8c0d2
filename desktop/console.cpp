// The terminal host: standard output as the PC's screen would show it, one
// key press read in raw mode, and the host sound driver behind interrupt 4Dh.
#include "desktop/console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "desktop/signals.h"
#include "desktop/sound/driver.h"
#include "hostfs/hostfs.h"
#include "pc/cp437.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace desktop {

namespace {

// The control bytes that a terminal acts on: C0, DEL and C1.
bool isControlByte(uint8_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A byte on its own, a CR included (one that no LF follows).
int shownAlone(const HostText& text, uint8_t c, char* out) {
    if (c == '\n') {
        out[0] = '\n';
        return 1;
    }
    if (text.dosText && !isControlByte(c)) {
        out[0] = char(c);
        return 1;
    }
    return pc::utf8OfGlyph(c, out);
}

bool flagSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::strcmp(v, "0") != 0;
}

// The running program's text on its way out: where it goes, the first
// write error, and what joins the texts of several runs into one.
struct ProgramText {
    HostText text;
    FILE* stream = nullptr;
    int error = 0;
    // Joining runs: the first run's opening, kept; how much of it a later
    // run has repeated so far; the CR LF held back at a run's end.
    const char* opening = nullptr;
    std::string firstOpening;
    bool openingKept = false;
    bool laterRun = false;
    size_t repeated = 0;
    std::string heldEnd;
};
ProgramText programText;

void putHostBytes(const char* bytes, int n) {
    if (n <= 0 || !programText.stream) return;
    if (std::fwrite(bytes, 1, size_t(n), programText.stream) != size_t(n) && programText.error == 0)
        programText.error = errno ? errno : EIO;
}

void putThroughHostText(uint8_t c) {
    char bytes[kHostTextMaxBytes];
    putHostBytes(bytes, hostTextOf(programText.text, c, bytes));
}

void emitHeldEnd() {
    for (char c : programText.heldEnd) putThroughHostText(uint8_t(c));
    programText.heldEnd.clear();
}

// One byte of the program, joined to the runs before it.
void putProgramByte(uint8_t c) {
    ProgramText& t = programText;
    if (t.opening && !t.openingKept) {
        t.firstOpening += char(c);
        size_t n = std::strlen(t.opening);
        if (t.firstOpening.size() >= n && t.firstOpening.compare(t.firstOpening.size() - n, n, t.opening) == 0)
            t.openingKept = true;
        else if (t.firstOpening.size() > 512)
            t.opening = nullptr;  // no such opening: nothing is left out
    } else if (t.laterRun && t.repeated < t.firstOpening.size()) {
        if (char(c) == t.firstOpening[t.repeated]) {
            ++t.repeated;
            return;
        }
        // A different opening: it goes out whole after all.
        std::string said = t.firstOpening.substr(0, t.repeated);
        t.repeated = t.firstOpening.size();
        for (char s : said) putProgramByte(uint8_t(s));
    }
    if (t.opening) {
        // A run's last line end waits until it is known whether another run follows.
        if (c == '\r' && t.heldEnd.empty()) {
            t.heldEnd = "\r";
            return;
        }
        if (c == '\n' && t.heldEnd == "\r") {
            t.heldEnd = "\r\n";
            return;
        }
        emitHeldEnd();
        if (c == '\r') {
            t.heldEnd = "\r";
            return;
        }
    }
    putThroughHostText(c);
}

void writeStdout(uint8_t character) { writeProgramText(character); }

// Before the program waits (for its sound to play, for a key): what it has
// written goes out, a line end held back included. The line end a run
// writes last comes after its last sound and its last key, so one held
// when the program waits is never the one left out for a run that follows.
void showProgramText() {
    if (programText.stream) emitHeldEnd();
    flushProgramText(false);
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
    showProgramText();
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
    // What was written before a piece plays is on the screen while it plays,
    // a description's line end included.
    showProgramText();
    soundDriverInterrupt(regs);
}

// The program returns only once its last sample has been heard; a run
// that another follows keeps the sound driver and its text open.
bool moreRunsFollow = false;

void programEnded() {
    if (moreRunsFollow) {
        flushProgramText(false);
        return;
    }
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
    if (text.dosText && !text.terminal) {
        out[0] = char(c);  // the program's own bytes, exactly
        return 1;
    }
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
    ProgramText& t = programText;
    if (!t.stream) {
        t.text = HostText{};
        t.text.dosText = flagSet("MURMEX_DOS_TEXT");
        t.stream = soundOnStandardOutput() ? stderr : stdout;
        t.text.terminal = isatty(fileno(t.stream));
    }
    putProgramByte(c);
}

void flushProgramText(bool ended) {
    ProgramText& t = programText;
    if (!t.stream) return;
    if (ended) {
        emitHeldEnd();
        char bytes[kHostTextMaxBytes];
        putHostBytes(bytes, hostTextEnd(t.text, bytes));
    }
    if (std::fflush(t.stream) != 0 && t.error == 0) t.error = errno ? errno : EIO;
    if (ended) t.stream = nullptr;  // a program run after this one chooses afresh
}

int programTextError() { return programText.error; }

namespace {
void startConsole() {
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    signal(SIGHUP, onSignal);
    // A reader that went away is a failed write, reported, not the end.
    signal(SIGPIPE, SIG_IGN);
    ignoreFileSizeSignal();  // a file-size limit is a short write, not the end

    pc::resetMachine();
    openSoundDriver(nullptr, nullptr);  // a backend that cannot open runs silent; murplay never records
    pc::setHost(&kConsoleHost);
    programText = ProgramText{};
    moreRunsFollow = false;
}
}  // namespace

int runConsoleProgram(pc::ProgramMain main, const char* programName, int argc, const char* const* argv) {
    startConsole();
    int code = pc::runProgram(main, programName, argc, argv);
    pc::setHost(nullptr);
    return code;
}

int runConsoleProgramInRuns(pc::ProgramMain main, const char* programName, const char* opening,
                            const NextRunWords& nextRun) {
    startConsole();
    programText.opening = opening;
    std::vector<std::string> words, next;
    bool more = nextRun(words);  // false: one run with no words
    int code = 0;
    for (;;) {
        std::vector<const char*> argv{programName};
        for (const std::string& w : words) argv.push_back(w.c_str());
        next.clear();
        // Whether another run follows is known only after this one, since
        // its words are made from where DOS stands then.
        moreRunsFollow = true;
        code = pc::runProgram(main, programName, int(argv.size()), argv.data());
        bool again = nextRun(next);  // called once after every run
        if (!more || !again) break;
        ProgramText& t = programText;
        if (t.heldEnd == "\r\n") t.heldEnd.clear();
        t.laterRun = true;
        t.repeated = t.openingKept ? 0 : t.firstOpening.size();
        words.swap(next);
    }
    moreRunsFollow = false;
    programEnded();
    pc::setHost(nullptr);
    return code;
}

void holdClosedStandardStreams() { hostfs::holdClosedStandardStreams(); }

}  // namespace desktop
