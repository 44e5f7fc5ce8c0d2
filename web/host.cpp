// The page's host: keys, the mouse and imports from the page's events,
// the picture posted to the page when the display page changed, drive C:
// mirrored into the browser's store, the unsaved recording told for the
// leave warning.
#include "web/host.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "editor/loop.h"
#include "editor/state.h"
#include "editor/waveform.h"
#include "hostfs/hostfs.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/mouse.h"
#include "pc/picture.h"
#include "sound/driver.h"
#include "web/bridge.h"
#include "web/export.h"
#include "web/import.h"
#include "web/sound.h"

namespace web {

namespace {

using pc::kPictureHeight;
using pc::kPictureWidth;

// The picture last posted, and the one being made.
uint32_t shown[kPictureWidth * kPictureHeight];
uint32_t drawn[kPictureWidth * kPictureHeight];
// The first picture is posted even when it is all zeros and so equals the untouched `shown`.
bool anyShown = false;
// Far enough in the past that the first poll draws at once.
double lastPresentMs = -1e9;
// A display frame: pictures are posted at most this often while the
// program peeks or plays, and whenever it waits for a key.
constexpr double kFrameMs = 1000.0 / 60;
// Neither 0 nor 1, so the first state is told whichever it is.
int lastUnsaved = -1;

// The picture as the canvas takes it: R, G, B, A bytes. Made here rather
// than in the page's JavaScript, where the first picture's loop ran before
// the JavaScript engine had compiled it (5 ms of the first picture's 60).
uint32_t rgba[kPictureWidth * kPictureHeight];

void presentIfChanged() {
    lastPresentMs = nowMs();
    pc::displayPicture(drawn, kPictureWidth);
    if (anyShown && std::memcmp(drawn, shown, sizeof drawn) == 0) return;
    std::memcpy(shown, drawn, sizeof shown);
    anyShown = true;
    // 0xAARRGGBB to the bytes R, G, B, 255: one little-endian word each.
    for (size_t i = 0; i < std::size(shown); ++i) {
        const uint32_t w = shown[i];
        rgba[i] = ((w >> 16) & 0xFF) | (w & 0xFF00) | ((w & 0xFF) << 16) | 0xFF000000u;
    }
    present(reinterpret_cast<const uint8_t*>(rgba));
}

// Whether a file was kept in the store since the recording was last kept
// as a draft, and what the draft's samples were: a recording that is no
// longer unsaved, with a file stored and the buffer still holding the
// draft's samples, was saved (all of it or a block); else it was cleared,
// or a Load took its place before the Save.
bool storedSinceDraft = false;
uint64_t draftSamplesHash = 0;
int32_t draftSampleCount = 0;

uint64_t hashOf(const uint8_t* bytes, size_t count) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

bool bufferHoldsTheDraft() {
    std::vector<uint8_t> samples(static_cast<size_t>(draftSampleCount));
    pc::copyFromMemory(samples.data(), editorState.sampleBufferStart, uint32_t(samples.size()));
    return hashOf(samples.data(), samples.size()) == draftSamplesHash;
}

// The page's overview of the whole recording, told when it or the view or
// the marks changed (at the program's waits for a key, not while it
// waits): each of its columns the least and the most 1 bits of a byte
// among the bytes under it, as the waveform draws a byte's density.
constexpr int kOverviewColumns = 640;
uint8_t overviewTold[2 * kOverviewColumns];
int32_t overviewToldState[4] = {-2, -2, -2, -2};
std::vector<uint8_t> overviewBytes;

void tellOverviewIfChanged() {
    const EditorState& s = editorState;
    const int32_t length = std::clamp(s.bufferBytes, 0, s.maxBufferBytes);
    overviewBytes.resize(size_t(length));
    pc::copyFromMemory(overviewBytes.data(), s.sampleBufferStart, uint32_t(length));
    uint8_t pairs[2 * kOverviewColumns];
    for (int c = 0; c < kOverviewColumns; ++c) {
        // Every byte in one column; a recording shorter than the strip
        // spreads each byte over the columns it covers.
        int32_t from = int32_t(int64_t(c) * length / kOverviewColumns);
        int32_t to = std::max(int32_t(int64_t(c + 1) * length / kOverviewColumns), std::min(from + 1, length));
        uint8_t least = 8, most = 0;
        if (from >= to) least = 1;  // no byte
        for (int32_t i = from; i < to; ++i) {
            const uint8_t d = byteDensity(overviewBytes[size_t(i)]);
            least = std::min(least, d);
            most = std::max(most, d);
        }
        pairs[2 * c] = least;
        pairs[2 * c + 1] = most;
    }
    const int32_t state[4] = {length, s.viewOffset, s.markStart, s.markEnd};
    if (std::memcmp(state, overviewToldState, sizeof state) == 0 && std::memcmp(pairs, overviewTold, sizeof pairs) == 0)
        return;
    std::memcpy(overviewToldState, state, sizeof state);
    std::memcpy(overviewTold, pairs, sizeof pairs);
    tellOverview(pairs, kOverviewColumns, length, s.viewOffset, s.markStart, s.markEnd);
}

// A click on the overview moves the view as the loop's own keys move it:
// pages of 640 bytes (Ctrl-Right, Ctrl-Left) and steps of 8 (Right, Left)
// that bring byte `target` nearest to the window's centre, so the view
// keeps to its 8-byte steps and the editor's bounds. Only while the loop
// waits for a key, as a click on the screen: a dialogue never sees it.
constexpr int32_t kWindowCentre = 320;
constexpr int32_t kStepsInAPage = 640 / 8;

void viewAt(int32_t target) {
    if (!pc::mouseListened() || pc::keysWaiting() > 0) return;
    const int32_t steps = int32_t(std::lround((double(target) - editorState.viewOffset - kWindowCentre) / 8));
    const int32_t pages = steps / kStepsInAPage, rest = steps % kStepsInAPage;
    for (int32_t i = 0; i < std::abs(pages); ++i) pc::pushKey(pages > 0 ? pc::key::CtrlRight : pc::key::CtrlLeft);
    for (int32_t i = 0; i < std::abs(rest); ++i) pc::pushKey(rest > 0 ? pc::key::Right : pc::key::Left);
}

// An unsaved recording is kept at once as the page's draft, so that a tab
// closed with it loses nothing (the page keeps the drafts apart from drive
// C: and puts those of closed tabs onto it at its next start); once saved,
// the draft goes.
void tellEditorState() {
    tellOverviewIfChanged();
    int unsaved = editorState.unsaved != 0;
    if (unsaved) keepBeforeDestroying("");  // once a recording: the editor knows whether it kept it
    if (unsaved == lastUnsaved) return;
    if (lastUnsaved == 1 && !unsaved) tellDraftDone(storedSinceDraft && bufferHoldsTheDraft());
    lastUnsaved = unsaved;
    tellUnsaved(unsaved);
}

bool keepUnsaved(const uint8_t* header, uint16_t headerBytes, pc::FarPtr data, int32_t dataBytes) {
    std::vector<uint8_t> bytes(header, header + headerBytes);
    bytes.resize(headerBytes + size_t(dataBytes > 0 ? dataBytes : 0));
    pc::copyFromMemory(bytes.data() + headerBytes, data, uint32_t(bytes.size() - headerBytes));
    keepDraft(bytes.data(), int32_t(bytes.size()));
    storedSinceDraft = false;
    draftSampleCount = int32_t(bytes.size() - headerBytes);
    draftSamplesHash = hashOf(bytes.data() + headerBytes, size_t(draftSampleCount));
    return true;
}

// The description of a kept draft: when it was recorded.
void keepingNote(const char*, char* text, int room) {
    std::time_t now = std::time(nullptr);
    char when[32] = "";
    if (const std::tm* tm = std::localtime(&now))
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                      tm->tm_hour, tm->tm_min);
    std::snprintf(text, size_t(room), "Recorded %s in the page, not saved", when);
}

// The host path of a file of drive C: by its name in the store. The host's
// names are in lower case, as the editor's creates make them, so that a
// file written here is never a second file beside one of the same DOS name.
std::string drivePath(const std::string& storeName) {
    std::string path = std::string(kDriveRoot) + "/";
    for (char c : storeName) path += char(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

bool writeDriveFile(const std::string& storeName, const uint8_t* bytes, size_t count) {
    std::string path = drivePath(storeName);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    FILE* f = std::fopen(path.c_str(), "wb");
    bool written = f && std::fwrite(bytes, 1, count, f) == count;
    if (f) written = std::fclose(f) == 0 && written;
    return written;
}

void importFile(int32_t count) {
    char name[kTransferNameRoom + 1];
    transferName(name, sizeof name);
    std::vector<uint8_t> bytes(size_t(count > 0 ? count : 0));
    transferBytes(bytes.data(), 0, int32_t(bytes.size()));
    char line[320];
    if (const char* problem = importProblem(name, bytes.data(), int32_t(bytes.size()))) {
        std::snprintf(line, sizeof line, "%s was not imported: %s.", name, problem);
        tellLine(line, true);
        return;
    }
    std::string dosName = driveName(name, [](const std::string& n) {
        std::error_code ignored;
        return std::filesystem::exists(drivePath(n), ignored);
    });
    if (!storeFile(dosName.c_str(), bytes.data(), int32_t(bytes.size()))) {
        std::snprintf(line, sizeof line, "%s was not imported: the browser's storage refused it.", name);
        tellLine(line, true);
        return;
    }
    bool written = writeDriveFile(dosName, bytes.data(), bytes.size());
    const char* warning = importWarning(name, bytes.data(), int32_t(bytes.size()));
    if (!written)
        std::snprintf(line, sizeof line, "%s could not be written.", name);
    else if (warning)
        std::snprintf(line, sizeof line, "%s is on drive C: as %s: L loads it, with \"%s\".", name, dosName.c_str(),
                      warning);
    else
        std::snprintf(line, sizeof line, "%s is on drive C: as %s: L loads it.", name, dosName.c_str());
    tellLine(line, !written);
}

void importAudio(int32_t samples, int32_t rateHz) {
    char name[kTransferNameRoom + 1];
    transferName(name, sizeof name);
    std::vector<float> audio(size_t(samples > 0 ? samples : 0));
    transferBytes(audio.data(), 0, int32_t(audio.size() * sizeof(float)));
    recordNextFrom(std::move(audio), rateHz);
    char line[160];
    std::snprintf(line, sizeof line, "The next Record records %s.", name);
    tellLine(line, false);
}

// Another tab wrote or removed a file of drive C:: the store's content
// takes this tab's place, so that the editor sees it before it writes the
// file itself (the page knows which version it then holds).
void driveFileChanged(int32_t count, bool removed) {
    char name[128];
    transferName(name, sizeof name);
    if (removed) {
        std::error_code ignored;
        std::filesystem::remove(drivePath(name), ignored);
        return;
    }
    std::vector<uint8_t> bytes(size_t(count > 0 ? count : 0));
    transferBytes(bytes.data(), 0, int32_t(bytes.size()));
    if (!writeDriveFile(name, bytes.data(), bytes.size())) {
        char line[200];
        std::snprintf(line, sizeof line, "%s, changed in another tab, could not be written here.", name);
        tellLine(line, true);
    }
}

// Export as WAV: the sound file in the transfer area, decoded, back to
// the page.
void exportWav(int32_t count) {
    char name[128];
    transferName(name, sizeof name);
    std::vector<uint8_t> bytes(size_t(count > 0 ? count : 0));
    transferBytes(bytes.data(), 0, int32_t(bytes.size()));
    const char* problem = nullptr;
    std::vector<uint8_t> wav = wavOfSoundFile(name, bytes.data(), int32_t(bytes.size()), kExportRateHz, problem);
    if (problem) {
        char line[200];
        std::snprintf(line, sizeof line, "%s was not exported: %s.", name, problem);
        tellLine(line, true);
        return;
    }
    sendWav(name, wav.data(), int32_t(wav.size()));
}

void takeEvents() {
    Event e;
    while (takeEvent(e)) {
        switch (e.kind) {
        case KeyEvent:
            pc::pushKey(pc::KeyCode(e.a));
            break;
        case TextEvent:
            if (int code = pc::cp437OfUnicode(uint32_t(e.a)); code >= 0) pc::pushKey(pc::KeyCode(code));
            break;
        case ImportFile:
            importFile(e.a);
            tellTransferTaken();
            break;
        case ImportAudio:
            importAudio(e.a, e.b);
            tellTransferTaken();
            break;
        case MouseClick:
            pc::pushMouseEvent({pc::MouseEvent::Click, int16_t(e.a), int16_t(e.b), 0, false});
            break;
        case MouseWheel:
            pc::pushMouseEvent({pc::MouseEvent::Wheel, 0, 0, int16_t(e.a), e.b != 0});
            break;
        case ExportWav:
            exportWav(e.a);
            tellTransferTaken();
            break;
        case ViewAt:
            viewAt(e.a);
            break;
        case DriveFile:
        case DriveRemoved:
            driveFileChanged(e.a, e.kind == DriveRemoved);
            tellTransferTaken();
            break;
        }
    }
}

void waitForKey() {
    endSoundStreams();
    tellEditorState();
    for (;;) {
        takeEvents();
        if (pc::keysWaiting() > 0 || pc::mouseEventsWaiting() > 0) return;
        presentIfChanged();
        tellWaiting();
        waitForEvent(-1);
    }
}

void pollEvents() {
    takeEvents();
    cutRecordingWhenAsked();
    if (nowMs() - lastPresentMs >= kFrameMs) presentIfChanged();
}

// A file the editor wrote goes to the store as well, under its DOS name;
// drive C: is the only drive, so no file is written anywhere else, and one
// that were would not be kept: its close fails.
bool fileClosing(const char* hostPath, int fd) {
    std::string path = hostPath;
    std::string root = std::string(kDriveRoot) + "/";
    if (path.compare(0, root.size(), root) != 0) return false;
    std::vector<uint8_t> bytes;
    uint8_t piece[kPieceBytes];
    if (hostfs::seekFile(fd, 0) != 0) return false;
    for (int32_t n; (n = hostfs::readFile(fd, piece, sizeof piece)) > 0;) bytes.insert(bytes.end(), piece, piece + n);
    // Kept under the name DOS shows (the host's is in lower case).
    bool kept = storeFile(importName(path.substr(root.size()).c_str()).c_str(), bytes.data(), int32_t(bytes.size()));
    storedSinceDraft = storedSinceDraft || kept;
    return kept;
}

// The last picture is posted without regard to the frame limit, since no later poll would bring it
// up.
void programEnded() {
    drainPlayback();
    presentIfChanged();
}

const pc::Host kPageHost{
    .waitForKey = waitForKey,
    .pollEvents = pollEvents,
    .videoModeChanged = nullptr,
    .soundInterrupt = soundInterrupt,
    .writeStdout = nullptr,
    .programEnded = programEnded,
    .keepUnsaved = keepUnsaved,
    .endingNote = nullptr,
    .keepingNote = keepingNote,
    .fileClosing = fileClosing,
};

}  // namespace

void serviceWhileWaiting() { pollEvents(); }

// Record fills bufferBytes from the SampleBuffer's start, within its
// capacity (editor/record.cpp).
bool endsRecordedSpan(pc::FarPtr at, uint32_t count) {
    int32_t length = std::clamp(editorState.bufferBytes, 0, editorState.maxBufferBytes);
    return pc::distance(pc::advance(at, int32_t(count)), samplePointer(length)) <= 0;
}
void showWhatWasDrawn() { presentIfChanged(); }

int runInPage(pc::ProgramMain main, const char* dosName) {
    std::error_code ignored;
    std::filesystem::create_directories(kDriveRoot, ignored);
    std::filesystem::current_path(kDriveRoot, ignored);
    pc::resetMachine();
    pc::dosStartOnOneDrive(kDriveRoot);
    pc::setHost(&kPageHost);
    const char* argv[] = {"murmex"};
    int code = pc::runProgram(main, dosName, 1, argv);
    pc::setHost(nullptr);
    return code;
}

}  // namespace web
