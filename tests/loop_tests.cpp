// The command loop driven with scripted keys on the test machine: every row
// of the key map, the boundaries of the moves, the mark rules, the listen
// spans, Ctrl-C and Ctrl-R, the menu, the exit question and the window's
// close button.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "editor/loop.h"
#include "editor/state.h"
#include "pc/keyboard.h"
#include "pc/mouse.h"
#include "pc/startup.h"
#include "pc/video.h"
#include "screen/graphics.h"
#include "screen/text.h"
#include "sound/driver.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

using namespace pc::key;
using testmachine::soundCalls;
using testmachine::textAt;

namespace {
// This works out to 453552, the figure the menu test expects to read in the panel. Tests that need
// a short recording set editorState.bufferBytes to something smaller after SetUp.
constexpr int32_t kMax = 458752 - 5200;  // maxBufferBytes of the test machine
// Script items besides keys.
constexpr int kClose = -1;     // the window's close button (puts Esc into the buffer)
constexpr int kScribble = -2;  // draws over the screen, then goes on with the next item
constexpr int kSnapshot = -3;  // keeps a hash of the display page, then goes on
constexpr int kTerminate = -4; // the host asks the program to end (a signal)
// A mouse event: kMouse - i is mice[i]. The host hands it in; when the
// program does not listen it is dropped and the script goes on.
constexpr int kMouse = -1000;
// Grows for the whole test program and is not cleared between runs. A script item holds an index
// into it, and the case tables build their items before the first run, so emptying the list in
// run() would leave those items pointing at nothing.
std::vector<pc::MouseEvent> mice;
// Registers the click and returns the script item that stands for it: the first event gives -1000,
// the second -1001. The position is in pixels; a text cell is 8 by 8, so the cell in column 37 of
// row 18 starts at (296, 144).
int clickAt(int x, int y) {
    mice.push_back({pc::MouseEvent::Click, int16_t(x), int16_t(y), 0, false});
    return kMouse - int(mice.size() - 1);
}
// Positive steps turn the wheel down, which the loop takes as Right; negative ones turn it up,
// taken as Left. The position stays 0, 0.
int wheel(int steps, bool ctrl = false) {
    mice.push_back({pc::MouseEvent::Wheel, 0, 0, int16_t(steps), ctrl});
    return kMouse - int(mice.size() - 1);
}
constexpr pc::KeyCode kCtrlC = 0x0003, kCtrlR = 0x0012;
const char* const kQuestion = "Are you sure you want to Exit (Y/N)?";
const char* const kNotSaved = "Current recording Not Saved!";

// The script: one item each time the loop waits with an empty keyboard, so
// that every drawing runs to its end as it does for a user typing. At the
// first wait the start viewOffset is put in place (the loop sets 0 on entry).
std::vector<int> script;
// Index of the next item to hand out. It moves on before the item is handled, so an item is used
// once even when feed() returns in the middle of the script.
size_t scriptNext = 0;
int32_t startViewOffset = 0;
bool started = false;
std::vector<uint64_t> snapshots;

// Called by the test machine when the program waits and no key is there. It handles items until
// one gives the program something to act on, then returns. With the script used up it adds
// nothing, which is how a run comes to its end without keys.
void feed() {
    if (!started) {
        started = true;
        editorState.viewOffset = startViewOffset;
    }
    while (scriptNext < script.size()) {
        int item = script[scriptNext++];
        // The text is 25 characters long and covers columns 0 to 24 of row 14, the cells the
        // Ctrl-R test later expects to be blank again.
        if (item == kScribble) {
            drawText(0, 14, 3, "scribbled over the screen");
            clearBand(0, 9);  // row 0 with its labels and the read-out
        } else if (item == kSnapshot) {
            // The hash is taken while the program waits, so whatever the previous key caused to be
            // drawn is already complete.
            snapshots.push_back(testmachine::displayHash());
        } else if (item <= kMouse) {
            // Undoes the numbering of clickAt() and wheel(): item -1002 gives index 2. The other
            // special items are -1 to -4, well above kMouse, so the comparison cannot take one of
            // them for a mouse event.
            pc::pushMouseEvent(mice[size_t(kMouse - item)]);
            // An event that was taken up ends this wait. A dropped one leaves the program with
            // nothing to read, so the loop goes straight on to the next item.
            if (pc::mouseEventsWaiting() > 0) return;
        } else {
            if (item == kClose)
                pc::requestClose();
            else if (item == kTerminate)
                pc::requestTermination();
            else
                pc::pushKey(pc::KeyCode(item));
            // One item for one wait: pushing several keys at once would let later keys be waiting
            // while the program is still drawing for the first.
            return;
        }
    }
}

// One play call to the sound driver, reduced to what the tests compare. Expected lists are written
// as pieces and plays() turns the recorded calls into the same form.
struct Piece {
    int32_t position;  // from the start of the SampleBuffer
    uint16_t count;
    // Lets EXPECT_EQ compare whole vectors of pieces, so the order, the positions and the lengths
    // of the calls are checked together.
    friend bool operator==(const Piece&, const Piece&) = default;
};

class Loop : public testmachine::StartedEditor {
protected:
    void SetUp() override {
        StartedEditor::SetUp();
        testmachine::onWaitForKey = feed;
    }
    // Runs the loop from `viewOffset` with the script; true when the loop
    // ended (the exit confirmed), false when it ran out of keys.
    static bool run(int32_t viewOffset, const std::vector<int>& items) {
        script = items;
        scriptNext = 0;
        startViewOffset = viewOffset;
        started = false;
        snapshots.clear();
        soundCalls.clear();
        return testmachine::runUntilOutOfKeys(commandLoop);
    }
    static std::vector<Piece> plays() {
        std::vector<Piece> v;
        const uint32_t base = pc::linearOf(editorState.sampleBufferStart).value;
        for (const auto& c : soundCalls) {
            EXPECT_EQ(c.regs.al & 1, 1) << "only play calls";
            v.push_back({int32_t(c.linear() - base), c.regs.cx});
        }
        return v;
    }
    // The menu label shown in colour 3, or -1.
    static int highlighted() {
        static const int kColumns[6] = {37, 36, 35, 38, 38, 38};
        int found = -1;
        for (int k = 0; k < 6; ++k)
            if (testmachine::cellAttribute(kColumns[k], 18 + k) == 3) found = k;
        return found;
    }
    static bool questionShown() { return textAt(19, 0, 35, 3) == kQuestion; }
    static bool warningShown() { return textAt(17, 0, 27, 3) == kNotSaved; }
    static bool formShown() { return textAt(17, 0, 40, 2) == "Use up and down arrow keys to move cursor"; }
};

// The calls expected for a span of `length` bytes: full pieces of 16384, then the rest. 9 seconds
// at 3600 bytes are 32400 and give 16384 and 16016. Exactly 16384 stays one piece, since the loop
// needs more than that to split, and a length of 0 gives one piece of 0.
std::vector<Piece> pieces(int32_t position, int32_t length) {
    std::vector<Piece> v;
    while (length > 16384) {
        v.push_back({position, 16384});
        position += 16384;
        length -= 16384;
    }
    v.push_back({position, uint16_t(length)});
    return v;
}
}  // namespace

// Playback: one-second pieces of the whole recording from its start.
std::vector<Piece> seconds(int32_t length) {
    // The same scheme with pieces of 3600 bytes, one second at the speed the editor starts with.
    // For kMax, 453552 bytes, that makes 125 full pieces and a last one of 3552.
    std::vector<Piece> v;
    int32_t position = 0;
    while (length > 3600) {
        v.push_back({position, 3600});
        position += 3600;
        length -= 3600;
    }
    v.push_back({position, uint16_t(length)});
    return v;
}

// ---- Every row of the key map ------------------------------------------------

