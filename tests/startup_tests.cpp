// murmex start-up: defaults, the layout of free memory, the clear, the fixed screen.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "editor/state.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "pc/video.h"
#include "screen/graphics.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

using testmachine::textAt;

namespace {
// Gives each test a machine whose free memory is already laid out, so a test can call initEditor
// or clearSampleBuffer directly without running the whole program.
class StartUp : public testmachine::MachineTest {
protected:
    // The base set-up runs first and the layout follows. Tests that boot again and want this
    // layout repeat the same order, boot and then layOutFreeMemory.
    void SetUp() override {
        MachineTest::SetUp();
        testmachine::layOutFreeMemory();
    }
};
}  // namespace

TEST_F(StartUp, DefaultsAndLayout) {
    initEditor();
    // 458752 is 28 pieces of 16384 bytes; the 5200 taken off are the name table, which lies in
    // front of the samples.
    EXPECT_EQ(editorState.maxBufferBytes, 458752 - 5200);
    EXPECT_EQ(editorState.bufferBytes, editorState.maxBufferBytes);
    EXPECT_EQ(editorState.bytesPerSecond, 3600);
    EXPECT_EQ(editorState.fileKind, 1);
    EXPECT_EQ(editorState.startSensitivity, 5);
    EXPECT_EQ(editorState.endSensitivity, 5);
    EXPECT_EQ(editorState.markStart, -1);
    EXPECT_EQ(editorState.markEnd, -1);
    EXPECT_EQ(editorState.unsaved, 0);
    EXPECT_EQ(editorState.nameTableStart, (pc::FarPtr{0x3000, 0}));
    // The samples begin right behind the name table: 5200 / 16 = 325 = 0x145 paragraphs after
    // segment 0x3000.
    EXPECT_EQ(editorState.sampleBufferStart, (pc::FarPtr{0x3145, 0}));
    // 32768 bytes are 0x800 paragraphs, so the segment moves from 0x3145 to 0x3945 and the
    // remaining 7 stay in the offset.
    EXPECT_EQ(samplePointer(16384 * 2 + 7), (pc::FarPtr{0x3945, 7}));
}

TEST_F(StartUp, ClearTouchesExactlyTheSampleBuffer) {
    struct Case {
        // Counts the name table too: the sample buffer gets this less 5200.
        int32_t freeBytes;
    };
    // Whole pieces only, whole pieces and a rest, less than one piece.
    const Case cases[] = {{5200 + 16384 * 3}, {5200 + 16384 * 2 + 100}, {5200 + 9000}};
    for (const Case& c : cases) {
        pc::freeMemoryBytes = c.freeBytes;
        // The pattern is not zero, so a byte the clear missed differs from one it wrote. The 16
        // bytes past the end are a guard against a clear that runs on too far.
        pc::fillMemory(pc::freeMemoryStart, 0xA5, uint32_t(c.freeBytes + 16));
        // initEditor is not called here, so the size and start of the buffer are set by hand to
        // fit the case.
        editorState.maxBufferBytes = c.freeBytes - 5200;
        editorState.sampleBufferStart = pc::advance(pc::freeMemoryStart, 5200);
        clearSampleBuffer();
        const uint8_t* start = pc::hostAddress(pc::freeMemoryStart);
        // Three ranges in memory order: the name table must keep the pattern, the buffer must be
        // zero to its last byte, the guard must keep the pattern. ASSERT ends the test at the
        // first wrong byte instead of reporting thousands.
        for (int32_t i = 0; i < 5200; ++i) ASSERT_EQ(start[i], 0xA5) << "NameTable byte " << i;
        for (int32_t i = 5200; i < c.freeBytes; ++i) ASSERT_EQ(start[i], 0) << c.freeBytes << " at " << i;
        for (int32_t i = c.freeBytes; i < c.freeBytes + 16; ++i) ASSERT_EQ(start[i], 0xA5) << "guard " << i;
    }
}

