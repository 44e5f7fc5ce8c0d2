// The sound finder on built recordings: quiet is 55h (four one bits), sound
// is 00h (none). At 3600 bytes per second the window is 225 bytes, and at
// sensitivity 1, 5 and 9 a window is sound above 5, 28 and 50 sound bytes.
#include <string>
#include <utility>
#include <vector>

#include "editor/loop.h"
#include "editor/panel.h"
#include "editor/sound_commands.h"
#include "editor/state.h"
#include "editor/waveform.h"
#include "pc/keyboard.h"
#include "pc/startup.h"
#include "screen/graphics.h"
#include "screen/text.h"
#include "sound/finder.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

using testmachine::textAt;

namespace {

constexpr uint8_t kQuiet = 0x55;
constexpr uint8_t kSound = 0x00;

struct Span {
    int32_t first, last;  // inclusive
};

class Finder : public testmachine::StartedEditor {
protected:
    // The whole SampleBuffer quiet, then the spans of sound.
    void build(int32_t bufferBytes, std::vector<Span> sound, int16_t bytesPerSecond = 3600) {
        pc::fillMemory(editorState.sampleBufferStart, kQuiet, uint32_t(editorState.maxBufferBytes));
        for (const Span& s : sound)
            for (int32_t i = s.first; i <= s.last; ++i) pc::pokeByte(samplePointer(i), kSound);
        editorState.bufferBytes = bufferBytes;
        editorState.bytesPerSecond = bytesPerSecond;
    }
};

struct Case {
    const char* name;
    int32_t bufferBytes;
    std::vector<Span> sound;
    int16_t startSensitivity, endSensitivity;
    int32_t markStart, markEnd;  // expected
    int16_t bytesPerSecond = 3600;
};

// markEnd is 777 before every search, to show where it is left alone.
const std::vector<Case>& cases() {
    // 29 sound bytes, the first and the last `span` bytes apart (inclusive).
    auto sparse = [](int32_t first, int32_t span) {
        std::vector<Span> s{{first, first + 27}, {first + span - 1, first + span - 1}};
        return s;
    };
    static const std::vector<Case> all = {
        {"no sound anywhere", 36000, {}, 5, 5, -1, 777},
        {"sound in the first window", 36000, {{0, 224}}, 5, 5, 113, 307},
        {"sound in the last window", 36000, {{35775, 35999}}, 5, 5, 35692, 36000 - 114},
        {"start crossed only by the last byte", 36000, {{35971, 35999}}, 5, 5, -1, 777},
        // One byte earlier the start is found, but the end's first window
        // already holds all of it and ends before the start.
        {"start crossed by the last but one byte", 36000, {{35970, 35998}}, 5, 5, -1, -1},
        {"a word in the middle", 36000, {{10000, 20000}}, 5, 5, 9917, 20083},
        {"sensitivity 1", 36000, {{10000, 20000}}, 1, 1, 9894, 20106},
        {"sensitivity 9", 36000, {{10000, 20000}}, 9, 9, 9939, 20061},
        {"start 1, end 9", 36000, {{10000, 20000}}, 1, 9, 9894, 20061},
        {"start 9, end 1", 36000, {{10000, 20000}}, 9, 1, 9939, 20106},
        {"too few sound bytes at sensitivity 9", 36000, {{10000, 10049}}, 9, 9, -1, 777},
        {"end found at the start", 36000, sparse(10000, 223), 5, 5, 10111, 10111},
        {"end found before the start", 36000, sparse(10000, 224), 5, 5, -1, -1},
        {"shorter than one window", 100, {{0, 99}}, 5, 5, -1, -1},
        {"shorter than one window, quiet", 100, {}, 5, 5, -1, -1},
        // The first window fills the recording, so it is crossed at its end.
        {"exactly one window of sound", 225, {{0, 224}}, 5, 5, -1, 777},
        {"empty recording", 0, {}, 5, 5, -1, -1},
        {"smallest window, 16 bytes per second", 5000, {{1000, 1999}}, 5, 5, 1001, 1998, 16},
        {"fastest speed", 100000, {{40000, 60000}}, 5, 5, 40000 + 156 + 1 - 625, 60000 - 156 - 1 + 625,
         20000},
    };
    return all;
}

}  // namespace

