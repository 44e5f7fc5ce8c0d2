// The desktop host: hooks of the emulated PC onto the window, the standard
// output, the host sound driver and the signals that ask the program to end.
#include "desktop/desktop.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/console.h"
#include "desktop/keep.h"
#include "hostfs/hostfs.h"
#include "desktop/signals.h"
#include "desktop/sound/driver.h"
#include "desktop/window.h"
#include "desktop/xconnection.h"
#include "pc/cp437.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace desktop {

namespace {

// The program's name as its user types it, for the window, messages and
// the directory of kept recordings.
char programName[16] = {};

// What the command line's file was, and the line the editor shows of it.
StartFile startFile;
std::string startText;  // code page 437
bool startIsError = false;

// The file's last name as the screen shows it: code page 437, '?' for a
// character it does not have, at most `room` characters.
std::string screenName(const std::string& typed, size_t room) {
    size_t slash = typed.rfind('/');
    std::string last = slash == std::string::npos ? typed : typed.substr(slash + 1);
    std::string shown;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(last.c_str());
    const uint8_t* end = p + last.size();
    while (p < end && shown.size() < room) {
        uint32_t c = 0;
        int code = pc::nextUtf8(p, c) ? pc::cp437OfUnicode(c) : -1;
        shown += code > 0 ? char(code) : '?';
    }
    return shown;
}

// The command line's file once the sound driver is open: the next Record
// records it when libsndfile reads it.
void takeStartFile() {
    startText.clear();
    startIsError = false;
    if (startFile.kind == StartFile::Kind::None) return;
    std::string why;
    const std::string said = pc::terminalTextOf(startFile.typed);
    const char* rest;
    if (recordNextFrom(startFile.hostPath.c_str(), why)) {
        std::fprintf(stderr, "%s: %s: press R to record it\n", programName, said.c_str());
        rest = ": press R to record it";
    } else if (startFile.kind == StartFile::Kind::Sound) {
        std::fprintf(stderr, "%s: %s: a sound file that cannot be read (%s); the editor starts empty\n",
                     programName, said.c_str(), why.c_str());
        rest = " cannot be read as sound";
        startIsError = true;
    } else {
        std::fprintf(stderr, "%s: %s: not a .MUR, .BIN or sound file; the editor starts empty\n", programName,
                     said.c_str());
        rest = " is not a .MUR, .BIN or sound file";
        startIsError = true;
    }
    const std::string head = startIsError ? "ERROR: " : "";
    startText = head + screenName(startFile.typed, 80 - head.size() - std::strlen(rest)) + rest;
}

bool startNote(char* text, int room) {
    std::snprintf(text, size_t(room), "%s", startText.c_str());
    return startIsError;
}

// A signal that asks the program to end (SIGTERM, SIGHUP, SIGINT) comes to
// it as the keyboard's termination request, taken up wherever the host
// gets control: the key read, the key test and the sound driver's waits.
void takeUpEndingSignal() {
    if (endingSignal() != 0) pc::requestTermination();  // only the first counts
}

// Standard output as the console host writes it (UTF-8 with LF line ends,
// or DOS text; standard error when the sound goes to standard output).
void writeStdout(uint8_t c) { writeProgramText(c); }

void flushStdout(bool ended = false) { flushProgramText(ended); }

// Keys come from the window. The editor reads keys only while its window is
// open (mode 0Ah); should anything wait for a key without one, it gets Esc,
// which leaves whatever waits.
void (*documentTitle)(char* text, int room) = nullptr;

// The title follows the program's recording when the program has done
// what a key asked and waits for the next.
void showDocumentTitle() {
    if (!documentTitle) return;
    char text[96];
    documentTitle(text, int(sizeof text));
    setWindowDocument(text);
}

void waitForKey() {
    flushStdout();
    recordingEnded();  // a recording from the command line's file is over
    showDocumentTitle();
    if (windowOpen())
        waitInWindow();
    else
        pc::pushKey(pc::key::Esc);
    takeUpEndingSignal();
}

void pollEvents() {
    takeUpEndingSignal();
    if (windowOpen()) serviceWindowEventsAtKeyTest();
}

void videoModeChanged(uint8_t mode) {
    if (mode == 0x0A)
        openWindow();
    else
        closeWindow();
}

// Once a signal has asked the program to end, or the window's close waits
// to be read, a call returns at once without playing, and a record call
// with quiet in its bytes, so that a long Record or Playback does not hold
// the end or the exit question.
void soundInterrupt(pc::Registers& regs) {
    flushStdout();
    takeUpEndingSignal();
    if (endingSignal() != 0 || pc::requestWaiting()) {
        bool records = regs.ah == 0x01 && (regs.al == 0x00 || regs.al == 0x02);
        if (records) fillMemory(pc::FarPtr{regs.ds, regs.si}, 0x55, regs.cx);
        return;
    }
    soundDriverInterrupt(regs);
}

bool keepUnsaved(const uint8_t* header, uint16_t headerBytes, pc::FarPtr data, int32_t dataBytes) {
    std::vector<uint8_t> bytes(dataBytes > 0 ? size_t(dataBytes) : 0);
    pc::copyFromMemory(bytes.data(), data, uint32_t(bytes.size()));
    return keepFile(programName, header, headerBytes, bytes.data(), bytes.size(), endingSignal() != 0);
}

void keepingNote(const char* reason, char* text, int room) {
    std::snprintf(text, size_t(room), "%s", desktop::keepingNote(reason).c_str());
}

void endingNote(char* text, int room) {
    if (displayLost()) {
        std::string reason = std::string("when ") + programName + " lost its display";
        std::snprintf(text, size_t(room), "%s", desktop::keepingNote(reason.c_str()).c_str());
        return;
    }
    std::snprintf(text, size_t(room), "%s", desktop::keepingNote(programName, endingSignal()).c_str());
}

// A file the program saved: a kept recording whose sound it holds is
// announced no more. The desktop keeps no copy of its own: the close goes on.
bool fileClosing(const char* hostPath, int fd) {
    noteSavedCopy(programName, hostPath, fd);
    return true;
}

// The program returns only once its last sample has been heard.
void programEnded() {
    flushStdout(true);
    closeSoundDriver();
}

const pc::Host kDesktopHost{
    .waitForKey = waitForKey,
    .pollEvents = pollEvents,
    .videoModeChanged = videoModeChanged,
    .soundInterrupt = soundInterrupt,
    .writeStdout = writeStdout,
    .programEnded = programEnded,
    .keepUnsaved = keepUnsaved,
    .endingNote = endingNote,
    .keepingNote = keepingNote,
    .fileClosing = fileClosing,
    .startNote = startNote,
};

}  // namespace

