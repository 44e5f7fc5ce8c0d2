// The Save command: its dialogue, what it writes, and how it fails.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/save.h"
#include "editor/state.h"
#include "files/formats.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/startup.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

using namespace pc::key;
using testmachine::hostFileExists;
using testmachine::pressKeys;
using testmachine::readHostFile;
using testmachine::textAt;
using testmachine::typeText;
using testmachine::writeHostFile;

namespace {

// The product repeats every 256 bytes, and 16384 is a multiple of 256, so without the shift each
// 16384-byte piece would look alike. Adding i >> 14 sets them apart: byte 0 is 0 and byte 16384 is
// 1, so pieces written twice or in the wrong order show up in a comparison.
uint8_t sampleAt(int32_t i) { return uint8_t(i * 13 + (i >> 14)); }

// The bytes a file should hold for the half-open range from .. from + count, computed afresh from
// sampleAt and not read back from the editor; a count of 0 gives none.
std::vector<uint8_t> samples(int32_t from, int32_t count) {
    std::vector<uint8_t> v;
    for (int32_t i = from; i < from + count; ++i) v.push_back(sampleAt(i));
    return v;
}

// `a` is taken by value, so the caller's header stays as it was while the samples are put behind
// the copy.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The header Save writes for `description`: the text, its NUL, fill marks
// up to offset 77, 00h at 78 and at 79.
std::vector<uint8_t> murHeader(const std::string& description, int16_t speed, int32_t count) {
    // The zeros stay as the NUL behind the text and as bytes 78 and 79. The description may have
    // at most 78 characters to keep that layout.
    std::vector<uint8_t> h(86, 0);
    std::memcpy(h.data(), description.data(), description.size());
    // Fill begins one past the NUL: "Hello there" has 11 characters, so its NUL is at 11 and the
    // marks run from 12 to 77. With 78 characters the loop does not run.
    for (size_t i = description.size() + 1; i < 78; ++i) h[i] = 0xFA;
    h[80] = uint8_t(speed);
    h[81] = uint8_t(uint16_t(speed) >> 8);
    // Both numbers are stored low byte first: speed 3600 (0E10h) becomes 10h 0Eh, and count 40000
    // becomes 40h 9Ch 00h 00h.
    for (int i = 0; i < 4; ++i) h[82 + i] = uint8_t(uint32_t(count) >> (8 * i));
    return h;
}

std::vector<uint8_t> binHeader(uint16_t timing, uint16_t count) {
    // The length covers the samples and the four bytes of timing and count before them. It has 16
    // bits, so 65531 is the largest count that fits: 65531 + 4 = 65535, while 65532 would wrap to
    // 0.
    uint16_t length = uint16_t(count + 4);
    return {0xFD, 0x00, 0x10, 0x00, 0x00, uint8_t(length), uint8_t(length >> 8),
            uint8_t(timing), uint8_t(timing >> 8), uint8_t(count), uint8_t(count >> 8)};
}

class Save : public testmachine::StartedEditorOnDisk {
protected:
    void SetUp() override {
        // The base starts the editor before the recording is put into it. Tests that expect
        // `unsaved` to remain 1 without setting it rely on the state this set-up leaves.
        StartedEditorOnDisk::SetUp();
        testmachine::holdRecording(40000, sampleAt);
    }
    // Runs Save; false when it waited for a key the script does not hold.
    static bool run() { return testmachine::runUntilOutOfKeys(saveCommand); }
    // textAt takes its last column inclusively, hence length - 1: a length of 38 reads columns 0
    // to 37.
    static std::string row(int r, int attribute, int length) { return textAt(r, 0, length - 1, attribute); }
};

}  // namespace

// ---- What is written ----

TEST_F(Save, MurFileHoldsTheDescriptionSpeedAndRecording) {
    // Keys are queued before run() starts Save: one line answers the name question, the next the
    // description question.
    typeText("rec\r");
    typeText("Hello there\r");
    ASSERT_TRUE(run());
    EXPECT_EQ(readHostFile("rec.mur"), cat(murHeader("Hello there", 3600, 40000), samples(0, 40000)));
    EXPECT_EQ(editorState.unsaved, 0);
    EXPECT_EQ(row(16, 3, 38), "Please Enter the file name to Save to:");
    EXPECT_EQ(row(17, 2, 7), "rec    ");  // as typed, without the fill marks
    EXPECT_EQ(row(19, 3, 49), "Please enter a small description of the 'speech':");
    EXPECT_EQ(textAt(20, 0, 12, 2), "Hello there  ");  // the fill marks are gone
}

