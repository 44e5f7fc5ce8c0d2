// The command loop: the menu of six commands on rows 18 to 23, the key map
// and the actions that act at once (view moves, steps, marks, listening,
// clearing everything, redrawing the screen), and the exit confirmation.
//
// Closing the window: the host's close button puts Esc into the keyboard
// buffer and raises a close request (pc::requestClose). The loop looks at the
// request before and after every key it reads. With a recording not saved it
// brings up the exit question (Y ends, N goes back to the menu with the
// highlight on "Record"); with nothing unsaved it ends at once, as eXit
// answered with Y would. A close that comes while a dialogue runs (Edit Parms,
// the Record prompt, Save, Load) first leaves that dialogue as Esc does -
// that is the Esc the close put into the buffer - and the loop takes up the
// request when the command returns. The exit question itself ignores that
// Esc like any key other than Y and N, so it keeps waiting for the answer,
// and its answer is the answer to every close that came while it was open:
// after N the question does not come back for them.
//
// Terminating: when the host asks the program to end (a signal on the
// desktop), the request comes as an Esc too (pc::requestTermination), and
// any dialogue is left as Esc leaves it; the exit question ends as well.
// The loop then ends without a question, and a recording not saved is
// handed to the host first, whole (bufferBytes bytes at the current speed),
// as a .MUR file whose description says when and why it was kept.
//
// The mouse: while the loop waits for a key it listens to the mouse too
// and turns what the mouse does into keys of the key map, so every action
// stays as the keys define it. A step of the wheel is Right (down or to the
// right) or Left, Ctrl-Right or Ctrl-Left with Ctrl held; a click in the
// waveform band is the 8-byte steps that bring the clicked byte nearest to
// the window centre; a click on a menu label is Up or Down to it and Enter.
// Dialogues do not listen, so they never see a click.
#include "editor/loop.h"

#include <cstring>

#include "editor/file_commands.h"
#include "editor/panel.h"
#include "editor/sound_commands.h"
#include "editor/state.h"
#include "editor/title.h"
#include "editor/waveform.h"
#include "files/formats.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/mouse.h"
#include "screen/graphics.h"
#include "screen/text.h"
#include "sound/driver.h"

