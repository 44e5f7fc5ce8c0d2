// Record and Playback: the one-second pieces handed to the sound driver,
// the countdown on the screen while each piece runs, and what Record
// changes in the editor's state.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "editor/sound_commands.h"
#include "editor/state.h"
#include "pc/keyboard.h"
#include "pc/startup.h"
#include "screen/text.h"
#include "sound/driver.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

using testmachine::soundCalls;
using testmachine::textAt;

namespace {

// What was on the screen when each driver call began.
struct ScreenAtCall {
    std::string countdown;  // row 19 from column 38, trailing blanks removed
    std::string title;      // row 18, columns 35-43, blanks removed
};
std::vector<ScreenAtCall> screenAtCalls;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

void lookAtScreen(const pc::Registers&) {
    screenAtCalls.push_back({trimmed(textAt(19, 38, 47, 3)), trimmed(textAt(18, 35, 43, 2))});
}

bool sameState(const EditorState& a, const EditorState& b) {
    return a.maxBufferBytes == b.maxBufferBytes && a.bufferBytes == b.bufferBytes &&
           a.bytesPerSecond == b.bytesPerSecond && a.startSensitivity == b.startSensitivity &&
           a.endSensitivity == b.endSensitivity && a.fileKind == b.fileKind &&
           a.nameTableStart == b.nameTableStart && a.sampleBufferStart == b.sampleBufferStart &&
           a.viewOffset == b.viewOffset && a.markStart == b.markStart && a.markEnd == b.markEnd &&
           a.unsaved == b.unsaved;
}

class RecordPlayback : public testmachine::StartedEditor {
protected:
    // A freshly started editor whose driver calls look at the screen.
    void SetUp() override {
        StartedEditor::SetUp();
        screenAtCalls.clear();
        testmachine::onSoundCall = lookAtScreen;
    }
    // Fills the SampleBuffer (and the 16 bytes behind it) with a pattern
    // that no recording here writes.
    void fillBuffer() {
        for (int32_t i = 0; i < editorState.maxBufferBytes + 16; ++i)
            pc::pokeByte(pc::advance(editorState.sampleBufferStart, i), uint8_t(0x80 | (i % 61)));
    }
};

// The texts a countdown from `seconds` shows: every value down to the
// last, zero-padded to the width of the first.
std::vector<std::string> countdownFrom(int seconds, int calls) {
    int width = int(std::to_string(seconds).size());
    std::vector<std::string> texts;
    for (int k = 0; k < calls; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*d", width, seconds - k);
        texts.push_back(text);
    }
    return texts;
}

struct Case {
    const char* name;
    int16_t bytesPerSecond;
    int32_t bufferBytes;
    std::vector<uint16_t> counts;      // count of each driver call
    std::vector<std::string> texts;    // countdown shown at each call
};

std::vector<Case> spanCases() {
    std::vector<uint16_t> tenAndOne(10, 3600);
    tenAndOne.push_back(1);
    std::vector<uint16_t> hundredAndHalf(100, 100);
    hundredAndHalf.push_back(50);
    return {
        {"three seconds", 3600, 3 * 3600, {3600, 3600, 3600}, {"3", "2", "1"}},
        {"two and a half", 3600, 9000, {3600, 3600, 1800}, {"2", "1", "0"}},
        {"ten seconds and a byte", 3600, 36001, tenAndOne, countdownFrom(10, 11)},
        {"carry over two digits", 100, 10050, hundredAndHalf, countdownFrom(100, 101)},
        {"exactly one second", 3600, 3600, {3600}, {"1"}},
        {"under one second", 3600, 100, {100}, {"0"}},
        {"empty", 3600, 0, {0}, {"0"}},
        // A damaged file's length below 0 is an empty recording.
        {"negative length", 3600, -5, {0}, {"0"}},
        {"fast speed", 20000, 50000, {20000, 20000, 10000}, {"2", "1", "0"}},
    };
}

void expectCalls(const Case& c, uint8_t al, const char* title) {
    ASSERT_EQ(soundCalls.size(), c.counts.size()) << c.name;
    ASSERT_EQ(screenAtCalls.size(), c.counts.size()) << c.name;
    int32_t offset = 0;
    for (size_t i = 0; i < c.counts.size(); ++i) {
        const pc::Registers& r = soundCalls[i].regs;
        pc::FarPtr expected = pc::advance(editorState.sampleBufferStart, offset);
        EXPECT_EQ(r.ah, 1) << c.name << " call " << i;
        EXPECT_EQ(r.al, al) << c.name << " call " << i;
        EXPECT_EQ(r.bx, uint16_t(timingValueFor(c.bytesPerSecond))) << c.name << " call " << i;
        EXPECT_EQ(r.cx, c.counts[i]) << c.name << " call " << i;
        EXPECT_EQ(r.ds, expected.segment) << c.name << " call " << i;
        EXPECT_EQ(r.si, expected.offset) << c.name << " call " << i;
        EXPECT_LT(r.si, 16) << c.name << " call " << i;
        EXPECT_EQ(screenAtCalls[i].countdown, c.texts[i]) << c.name << " call " << i;
        EXPECT_EQ(screenAtCalls[i].title, title) << c.name << " call " << i;
        offset += c.counts[i];
    }
}

}  // namespace

