// The Load command: the file browser (a grid of five by five names with
// scrolling, paging and a path change) and the reading of the chosen
// .MUR or .BIN file into the SampleBuffer.
//
// A damaged file never reaches outside the SampleBuffer: counts are cut to
// maxBufferBytes and a negative count reads nothing. A file that holds
// fewer sample bytes than its header counts becomes a recording of the
// bytes it holds (not of whatever the buffer held behind them), and the
// user is told so and presses a key.
#include "editor/load.h"

#include <cstring>

#include "editor/loop.h"
#include "editor/panel.h"
#include "editor/state.h"
#include "editor/title.h"
#include "editor/waveform.h"
#include "files/formats.h"
#include "files/header.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/text.h"

namespace {

constexpr int16_t kGridTopRow = 19;
constexpr int16_t kGridBottomRow = 23;
constexpr int16_t kCellsPerRow = 5;
constexpr int16_t kCellWidth = 16;
constexpr int16_t kPageCells = 25;
constexpr int16_t kPathWidth = 70;
constexpr int kPathBytes = 80;
constexpr int kNamedModeBytes = 24;  // 19 characters, ".MUR" and a NUL
constexpr int kMaxNamedChars = 19;
constexpr char kBlankLine[] =
    "                                                                               ";
static_assert(sizeof kBlankLine == 80);

// ---- The browser's state, local to one call ----

struct Browser {
    int16_t lastIndex;
    int16_t topIndex;
    int16_t selectedIndex;
    bool leave;  // Esc or F1: return without loading
    char path[kPathBytes];
};
Browser browser;

bool namesExist() { return browser.lastIndex >= 0; }

pc::FarPtr nameEntry(int16_t index) {
    return pc::advance(editorState.nameTableStart, int32_t(index) * kNameEntryBytes);
}

void nameAt(int16_t index, char out[kNameEntryBytes]) {
    pc::copyFromMemory(out, nameEntry(index), kNameEntryBytes);
    out[kNameEntryBytes - 1] = 0;
}

void drawName(int16_t index, int16_t attribute) {
    char name[kNameEntryBytes];
    nameAt(index, name);
    int16_t cell = int16_t(index - browser.topIndex);
    drawText(int16_t(kCellWidth * (cell % kCellsPerRow)), int16_t(kGridTopRow + cell / kCellsPerRow),
             attribute, name);
}

// The drive letter, ":\" and the current directory of that drive.
void readPath() {
    uint8_t drive = pc::dosGetCurrentDrive();
    browser.path[0] = char('A' + drive);
    browser.path[1] = ':';
    browser.path[2] = '\\';
    browser.path[3] = 0;
    if (pc::dosGetCurrentDirectory(uint8_t(drive + 1), browser.path + 3) != 0) browser.path[3] = 0;
}

// The NameTable from the directory search, in the order DOS gives the
// names; names beyond the table's 400 entries are left out.
void buildList() {
    uint8_t dta[pc::kDtaBytes];
    pc::dosSetDiskTransferArea(dta);
    browser.lastIndex = -1;
    const char* pattern = editorState.fileKind == 1 ? "*.MUR" : "*.BIN";
    for (int16_t e = pc::dosFindFirst(pattern, 0); e == 0 && browser.lastIndex < kNameEntries - 1;
         e = pc::dosFindNext()) {
        ++browser.lastIndex;
        char name[kNameEntryBytes];
        std::memcpy(name, dta + pc::kDtaNameOffset, kNameEntryBytes - 1);
        name[kNameEntryBytes - 1] = 0;
        pc::copyToMemory(nameEntry(browser.lastIndex), name, kNameEntryBytes);
    }
    pc::dosSetDiskTransferArea(nullptr);
}

// The names topIndex to topIndex + 24 that exist, or "No Files Found".
void drawFirstPage() {
    browser.topIndex = 0;
    browser.selectedIndex = 0;
    if (!namesExist()) {
        drawText(0, kGridTopRow, 2, "No Files Found");
        return;
    }
    for (int16_t i = 0; i < kPageCells && i <= browser.lastIndex; ++i) drawName(i, 2);
}

void redrawPage() {
    clearBand(kGridBand, kGridBandLines);
    for (int16_t i = browser.topIndex; i < browser.topIndex + kPageCells && i <= browser.lastIndex; ++i)
        drawName(i, 2);
}

// The grid moves by one row; the freed row gets the names that belong there.
void scrollBackIfNeeded() {
    if (browser.selectedIndex >= browser.topIndex) return;
    scrollRowsDown(1, 0, kGridTopRow, 79, kGridBottomRow, 0);
    browser.topIndex -= kCellsPerRow;
    for (int16_t i = browser.topIndex; i < browser.topIndex + kCellsPerRow; ++i) drawName(i, 2);
}

void scrollOnIfNeeded() {
    if (browser.selectedIndex <= browser.topIndex + kPageCells - 1) return;
    scrollRowsUp(1, 0, kGridTopRow, 79, kGridBottomRow, 0);
    browser.topIndex += kCellsPerRow;
    for (int16_t i = browser.topIndex + 20; i < browser.topIndex + kPageCells && i <= browser.lastIndex; ++i)
        drawName(i, 2);
}

// ---- The browser's keys ----
// With no name listed the moving keys change nothing: End would otherwise
// select index -1 and a scroll draw the bytes in front of the NameTable.

void keyLeft() {
    if (!namesExist()) return;
    if (browser.selectedIndex > 0) --browser.selectedIndex;
    scrollBackIfNeeded();
}
void keyRight() {
    if (!namesExist()) return;
    if (browser.selectedIndex < browser.lastIndex) ++browser.selectedIndex;
    scrollOnIfNeeded();
}
void keyUp() {
    if (!namesExist()) return;
    if (browser.selectedIndex > kCellsPerRow - 1) browser.selectedIndex -= kCellsPerRow;
    scrollBackIfNeeded();
}
void keyDown() {
    if (!namesExist()) return;
    if (browser.selectedIndex < browser.lastIndex - (kCellsPerRow - 1)) browser.selectedIndex += kCellsPerRow;
    scrollOnIfNeeded();
}
void keyHome() {
    if (namesExist()) browser.selectedIndex = browser.topIndex;
}
void keyEnd() {
    if (!namesExist()) return;
    int16_t last = int16_t(browser.topIndex + kPageCells - 1);
    browser.selectedIndex = last < browser.lastIndex ? last : browser.lastIndex;
}
void keyPageDown() {
    if (browser.topIndex + 20 < browser.lastIndex) {
        browser.topIndex += 20;
        int16_t s = int16_t(browser.selectedIndex + 20);
        browser.selectedIndex = s < browser.lastIndex ? s : browser.lastIndex;
    }
    redrawPage();
}
void keyPageUp() {
    if (browser.topIndex >= 20) {
        browser.topIndex -= 20;
        int16_t s = int16_t(browser.selectedIndex - 20);
        browser.selectedIndex = s < 0 ? 0 : s;
    }
    redrawPage();
}

// The path as edited is used whatever key ended the editor, Esc included;
// a drive or directory that does not exist shows as the path DOS keeps.
void keyPath() {
    drawText(0, 17, 3, "Please Enter the new path:");
    editLine(browser.path, kPathWidth, 0, 18, 2);
    if (browser.path[1] == ':') {
        char letter = browser.path[0];
        if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
        pc::dosSelectDisk(uint8_t(letter - 'A'));
    }
    pc::dosChangeDirectory(browser.path);
    readPath();
    drawText(0, 17, 3, kBlankLine);
    drawText(0, 17, 3, "Current Path:");
    drawText(0, 18, 2, kBlankLine);
    drawText(0, 18, 2, browser.path);
    buildList();
    clearBand(kGridBand, kGridBandLines);
    drawFirstPage();
}

void keyLeave() { browser.leave = true; }

// Key code, action.
struct BrowserKey {
    pc::KeyCode key;
    void (*action)();
};
constexpr BrowserKey kBrowserKeys[] = {
    {pc::key::Left, keyLeft},      {pc::key::Right, keyRight},   {pc::key::Up, keyUp},
    {pc::key::Down, keyDown},      {pc::key::Home, keyHome},     {pc::key::End, keyEnd},
    {pc::key::PgDn, keyPageDown},  {pc::key::PgUp, keyPageUp},   {'P', keyPath},
    {'p', keyPath},                {pc::key::Esc, keyLeave},     {pc::key::F1, keyLeave},
};
static_assert(sizeof kBrowserKeys / sizeof kBrowserKeys[0] == 12);

// The browser; false when nothing is to be loaded, else the chosen name.
bool browse(char chosen[kNameEntryBytes]) {
    browser.leave = false;
    readPath();
    buildList();
    drawText(0, 16, 3, "Arrow keys move cursor. Enter to loads file. 'P' to change Path. ESC Exit");
    drawText(0, 17, 3, "Current Path:");
    drawText(0, 18, 2, browser.path);
    drawFirstPage();
    for (;;) {
        if (namesExist()) drawName(browser.selectedIndex, 3);
        pc::KeyCode k = pc::biosReadKey();
        if (namesExist()) drawName(browser.selectedIndex, 2);
        if (k == pc::key::Enter) break;
        for (const BrowserKey& b : kBrowserKeys)
            if (b.key == k) b.action();
        if (browser.leave) return false;
    }
    if (!namesExist()) return false;
    nameAt(browser.selectedIndex, chosen);
    return true;
}

// ---- Reading the chosen file ----

void showError(const char* message) {
    drawText(0, 20, 3, message);
    drawText(0, 21, 2, "press a key");
    pc::biosReadKey();
}

// A warning that the user must see before the command loop redraws.
void showWarning(const char* message) {
    drawText(0, 20, 2, message);
    drawText(0, 21, 2, "press a key");
    pc::biosReadKey();
}

// What the header counts, at most maxBufferBytes; the warning row when the
// count was cut.
int32_t fitToBuffer(int32_t sampleBytes, const HeaderDamages& damages, SoundFileKind kind) {
    if (!damages.has(HeaderDamage::TooLongForEditor)) return sampleBytes;
    drawText(0, 18, 2, damageWords(kind, HeaderDamage::TooLongForEditor).load);
    return editorState.maxBufferBytes;
}

// The file's end is learnt from the reads: a header cut short, or fewer
// sample bytes than asked for, is a short file; else a header whose count
// cannot be right is damaged.
void warnOfDamage(const HeaderDamages& damages, bool samplesShort, HeaderDamage damaged, SoundFileKind kind) {
    if (damages.has(HeaderDamage::ShortHeader) || samplesShort)
        showWarning(damageWords(kind, HeaderDamage::CountBeyondFile).load);
    else if (damages.has(damaged))
        showWarning(damageWords(kind, damaged).load);
}

// Both readers return false only when the recording in the buffer could not
// be kept: nothing of it is changed then.
bool readBin(pc::Handle file, const char* name) {
    BloadHeader header;
    BinCounts counts;
    int32_t headerBytes = readBinHeader(file, header, counts);
    uint8_t start[sizeof header + sizeof counts];
    std::memcpy(start, &header, sizeof header);
    std::memcpy(start + sizeof header, &counts, sizeof counts);
    BinReading bin = readBinStart(start, headerBytes, kUnknownLength, editorState.maxBufferBytes);
    if (bin.damages.has(HeaderDamage::NotBload)) {
        pc::dosClose(file);
        showError(damageWords(SoundFileKind::Bin, HeaderDamage::NotBload).load);
        return true;
    }
    // Kept before the speed changes: the kept file plays as it was recorded.
    if (!keepBeforeDestroying("when a file was loaded over it")) {
        pc::dosClose(file);
        return false;
    }
    editorState.bytesPerSecond = bin.bytesPerSecond;
    // One read: the count is at most 65531 and the buffer starts at offset 0.
    int32_t count = fitToBuffer(bin.sampleBytes, bin.damages, SoundFileKind::Bin);
    int32_t got = pc::dosRead(file, editorState.sampleBufferStart, uint16_t(count));
    pc::dosClose(file);
    nameRecording(name);
    // The byte count word, where it is smaller than what was read, holds.
    int32_t wordCount = bin.countWord;
    editorState.bufferBytes = wordCount < got ? wordCount : got;
    editorState.viewOffset = 0;
    showPosition();
    drawParameterPanel();
    warnOfDamage(bin.damages, got < count, HeaderDamage::CountsDisagree, SoundFileKind::Bin);
    return true;
}

bool readMur(pc::Handle file, const char* name) {
    MurHeader header;
    int32_t headerBytes = readMurHeader(file, header);
    MurReading mur = readMurStart(reinterpret_cast<const uint8_t*>(&header), headerBytes, kUnknownLength,
                                  editorState.maxBufferBytes);
    if (!keepBeforeDestroying("when a file was loaded over it")) {
        pc::dosClose(file);
        return false;
    }
    editorState.bytesPerSecond = mur.bytesPerSecond;
    int32_t count = fitToBuffer(mur.sampleBytes, mur.damages, SoundFileKind::Mur);
    char description[kDescriptionBytes];
    descriptionText(header, description);
    drawText(0, 19, 2, description);
    int32_t got = readSamples(file, editorState.sampleBufferStart, count);
    pc::dosClose(file);
    nameRecording(name);
    editorState.bufferBytes = got;
    drawParameterPanel();
    editorState.viewOffset = 0;
    warnOfDamage(mur.damages, got < count, HeaderDamage::NegativeCount, SoundFileKind::Mur);
    return true;
}

void loadFile(const char* name, bool namedMode) {
    // The marks go with the recording, unless it could not be kept.
    const int32_t markStart = editorState.markStart, markEnd = editorState.markEnd;
    editorState.markStart = -1;
    editorState.markEnd = -1;
    clearBand(kMessageArea, kMessageAreaLines);
    drawText(0, 16, 3, "Loading file:");
    drawText(0, 17, 2, name);
    pc::Handle file = pc::dosOpen(name, 0);
    if (file == pc::kNoHandle) {
        showError("ERROR: Cannot open file");
        return;
    }
    if (namedMode) {
        uint8_t first = 0;
        if (pc::dosRead(file, &first, 1) == 1 && first == kBloadId) editorState.fileKind = 0;
        pc::dosSeek(file, 0);
    }
    if (!(editorState.fileKind == 0 ? readBin(file, name) : readMur(file, name))) {
        editorState.markStart = markStart;
        editorState.markEnd = markEnd;
    }
}

}  // namespace

void loadCommand(bool namedMode) {
    clearBand(kMessageArea, kMessageAreaLines);
    if (namedMode) {
        // The caller left at most 19 characters at the start of the table;
        // with the extension they take at most 24 bytes there.
        char name[kNamedModeBytes] = {};
        pc::copyFromMemory(name, editorState.nameTableStart, kMaxNamedChars);
        addDefaultExtension(name, "MUR");
        pc::copyToMemory(editorState.nameTableStart, name, kNamedModeBytes);
        loadFile(name, true);
        return;
    }
    char chosen[kNameEntryBytes];
    if (browse(chosen)) loadFile(chosen, false);
}