namespace {
using namespace pc::key;

constexpr int32_t kWindowBytes = 640;
constexpr int32_t kCentre = 320;
constexpr int16_t kExitItem = 5;
constexpr pc::KeyCode kCtrlR = 0x0012, kCtrlC = 0x0003;

int16_t highlightedItem = 0;

// ---- Menu commands ---------------------------------------------------------
// The one place where the menu and the finder key meet the commands of the
// other subsystems.
void runRecord() { recordCommand(); }
void runPlayback() { playbackCommand(); }
void runLoad() { loadCommand(false); }
void runSave() { saveCommand(); }
void runFinder() { findSound(); }

bool exitConfirmed();

struct MenuItem {
    const char* label;
    void (*run)();  // null for eXit, which the loop itself answers
};
constexpr MenuItem menuItems[] = {
    // label         command
    {"Record", runRecord},
    {"Playback", runPlayback},
    {"Edit Parms", editParms},
    {"Load", runLoad},
    {"Save", runSave},
    {"eXit", nullptr},
};
static_assert(sizeof menuItems / sizeof menuItems[0] == 6);

int16_t labelLength(int16_t item) {
    int16_t length = 0;
    for (const char* p = menuItems[item].label; *p; ++p) ++length;
    return length;
}

int16_t labelColumn(int16_t item) { return int16_t(40 - labelLength(item) / 2); }

void drawLabel(int16_t item, int16_t attribute) {
    drawText(labelColumn(item), int16_t(18 + item), attribute, menuItems[item].label);
}

// ---- Arithmetic -----------------------------------------------------------
// Positions wrap at 32 bits as the 8088's do: a damaged file can load any
// speed, and Tab or Shift-Tab with a negative one walk the window without
// bound. Nothing reads outside the SampleBuffer however far it goes.
int32_t plus(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t minus(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

int32_t position() { return plus(editorState.viewOffset, kCentre); }

void redrawWaveform() {
    clearBand(kWaveformBand, kWaveformBandLines);
    drawWaveform(editorState.viewOffset);
}

// ---- Listening ------------------------------------------------------------
// What is sent for a span that reaches outside the SampleBuffer (the window
// or the centre below 0, a window past the end of a full buffer, a block
// whose marks were set there): only the part of the span that lies inside the
// buffer is played; there are no samples before position 0 or from
// maxBufferBytes on. A span that lies wholly outside plays nothing. An empty
// span is still one call with a count of 0, and a negative one plays nothing.
void listenTo(int32_t start, int32_t length) {
    const int16_t timing = timingValueFor(editorState.bytesPerSecond);
    if (length < 0) return;
    int64_t from = start, to = int64_t(start) + length;
    if (length == 0) {
        if (from < 0) from = 0;
        if (from > editorState.maxBufferBytes) from = editorState.maxBufferBytes;
        playSpan(samplePointer(int32_t(from)), 0, timing);
        return;
    }
    if (from < 0) from = 0;
    if (to > editorState.maxBufferBytes) to = editorState.maxBufferBytes;
    if (to <= from) return;
    playSpan(samplePointer(int32_t(from)), int32_t(to - from), timing);
}

// ---- The actions of the key map ---------------------------------------------

// How a key's action leaves the key cycle.
enum class Cycle { GoesOn, RunsCommand, Redraws };

Cycle runCommand(int16_t item) {
    highlightedItem = item;
    return Cycle::RunsCommand;
}

Cycle runPlaybackAfterDelay(int16_t item) {
    shortDelay();
    return runCommand(item);
}

Cycle findSound(int16_t) {
    runFinder();
    return Cycle::GoesOn;
}

Cycle stepForward(int16_t) {
    if (editorState.viewOffset < minus(editorState.bufferBytes, kWindowBytes)) stepWindowForward();
    return Cycle::GoesOn;
}

Cycle stepBack(int16_t) {
    if (editorState.viewOffset > 7) stepWindowBack();
    return Cycle::GoesOn;
}

// The view moves clear the band, move (or not) and draw the whole window.
enum Move : int16_t { SecondForward, SecondBack, PageForward, PageBack, ToStart, ToEnd, ToStartMark, ToEndMark };

Cycle moveView(int16_t move) {
    EditorState& s = editorState;
    clearBand(kWaveformBand, kWaveformBandLines);
    const int32_t second = s.bytesPerSecond;
    switch (move) {
    case SecondForward:
        if (minus(s.bufferBytes, s.viewOffset) > plus(second, kWindowBytes)) s.viewOffset = plus(s.viewOffset, second);
        break;
    case SecondBack:
        if (minus(s.viewOffset, second) >= 0) s.viewOffset = minus(s.viewOffset, second);
        break;
    case PageForward:
        if (minus(s.bufferBytes, s.viewOffset) > 2 * kWindowBytes) s.viewOffset = plus(s.viewOffset, kWindowBytes);
        break;
    case PageBack:
        if (s.viewOffset > kWindowBytes - 1) s.viewOffset = minus(s.viewOffset, kWindowBytes);
        break;
    case ToStart:
        s.viewOffset = 0;
        break;
    case ToEnd:
        s.viewOffset = minus(s.bufferBytes, kWindowBytes);
        break;
    case ToStartMark:
        s.viewOffset = s.markStart != -1 ? minus(s.markStart, kCentre) : 0;
        break;
    case ToEndMark:
        s.viewOffset = s.markEnd != -1 ? minus(s.markEnd, kCentre) : minus(s.bufferBytes, kWindowBytes);
        break;
    default:
        break;
    }
    drawWaveform(s.viewOffset);
    return Cycle::GoesOn;
}

Cycle highlightDown(int16_t) {
    if (highlightedItem < kExitItem) ++highlightedItem;
    return Cycle::GoesOn;
}

Cycle highlightUp(int16_t) {
    if (highlightedItem > 0) --highlightedItem;
    return Cycle::GoesOn;
}

// A refused mark leaves both marks as they were; the band and the panel are
// redrawn either way.
enum MarkAction : int16_t { ClearMarks, SetEnd, SetStart };

Cycle changeMarks(int16_t action) {
    EditorState& s = editorState;
    const int32_t pos = position();
    switch (action) {
    case ClearMarks:
        s.markStart = s.markEnd = -1;
        break;
    case SetEnd:
        if (pos > s.markStart || s.markStart == -1) s.markEnd = pos;
        break;
    case SetStart:
        if (pos < s.markEnd || s.markEnd == -1) s.markStart = pos;
        break;
    default:
        break;
    }
    redrawWaveform();
    drawParameterPanel();
    return Cycle::GoesOn;
}

Cycle listenToWindow(int16_t) {
    shortDelay();
    listenTo(editorState.viewOffset, kWindowBytes);
    return Cycle::GoesOn;
}

// n seconds from the window centre, cut where the recording ends.
Cycle listenToSeconds(int16_t seconds) {
    shortDelay();
    const EditorState& s = editorState;
    const int32_t pos = position();
    int32_t span = int32_t(uint32_t(seconds) * uint32_t(int32_t(s.bytesPerSecond)));
    if (int64_t(pos) + span > s.bufferBytes) span = minus(s.bufferBytes, pos);
    listenTo(pos, span);
    return Cycle::GoesOn;
}

Cycle listenToBlock(int16_t) {
    shortDelay();
    const EditorState& s = editorState;
    if (s.markStart == -1 || s.markEnd == -1) return Cycle::GoesOn;
    listenTo(s.markStart, minus(s.markEnd, s.markStart));
    return Cycle::GoesOn;
}

// The whole screen again; the next menu cycle puts the highlight on Record.
Cycle redrawScreen(int16_t) {
    drawFixedScreen();
    drawWaveform(editorState.viewOffset);
    drawParameterPanel();
    clearBand(kMessageArea, kMessageAreaLines);
    return Cycle::Redraws;
}

// Without a question; the size, the speed, the sensitivities and the file
// kind stay as they are.
Cycle clearEverything(int16_t) {
    if (!keepBeforeDestroying("when Ctrl-C cleared it", true)) {
        drawMenu();
        return Cycle::GoesOn;
    }
    clearSampleBuffer();
    editorState.viewOffset = 0;
    editorState.markStart = editorState.markEnd = -1;
    drawParameterPanel();
    editorState.unsaved = 0;
    forgetRecordingName();
    redrawWaveform();
    return Cycle::GoesOn;
}

struct KeyMapRow {
    pc::KeyCode code;
    Cycle (*action)(int16_t argument);
    int16_t argument;
};
constexpr KeyMapRow KeyMap[] = {
    // key code    action                  argument
    {F1,          runCommand,             5},  // eXit
    {'X',         runCommand,             5},
    {'x',         runCommand,             5},
    {F4,          runCommand,             4},  // Save
    {'S',         runCommand,             4},
    {'s',         runCommand,             4},
    {F3,          runCommand,             3},  // Load
    {'L',         runCommand,             3},
    {'l',         runCommand,             3},
    {F8,          findSound,              0},
    {'F',         findSound,              0},
    {'f',         findSound,              0},
    {F2,          runCommand,             2},  // Edit Parms
    {'E',         runCommand,             2},
    {'e',         runCommand,             2},
    {F5,          runPlaybackAfterDelay,  1},  // Playback
    {'P',         runPlaybackAfterDelay,  1},
    {'p',         runPlaybackAfterDelay,  1},
    {F6,          runCommand,             0},  // Record
    {'R',         runCommand,             0},
    {'r',         runCommand,             0},
    {Right,       stepForward,            0},
    {Left,        stepBack,               0},
    {CtrlLeft,    moveView,               PageBack},
    {CtrlEnd,     moveView,               ToEnd},
    {CtrlHome,    moveView,               ToStart},
    {CtrlRight,   moveView,               PageForward},
    {End,         moveView,               ToEndMark},
    {Home,        moveView,               ToStartMark},
    {ShiftTab,    moveView,               SecondBack},
    {Tab,         moveView,               SecondForward},
    {Down,        highlightDown,          0},
    {Up,          highlightUp,            0},
    {'C',         changeMarks,            ClearMarks},
    {'c',         changeMarks,            ClearMarks},
    {']',         changeMarks,            SetEnd},
    {AltF10,      changeMarks,            SetEnd},
    {'[',         changeMarks,            SetStart},
    {F10,         changeMarks,            SetStart},
    {F9,          listenToBlock,          0},
    {'B',         listenToBlock,          0},
    {'b',         listenToBlock,          0},
    {'9',         listenToSeconds,        9},
    {'8',         listenToSeconds,        8},
    {'7',         listenToSeconds,        7},
    {'6',         listenToSeconds,        6},
    {'5',         listenToSeconds,        5},
    {'4',         listenToSeconds,        4},
    {'3',         listenToSeconds,        3},
    {'2',         listenToSeconds,        2},
    {'1',         listenToSeconds,        1},
    {F7,          listenToWindow,         0},
    {'W',         listenToWindow,         0},
    {'w',         listenToWindow,         0},
    {kCtrlR,      redrawScreen,           0},
    {kCtrlC,      clearEverything,        0},
};
static_assert(sizeof KeyMap / sizeof KeyMap[0] == 56);

constexpr bool eachKeyOnce() {
    for (const KeyMapRow& a : KeyMap) {
        int n = 0;
        for (const KeyMapRow& b : KeyMap) n += a.code == b.code;
        if (n != 1 || a.code == Enter) return false;
    }
    return true;
}
static_assert(eachKeyOnce(), "a key code occurs in at most one row, and Enter in none");

Cycle runKey(pc::KeyCode code) {
    for (const KeyMapRow& row : KeyMap)
        if (row.code == code) return row.action(row.argument);
    return Cycle::GoesOn;  // keys that are not in the map do nothing
}

// ---- The mouse ---------------------------------------------------------------

// The keys that the last mouse event stands for, taken one by one before
// any key typed after it.
constexpr int kMaxMouseKeys = 48;  // a click at the band's edge is 40 steps
pc::KeyCode mouseKeys[kMaxMouseKeys];
int mouseKeyCount = 0, mouseKeyNext = 0;

void addMouseKey(pc::KeyCode k, int times) {
    for (int i = 0; i < times && mouseKeyCount < kMaxMouseKeys; ++i) mouseKeys[mouseKeyCount++] = k;
}

// The waveform band between its rules, and the cells of a menu label.
constexpr int16_t kBandTop = 10, kBandBottom = 38;

bool onLabel(int16_t item, int16_t x, int16_t y) {
    const int left = 8 * labelColumn(item), top = 8 * (18 + item);
    return x >= left && x < left + 8 * labelLength(item) && y >= top && y < top + 8;
}

// Fills mouseKeys for `m`; false when it stands for nothing.
bool keysForMouse(const pc::MouseEvent& m) {
    mouseKeyCount = mouseKeyNext = 0;
    if (m.kind == pc::MouseEvent::Wheel) {
        if (m.steps > 0) addMouseKey(m.ctrl ? CtrlRight : Right, m.steps);
        if (m.steps < 0) addMouseKey(m.ctrl ? CtrlLeft : Left, -m.steps);
    } else if (m.y >= kBandTop && m.y <= kBandBottom) {
        // Column x shows viewOffset + x; k steps of 8 put it at x - 8k.
        const int distance = m.x - kCentre;
        const int steps = (distance + (distance < 0 ? -4 : 4)) / 8;
        if (steps > 0) addMouseKey(Right, steps);
        if (steps < 0) addMouseKey(Left, -steps);
    } else {
        for (int16_t item = 0; item <= kExitItem; ++item) {
            if (!onLabel(item, m.x, m.y)) continue;
            if (item > highlightedItem) addMouseKey(Down, item - highlightedItem);
            if (item < highlightedItem) addMouseKey(Up, highlightedItem - item);
            addMouseKey(Enter, 1);
        }
    }
    return mouseKeyCount > 0;
}

// The key cycle's next key: one that the mouse stands for, else the next
// one typed. The mouse is listened to only while this waits; what it did
// then comes before a key that came in the same moment.
pc::KeyCode nextKey() {
    if (mouseKeyNext < mouseKeyCount) return mouseKeys[mouseKeyNext++];
    pc::listenToMouse(true);
    pc::MouseEvent m;
    for (;;) {
        while (pc::takeMouseEvent(m)) {
            if (!keysForMouse(m)) continue;
            pc::listenToMouse(false);
            return mouseKeys[mouseKeyNext++];
        }
        if (pc::biosKeyWaiting() || pc::terminating()) break;
        pc::waitForKeyOrMouse();
    }
    pc::listenToMouse(false);
    return pc::biosReadKey();
}

// ---- Exit -----------------------------------------------------------------

bool askExit();

// The exit question; closes that come while it is open are answered with it.
bool exitConfirmed() {
    bool yes = askExit();
    pc::takeCloseRequest();
    return yes;
}

bool askExit() {
    clearBand(kMessageArea, kMessageAreaLines);
    if (editorState.unsaved != 0) drawText(0, 17, 3, "Current recording Not Saved!");
    drawText(0, 19, 3, "Are you sure you want to Exit (Y/N)?");
    for (;;) {
        pc::KeyCode k = pc::biosReadKey();
        if (pc::terminating()) return true;
        switch (k) {
        case 'Y':
        case 'y':
            return true;
        case 'N':
        case 'n':
            highlightedItem = 0;
            return false;
        default:
            break;
        }
    }
}

// A close request, once taken: what eXit would do, without the question when
// nothing would be lost.
bool closeEnds() { return editorState.unsaved == 0 || exitConfirmed(); }

// The whole recording with a header as Save writes it: the description, its
// NUL, fill marks up to offset 77 and a NUL at 78 (79 is 0). Once kept, the
// buffer is not kept again until Record makes a new recording: after a Load
// `unsaved` stays set, but the buffer holds the file just loaded.
// A Buffer Size made smaller after a Record leaves the rest of the
// recording in the buffer, where a larger size shows it again: it is kept
// too.
bool recordingKept = false;
int32_t recordedBytes = 0;

// True when the recording may go: nothing is unsaved, it is kept (now or
// before), or the host keeps nothing (a page in a browser).
bool keepUnsavedRecording(const char* reason) {
    const EditorState& s = editorState;
    if (s.unsaved == 0 || recordingKept) return true;
    int32_t count = s.bufferBytes > recordedBytes ? s.bufferBytes : recordedBytes;
    if (count < 0) count = 0;
    if (count > s.maxBufferBytes) count = s.maxBufferBytes;
    MurHeader header{};
    char note[kDescriptionChars + 1];
    if (reason)
        pc::keepingNote(reason, note, int(sizeof note));
    else
        pc::endingNote(note, int(sizeof note));
    size_t length = std::strlen(note);
    std::memcpy(header.description, note, length);
    for (size_t i = length + 1; i < kDescriptionChars; ++i) header.description[i] = char(fieldFillChar);
    setMurBytesPerSecond(header, s.bytesPerSecond);
    setMurByteCount(header, count);
    if (!pc::keepUnsaved(reinterpret_cast<const uint8_t*>(&header), uint16_t(sizeof header), s.sampleBufferStart,
                         count) &&
        pc::keepsUnsaved())
        return false;  // not whole: the next command that destroys it tries again
    recordingKept = true;
    return true;
}

// The loop's way out: what the host's request to end leaves to do.
void endLoop() {
    if (pc::terminating()) keepUnsavedRecording(nullptr);
}
}  // namespace

bool keepBeforeDestroying(const char* reason, bool overMenu) {
    if (keepUnsavedRecording(reason)) return true;
    // On the error row, as Load's errors are; the host has said why on
    // standard error. The menu's labels would run through it.
    if (overMenu) clearBand(kMessageArea, kMessageAreaLines);
    drawText(0, 20, 3, "ERROR: Cannot keep recording, it is still NOT saved");
    drawText(0, 21, 2, "press a key");
    pc::biosReadKey();
    return false;
}
void recordingMade() {
    recordingKept = false;
    recordedBytes = editorState.bufferBytes;
}

void shortDelay() {
    // volatile, so that the optimiser keeps the 5000 iterations
    volatile int16_t i = 0;
    while (i < 5000) i = int16_t(i + 1);
}

void drawMenu() {
    clearBand(kMessageArea, kMessageAreaLines);
    drawText(0, 16, 1, "Use arrow keys to move highlight. Press Enter to execute.");
    drawText(0, 17, 1, "Or press caps key.");
    for (int16_t item = 0; item <= kExitItem; ++item) drawLabel(item, 2);
}

int16_t keyMapRows() { return int16_t(sizeof KeyMap / sizeof KeyMap[0]); }
pc::KeyCode keyMapKey(int16_t row) { return KeyMap[row].code; }

void commandLoop() {
    highlightedItem = 0;
    recordingKept = false;
    recordedBytes = 0;
    mouseKeyCount = mouseKeyNext = 0;
    editorState.viewOffset = 0;
    drawParameterPanel();
    for (;;) {
        redrawWaveform();
        if (highlightedItem > kExitItem) highlightedItem = 0;
        drawMenu();

        Cycle end = Cycle::GoesOn;
        bool closing = false;
        while (end == Cycle::GoesOn) {
            drawLabel(highlightedItem, 3);
            showPosition();
            closing = pc::takeCloseRequest();
            if (closing || pc::terminating()) break;
            pc::KeyCode code = nextKey();
            drawLabel(highlightedItem, 2);
            closing = pc::takeCloseRequest();
            if (closing || pc::terminating()) break;  // the key read is the Esc of the request
            end = code == Enter ? Cycle::RunsCommand : runKey(code);
        }
        if (pc::terminating()) return endLoop();
        if (closing) {
            if (closeEnds()) return endLoop();
            continue;  // N: back to the menu, the highlight on Record
        }
        if (end == Cycle::Redraws) {
            highlightedItem = 0;
            continue;
        }
        if (highlightedItem == kExitItem) {
            if (exitConfirmed()) return endLoop();
        } else if (highlightedItem >= 0 && highlightedItem < kExitItem) {
            menuItems[highlightedItem].run();
            if (pc::terminating()) return endLoop();
        }
    }
}