TEST_F(RecordPlayback, RecordFillsTheSpanInSecondsCountingDown) {
    for (const Case& c : spanCases()) {
        SetUp();
        fillBuffer();
        editorState.bytesPerSecond = c.bytesPerSecond;
        editorState.bufferBytes = c.bufferBytes;
        editorState.markStart = 10;
        editorState.markEnd = 20;
        for (int32_t i = 0; i < 60000; ++i) testmachine::recordSource.push_back(uint8_t(i * 7 + 1));
        testmachine::pressKeys({'a'});

        recordCommand();

        expectCalls(c, 0x02, "Recording");
        int32_t filled = c.bufferBytes < 0 ? 0 : c.bufferBytes;
        for (int32_t i = 0; i < filled && i < 60000; ++i)
            ASSERT_EQ(sampleByte(i), uint8_t(i * 7 + 1)) << c.name << " byte " << i;
        EXPECT_EQ(sampleByte(filled), uint8_t(0x80 | (filled % 61))) << c.name << " byte after the span";
        EXPECT_EQ(editorState.unsaved, 1) << c.name;
        EXPECT_EQ(editorState.markStart, -1) << c.name;
        EXPECT_EQ(editorState.markEnd, -1) << c.name;
        EXPECT_EQ(editorState.bufferBytes, c.bufferBytes) << c.name;
        EXPECT_EQ(editorState.bytesPerSecond, c.bytesPerSecond) << c.name;
    }
}

TEST_F(RecordPlayback, PlaybackPlaysTheSameSpanAndChangesNothing) {
    for (const Case& c : spanCases()) {
        SetUp();
        fillBuffer();
        editorState.bytesPerSecond = c.bytesPerSecond;
        editorState.bufferBytes = c.bufferBytes;
        editorState.markStart = 10;
        editorState.markEnd = 20;
        EditorState before = editorState;

        // No key is pressed: Playback reads none (the machine would throw).
        playbackCommand();

        expectCalls(c, 0x03, "Playing");
        int32_t offset = 0;
        for (const testmachine::SoundCall& call : soundCalls) {
            for (size_t i = 0; i < call.bytes.size(); ++i)
                ASSERT_EQ(call.bytes[i], uint8_t(0x80 | ((offset + int32_t(i)) % 61))) << c.name;
            offset += int32_t(call.bytes.size());
        }
        EXPECT_TRUE(sameState(before, editorState)) << c.name;
    }
}