TEST_F(Save, ALongestDescriptionEndsAtOffsetSeventyEight) {
    std::string text(78, 'd');
    typeText("long\r");
    typeText((text + "\r").c_str());
    ASSERT_TRUE(run());
    std::vector<uint8_t> file = readHostFile("long.mur");
    // An ASSERT, because the reads below would go past the end of a shorter file.
    ASSERT_EQ(file.size(), 86u + 40000u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 78), text);
    EXPECT_EQ(file[78], 0);
    EXPECT_EQ(file[79], 0);
}

TEST_F(Save, BinFileHoldsTheTimingValueAndRecording) {
    // Kind 0 writes a .BIN, which asks for no description, so the script holds the name alone.
    editorState.fileKind = 0;
    editorState.bytesPerSecond = 5000;
    typeText("rec\r");
    ASSERT_TRUE(run());
    // The timing value follows the rate: 119 at 5000 bytes per second, where the tests that leave
    // the rate alone expect 166.
    EXPECT_EQ(readHostFile("rec.bin"), cat(binHeader(119, 40000), samples(0, 40000)));
    EXPECT_EQ(editorState.unsaved, 0);
}

TEST_F(Save, AMarkedBlockIsSavedWithoutTheByteAtItsEnd) {
    editorState.markStart = 1000;
    editorState.markEnd = 5000;
    typeText("blk\r\r");
    ASSERT_TRUE(run());
    // Marks 1000 and 5000 give bytes 1000 to 4999, which is 4000 bytes; the count in the header is
    // that of the block, not of the recording.
    EXPECT_EQ(readHostFile("blk.mur"), cat(murHeader("", 3600, 4000), samples(1000, 4000)));

    // The marks are still set from the first save, so this checks the same block in the other
    // format, and then that neither save moved them.
    editorState.fileKind = 0;
    typeText("blk\r");
    ASSERT_TRUE(run());
    EXPECT_EQ(readHostFile("blk.bin"), cat(binHeader(166, 4000), samples(1000, 4000)));
    EXPECT_EQ(editorState.markStart, 1000);
    EXPECT_EQ(editorState.markEnd, 5000);
}

TEST_F(Save, OneMarkAloneSavesTheWholeRecording) {
    // With the end mark left unset there is no block, so all 40000 bytes are expected.
    editorState.markStart = 1000;
    typeText("one\r\r");
    ASSERT_TRUE(run());
    EXPECT_EQ(readHostFile("one.mur").size(), 86u + 40000u);
}

TEST_F(Save, AnEmptyRecordingIsTheHeaderAlone) {
    editorState.bufferBytes = 0;
    typeText("e\r\r");
    ASSERT_TRUE(run());
    EXPECT_EQ(readHostFile("e.mur"), murHeader("", 3600, 0));
    editorState.fileKind = 0;
    typeText("e\r");
    ASSERT_TRUE(run());
    // The length field still counts the timing and count fields, so it is 4 here and the file has
    // 11 bytes.
    EXPECT_EQ(readHostFile("e.bin"), binHeader(166, 0));
}

TEST_F(Save, BlocksOfWholePiecesAreWrittenWhole) {
    // One whole piece, two whole pieces, then one piece and a single byte. The last length is
    // shorter than the one before, so leftover bytes of the old file would show.
    for (int32_t length : {16384, 32768, 16385}) {
        editorState.bufferBytes = length;
        // Looked up before Save runs: from the second pass on, the file of the pass before brings
        // up the overwrite question, which needs its own key.
        bool exists = hostFileExists("p.mur");
        typeText("p\r");
        if (exists) pressKeys({'y'});
        typeText("\r");
        ASSERT_TRUE(run()) << length;
        EXPECT_EQ(readHostFile("p.mur"), cat(murHeader("", 3600, length), samples(0, length))) << length;
    }
}

// ---- Names ----