void setDocumentTitle(void (*document)(char* text, int room)) { documentTitle = document; }
void startWith(const StartFile& start) { startFile = start; }

void serviceWindow() {
    takeUpEndingSignal();
    serviceWindowEvents();
}

int runDesktop(pc::ProgramMain main, const char* dosName, int argc, char** argv) {
    size_t n = 0;
    for (; dosName[n] && n + 1 < sizeof programName; ++n)
        programName[n] = char(std::tolower(static_cast<unsigned char>(dosName[n])));
    programName[n] = 0;
    const char* name = programName;
    ignoreFileSizeSignal();

    const char* why = "";
    if (!startVideo(name, &why)) {
        std::fprintf(stderr, "%s: cannot open a window: %s\n", name, why);
        return 1;
    }
    catchEndingSignals();
    pc::resetMachine();
    openSoundDriver(serviceWindow);  // a backend that cannot open runs silent
    takeStartFile();
    // The call that runs ends at once for a signal or the window's close,
    // and for an Esc in Record or Playback.
    cutCallsWhen([] { return endingSignal() != 0 || pc::requestWaiting() || pc::escCutsTransfer(); });
    pc::setHost(&kDesktopHost);
    noteKeptFiles(name);
    // Files written in place keep a copy of their old content here meanwhile.
    if (std::string kept = keptDirectory(name); !kept.empty()) hostfs::setBackupDirectory(kept + "/replaced");
    int code = pc::runProgram(main, dosName, argc, argv);
    flushStdout(true);
    pc::setHost(nullptr);
    cutCallsWhen(nullptr);
    stopVideo();
    // Ended by a signal: the same end for the parent as without the handler.
    if (int s = endingSignal()) endBySignal(s);
    releaseEndingSignals();
    return code;
}

}  // namespace desktop