TEST_F(RecordPlayback, RecordPromptsAndRedrawsThePanel) {
    editorState.bufferBytes = 7200;
    drawText(25, 8, 2, "XXXXXXX");  // the Buffer Size value of the panel
    EXPECT_FALSE(testmachine::runUntilOutOfKeys(recordCommand));
    EXPECT_EQ(textAt(16, 0, 43, 3), "Press a key to start recording (ESC to exit)");
    EXPECT_TRUE(soundCalls.empty());

    testmachine::pressKeys({pc::key::Enter});
    recordCommand();
    EXPECT_EQ(soundCalls.size(), 2u);
    EXPECT_EQ(textAt(8, 25, 31, 2), "   7200");
}

// Record asks the driver for its input before the prompt's key: with none,
// the row of Record's errors says so under the prompt, before any sound is
// recorded, and the recording still runs (it gives quiet) with the note
// left standing. Playback asks nothing.
TEST_F(RecordPlayback, RecordSaysAtThePromptWhenThereIsNoMicrophone) {
    struct Case {
        bool missing;       // the driver says there is no input
        const char* row17;  // what row 17 reads at the prompt, columns 0-31
    };
    constexpr Case cases[] = {
        // missing  row 17
        {true,      "No microphone: recording silence"},
        {false,     "                                "},
    };
    static_assert(std::size(cases) == 2);
    for (const Case& c : cases) {
        SetUp();
        testmachine::soundInputMissing = c.missing;
        editorState.bufferBytes = 7200;
        EXPECT_FALSE(testmachine::runUntilOutOfKeys(recordCommand)) << c.missing;
        EXPECT_EQ(textAt(17, 0, 31, 3), c.row17) << c.missing;
        EXPECT_EQ(testmachine::inputQuestions, 1) << c.missing;
        EXPECT_TRUE(soundCalls.empty()) << c.missing;

        testmachine::pressKeys({' '});
        recordCommand();
        EXPECT_EQ(soundCalls.size(), 2u) << c.missing;
        EXPECT_EQ(textAt(17, 0, 31, 3), c.row17) << c.missing << " after the recording";
        EXPECT_EQ(editorState.unsaved, 1) << c.missing;
    }
    testmachine::soundInputMissing = true;
    const int asked = testmachine::inputQuestions;
    playbackCommand();
    EXPECT_EQ(testmachine::inputQuestions, asked);
    EXPECT_EQ(textAt(17, 0, 31, 3), "                                ") << "Playback drew the note";
}

TEST_F(RecordPlayback, EscOrF1AtThePromptChangesNothing) {
    for (pc::KeyCode key : {pc::key::Esc, pc::key::F1}) {
        fillBuffer();
        editorState.bufferBytes = 7200;
        editorState.markStart = 100;
        editorState.markEnd = 200;
        editorState.unsaved = 0;
        EditorState before = editorState;
        testmachine::pressKeys({key});

        recordCommand();

        EXPECT_TRUE(soundCalls.empty()) << key;
        EXPECT_TRUE(sameState(before, editorState)) << key;
        for (int32_t i = 0; i < 7300; ++i) ASSERT_EQ(sampleByte(i), uint8_t(0x80 | (i % 61))) << key;
    }
}

// Record tells the driver, before its prompt waits for the key, that a
// recording at its speed is about to begin (the driver hears the room
// meanwhile), and that it did not when the key leaves the command; the
// recording's calls follow as before.
namespace {
size_t listensAtTheKey = 0;
pc::KeyCode promptKey = 0;
// The prompt waits: what the driver was told by then, and the key.
void answerThePrompt() {
    listensAtTheKey = testmachine::listenCalls.size();
    if (promptKey) testmachine::pressKeys({promptKey});
    promptKey = 0;
}
}  // namespace