TEST_F(Save, TheDefaultExtensionFollowsTheFileKind) {
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    struct Case {
        uint16_t fileKind;
        const char* typed;
        const char* hostFile;
    };
    // The kind's extension is added to a name without a point; a name with one keeps what was
    // typed, and "REC." becomes a file without extension. The six host names differ, so no
    // overwrite question comes up.
    const Case cases[] = {
        {1, "REC", "rec.mur"},       {0, "REC", "rec.bin"},
        {1, "REC.X", "rec.x"},       {1, "REC.", "rec"},
        {0, "sub\\In", "sub/in.bin"}, {1, "sub/two.mur", "sub/two.mur"},
    };
    for (const Case& c : cases) {
        editorState.fileKind = c.fileKind;
        editorState.bufferBytes = 10;
        typeText(c.typed);
        typeText(c.fileKind == 1 ? "\r\r" : "\r");
        ASSERT_TRUE(run()) << c.typed;
        // run() catches a script that is too short; this catches one that is too long, such as
        // when the description question was skipped.
        EXPECT_EQ(pc::keysWaiting(), 0) << c.typed;
        EXPECT_TRUE(hostFileExists(c.hostFile)) << c.typed;
    }
}

TEST_F(Save, APointAnywhereKeepsTheNameAsTyped) {
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    ASSERT_EQ(pc::dosChangeDirectory("SUB"), 0);
    editorState.bufferBytes = 10;
    // The points of the parent directory count as a point in the name. SUB is the current
    // directory, so the file lands one level up.
    typeText("..\\REC\r\r");
    ASSERT_TRUE(run());
    EXPECT_TRUE(hostFileExists("rec"));  // no extension was added
}

TEST_F(Save, AnEmptyNameIsNoFileName) {
    // Enter at once gives ".MUR", which is no DOS name: it cannot be created.
    typeText("\r");
    // False, because Save is waiting at "press a key" and the script holds no further key; the
    // message is still on the screen to be read.
    EXPECT_FALSE(run());
    EXPECT_EQ(row(21, 3, 25), "ERROR: Cannot create file");
    EXPECT_EQ(row(22, 2, 11), "press a key");
    EXPECT_EQ(editorState.unsaved, 1);
}

// ---- Leaving and the overwrite question ----

TEST_F(Save, EscOrF1InTheNameWritesNothing) {
    for (pc::KeyCode leave : {Esc, F1}) {
        // Text is typed first, so that leaving has to drop a name already begun.
        typeText("gone");
        pressKeys({leave});
        ASSERT_TRUE(run());
        EXPECT_FALSE(hostFileExists("gone.mur"));
        EXPECT_EQ(editorState.unsaved, 1);
    }
}

TEST_F(Save, EscInTheDescriptionStillSaves) {
    // Esc ends the description as Enter would and keeps the letters typed so far, unlike Esc in
    // the name, which gives up the save.
    typeText("d\rHal");
    pressKeys({Esc});
    ASSERT_TRUE(run());
    EXPECT_EQ(readHostFile("d.mur"), cat(murHeader("Hal", 3600, 40000), samples(0, 40000)));
    EXPECT_EQ(editorState.unsaved, 0);
}