TEST_F(Loop, EveryRowOfTheKeyMap) {
    enum Shows { Menu, Question, Form, Prompt, SaveName, Browser };
    struct Case {
        const char* name;
        pc::KeyCode key;
        int32_t markStart, markEnd;  // at the start; viewOffset is 1000 (centre 1320)
        // The buffer is cleared: 00h bytes all count as sound to the finder,
        // which so marks from 113 to the end less 114.
        int32_t viewOffset, expectStart, expectEnd;
        int highlight;  // after the key; every case starts on index 2 (Edit Parms)
        Shows shows;
        std::vector<Piece> played;
    };
    const int32_t n = -1;
    const Case cases[] = {
        {"F1", F1, n, n, 1000, n, n, 5, Question, {}},
        {"X", 'X', n, n, 1000, n, n, 5, Question, {}},
        {"x", 'x', n, n, 1000, n, n, 5, Question, {}},
        {"F4", F4, n, n, 1000, n, n, 4, SaveName, {}},
        {"S", 'S', n, n, 1000, n, n, 4, SaveName, {}},
        {"s", 's', n, n, 1000, n, n, 4, SaveName, {}},
        {"F3", F3, n, n, 1000, n, n, 3, Browser, {}},
        {"L", 'L', n, n, 1000, n, n, 3, Browser, {}},
        {"l", 'l', n, n, 1000, n, n, 3, Browser, {}},
        {"F8", F8, n, n, 1000, 113, kMax - 114, 2, Menu, {}},
        {"F", 'F', n, n, 1000, 113, kMax - 114, 2, Menu, {}},
        {"f", 'f', n, n, 1000, 113, kMax - 114, 2, Menu, {}},
        {"F2", F2, n, n, 1000, n, n, 2, Form, {}},
        {"E", 'E', n, n, 1000, n, n, 2, Form, {}},
        {"e", 'e', n, n, 1000, n, n, 2, Form, {}},
        {"F5", F5, n, n, 1000, n, n, 1, Menu, seconds(kMax)},
        {"P", 'P', n, n, 1000, n, n, 1, Menu, seconds(kMax)},
        {"p", 'p', n, n, 1000, n, n, 1, Menu, seconds(kMax)},
        {"F6", F6, n, n, 1000, n, n, 0, Prompt, {}},
        {"R", 'R', n, n, 1000, n, n, 0, Prompt, {}},
        {"r", 'r', n, n, 1000, n, n, 0, Prompt, {}},
        {"Right", Right, n, n, 1008, n, n, 2, Menu, {}},
        {"Left", Left, n, n, 992, n, n, 2, Menu, {}},
        {"Ctrl-Left", CtrlLeft, n, n, 360, n, n, 2, Menu, {}},
        {"Ctrl-End", CtrlEnd, n, n, kMax - 640, n, n, 2, Menu, {}},
        {"Ctrl-Home", CtrlHome, n, n, 0, n, n, 2, Menu, {}},
        {"Ctrl-Right", CtrlRight, n, n, 1640, n, n, 2, Menu, {}},
        {"End", End, n, n, kMax - 640, n, n, 2, Menu, {}},
        {"Home", Home, n, n, 0, n, n, 2, Menu, {}},
        {"Shift-Tab", ShiftTab, n, n, 1000, n, n, 2, Menu, {}},
        {"Tab", Tab, n, n, 4600, n, n, 2, Menu, {}},
        {"Down", Down, n, n, 1000, n, n, 3, Menu, {}},
        {"Up", Up, n, n, 1000, n, n, 1, Menu, {}},
        {"C", 'C', 100, 2000, 1000, n, n, 2, Menu, {}},
        {"c", 'c', 100, 2000, 1000, n, n, 2, Menu, {}},
        {"]", ']', 100, n, 1000, 100, 1320, 2, Menu, {}},
        {"Alt-F10", AltF10, 100, n, 1000, 100, 1320, 2, Menu, {}},
        {"[", '[', n, 2000, 1000, 1320, 2000, 2, Menu, {}},
        {"F10", F10, n, 2000, 1000, 1320, 2000, 2, Menu, {}},
        {"F9", F9, 100, 2000, 1000, 100, 2000, 2, Menu, {{100, 1900}}},
        {"B", 'B', 100, 2000, 1000, 100, 2000, 2, Menu, {{100, 1900}}},
        {"b", 'b', 100, 2000, 1000, 100, 2000, 2, Menu, {{100, 1900}}},
        {"9", '9', n, n, 1000, n, n, 2, Menu, pieces(1320, 9 * 3600)},
        {"8", '8', n, n, 1000, n, n, 2, Menu, pieces(1320, 8 * 3600)},
        {"7", '7', n, n, 1000, n, n, 2, Menu, pieces(1320, 7 * 3600)},
        {"6", '6', n, n, 1000, n, n, 2, Menu, pieces(1320, 6 * 3600)},
        {"5", '5', n, n, 1000, n, n, 2, Menu, pieces(1320, 5 * 3600)},
        {"4", '4', n, n, 1000, n, n, 2, Menu, pieces(1320, 4 * 3600)},
        {"3", '3', n, n, 1000, n, n, 2, Menu, pieces(1320, 3 * 3600)},
        {"2", '2', n, n, 1000, n, n, 2, Menu, pieces(1320, 2 * 3600)},
        {"1", '1', n, n, 1000, n, n, 2, Menu, {{1320, 3600}}},
        {"F7", F7, n, n, 1000, n, n, 2, Menu, {{1000, 640}}},
        {"W", 'W', n, n, 1000, n, n, 2, Menu, {{1000, 640}}},
        {"w", 'w', n, n, 1000, n, n, 2, Menu, {{1000, 640}}},
        {"Ctrl-R", kCtrlR, n, n, 1000, n, n, 0, Menu, {}},
        {"Ctrl-C", kCtrlC, 100, 2000, 0, n, n, 2, Menu, {}},
        {"not in the map", 'Q', 100, 2000, 1000, 100, 2000, 2, Menu, {}},
        {"Enter runs the highlighted command", Enter, n, n, 1000, n, n, 2, Form, {}},
    };
    static_assert(sizeof cases / sizeof cases[0] == 58, "56 rows, a key in none, and Enter");
    for (const Case& c : cases) {
        SetUp();
        editorState.markStart = c.markStart;
        editorState.markEnd = c.markEnd;
        EXPECT_FALSE(run(1000, {Down, Down, c.key})) << c.name;
        EXPECT_EQ(editorState.viewOffset, c.viewOffset) << c.name;
        EXPECT_EQ(editorState.markStart, c.expectStart) << c.name;
        EXPECT_EQ(editorState.markEnd, c.expectEnd) << c.name;
        EXPECT_EQ(plays(), c.played) << c.name;
        for (const auto& call : soundCalls) EXPECT_EQ(call.regs.bx, 166) << c.name;
        EXPECT_EQ(questionShown(), c.shows == Question) << c.name;
        EXPECT_EQ(formShown(), c.shows == Form) << c.name;
        EXPECT_EQ(textAt(16, 0, 43, 3) == "Press a key to start recording (ESC to exit)", c.shows == Prompt)
            << c.name;
        EXPECT_EQ(textAt(16, 0, 37, 3) == "Please Enter the file name to Save to:", c.shows == SaveName)
            << c.name;
        EXPECT_EQ(textAt(17, 0, 12, 3) == "Current Path:", c.shows == Browser) << c.name;
        if (c.shows == Menu) {
            EXPECT_EQ(highlighted(), c.highlight) << c.name;
        }
    }
    // A row of the map has its case here: a key added to the map is not
    // left untested.
    for (int16_t row = 0; row < keyMapRows(); ++row) {
        const pc::KeyCode key = keyMapKey(row);
        EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases), [&](const Case& c) { return c.key == key; }))
            << "no case for the key of row " << row << ", code " << key;
    }
}