TEST_F(StartUp, FixedScreenLabelsRulesAndTitle) {
    initEditor();
    struct Label {
        int column, row, colour;
        const char* text;
    };
    const Label labels[] = {
        {0, 0, 3, "View Window: Offset:"},  {29, 0, 3, "Bytes"},
        {47, 0, 3, "Secs  Width:"},         {67, 0, 3, "Secs"},
        {0, 5, 3, "Max Buffer Size (Bytes):"}, {0, 6, 3, "Max Record Time (Secs):"},
        {0, 8, 3, "Buffer Size (Bytes):"},  {0, 9, 3, "Recording Speed:"},
        {0, 10, 3, "Recording Time:"},      {0, 11, 3, "Start Sensitivity:"},
        {0, 12, 3, "End Sensitivity:"},     {0, 13, 3, ".MUR or .BIN file:"},
        {41, 5, 3, "Marked Buffer Size:"},  {41, 6, 3, "Marked Record Time:"},
        {41, 8, 2, "Other Commands:"},      {41, 9, 2, "[] - Mark start([), end(]) of Block"},
        {41, 10, 2, "C - Clear Marks"},     {41, 11, 2, "W - Listen to window"},
        {41, 12, 2, "1-9 - Listen to # seconds"}, {41, 13, 2, "B - Playback marked block"},
        {41, 14, 2, "F - Find Sound(s)"},
    };
    // textAt takes the row first and its last column is inclusive, hence the - 1: "Bytes" at
    // column 29 is read from columns 29 to 33.
    for (const Label& l : labels)
        EXPECT_EQ(textAt(l.row, l.column, l.column + int(std::strlen(l.text)) - 1, l.colour), l.text)
            << l.text;
    EXPECT_NE(textAt(24, 0, 5, 1).find("Murmex"), std::string::npos);
    for (int x = 0; x < 639; ++x) {
        ASSERT_EQ(pc::pixelColour(x, 10), 1) << x;
        ASSERT_EQ(pc::pixelColour(x, 38), 1) << x;
        ASSERT_EQ(pc::pixelColour(x, 60), 1) << x;
        ASSERT_EQ(pc::pixelColour(x, 124), 1) << x;
    }
    // The upright line between the two halves, checked down to y = 123; the rule at 124 is covered
    // by the loop over x.
    for (int y = 36; y < 124; ++y) ASSERT_EQ(pc::pixelColour(319, y), 1) << y;
    EXPECT_EQ(pc::pixelColour(319, 11), 1);
    EXPECT_EQ(pc::pixelColour(319, 13), 0);
    // Text and pixel colours above are palette indexes, so colour 3 of the labels comes out as 14.
    // The registers need their own check, since a wrong one would leave those indexes unchanged.
    EXPECT_EQ(pc::paletteRegister(3), 14);
    EXPECT_EQ(pc::paletteRegister(2), 12);
    EXPECT_EQ(pc::paletteRegister(1), 9);
}

TEST_F(StartUp, TooLittleFreeMemorySaysSoAndLeavesTheScreenAlone) {
    // 5200 / 16 paragraphs hold the name table exactly and leave no byte for samples. This boot
    // replaces the memory laid out in SetUp.
    testmachine::boot(pc::Layout{.pspSegment = 0x2000, .freeSegment = 0x3000, .blockEndSegment = 0x3000 + 5200 / 16});
    int code = pc::runProgramWithTail(murmexMain, "MURMEX", "");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(testmachine::stdoutText, "Murmex: not enough free memory for the sample buffer\r\n");
    // Still the text mode, so the message on standard output is not lost behind a graphics screen.
    EXPECT_EQ(pc::videoMode(), 3);
}