TEST_F(Finder, MarksTheSoundOfBuiltRecordings) {
    for (const Case& c : cases()) {
        build(c.bufferBytes, c.sound, c.bytesPerSecond);
        editorState.startSensitivity = c.startSensitivity;
        editorState.endSensitivity = c.endSensitivity;
        editorState.markStart = 555;
        editorState.markEnd = 777;
        editorState.viewOffset = 1234;
        editorState.unsaved = 1;

        findSound();

        EXPECT_EQ(editorState.markStart, c.markStart) << c.name;
        EXPECT_EQ(editorState.markEnd, c.markEnd) << c.name;
        EXPECT_EQ(editorState.viewOffset, 1234) << c.name;
        EXPECT_EQ(editorState.unsaved, 1) << c.name;
        EXPECT_EQ(editorState.bufferBytes, c.bufferBytes) << c.name;
    }
}

// The sound-byte rule at its edges: a run of bytes of one density in quiet,
// as many as the threshold (never sound) and one more (sound when that
// density counts). A run of n = threshold + 1 sound bytes from P is crossed
// forwards when its last byte enters the window and backwards when its first
// does: the start is P + n - 112, the end P + 111 (window 225, half 112).
TEST_F(Finder, SoundBytesAreThoseBelowThreeOrAboveFiveOneBits) {
    struct Edge {
        uint8_t byte;
        int ones;
        int16_t sensitivity;
        int32_t run;
        bool found;
    };
    constexpr int32_t P = 10000;
    const Edge edges[] = {
        // byte  ones  sens  run  found
        {0x00, 0, 5, 29, true},   {0x80, 1, 5, 29, true},   {0x03, 2, 5, 29, true},  {0xC0, 2, 5, 29, true},
        {0x03, 2, 5, 28, false},  {0x07, 3, 5, 29, false},  {0xE0, 3, 5, 29, false}, {0x1F, 5, 5, 29, false},
        {0xF8, 5, 5, 29, false},  {0x3F, 6, 5, 29, true},   {0xFC, 6, 5, 29, true},  {0x3F, 6, 5, 28, false},
        {0xFE, 7, 5, 29, true},   {0xFF, 8, 5, 29, true},
        // Sensitivity 1: a threshold of 5; 9: 50.
        {0x03, 2, 1, 6, true},    {0x03, 2, 1, 5, false},   {0x3F, 6, 9, 51, true},  {0x3F, 6, 9, 50, false},
        {0x07, 3, 1, 6, false},   {0x1F, 5, 1, 6, false},
    };
    for (const Edge& e : edges) {
        build(36000, {});
        for (int32_t i = 0; i < e.run; ++i) pc::pokeByte(samplePointer(P + i), e.byte);
        editorState.startSensitivity = e.sensitivity;
        editorState.endSensitivity = e.sensitivity;
        editorState.markStart = -1;
        editorState.markEnd = 777;
        findSound();
        const std::string row = "byte " + std::to_string(e.byte) + " (" + std::to_string(e.ones) + " one bits), " +
                                std::to_string(e.run) + " at sensitivity " + std::to_string(e.sensitivity);
        EXPECT_EQ(editorState.markStart, e.found ? P + e.run - 112 : -1) << row;
        EXPECT_EQ(editorState.markEnd, e.found ? P + 111 : 777) << row;
        EXPECT_EQ(isSoundByte(e.byte), e.ones < 3 || e.ones > 5) << row;
    }
}

// The search on a plain byte span reads only the bytes it is given: the first
// window of a recording shorter than one window, and the end search's, reach
// past them (an AddressSanitizer build catches any read outside the vector).
TEST(FinderSearch, ReadsOnlyTheBytesItIsGiven) {
    struct Span {
        const char* name;
        std::vector<uint8_t> bytes;
        SoundMarks expected;
    };
    const std::vector<Span> spans = {
        // Found at the middle of the first window; the end search's first
        // window runs out before position 0 and finds nothing.
        {"shorter than one window", std::vector<uint8_t>(100, kSound),
         {-1, -1, false, true, false, 1, 0}},
        {"quiet, one second", std::vector<uint8_t>(3600, kQuiet), {-1, 777, false, false, false, 1, 0}},
        {"sound, one second", std::vector<uint8_t>(3600, kSound), {113, 3600 - 114, false, true, true, 1, 1}},
        // The first window's 225 steps carry the position past the end of
        // an empty recording, so a start counts as found there and the end
        // search, finding nothing, clears both marks.
        {"empty", {}, {-1, -1, false, true, false, 1, 0}},
    };
    for (const Span& s : spans) {
        const SoundSearch search{int32_t(s.bytes.size()), 3600, 5, 5, 555, 777};
        const SoundMarks m = searchSound(s.bytes.data(), int32_t(s.bytes.size()), search);
        EXPECT_EQ(m.markStart, s.expected.markStart) << s.name;
        EXPECT_EQ(m.markEnd, s.expected.markEnd) << s.name;
        EXPECT_EQ(m.refused, false) << s.name;
        EXPECT_EQ(m.startFound, s.expected.startFound) << s.name;
        EXPECT_EQ(m.endFound, s.expected.endFound) << s.name;
        EXPECT_EQ(m.startSeconds, s.expected.startSeconds) << s.name;
        if (m.startFound) {
            EXPECT_EQ(m.endSeconds, s.expected.endSeconds) << s.name;
        }
    }
}