// With an empty script the loop draws its screen and runs out of keys at the first wait, so what
// is read here is the screen before any key.
TEST_F(Loop, MenuShowsHelpLinesAndLabelsWithRecordHighlighted) {
    EXPECT_FALSE(run(0, {}));
    EXPECT_EQ(textAt(16, 0, 56, 1), "Use arrow keys to move highlight. Press Enter to execute.");
    EXPECT_EQ(textAt(17, 0, 17, 1), "Or press caps key.");
    EXPECT_EQ(textAt(18, 37, 42, 3), "Record");
    EXPECT_EQ(textAt(19, 36, 43, 2), "Playback");
    EXPECT_EQ(textAt(20, 35, 44, 2), "Edit Parms");
    EXPECT_EQ(textAt(21, 38, 41, 2), "Load");
    EXPECT_EQ(textAt(22, 38, 41, 2), "Save");
    EXPECT_EQ(textAt(23, 38, 41, 2), "eXit");
    EXPECT_EQ(textAt(24, 0, 40, 1), std::string(41, ' '));  // the title is gone
    // The read-out gives the position at the centre of the window, which is viewOffset + 320,
    // right-aligned in seven cells.
    EXPECT_EQ(textAt(0, 21, 27, 2), "    320");            // the read-out of viewOffset 0
    EXPECT_EQ(textAt(8, 25, 31, 2), " 453552");            // the panel
}

// A run starts with the highlight on Record again. Five Downs therefore reach eXit, and the seven
// in the second run show that the last two neither wrap round to the top nor go beyond the list.
TEST_F(Loop, HighlightStopsAtBothEndsAndEnterRunsIt) {
    EXPECT_FALSE(run(0, {Up}));
    EXPECT_EQ(highlighted(), 0);
    EXPECT_FALSE(run(0, {Down, Down, Down, Down, Down, Down, Down}));
    EXPECT_EQ(highlighted(), 5);
    EXPECT_FALSE(run(0, {Down, Down, Down, Down, Down, Enter}));
    EXPECT_TRUE(questionShown());
}

TEST_F(Loop, HighlightStaysOnACommandAfterItReturns) {
    // The Right after Esc proves that the menu is taking keys again: inside the name editor it
    // would not move the view.
    EXPECT_FALSE(run(0, {'s', Esc, Right}));  // Save left in its name editor
    EXPECT_EQ(highlighted(), 4);
    EXPECT_FALSE(run(0, {'e', Esc, Right}));  // Edit Parms left with Esc
    EXPECT_EQ(highlighted(), 2);
    EXPECT_EQ(editorState.viewOffset, 8);
}

// ---- Boundaries of the moves ----------------------------------------------------