TEST_F(StartUp, CommandLineNameIsCutTo19Characters) {
    testmachine::pressKeys({'x'});
    testmachine::runUntilOutOfKeys(
        [] { pc::runProgramWithTail(murmexMain, "MURMEX", "ABCDEFGHIJKLMNOPQRSTUVWXY second"); });
    // Room for the longest result: 19 letters, the 4 of ".MUR" and the closing zero make 24 bytes.
    // The comparison stops at that zero, so what follows in the table does not matter.
    char name[32];
    pc::copyFromMemory(name, editorState.nameTableStart, sizeof name);
    // Named-mode Load gives the cut name its extension in place.
    EXPECT_STREQ(name, "ABCDEFGHIJKLMNOPQRS.MUR");
}

namespace {
std::vector<std::string> wordsSeen;
// Stands in for a program's main and copies the words after the program name. assign replaces the
// words of the run before, so cases do not mix.
int keepWords(int argc, char** argv) {
    wordsSeen.assign(argv + 1, argv + argc);
    return 0;
}
}  // namespace

TEST_F(StartUp, TheHostsArgumentsGoIntoTheTailWholeOrNotAtAll) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        // How many arguments, counted from the first, must arrive; those after them are dropped.
        size_t kept;
    };
    std::vector<std::string> forty, thirtyFive;
    for (int i = 0; i < 40; ++i) forty.push_back("FILE" + std::to_string(100 + i) + ".MUR");
    for (int i = 0; i < 35; ++i) thirtyFive.push_back("F" + std::to_string(i));
    // The text may have 126 characters, spaces included. Ten names of 11 take 10 * 11 + 9 = 119,
    // an eleventh would make 131. The short names meet a limit on words instead: 34 of them would
    // fit in 125 characters, yet 31 are kept. In the last case "b" alone would fit, but "b c"
    // makes 123 + 1 + 3 = 127, so the argument is left out whole.
    const Case cases[] = {
        {"forty names of 11 characters", forty, 10},
        {"thirty-five short names", thirtyFive, 31},
        {"126 characters", {std::string(60, 'a'), std::string(65, 'b')}, 2},
        {"127 characters", {std::string(60, 'a'), std::string(66, 'b')}, 1},
        {"two words in one argument past the limit", {std::string(123, 'a'), "b c"}, 1},
    };
    for (const Case& c : cases) {
        // The pointers refer to the strings in the case, which outlive the run.
        std::vector<const char*> argv = {"murplay"};
        for (const std::string& a : c.arguments) argv.push_back(a.c_str());
        pc::runProgram(keepWords, "MURPLAY.EXE", int(argv.size()), argv.data());
        std::vector<std::string> expected(c.arguments.begin(), c.arguments.begin() + long(c.kept));
        EXPECT_EQ(wordsSeen, expected) << c.what;
        // The tail in the PSP: its length, the text, and the CR behind it.
        std::string tail;
        for (const std::string& w : expected) tail += (tail.empty() ? "" : " ") + w;
        // The PSP has the length at 0x80 and the text from 0x81. With 126 characters the CR falls
        // on 0x81 + 126 = 0xFF, the last byte of the 256-byte PSP, which is why the text can be no
        // longer.
        uint8_t length = pc::peekByte(pc::FarPtr{pc::layout().pspSegment, 0x80});
        EXPECT_EQ(length, tail.size()) << c.what;
        char text[128] = {};
        pc::copyFromMemory(text, pc::FarPtr{pc::layout().pspSegment, 0x81}, length);
        EXPECT_EQ(std::string(text, length), tail) << c.what;
        EXPECT_EQ(pc::peekByte(pc::FarPtr{pc::layout().pspSegment, uint16_t(0x81 + length)}), 0x0D) << c.what;
    }
}