// A text row as it reads from column 0: the texts at their columns, blanks
// between them.
std::string row(std::vector<std::pair<int, std::string>> texts) {
    std::string r;
    for (const auto& [column, text] : texts) {
        r.resize(size_t(column), ' ');
        r += text;
    }
    return r;
}

struct Texts {
    const char* name;
    int32_t bufferBytes;
    std::vector<Span> sound;
    std::string row19, row20;
};

TEST_F(Finder, ShowsItsProgressAndResults) {
    const std::vector<Texts> cases = {
        // The start search passes one second, the end search none.
        {"start and end found", 3 * 3600, {{7300, 7524}},
         row({{0, "Looking for start:   2"}, {45, "Found"}}),
         row({{0, "Looking for end:   3"}, {45, "Found"}})},
        // The end search passes two seconds, counting down from 3.
        {"sound at the start", 3 * 3600, {{0, 224}},
         row({{0, "Looking for start:   1"}, {45, "Found"}}),
         row({{0, "Looking for end:   1"}, {45, "Found"}})},
        // No start: no end search and no message for it.
        {"no sound", 3 * 3600, {}, row({{0, "Looking for start:   3"}}), ""},
        {"shorter than one window", 100, {{0, 99}},
         row({{0, "Looking for start:   1"}, {45, "Found"}}), row({{0, "End of speech NOT FOUND!"}})},
    };
    for (const Texts& c : cases) {
        build(c.bufferBytes, c.sound);
        drawText(0, 24, 3, "left over");
        locateSound();
        std::string row19 = textAt(19, 0, 49, 3), row20 = textAt(20, 0, 49, 3);
        while (!row19.empty() && row19.back() == ' ') row19.pop_back();
        while (!row20.empty() && row20.back() == ' ') row20.pop_back();
        EXPECT_EQ(textAt(17, 0, 28, 3), "Please Wait, locating word(s)") << c.name;
        EXPECT_EQ(row19, c.row19) << c.name;
        EXPECT_EQ(row20, c.row20) << c.name;
        EXPECT_EQ(textAt(24, 0, 8, 3), "         ") << c.name << ": the message area is cleared first";
    }
}