TEST_F(Loop, MoveBoundaries) {
    struct Case {
        const char* name;
        pc::KeyCode key;
        int32_t bufferBytes, viewOffset, markStart, markEnd;
        int32_t expected;
    };
    const int32_t n = -1;
    // A move forward needs more room than its step plus one window of 640. Tab needs 4240: with
    // 10000 bytes it stays at 5760 but goes from 5759 to 9359. Moves back are made whole or not at
    // all, so Left at 7 stays at 7. Right tests before it steps and does not trim, so from kMax -
    // 641 it lands on kMax - 633. Home and End bring a mark to the centre, 100 - 320 = -220, and
    // so may give a negative offset.
    const Case cases[] = {
        {"Tab with exactly a second and a window left", Tab, 10000, 10000 - 4240, n, n, 10000 - 4240},
        {"Tab with one byte more", Tab, 10000, 10000 - 4241, n, n, 10000 - 641},
        {"Shift-Tab at 500", ShiftTab, kMax, 500, n, n, 500},
        {"Shift-Tab at 3599", ShiftTab, kMax, 3599, n, n, 3599},
        {"Shift-Tab at 3600", ShiftTab, kMax, 3600, n, n, 0},
        {"Ctrl-Left at 639", CtrlLeft, kMax, 639, n, n, 639},
        {"Ctrl-Left at 640", CtrlLeft, kMax, 640, n, n, 0},
        {"Ctrl-Right with exactly two windows left", CtrlRight, 10000, 10000 - 1280, n, n, 10000 - 1280},
        {"Ctrl-Right with one byte more", CtrlRight, 10000, 10000 - 1281, n, n, 10000 - 641},
        {"Left at 7", Left, kMax, 7, n, n, 7},
        {"Left at 8", Left, kMax, 8, n, n, 0},
        {"Right on the last window", Right, kMax, kMax - 640, n, n, kMax - 640},
        {"Right one byte before", Right, kMax, kMax - 641, n, n, kMax - 633},
        {"Home without a start mark", Home, kMax, 5000, n, 9000, 0},
        {"Home with a start mark at 100", Home, kMax, 5000, 100, n, -220},
        {"End without an end mark, 300 bytes", End, 300, 0, 100, n, -340},
        {"End with an end mark", End, kMax, 0, n, 5000, 4680},
        {"Ctrl-End with 300 bytes", CtrlEnd, 300, 0, n, n, -340},
        {"Ctrl-Home", CtrlHome, kMax, -220, n, n, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        // Set after SetUp(), which would put the full kMax back. The rows with 10000 or 300 bytes
        // depend on it.
        editorState.bufferBytes = c.bufferBytes;
        editorState.markStart = c.markStart;
        editorState.markEnd = c.markEnd;
        EXPECT_FALSE(run(c.viewOffset, {c.key})) << c.name;
        EXPECT_EQ(editorState.viewOffset, c.expected) << c.name;
        // Moves read the marks but must not change them.
        EXPECT_EQ(editorState.markStart, c.markStart) << c.name;
        EXPECT_EQ(editorState.markEnd, c.markEnd) << c.name;
    }
}

// Ctrl-End stops on the last full window, where Right has no room left. The two keys must agree on
// that limit, or the view would creep past the end.
TEST_F(Loop, CtrlEndThenRightDoesNothing) {
    EXPECT_FALSE(run(0, {CtrlEnd, Right}));
    EXPECT_EQ(editorState.viewOffset, kMax - 640);
}

TEST_F(Loop, ViewMovesRedrawTheBandAtTheNewOffset) {
    // Twenty bytes of FFh in a buffer that is otherwise 00h. With the view at 640 they fall on
    // columns 60 to 79, so column 65 shows the high value on pixel row 17 and nothing on row 33,
    // where the zeros of column 200 are drawn.
    for (int32_t p = 700; p < 720; ++p) pc::pokeByte(samplePointer(p), 0xFF);
    EXPECT_FALSE(run(0, {CtrlRight}));
    EXPECT_EQ(editorState.viewOffset, 640);
    EXPECT_EQ(pc::pixelColour(65, 17), 2);  // position 705
    EXPECT_EQ(pc::pixelColour(65, 33), 0);
    EXPECT_EQ(pc::pixelColour(200, 33), 2);
    EXPECT_EQ(textAt(0, 21, 27, 2), "    960");
}

// ---- Marks ----------------------------------------------------------------------

TEST_F(Loop, MarkRules) {
    // The rule behind the rows: a mark is set at the centre only if the start stays below the end.
    // Equal positions are refused as well, so a block cannot be empty. A refused key leaves both
    // marks as they were, and an accepted one changes its own mark only.
    struct Case {
        const char* name;
        pc::KeyCode key;
        int32_t markStart, markEnd;  // the centre is at 1320
        int32_t expectStart, expectEnd;
    };
    const int32_t n = -1;
    const Case cases[] = {
        {"[ on the end mark", '[', n, 1320, n, 1320},
        {"[ after the end mark", '[', 500, 1000, 500, 1000},
        {"[ before the end mark", '[', 500, 1321, 1320, 1321},
        {"[ with no mark", '[', n, n, 1320, n},
        {"[ moves a start mark", '[', 100, 2000, 1320, 2000},
        {"] on the start mark", ']', 1320, n, 1320, n},
        {"] before the start mark", ']', 1500, 2000, 1500, 2000},
        {"] after the start mark", ']', 1319, n, 1319, 1320},
        {"] with no mark", ']', n, n, n, 1320},
        {"] moves an end mark", ']', 100, 2000, 100, 1320},
        {"C clears both", 'c', 100, 2000, n, n},
    };
    for (const Case& c : cases) {
        SetUp();
        editorState.markStart = c.markStart;
        editorState.markEnd = c.markEnd;
        EXPECT_FALSE(run(1000, {c.key})) << c.name;
        EXPECT_EQ(editorState.markStart, c.expectStart) << c.name;
        EXPECT_EQ(editorState.markEnd, c.expectEnd) << c.name;
    }
}

TEST_F(Loop, MarksRedrawTheBandAndThePanel) {
    // The start mark is set with the view at 0, so at 320; two windows on, the view is at 1280 and
    // the end mark falls on 1600.
    EXPECT_FALSE(run(0, {'[', CtrlRight, CtrlRight, ']'}));
    EXPECT_EQ(editorState.markStart, 320);
    EXPECT_EQ(editorState.markEnd, 1600);
    // The length of the block, 1600 - 320, and under it the time: 1280 / 3600 is 0.3556, shown as
    // 0.35, so the figure is cut and not rounded.
    EXPECT_EQ(textAt(5, 61, 67, 2), "   1280");
    EXPECT_EQ(textAt(6, 61, 70, 2), "      0.35");
    // The window at 1280 shows the end mark's dotted line at column 320 and
    // the block in colour 3 before it.
    EXPECT_EQ(pc::pixelColour(320, 17), 1);
    EXPECT_EQ(pc::pixelColour(320, 18), 0);
    EXPECT_EQ(pc::pixelColour(300, 33), 3);
    EXPECT_EQ(pc::pixelColour(330, 33), 2);
}

// ---- Listening --------------------------------------------------------------------

TEST_F(Loop, ListenSpans) {
    struct Case {
        const char* name;
        pc::KeyCode key;
        int32_t bufferBytes, viewOffset, markStart, markEnd;
        int16_t bytesPerSecond;
        std::vector<Piece> played;
    };
    const int32_t n = -1;
    // Listening with a digit starts at the centre, viewOffset + 320, which is why offsets are
    // written as 9000 - 320. A span is first cut to the recording and then split into pieces. At
    // the very end it has length 0 and still makes one call; one byte further there is no call.
    // From a centre of -320 one second reaches 3280, of which 0 to 3280 is played; at a speed of
    // 200 it would end at -120, so nothing is.
    const Case cases[] = {
        {"5 with 1000 bytes left", '5', 10000, 9000 - 320, n, n, 3600, {{9000, 1000}}},
        {"1 cut at the end", '1', 10000, 9000 - 320, n, n, 3600, {{9000, 1000}}},
        {"5 on the end: a span of 0", '5', 10000, 10000 - 320, n, n, 3600, {{10000, 0}}},
        {"5 past the end: nothing", '5', 10000, 10000 - 319, n, n, 3600, {}},
        {"9 in pieces", '9', kMax, 0, n, n, 3600, pieces(320, 32400)},
        {"4 of exactly 16384", '4', kMax, 0, n, n, 4096, {{320, 16384}}},
        {"B with only the start mark", 'B', kMax, 0, 100, n, 3600, {}},
        {"B with only the end mark", 'B', kMax, 0, n, 100, 3600, {}},
        {"B with 16385 bytes", 'b', kMax, 0, 10, 16395, 3600, {{10, 16384}, {16394, 1}}},
        {"W at 0", 'W', kMax, 0, n, n, 3600, {{0, 640}}},
        // Outside the SampleBuffer only the part inside is played.
        {"W from -300", 'W', kMax, -300, n, n, 3600, {{0, 340}}},
        {"W wholly before the buffer", 'W', kMax, -640, n, n, 3600, {}},
        {"W at the end of a full buffer", 'W', kMax, kMax - 300, n, n, 3600, {{kMax - 300, 300}}},
        {"1 from a centre below 0", '1', kMax, -640, n, n, 3600, {{0, 3280}}},
        {"1 wholly before the buffer", '1', kMax, -640, n, n, 200, {}},
        {"B over position 0", 'B', kMax, 0, -100, 50, 3600, {{0, 50}}},
        // A damaged speed: 0 gives empty spans and a TimingValue of 0; a
        // negative one gives negative spans, which play nothing.
        {"5 at speed 0", '5', kMax, 0, n, n, 0, {{320, 0}}},
        {"W at speed 0", 'w', kMax, 0, n, n, 0, {{0, 640}}},
        {"5 at a negative speed", '5', kMax, 0, n, n, -1000, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        editorState.bufferBytes = c.bufferBytes;
        editorState.markStart = c.markStart;
        editorState.markEnd = c.markEnd;
        editorState.bytesPerSecond = c.bytesPerSecond;
        EXPECT_FALSE(run(c.viewOffset, {c.key})) << c.name;
        EXPECT_EQ(plays(), c.played) << c.name;
        for (const auto& call : soundCalls) {
            // Compared as a signed 16-bit number, the way timingValueFor() gives it, so that the
            // damaged speeds can be checked with the same line.
            EXPECT_EQ(int16_t(call.regs.bx), timingValueFor(c.bytesPerSecond)) << c.name;
            // Bit 0 is the play bit that plays() relies on. Bit 1 is there only at a speed above
            // 0, so a damaged speed gives 01h.
            EXPECT_EQ(call.regs.al, c.bytesPerSecond > 0 ? 0x03 : 0x01) << c.name;
        }
    }
}

// Compares the display page before and after each kind of listening. The spans are 640, 10800 and
// 800 bytes, each below 16384, so three keys make exactly three sound calls.
TEST_F(Loop, ListeningChangesNothingOnTheScreen) {
    editorState.markStart = 100;
    editorState.markEnd = 900;
    EXPECT_FALSE(run(0, {kSnapshot, 'w', kSnapshot, '3', kSnapshot, 'b', kSnapshot}));
    EXPECT_EQ(soundCalls.size(), 3u);
    // The loop below reads snapshots[0], so a wrong count has to end the test here.
    ASSERT_EQ(snapshots.size(), 4u);
    for (uint64_t h : snapshots) EXPECT_EQ(h, snapshots[0]);
}

TEST_F(Loop, DamagedSpeedsNeitherHangNorCrashTheMoves) {
    // Speeds a damaged file could bring in: zero, a negative one, and the lowest 16-bit value,
    // whose negation does not fit in 16 bits.
    for (int16_t speed : {int16_t(0), int16_t(-1000), int16_t(-32768)}) {
        SetUp();
        editorState.bytesPerSecond = speed;
        EXPECT_FALSE(run(1000, {Tab, Tab, ShiftTab, ShiftTab, ShiftTab, Right, Left, '1', 'w', '[', ']'})) << speed;
        // At speed 0 Tab and Shift-Tab step by nothing, and Right and Left cancel out, so the view
        // is back at 1000. For negative speeds the offset is left open; what counts is that the
        // run comes to an end.
        if (speed == 0) {
            EXPECT_EQ(editorState.viewOffset, 1000);
        }
        EXPECT_EQ(textAt(16, 0, 2, 1), "Use") << speed;  // the loop is still at its keys
    }
}

// ---- Ctrl-C and Ctrl-R ------------------------------------------------------------

TEST_F(Loop, CtrlCClearsEverythingButTheParameters) {
    // Puts a byte other than zero at every 997th position, so the whole length of the buffer has
    // something to clear, beyond the 100000 bytes the recording is given below.
    for (int32_t p = 0; p < kMax; p += 997) pc::pokeByte(samplePointer(p), 0x5A);
    editorState.unsaved = 1;
    editorState.markStart = 10;
    editorState.markEnd = 20;
    editorState.bufferBytes = 100000;
    editorState.fileKind = 0;
    editorState.startSensitivity = 3;
    // The x at the end opens the exit question, and the missing warning shows that Ctrl-C also
    // took back the unsaved flag.
    EXPECT_FALSE(run(5000, {Down, kCtrlC, 'x'}));
    // ASSERT ends the test at the first byte that is not zero, instead of reporting up to 453552
    // of them.
    for (int32_t p = 0; p < kMax; ++p) ASSERT_EQ(pc::peekByte(samplePointer(p)), 0) << p;
    EXPECT_EQ(editorState.viewOffset, 0);
    EXPECT_EQ(editorState.markStart, -1);
    EXPECT_EQ(editorState.markEnd, -1);
    EXPECT_EQ(editorState.unsaved, 0);
    EXPECT_EQ(editorState.bufferBytes, 100000);
    EXPECT_EQ(editorState.fileKind, 0);
    EXPECT_EQ(editorState.startSensitivity, 3);
    EXPECT_EQ(editorState.bytesPerSecond, 3600);
    EXPECT_EQ(textAt(8, 25, 31, 2), " 100000");
    EXPECT_TRUE(questionShown());
    EXPECT_FALSE(warningShown());
}

TEST_F(Loop, CtrlRRedrawsTheScreenAndHighlightsRecord) {
    editorState.markStart = 1000;
    // The same screen, once drawn by the loop from the start and once redrawn
    // with Ctrl-R over a scribbled one.
    EXPECT_FALSE(run(0, {CtrlRight, kSnapshot}));
    // Kept in a local variable because the next run() empties the list of snapshots.
    const uint64_t fresh = snapshots[0];
    SetUp();
    editorState.markStart = 1000;
    // The Downs move the highlight off Record, so the hashes can agree only if Ctrl-R puts it back
    // there, as well as redrawing the band and the text. The offset and the mark must survive, or
    // the band would differ.
    EXPECT_FALSE(run(0, {CtrlRight, Down, Down, kScribble, kCtrlR, kSnapshot}));
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0], fresh);
    EXPECT_EQ(highlighted(), 0);
    EXPECT_EQ(textAt(0, 0, 19, 3), "View Window: Offset:");
    EXPECT_EQ(textAt(14, 0, 24, 3), std::string(25, ' '));
    EXPECT_EQ(editorState.viewOffset, 640);
    EXPECT_EQ(editorState.markStart, 1000);
}