TEST_F(Save, NoAtTheOverwriteQuestionLeavesTheFile) {
    writeHostFile("rec.mur", {1, 2, 3});
    typeText("REC\r");
    pressKeys({'x', Enter, 'n'});  // other keys are ignored
    ASSERT_TRUE(run());
    EXPECT_EQ(row(18, 3, 30), "File Exists! Overwrite? (Y/N)?");
    // The question fills columns 0 to 29, so the answer is echoed in column 30.
    EXPECT_EQ(textAt(18, 30, 30, 3), "n");
    EXPECT_EQ(readHostFile("rec.mur"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(editorState.unsaved, 1);
}

TEST_F(Save, YesAtTheOverwriteQuestionReplacesTheFile) {
    for (pc::KeyCode yes : {'y', 'Y'}) {
        // Written anew in each pass, so both answers start from the old three bytes. The mixed
        // case checks that "rec" finds this file and replaces it under its existing spelling, with
        // no second file beside it.
        writeHostFile("Rec.Mur", {1, 2, 3});
        typeText("rec\r");
        pressKeys({yes});
        typeText("new\r");
        ASSERT_TRUE(run());
        EXPECT_EQ(textAt(18, 30, 30, 3), std::string(1, char(yes)));
        EXPECT_EQ(readHostFile("Rec.Mur"), cat(murHeader("new", 3600, 40000), samples(0, 40000)));
        EXPECT_FALSE(hostFileExists("rec.mur"));
    }
}

TEST_F(Save, AFileThatCannotBeOpenedIsNotAskedAbout) {
    writeHostFile("rec.mur", {1, 2, 3});
    pc::dosSetFaults(pc::DosFaults{.openFails = true});
    // The script holds no 'y': the two Enters end the name and an empty description. If the
    // question did come up, run() would be left waiting and return false.
    typeText("rec\r\r");
    ASSERT_TRUE(run());
    EXPECT_EQ(readHostFile("rec.mur").size(), 86u + 40000u);
}

// ---- Failures ----

TEST_F(Save, CannotCreateKeepsUnsaved) {
    pc::dosSetFaults(pc::DosFaults{.createFails = true});
    typeText("rec\r");
    // This key answers "press a key". No description is in the script, because the failed create
    // is reported before that question is asked.
    pressKeys({'q'});
    ASSERT_TRUE(run());
    EXPECT_EQ(row(21, 3, 25), "ERROR: Cannot create file");
    EXPECT_EQ(row(22, 2, 11), "press a key");
    EXPECT_FALSE(hostFileExists("rec.mur"));
    EXPECT_EQ(editorState.unsaved, 1);
    EXPECT_EQ(pc::keysWaiting(), 0);  // the key was taken
}

TEST_F(Save, DiskFullAnywhereIsReportedAndKeepsUnsaved) {
    // 40000 bytes are pieces of 16384, 16384 and 7232 behind the header;
    // 1000 bytes, one piece smaller than a whole one.
    struct Case {
        const char* where;
        uint16_t fileKind;
        int32_t bufferBytes;
        int64_t diskFreeBytes;
    };
    // Each limit ends the room inside the part it names: 86 + 16384 + 1000 stops 1000 bytes into
    // the second piece. For a .BIN, 5 ends before the timing value, 9 ends between timing and
    // count, and 11 + 20000 falls in the second piece.
    const Case cases[] = {
        {"the header", 1, 40000, 40},
        {"the first piece", 1, 40000, 86 + 1000},
        {"the middle piece", 1, 40000, 86 + 16384 + 1000},
        {"the last piece", 1, 40000, 86 + 32768 + 1000},
        {"the last byte", 1, 40000, 86 + 39999},
        {"a save under 16384 bytes", 1, 1000, 86 + 999},
        {"the .BIN header", 0, 40000, 5},
        {"the .BIN counts", 0, 40000, 9},
        {"the .BIN samples", 0, 40000, 11 + 20000},
    };
    for (const Case& c : cases) {
        // A fresh directory per case, or the partial file of the case before would bring up the
        // overwrite question.
        testmachine::useTempDirectory();
        editorState.fileKind = c.fileKind;
        editorState.bufferBytes = c.bufferBytes;
        editorState.unsaved = 1;
        pc::dosSetFaults(pc::DosFaults{.diskFreeBytes = c.diskFreeBytes});
        typeText("full\r");
        if (c.fileKind == 1) typeText("\r");
        pressKeys({Enter});
        ASSERT_TRUE(run()) << c.where;
        EXPECT_EQ(row(21, 3, 45), "ERROR: Disk full, file NOT successfully saved") << c.where;
        EXPECT_EQ(row(22, 2, 11), "press a key") << c.where;
        EXPECT_EQ(editorState.unsaved, 1) << c.where;
        // The partial file stays, and it was closed: its handle is free again.
        EXPECT_EQ(int64_t(readHostFile(c.fileKind ? "full.mur" : "full.bin").size()), c.diskFreeBytes) << c.where;
        pc::Handle h = pc::dosCreate("PROBE", 0);
        // DOS hands out the lowest free handle, and 0 to 4 belong to the standard devices, so a
        // handle left open by Save would make this 6. The probe is closed again for the next case.
        EXPECT_EQ(h, 5) << c.where;
        pc::dosClose(h);
    }
}

TEST_F(Save, AnOverwriteThatFailsAnywhereLeavesTheOldFileByteForByte) {
    struct Case {
        const char* where;
        uint16_t fileKind;
        pc::DosFaults faults;
    };
    // Besides a full disk, these cases fail through a limit on the file's size and through the
    // last step, putting the finished file in place. All of them are expected to give the same
    // message.
    const Case cases[] = {
        {"the header", 1, {.diskFreeBytes = 40}},
        {"the first piece", 1, {.diskFreeBytes = 86 + 1000}},
        {"the middle piece", 1, {.diskFreeBytes = 86 + 16384 + 1000}},
        {"the last piece", 1, {.diskFreeBytes = 86 + 32768 + 1000}},
        {"a file-size limit in the last piece", 1, {.fileSizeLimitBytes = 86 + 39999}},
        {"putting the .MUR in place", 1, {.replaceFails = true}},
        {"the .BIN header", 0, {.diskFreeBytes = 5}},
        {"the .BIN counts", 0, {.diskFreeBytes = 9}},
        {"the .BIN samples", 0, {.fileSizeLimitBytes = 11 + 20000}},
        {"putting the .BIN in place", 0, {.replaceFails = true}},
    };
    // Text, count and samples differ from what the new save would write, so even a partly replaced
    // file fails the comparison. The .BIN cases use it as plain bytes.
    const std::vector<uint8_t> old = cat(murHeader("the old one", 3600, 3000), samples(7, 3000));
    for (const Case& c : cases) {
        const char* file = c.fileKind ? "keep.mur" : "keep.bin";
        writeHostFile(file, old);
        editorState.fileKind = c.fileKind;
        editorState.unsaved = 1;
        pc::dosSetFaults(c.faults);
        typeText("keep\r");
        // The old file exists, so 'y' comes before the description; the Enter at the end answers
        // "press a key".
        pressKeys({'y'});
        if (c.fileKind == 1) typeText("the new one\r");
        pressKeys({Enter});
        ASSERT_TRUE(run()) << c.where;
        EXPECT_EQ(row(21, 3, 45), "ERROR: Disk full, file NOT successfully saved") << c.where;
        EXPECT_EQ(editorState.unsaved, 1) << c.where;
        EXPECT_EQ(readHostFile(file), old) << c.where;
        EXPECT_EQ(pc::keysWaiting(), 0) << c.where;
        pc::dosSetFaults({});
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(testmachine::tempPath(""))) left.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before the comparison. A failed
    // overwrite leaves no partial file, whereas a failed first save does.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep.bin", "keep.mur"}));  // no new file stayed behind
}

TEST_F(Save, ExactlyEnoughRoomSaves) {
    // The header and the whole recording to the byte, one more than the "last byte" case of the
    // disk-full test.
    pc::dosSetFaults(pc::DosFaults{.diskFreeBytes = 86 + 40000});
    typeText("fits\r\r");
    ASSERT_TRUE(run());
    EXPECT_EQ(editorState.unsaved, 0);
}

TEST_F(Save, ABinBlockOverItsLimitIsRefusedBeforeAnyFileIsTouched) {
    editorState.fileKind = 0;
    editorState.bufferBytes = 65532;
    writeHostFile("big.bin", {1, 2, 3});
    // Neither 'y' nor any other answer to an overwrite question is queued, though big.bin exists:
    // the size is refused before that question.
    typeText("big\r");
    pressKeys({Enter});
    ASSERT_TRUE(run());
    EXPECT_EQ(row(21, 3, 50), "ERROR: Block over 65531 bytes, .BIN file NOT saved");
    EXPECT_EQ(row(22, 2, 11), "press a key");
    EXPECT_EQ(readHostFile("big.bin"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(editorState.unsaved, 1);

    // The largest block allowed, whose length field is FFFFh. Now the existing file is asked
    // about, so the script needs the 'y'.
    editorState.bufferBytes = 65531;
    typeText("big\r");
    pressKeys({'y'});
    ASSERT_TRUE(run());
    EXPECT_EQ(readHostFile("big.bin"), cat(binHeader(166, 65531), samples(0, 65531)));
    EXPECT_EQ(editorState.unsaved, 0);
}