TEST_F(RecordPlayback, RecordListensWhileItsPromptWaits) {
    struct Case {
        pc::KeyCode key;
        int16_t bytesPerSecond;
        std::vector<uint16_t> listened;  // BX of each listening call
        size_t recordCalls;
    };
    const Case cases[] = {
        // key            bytes/s  listening calls  record calls
        {pc::key::Enter,  3600,    {166},           2},
        {pc::key::Enter,  8000,    {74},            2},
        {pc::key::Esc,    3600,    {166, 0},        0},
        {pc::key::F1,     3600,    {166, 0},        0},
    };
    static_assert(std::size(cases) == 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " at " + std::to_string(c.bytesPerSecond));
        soundCalls.clear();
        testmachine::listenCalls.clear();
        editorState.bytesPerSecond = c.bytesPerSecond;
        editorState.bufferBytes = 2 * c.bytesPerSecond;
        editorState.unsaved = 0;
        listensAtTheKey = 0;
        promptKey = c.key;
        testmachine::onWaitForKey = answerThePrompt;
        recordCommand();
        testmachine::onWaitForKey = nullptr;
        EXPECT_EQ(listensAtTheKey, 1u) << "the driver was not told before the prompt waited";
        std::vector<uint16_t> listened;
        for (const pc::Registers& r : testmachine::listenCalls) {
            EXPECT_EQ(r.ah, 0x01);
            EXPECT_EQ(r.al & ~0x02, 0x04);
            EXPECT_EQ(r.cx, 0);
            listened.push_back(r.bx);
        }
        EXPECT_EQ(listened, c.listened);
        EXPECT_EQ(soundCalls.size(), c.recordCalls);
    }
}

// A speed of 0 or below has no one-second piece: both commands show a note,
// wait for a key and leave everything as it was.
TEST_F(RecordPlayback, SpeedNotAboveZeroIsRefusedWithANote) {
    struct Command {
        const char* name;
        void (*run)();
    };
    const Command commands[] = {{"Record", recordCommand}, {"Playback", playbackCommand}};
    for (const Command& command : commands) {
        for (int16_t speed : {int16_t(0), int16_t(-1), int16_t(-3600)}) {
            editorState.bytesPerSecond = speed;
            editorState.bufferBytes = 7200;
            editorState.markStart = 100;
            editorState.markEnd = 200;
            EditorState before = editorState;

            EXPECT_FALSE(testmachine::runUntilOutOfKeys(command.run)) << command.name << " waits for a key";
            EXPECT_EQ(textAt(17, 0, 37, 3), "ERROR: Recording Speed must be above 0") << command.name << speed;
            EXPECT_EQ(textAt(18, 0, 10, 2), "press a key") << command.name << speed;

            testmachine::pressKeys({'r'});
            command.run();
            EXPECT_TRUE(soundCalls.empty()) << command.name << speed;
            EXPECT_EQ(pc::keysWaiting(), 0) << command.name << speed;
            EXPECT_TRUE(sameState(before, editorState)) << command.name << speed;
        }
    }
}

TEST_F(RecordPlayback, RecordNeverWritesPastTheSampleBuffer) {
    fillBuffer();
    // Larger than the buffer, as no form or file lets it be.
    editorState.bufferBytes = editorState.maxBufferBytes + 5000;
    testmachine::pressKeys({'a'});
    recordCommand();
    int32_t total = 0;
    for (const testmachine::SoundCall& call : soundCalls) total += call.regs.cx;
    EXPECT_EQ(total, editorState.maxBufferBytes);
    for (int32_t i = 0; i < 16; ++i) {
        int32_t pos = editorState.maxBufferBytes + i;
        EXPECT_EQ(sampleByte(pos), uint8_t(0x80 | (pos % 61))) << "guard byte " << i;
    }
}

// ---- Stopping ---------------------------------------------------------------

namespace {
// What a user does while a piece runs: at the call numbered `atCall` (from
// 0) the keys are pressed, or the window's close is clicked.
int stopAtCall = -1;
std::vector<pc::KeyCode> stopKeys;
bool stopByClose = false;
int callsSeen = 0;
bool pieceCut = false;  // a host could end the piece that runs at once

void pressWhilePlaying(const pc::Registers&) {
    if (callsSeen++ != stopAtCall) return;
    for (pc::KeyCode k : stopKeys) pc::pushKey(k);
    if (stopByClose) pc::requestClose();
    pieceCut = pc::escCutsTransfer();
}
}  // namespace