// ---- The exit question and the close button ---------------------------------------

TEST_F(Loop, ExitQuestionWithNothingUnsaved) {
    // q, Enter and Esc are no answers. After the three of them the question is still waiting.
    EXPECT_FALSE(run(0, {Down, 'x', 'q', Enter, Esc}));
    EXPECT_TRUE(questionShown());
    EXPECT_FALSE(warningShown());
    EXPECT_EQ(textAt(17, 0, 30, 1), std::string(31, ' '));  // the menu area was cleared
}

TEST_F(Loop, ExitQuestionAnsweredNGoesBackWithRecordHighlighted) {
    for (pc::KeyCode no : {pc::KeyCode('n'), pc::KeyCode('N')}) {
        SetUp();
        // run() returning false shows that N did not end the loop: it went back to the menu and
        // waited there until the keys ran out.
        EXPECT_FALSE(run(0, {F1, no}));
        EXPECT_FALSE(questionShown());
        EXPECT_EQ(highlighted(), 0);
        EXPECT_EQ(textAt(18, 37, 42, 3), "Record");
    }
}

TEST_F(Loop, ExitQuestionAnsweredYEndsTheLoop) {
    for (pc::KeyCode yes : {pc::KeyCode('y'), pc::KeyCode('Y')}) {
        SetUp();
        editorState.unsaved = 1;
        // The snapshot between X and the answer proves that the loop stopped to wait for one. The
        // question stays on the screen after the loop has ended, so it can still be read below.
        EXPECT_TRUE(run(0, {'X', kSnapshot, yes}));
        ASSERT_EQ(snapshots.size(), 1u);
        EXPECT_TRUE(questionShown());
        EXPECT_TRUE(warningShown());
    }
}

// Runs the whole program and not just the loop: after a fresh boot the program sets itself up. The
// hook is set again after the boot, and the script is filled by hand as run() is not used.
TEST_F(Loop, StartedWithoutArgumentsEndsWithExitAndY) {
    testmachine::boot();
    testmachine::onWaitForKey = feed;
    script = {'x', 'y'};
    scriptNext = 0;
    started = false;
    // Starts as -1 so that the 0 expected below must come from the program's own ending.
    int code = -1;
    ASSERT_TRUE(testmachine::runUntilOutOfKeys([&] { code = pc::runProgramWithTail(murmexMain, "MURMEX", ""); }));
    EXPECT_EQ(code, 0);
    // The program leaves the screen in mode 3, the 80-column colour text mode.
    EXPECT_EQ(pc::videoMode(), 3);
}

TEST_F(Loop, CloseWithNothingUnsavedEndsAtOnce) {
    EXPECT_TRUE(run(0, {Right, kClose}));
    EXPECT_FALSE(questionShown());
    // The loop has used up the request itself, so none is left over for whoever asks next.
    EXPECT_FALSE(pc::takeCloseRequest());
}

TEST_F(Loop, CloseWithARecordingNotSavedAsksFirst) {
    editorState.unsaved = 1;
    EXPECT_FALSE(run(0, {Down, kClose, kSnapshot}));
    EXPECT_TRUE(questionShown());
    EXPECT_TRUE(warningShown());

    // N goes back to the menu; a second close asks again, and Y ends.
    SetUp();
    editorState.unsaved = 1;
    // The Right after N moves the view by 8, which it could not do if the close were still being
    // dealt with.
    EXPECT_FALSE(run(0, {Down, kClose, 'n', Right}));
    EXPECT_EQ(highlighted(), 0);
    EXPECT_EQ(editorState.viewOffset, 8);
    SetUp();
    editorState.unsaved = 1;
    // The first close is answered with N and so is finished. The second one raises the question
    // anew, and that is the one Y answers.
    EXPECT_TRUE(run(0, {kClose, 'n', kClose, 'y'}));
}

TEST_F(Loop, KeyTypedJustBeforeTheCloseIsTakenFirst) {
    // Ctrl-C and the close arrive while the loop is busy: Ctrl-C clears the
    // recording, so the close then ends the program without a question.
    editorState.unsaved = 1;
    // Both are pushed before the run, which does not empty the keyboard, and the script is empty.
    // The loop therefore finds them waiting together at its first look.
    pc::pushKey(kCtrlC);
    pc::requestClose();
    EXPECT_TRUE(run(0, {}));
    EXPECT_EQ(editorState.unsaved, 0);
    EXPECT_FALSE(questionShown());
}

TEST_F(Loop, CloseInsideADialogueLeavesItFirst) {
    // In Edit Parms the close's Esc leaves the form (keeping what was typed);
    // then the loop takes up the close.
    EXPECT_TRUE(run(0, {'e', Down, End, Backspace, Backspace, Backspace, Backspace, '8', '0', '0', '0', kClose}));
    // The four Backspaces remove the digits of 3600 and 8000 is typed in their place. The close
    // comes before any Enter, so the new speed is there only because leaving with Esc keeps the
    // field.
    EXPECT_EQ(editorState.bytesPerSecond, 8000);

    SetUp();
    editorState.unsaved = 1;
    // The same way out of the form, but with something unsaved: the close then leads to the
    // question instead of ending the loop.
    EXPECT_FALSE(run(0, {'e', kClose}));
    EXPECT_TRUE(questionShown());
    EXPECT_TRUE(warningShown());

    // Inside the exit question the close's Esc is ignored like any other key.
    SetUp();
    editorState.unsaved = 1;
    // Two closes are passed over by the question and the y that follows ends the loop.
    EXPECT_TRUE(run(0, {'x', kClose, kClose, 'y'}));
}