TEST_F(Finder, ClosingRedrawShowsWaveformPanelAndMenu) {
    build(36000, {{10000, 20000}});
    editorState.viewOffset = 9800;
    // Something in the waveform band, the panel's values and the message area
    // that the redraw must replace.
    drawText(0, 2, 3, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
    drawText(25, 5, 3, "XXXXXXX");
    drawText(60, 5, 3, "XXXXXXX");
    findSound();
    const std::string waveform = testmachine::pixels(0, 12, 639, 35);
    const std::string panel = testmachine::pixels(0, 40, 639, 123);

    clearBand(kWaveformBand, kWaveformBandLines);
    drawWaveform(9800);
    drawParameterPanel();
    EXPECT_EQ(testmachine::pixels(0, 12, 639, 35), waveform);
    EXPECT_EQ(testmachine::pixels(0, 40, 639, 123), panel);

    EXPECT_EQ(textAt(16, 0, 56, 1), "Use arrow keys to move highlight. Press Enter to execute.");
    EXPECT_EQ(textAt(17, 0, 17, 1), "Or press caps key.");
    const std::pair<int, const char*> labels[] = {{37, "Record"}, {36, "Playback"}, {35, "Edit Parms"},
                                                  {38, "Load"},   {38, "Save"},     {38, "eXit"}};
    for (int k = 0; k < 6; ++k) {
        auto [column, label] = labels[k];
        EXPECT_EQ(textAt(18 + k, column, column + int(std::string(label).size()) - 1, 2), label);
    }
    EXPECT_EQ(textAt(19, 0, 21, 3).find("Looking"), std::string::npos) << "the search texts are gone";
}

// Below 16 bytes per second (a .BIN whose TimingValue gives such a speed)
// the window holds no byte and never crosses its threshold of 0: the start
// search runs to the end and finds nothing, markStart becomes -1, markEnd
// keeps its value, nothing waits for a key and the closing redraw follows.
TEST_F(Finder, SpeedsBelowSixteenFindNoStart) {
    for (int16_t speed : {int16_t(0), int16_t(1), int16_t(15), int16_t(-1), int16_t(-15)}) {
        build(editorState.maxBufferBytes, {{0, 1000}}, speed);
        editorState.markStart = 100;
        editorState.markEnd = 200;

        locateSound();
        EXPECT_EQ(textAt(17, 0, 28, 3), "Please Wait, locating word(s)") << speed;
        EXPECT_EQ(textAt(19, 0, 17, 3), "Looking for start:") << speed;
        EXPECT_EQ(textAt(19, 45, 49, 3), "     ") << speed << ": no start found";
        EXPECT_EQ(textAt(20, 0, 23, 3), std::string(24, ' ')) << speed << ": no end search, no message";
        EXPECT_EQ(editorState.markStart, -1) << speed;
        EXPECT_EQ(editorState.markEnd, 200) << speed;

        editorState.markStart = 100;
        EXPECT_TRUE(testmachine::runUntilOutOfKeys(findSound)) << speed << " waits for no key";
        EXPECT_EQ(editorState.markStart, -1) << speed;
        EXPECT_EQ(editorState.markEnd, 200) << speed;
        EXPECT_EQ(textAt(17, 0, 17, 1), "Or press caps key.") << speed << ": the closing redraw";
    }
}

// A negative window (a damaged file's speed of -16 or below) would reach
// ahead of the scan position, past the recording: the finder says so,
// waits for a key, leaves the marks and still redraws.
TEST_F(Finder, NegativeWindowIsRefusedWithANote) {
    for (int16_t speed : {int16_t(-16), int16_t(-3600), int16_t(INT16_MIN)}) {
        build(editorState.maxBufferBytes, {{0, 1000}}, speed);
        editorState.markStart = 100;
        editorState.markEnd = 200;

        EXPECT_FALSE(testmachine::runUntilOutOfKeys(findSound)) << speed << " waits for a key";
        EXPECT_EQ(textAt(17, 0, 43, 3), "ERROR: Recording Speed too low to find sound") << speed;
        EXPECT_EQ(textAt(18, 0, 10, 2), "press a key") << speed;

        testmachine::pressKeys({' '});
        findSound();
        EXPECT_EQ(pc::keysWaiting(), 0) << speed;
        EXPECT_EQ(editorState.markStart, 100) << speed;
        EXPECT_EQ(editorState.markEnd, 200) << speed;
        EXPECT_EQ(textAt(17, 0, 17, 1), "Or press caps key.") << speed;
    }
}

// A recording longer than the buffer (no form or file makes one) is read
// only as far as the buffer goes: the sound behind it is not found.
TEST_F(Finder, ReadsNothingPastTheSampleBuffer) {
    build(0, {});
    editorState.maxBufferBytes = 20000;
    pc::fillMemory(samplePointer(20000), kSound, 20000);
    editorState.bufferBytes = 40000;
    findSound();
    EXPECT_EQ(editorState.markStart, -1);
}

// As a user would: R and a key record three seconds, F marks the word, B
// plays exactly the marked block, X and Y leave.
TEST_F(Finder, RecordFindAndListenFromTheMenu) {
    editorState.bufferBytes = 3 * 3600;
    testmachine::recordSource.assign(3 * 3600, kQuiet);
    for (int32_t i = 4000; i <= 6000; ++i) testmachine::recordSource[size_t(i)] = kSound;
    testmachine::pressKeys({'r', ' ', 'f', 'b', 'x', 'y'});

    commandLoop();

    EXPECT_EQ(editorState.unsaved, 1);
    EXPECT_EQ(editorState.markStart, 4000 + 29 - 112);
    EXPECT_EQ(editorState.markEnd, 6000 - 29 + 112);
    ASSERT_EQ(testmachine::soundCalls.size(), 4u) << "three recorded seconds and the block";
    const testmachine::SoundCall& block = testmachine::soundCalls.back();
    EXPECT_EQ(block.regs.al, 0x03);
    EXPECT_EQ(block.regs.cx, editorState.markEnd - editorState.markStart);
    EXPECT_EQ(block.linear(), pc::linearOf(samplePointer(editorState.markStart)).value);
    std::vector<uint8_t> expected(testmachine::recordSource.begin() + editorState.markStart,
                                  testmachine::recordSource.begin() + editorState.markEnd);
    EXPECT_EQ(block.bytes, expected);
}