namespace {
// A host's line for the first screen, and what the screen showed of it.
const char* noteText = "";
bool noteIsError = false;
// Host callback for the start note: fills the program's buffer, cut to room, and returns whether
// the note is an error. It is a plain function, so the case reaches it through the variables
// above.
bool hostStartNote(char* text, int room) {
    std::snprintf(text, size_t(room), "%s", noteText);
    return noteIsError;
}
pc::KeyCode keyForNote = 0;
int keyWaits = 0;
std::string noteRow, pressRow, afterRow;
int noteColour = 0;
// Runs at each key wait. The first is the note's: read its rows, then press the key, as the screen
// moves on once a key is there. The second shows where that key led. Later waits are ignored.
void onKeyWait() {
    if (keyWaits++ == 0) {
        // cellAttribute takes the column first, textAt the row. The colour is read from the screen
        // and passed on, so a wrong colour fails its own check and not the text's.
        noteColour = testmachine::cellAttribute(0, 20);
        noteRow = textAt(20, 0, int(std::strlen(noteText)) - 1, noteColour);
        pressRow = textAt(21, 0, 10, 2);
        testmachine::pressKeys({keyForNote});
    } else if (keyWaits == 2) {
        // 44 columns, the length of the recording prompt; the longer menu line is therefore cut at
        // "Ente".
        afterRow = textAt(16, 0, 43, testmachine::cellAttribute(0, 16));
    }
}
}  // namespace

// The host's word on its command line (a sound file for the next Record, a
// file the editor cannot take) stands on the error row until a key, in the
// colours of Load's note and error; that key then goes on to the menu, but
// for Esc. No line: the menu at once.
TEST_F(StartUp, TheHostsStartNoteWaitsForAKeyThatGoesOnToTheMenu) {
    struct Case {
        const char* note;
        bool error;
        pc::KeyCode key;
        int colour;         // of the note's row
        const char* after;  // row 16 at the next key wait
    };
    const Case cases[] = {
        // note                                                  error  key                colour  row 16 after
        {"hello.wav: press R to record it",                      false, 'r',               2,      "Press a key to start recording (ESC to exit)"},
        {"ERROR: notes.txt is not a .MUR, .BIN or sound file",   true,  pc::key::Esc,      3,      "Use arrow keys to move highlight. Press Ente"},
        {"hello.wav: press R to record it",                      false, pc::key::Esc,      2,      "Use arrow keys to move highlight. Press Ente"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 3);
    for (const Case& c : cases) {
        testmachine::boot();
        testmachine::layOutFreeMemory();
        // Static because setHost is given its address. It starts as a copy of the current host, so
        // only the start note differs.
        static pc::Host withNote;
        withNote = pc::host();
        withNote.startNote = hostStartNote;
        pc::setHost(&withNote);
        noteText = c.note;
        noteIsError = c.error;
        keyForNote = c.key;
        keyWaits = 0;
        // Emptied so that a run without a key wait cannot pass on the rows of the case before.
        noteRow = pressRow = afterRow = "";
        testmachine::onWaitForKey = onKeyWait;
        testmachine::runUntilOutOfKeys([] { pc::runProgramWithTail(murmexMain, "MURMEX", ""); });
        testmachine::onWaitForKey = nullptr;
        EXPECT_EQ(noteRow, c.note) << c.note;
        EXPECT_EQ(noteColour, c.colour) << c.note;
        EXPECT_EQ(pressRow, "press a key") << c.note;
        EXPECT_EQ(afterRow, c.after) << c.note << ", key " << c.key;
        EXPECT_EQ(editorState.unsaved, 0) << "nothing recorded yet";
    }
    // No note: the first key wait is the menu's.
    testmachine::boot();
    testmachine::layOutFreeMemory();
    // Starting at 1 makes the first wait count as the second, so onKeyWait reads row 16 at once
    // and presses no key.
    keyWaits = 1;
    testmachine::onWaitForKey = onKeyWait;
    testmachine::runUntilOutOfKeys([] { pc::runProgramWithTail(murmexMain, "MURMEX", ""); });
    testmachine::onWaitForKey = nullptr;
    EXPECT_EQ(afterRow, "Use arrow keys to move highlight. Press Ente");
}