TEST_F(Loop, TheExitQuestionAnswersTheClosesThatCameWhileItWasOpen) {
    // After N the question does not come back for a close it has answered:
    // the menu goes on, with the highlight on Record, and takes keys.
    struct Case {
        const char* name;
        int16_t unsaved;
        std::vector<int> keys;  // then Right, which steps the view
    };
    // The rows differ in who opened the question, a close or the eXit command, and in how many
    // closes came while it was open. In all of them one N must settle the lot.
    const Case cases[] = {
        {"a second close while the close's question is open", 1, {kClose, kClose, 'n'}},
        {"three closes", 1, {kClose, kClose, kClose, 'N'}},
        {"a close while eXit's question is open", 1, {'x', kClose, 'n'}},
        {"the same with nothing unsaved", 0, {'x', kClose, 'n'}},
        {"F1's question", 0, {F1, kClose, 'n'}},
    };
    for (const Case& c : cases) {
        SetUp();
        editorState.unsaved = c.unsaved;
        std::vector<int> keys = c.keys;
        // If a close were still pending, the question would be up again and would swallow this
        // Right; the offset would stay 0 instead of 8.
        keys.push_back(Right);
        EXPECT_FALSE(run(0, keys)) << c.name << ": the program ended";
        EXPECT_FALSE(questionShown()) << c.name;
        EXPECT_EQ(highlighted(), 0) << c.name;
        EXPECT_EQ(editorState.viewOffset, 8) << c.name;
    }
    // A close after the answer is a new one: it asks again.
    SetUp();
    editorState.unsaved = 1;
    // Here the last close comes after the N, with the menu back, so it is not covered by that
    // answer.
    EXPECT_FALSE(run(0, {kClose, kClose, 'n', kClose}));
    EXPECT_TRUE(questionShown());
}

// ---- Ending on the host's request ---------------------------------------------

TEST_F(Loop, TerminationEndsFromEveryPlaceAndKeepsOnlyWhatIsNotSaved) {
    struct Case {
        const char* place;
        std::vector<int> keys;  // then the termination
    };
    // One row for each place where the program can be waiting for a key. The termination has to
    // get through all the nested waits and make commandLoop return, without the question being
    // answered.
    const Case cases[] = {
        {"the menu", {Right}},
        {"Edit Parms", {'e', Down}},
        {"the Record prompt", {'r'}},
        {"the name Save asks for", {'s', 'N', 'E'}},
        {"Save's overwrite question", {'s', 'O', 'L', 'D', Enter}},
        {"the exit question", {'x'}},
        {"the exit question of a close", {kClose}},
        {"the browser", {'l', Right}},
        {"the browser's path", {'l', 'p', 'X'}},
    };
    // Contents of the file that the overwrite question is about. They must come through unchanged,
    // as the question has not been answered when the request comes.
    const std::vector<uint8_t> old(100, 0x77);
    for (int unsaved = 0; unsaved <= 1; ++unsaved) {
        for (const Case& c : cases) {
            SetUp();
            testmachine::useTempDirectory();
            testmachine::writeHostFile("OLD.MUR", old);
            // Used as a number as well: with 0 no file may be kept, with 1 exactly one, which is
            // what the size comparison below tests.
            editorState.unsaved = int16_t(unsaved);
            std::vector<int> keys = c.keys;
            keys.push_back(kTerminate);
            EXPECT_TRUE(run(0, keys)) << c.place << ", unsaved " << unsaved;
            EXPECT_EQ(testmachine::keptFiles.size(), size_t(unsaved)) << c.place;
            EXPECT_TRUE(soundCalls.empty()) << c.place << ": nothing recorded or played";
            EXPECT_EQ(testmachine::readHostFile("OLD.MUR"), old) << c.place;
            // The file that would appear if the half-typed name NE were taken as an answer to
            // Save.
            EXPECT_FALSE(testmachine::hostFileExists("ne.mur")) << c.place;
            testmachine::removeTempDirectory();
        }
    }
}

TEST_F(Loop, TerminationKeepsTheWholeRecordingWithTheHeaderSaveWrites) {
    // Save with the note typed as the description, for the header to compare.
    testmachine::useTempDirectory();
    editorState.unsaved = 1;
    editorState.bufferBytes = 12345;
    editorState.bytesPerSecond = 5000;
    std::vector<int> keys = {'s', 'A', Enter};
    // The description typed is the note the test host gives for a kept file, so the two headers
    // can be compared byte for byte.
    for (const char* c = "Kept by the test host"; *c; ++c) keys.push_back(*c);
    keys.push_back(Enter);
    EXPECT_FALSE(run(0, keys));
    const std::vector<uint8_t> saved = testmachine::readHostFile("a.mur");
    // A saved file is a header of 86 bytes followed by the recording.
    ASSERT_EQ(saved.size(), 86u + 12345u);
    EXPECT_EQ(editorState.unsaved, 0);

    // Marks set: the whole recording is kept all the same.
    editorState.unsaved = 1;
    editorState.markStart = 100;
    editorState.markEnd = 200;
    EXPECT_TRUE(run(0, {Right, kTerminate}));
    ASSERT_EQ(testmachine::keptFiles.size(), 1u);
    const testmachine::KeptFile& kept = testmachine::keptFiles[0];
    EXPECT_EQ(kept.header, std::vector<uint8_t>(saved.begin(), saved.begin() + 86));
    // What is kept starts at the first byte of the buffer, not at the start mark 100, and its
    // count is the full 12345 and not the 100 bytes of the block.
    EXPECT_EQ(kept.linear, pc::linearOf(editorState.sampleBufferStart).value);
    EXPECT_EQ(kept.count, 12345);
    EXPECT_FALSE(questionShown());
    testmachine::removeTempDirectory();
}

TEST_F(Loop, TerminationNoteLongerThanTheDescriptionIsCut) {
    // 100 characters are more than the header takes: 78 are kept and the two bytes after them must
    // be zero.
    testmachine::endingNoteText = std::string(100, 'k');
    editorState.unsaved = 1;
    EXPECT_TRUE(run(0, {kTerminate}));
    ASSERT_EQ(testmachine::keptFiles.size(), 1u);
    const std::vector<uint8_t>& h = testmachine::keptFiles[0].header;
    EXPECT_EQ(std::string(h.begin(), h.begin() + 78), std::string(78, 'k'));
    EXPECT_EQ(h[78], 0);
    EXPECT_EQ(h[79], 0);
    EXPECT_EQ(testmachine::keptFiles[0].count, kMax);
}

TEST_F(Loop, TerminationInTheDescriptionFinishesTheSaveAsEscDoes) {
    testmachine::useTempDirectory();
    editorState.unsaved = 1;
    editorState.bufferBytes = 1000;
    // The request comes while the description is being typed. The name is already settled, so the
    // save is carried through with what has been entered so far.
    EXPECT_TRUE(run(0, {'s', 'A', Enter, 'h', 'i', kTerminate}));
    const std::vector<uint8_t> saved = testmachine::readHostFile("a.mur");
    ASSERT_EQ(saved.size(), 86u + 1000u);
    // The length 3 is given because a plain literal would stop at the zero, and the zero after
    // "hi" is part of the check.
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 3), std::string("hi\0", 3));
    EXPECT_TRUE(testmachine::keptFiles.empty()) << "saved, so nothing is left to keep";
    testmachine::removeTempDirectory();
}