TEST_F(RecordPlayback, EscOrTheCloseStopsAfterThePieceAndRecordLeavesQuietBehind) {
    struct StopCase {
        const char* name;
        bool record;
        int atCall;                     // -1: nothing pressed
        std::vector<pc::KeyCode> keys;  // pressed then
        bool close;                     // the window's close then
        int expectedCalls;
        int keysLeft;                   // in the buffer afterwards
        bool closeRead;                 // the loop then takes up the close
        bool cut;                       // the piece that runs may end at once
    };
    const StopCase cases[] = {
        // name                               record atCall keys                       close  calls left close  cut
        {"Esc in the third piece of Record",  true,  2,     {pc::key::Esc},            false, 3,    0,   false, true },
        {"Esc in the first piece of Record",  true,  0,     {pc::key::Esc},            false, 1,    0,   false, true },
        {"Esc behind another key",            true,  1,     {'x', pc::key::Esc},       false, 2,    1,   false, true },
        {"other keys do not stop it",         true,  1,     {'x', ' '},                false, 11,   2,   false, false},
        {"Esc in the last piece",             true,  10,    {pc::key::Esc},            false, 11,   1,   false, true },
        {"the close in Record",               true,  4,     {},                        true,  5,    0,   true, true },
        {"Esc in Playback",                   false, 3,     {pc::key::Esc},            false, 4,    0,   false, true },
        {"the close in Playback",             false, 0,     {},                        true,  1,    0,   true, true },
        {"nothing pressed",                   true,  -1,    {},                        false, 11,   0,   false, false},
    };
    const int32_t kBufferBytes = 36001;  // ten seconds and a byte: eleven calls
    for (const StopCase& c : cases) {
        SetUp();
        fillBuffer();
        editorState.bufferBytes = kBufferBytes;
        editorState.unsaved = 0;
        editorState.markStart = 10;
        editorState.markEnd = 20;
        testmachine::recordSource.assign(size_t(kBufferBytes), 0xA7);
        stopAtCall = c.atCall;
        stopKeys = c.keys;
        stopByClose = c.close;
        callsSeen = 0;
        pieceCut = false;
        testmachine::onSoundCall = pressWhilePlaying;
        if (c.record) {
            testmachine::pressKeys({' '});
            EXPECT_TRUE(testmachine::runUntilOutOfKeys(recordCommand)) << c.name;
        } else {
            EXPECT_TRUE(testmachine::runUntilOutOfKeys(playbackCommand)) << c.name;
        }
        EXPECT_EQ(int(soundCalls.size()), c.expectedCalls) << c.name;
        EXPECT_EQ(pc::keysWaiting(), c.keysLeft) << c.name;
        EXPECT_EQ(pieceCut, c.cut) << c.name;
        // Once the transfer is over an Esc left waiting cuts nothing.
        EXPECT_FALSE(pc::escCutsTransfer()) << c.name;
        EXPECT_EQ(pc::takeCloseRequest(), c.closeRead) << c.name;
        // Record: what the pieces recorded, quiet after them up to the end
        // of the span, and the buffer behind the span as it was.
        const int32_t recorded = std::min(c.expectedCalls * 3600, kBufferBytes);
        int wrong = 0;
        for (int32_t i = 0; i < kBufferBytes + 16 && wrong < 3; ++i) {
            uint8_t b = pc::peekByte(pc::advance(editorState.sampleBufferStart, i));
            uint8_t expected = !c.record || i >= kBufferBytes ? uint8_t(0x80 | (i % 61)) : i < recorded ? 0xA7 : 0x55;
            if (b != expected) {
                ADD_FAILURE() << c.name << ": byte " << i << " is " << int(b) << ", not " << int(expected);
                ++wrong;
            }
        }
        EXPECT_EQ(editorState.unsaved, c.record ? 1 : 0) << c.name;
        EXPECT_EQ(editorState.markStart, c.record ? -1 : 10) << c.name;
        pc::clearKeyboard();
    }
}