// ---- Keeping what a command destroys ------------------------------------------

TEST_F(Loop, CommandsThatDestroyAnUnsavedRecordingKeepItFirst) {
    // The recording before the command: 5000 bytes of a pattern; the file
    // that Load brings: 300 bytes of 0x11. Every row ends by the host's
    // request, which keeps what is unsaved and not kept yet.
    struct Case {
        const char* name;
        int16_t unsaved;
        std::vector<int> keys;                 // then the termination
        std::vector<const char*> keptReasons;  // in order; "" for the termination's own
        std::vector<uint8_t> lastKeptFill;     // what the last kept one holds, by its first byte
    };
    const Case cases[] = {
        {"Ctrl-C", 1, {kCtrlC}, {"when Ctrl-C cleared it"}, {0x3B}},
        {"Ctrl-C with nothing unsaved", 0, {kCtrlC}, {}, {}},
        {"Load", 1, {'l', Enter, ' '}, {"when a file was loaded over it"}, {0x3B}},
        {"Load with nothing unsaved", 0, {'l', Enter, ' '}, {}, {}},
        {"Load, then Ctrl-C: the loaded file is not kept", 1, {'l', Enter, ' ', kCtrlC}, {"when a file was loaded over it"}, {0x3B}},
        {"Record", 1, {'r', ' '}, {"when Record began anew", ""}, {0x55}},
        {"Record with nothing unsaved", 0, {'r', ' '}, {""}, {0x55}},
        {"Load, then Record", 1, {'l', Enter, ' ', 'r', ' '}, {"when a file was loaded over it", ""}, {0x55}},
        {"Esc at the Record prompt destroys nothing", 1, {'r', Esc}, {""}, {0x3B}},
    };
    for (const Case& c : cases) {
        SetUp();
        testmachine::useTempDirectory();
        testmachine::writeHostFile("A.MUR", [] {
            std::vector<uint8_t> file(86, 0);
            file[80] = 0x10;  // 3600 bytes per second
            file[81] = 0x0E;
            file[82] = 0x2C;  // 300 bytes
            file.resize(86 + 300, 0x11);
            return file;
        }());
        testmachine::holdRecording(5000, [](int32_t) { return uint8_t(0x3B); });
        editorState.unsaved = c.unsaved;
        std::vector<int> keys = c.keys;
        keys.push_back(kTerminate);
        EXPECT_TRUE(run(0, keys)) << c.name;
        ASSERT_EQ(testmachine::keptFiles.size(), c.keptReasons.size()) << c.name;
        for (size_t k = 0; k < c.keptReasons.size(); ++k) {
            const testmachine::KeptFile& kept = testmachine::keptFiles[k];
            std::string description(kept.header.begin(), kept.header.begin() + 78);
            description.resize(description.find('\0'));
            std::string expected = std::string("Kept by the test host") + (*c.keptReasons[k] ? " " : "") + c.keptReasons[k];
            EXPECT_EQ(description, expected) << c.name << ", kept file " << k;
        }
        if (!c.lastKeptFill.empty()) {
            const std::vector<uint8_t>& bytes = testmachine::keptFiles.back().bytes;
            ASSERT_FALSE(bytes.empty()) << c.name;
            EXPECT_EQ(std::count(bytes.begin(), bytes.end(), c.lastKeptFill[0]), std::ptrdiff_t(bytes.size()))
                << c.name << ": the kept bytes are not the recording's";
        }
        // The recording kept before Load or Ctrl-C is the one from before, whole.
        if (!c.keptReasons.empty() && *c.keptReasons[0]) {
            EXPECT_EQ(testmachine::keptFiles[0].bytes, std::vector<uint8_t>(5000, 0x3B)) << c.name;
        }
        testmachine::removeTempDirectory();
    }
}

TEST_F(Loop, AKeepThatFailsStopsTheCommandAndTheRecordingStays) {
    // The host cannot write the keep whole (a full or unwritable state
    // directory): the command says so on the error row and stops there;
    // the recording, its speed, its marks and the exit question's warning
    // stay. Once the host can keep it again, the next such command keeps it
    // and goes on.
    struct Case {
        const char* name;
        std::vector<int> keys;  // the command, up to the key the error waits for
    };
    constexpr const char* kError = "ERROR: Cannot keep recording, it is still NOT saved";
    const Case cases[] = {
        // name     keys
        {"Ctrl-C", {kCtrlC}},
        {"Load", {'l', Enter}},
        {"Record", {'r', ' '}},
    };
    static_assert(sizeof cases / sizeof cases[0] == 3);
    const std::vector<uint8_t> recording(5000, 0x3B);
    auto prepare = [] {
        testmachine::useTempDirectory();
        std::vector<uint8_t> file(86, 0);
        file[80] = 0x20;  // 7200 bytes per second, not the recording's 3600
        file[81] = 0x1C;
        file[82] = 0x2C;  // 300 bytes
        file.resize(86 + 300, 0x11);
        testmachine::writeHostFile("A.MUR", file);
        testmachine::holdRecording(5000, [](int32_t) { return uint8_t(0x3B); });
        editorState.unsaved = 1;
        editorState.markStart = 100;
        editorState.markEnd = 200;
        testmachine::keepingFails = true;
    };
    auto recordingStays = [&](const char* name, const char* when) {
        std::vector<uint8_t> bytes(5000);
        pc::copyFromMemory(bytes.data(), editorState.sampleBufferStart, 5000);
        EXPECT_EQ(bytes, recording) << name << ", " << when;
        EXPECT_EQ(editorState.unsaved, 1) << name << ", " << when;
        EXPECT_EQ(editorState.bytesPerSecond, 3600) << name << ", " << when;
    };
    for (const Case& c : cases) {
        // At the error: its row, and nothing destroyed.
        SetUp();
        prepare();
        EXPECT_FALSE(run(0, c.keys)) << c.name;
        EXPECT_EQ(textAt(20, 0, 50, 3), kError) << c.name;
        EXPECT_EQ(textAt(21, 0, 10, 2), "press a key") << c.name;
        recordingStays(c.name, "at the error");
        EXPECT_EQ(testmachine::keptFiles.size(), 1u) << c.name;
        testmachine::removeTempDirectory();

        // After it: the menu, and eXit warns of the recording.
        SetUp();
        prepare();
        std::vector<int> keys = c.keys;
        keys.insert(keys.end(), {' ', 'x'});
        EXPECT_FALSE(run(0, keys)) << c.name;
        EXPECT_TRUE(questionShown()) << c.name;
        EXPECT_TRUE(warningShown()) << c.name << ": the exit question no longer warns";
        recordingStays(c.name, "after the error");
        EXPECT_EQ(editorState.markStart, 100) << c.name;
        EXPECT_EQ(editorState.markEnd, 200) << c.name;

        // The host keeps again: Ctrl-C keeps the recording and clears it.
        testmachine::keepingFails = false;
        EXPECT_FALSE(run(0, {kCtrlC, 'x'})) << c.name;
        ASSERT_EQ(testmachine::keptFiles.size(), 2u) << c.name;  // the one that failed, then this one
        EXPECT_EQ(testmachine::keptFiles.back().bytes, recording) << c.name;
        EXPECT_EQ(editorState.unsaved, 0) << c.name;
        EXPECT_FALSE(warningShown()) << c.name;
        testmachine::removeTempDirectory();
    }
}

TEST_F(Loop, TheRecordingKeptBeforeALoadHasItsOwnSpeed) {
    // The file loaded over it is 7200 bytes a second; the recording 3600.
    testmachine::useTempDirectory();
    std::vector<uint8_t> file(86, 0);
    file[80] = 0x20;
    file[81] = 0x1C;
    file[82] = 0x2C;
    file.resize(86 + 300, 0x11);
    testmachine::writeHostFile("A.MUR", file);
    testmachine::holdRecording(5000, [](int32_t) { return uint8_t(0x3B); });
    editorState.unsaved = 1;
    EXPECT_FALSE(run(0, {'l', Enter, ' ', 'x'}));
    ASSERT_EQ(testmachine::keptFiles.size(), 1u);
    const std::vector<uint8_t>& h = testmachine::keptFiles[0].header;
    EXPECT_EQ(h[80] | h[81] << 8, 3600);
    EXPECT_EQ(editorState.bytesPerSecond, 7200);
    testmachine::removeTempDirectory();
}

// ---- The mouse ---------------------------------------------------------------------

TEST_F(Loop, TheMouseActsAsTheKeysOfTheKeyMap) {
    // Label cells: Record 37-42 on row 18, Load 38-41 on row 21, eXit 38-41 on row 23.
    enum Shows { Menu, Question, Form, Prompt, Browser };
    struct Case {
        const char* name;
        int32_t viewOffset;  // at the start; the highlight starts on Edit Parms (Down, Down)
        int mouse;
        int32_t expectOffset;
        int highlight;
        Shows shows;
    };
    // Ten bytes before the last window. A click at the right end asks for 40 steps, but after two
    // of them the view is at kMax - 634 and Right refuses the rest.
    const int32_t end = kMax - 650;
    // A click in the band becomes Right or Left steps of 8 that bring the clicked column towards
    // the centre, rounded to the nearest step: column 324 gives one, 317 none, and 100 is 220 to
    // the left, 27.5 steps, taken as 28, so 1000 - 224 = 776. The band takes clicks from pixel row
    // 10 to 38. Load covers x 304 to 335, so 303 and 336 miss it.
    const Case cases[] = {
        {"wheel down: Right", 1000, wheel(1), 1008, 2, Menu},
        {"wheel up: Left", 1000, wheel(-1), 992, 2, Menu},
        {"three steps of the wheel", 1000, wheel(3), 1024, 2, Menu},
        {"Ctrl and the wheel down: Ctrl-Right", 1000, wheel(1, true), 1640, 2, Menu},
        {"Ctrl and the wheel up: Ctrl-Left", 1000, wheel(-1, true), 360, 2, Menu},
        {"wheel up at 7: Left does nothing", 7, wheel(-1), 7, 2, Menu},
        {"click on the centre", 1000, clickAt(320, 25), 1000, 2, Menu},
        {"click 80 columns right of it", 1000, clickAt(400, 25), 1080, 2, Menu},
        {"click 4 right: the nearer step", 1000, clickAt(324, 25), 1008, 2, Menu},
        {"click 3 left: no step", 1000, clickAt(317, 25), 1000, 2, Menu},
        {"click at column 100", 1000, clickAt(100, 25), 776, 2, Menu},
        {"click at the left end", 1000, clickAt(0, 10), 680, 2, Menu},
        {"click at the right end", 1000, clickAt(639, 38), 1320, 2, Menu},
        {"click right near the end: Right stops", end, clickAt(639, 20), kMax - 634, 2, Menu},
        {"click above the band", 1000, clickAt(400, 9), 1000, 2, Menu},
        {"click below the band", 1000, clickAt(400, 39), 1000, 2, Menu},
        {"click on Record", 1000, clickAt(37 * 8, 18 * 8), 1000, 0, Prompt},
        {"click on Edit Parms, highlighted already", 1000, clickAt(35 * 8 + 40, 20 * 8 + 4), 1000, 2, Form},
        {"click on Load", 1000, clickAt(41 * 8 + 7, 21 * 8 + 7), 1000, 3, Browser},
        {"click on eXit", 1000, clickAt(38 * 8, 23 * 8), 1000, 5, Question},
        {"click just left of Load", 1000, clickAt(38 * 8 - 1, 21 * 8), 1000, 2, Menu},
        {"click just right of Load", 1000, clickAt(42 * 8, 21 * 8), 1000, 2, Menu},
        {"click on the panel", 1000, clickAt(100, 70), 1000, 2, Menu},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_FALSE(run(c.viewOffset, {Down, Down, c.mouse})) << c.name;
        EXPECT_EQ(editorState.viewOffset, c.expectOffset) << c.name;
        EXPECT_EQ(questionShown(), c.shows == Question) << c.name;
        EXPECT_EQ(formShown(), c.shows == Form) << c.name;
        EXPECT_EQ(textAt(16, 0, 43, 3) == "Press a key to start recording (ESC to exit)", c.shows == Prompt)
            << c.name;
        EXPECT_EQ(textAt(17, 0, 12, 3) == "Current Path:", c.shows == Browser) << c.name;
        if (c.shows == Menu) {
            EXPECT_EQ(highlighted(), c.highlight) << c.name;
        }
        // None of the rows clicks on Playback, and moving or opening a dialogue must not make a
        // sound.
        EXPECT_TRUE(soundCalls.empty()) << c.name;
    }
}

TEST_F(Loop, DialoguesAndTheExitQuestionIgnoreTheMouse) {
    // A click or the wheel while a dialogue waits is dropped: neither the
    // dialogue nor the menu after it sees it.
    struct Case {
        const char* name;
        std::vector<int> keys;  // then the mouse, then the rest
        int mouse;
        std::vector<int> rest;
        int highlight;  // at the end
    };
    // The Right in the last part of each row is typed back at the menu. It moves the view by 8, so
    // a click or a wheel step that had been held back would show as a different offset.
    const Case cases[] = {
        {"Edit Parms and a click on Load", {'e'}, clickAt(38 * 8, 21 * 8), {Esc, Right}, 2},
        {"the Record prompt and the wheel", {'r'}, wheel(2), {Esc, Right}, 0},
        {"the exit question and a click on Record", {F1}, clickAt(37 * 8, 18 * 8), {'n', Right}, 0},
        {"the browser and a click in the band", {'l'}, clickAt(600, 20), {Esc, Right}, 3},
    };
    for (const Case& c : cases) {
        SetUp();
        // A local list that hides the script of the same name above; run() copies it there. The
        // mouse item goes between the key that opens the dialogue and the one that leaves it.
        std::vector<int> script = c.keys;
        script.push_back(c.mouse);
        script.insert(script.end(), c.rest.begin(), c.rest.end());
        EXPECT_FALSE(run(0, script)) << c.name;
        EXPECT_EQ(editorState.viewOffset, 8) << c.name << ": only the Right typed moved the view";
        EXPECT_EQ(highlighted(), c.highlight) << c.name;
        EXPECT_FALSE(questionShown()) << c.name;
        EXPECT_FALSE(formShown()) << c.name;
        // Nothing may be left in the queue either, or the menu would act on it at a later wait.
        EXPECT_EQ(pc::mouseEventsWaiting(), 0) << c.name;
    }
}

namespace {
// The click and a typed key come in one moment, while the loop waits.
void clickAndTypeLeft() {
    pc::pushMouseEvent({pc::MouseEvent::Click, 400, 25, 0, false});
    pc::pushKey(Left);
    // Delivers once. At the next wait there is no hook and no key, so the run ends.
    testmachine::onWaitForKey = nullptr;
}
}  // namespace

TEST_F(Loop, AKeyTypedWithAClickComesAfterItsSteps) {
    // From 0, the click's 10 Right steps, then the Left: 80 - 8.
    testmachine::onWaitForKey = clickAndTypeLeft;
    // Calls the loop directly because run() would work from the script. The view therefore starts
    // at the 0 the loop sets on entry.
    EXPECT_FALSE(testmachine::runUntilOutOfKeys(commandLoop));
    // Had the Left come first, it would have done nothing at 0 and the result would be 80.
    EXPECT_EQ(editorState.viewOffset, 72);
}
