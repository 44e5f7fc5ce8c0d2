// The Load command: the browser's keys and grid, the path change, named
// mode, loading both formats, and files that are damaged or short.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/load.h"
#include "editor/save.h"
#include "editor/state.h"
#include "files/formats.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/startup.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

using namespace pc::key;
using testmachine::pressKeys;
using testmachine::textAt;
using testmachine::typeText;
using testmachine::writeHostFile;

namespace {

// Drives the Load command as a user would: files are built byte by byte, keys are queued,
// loadCommand runs until it returns or wants a key that is not there, and then the screen,
// editorState and the emulated memory are examined. The fixture fills the sample buffer with a
// stale value and puts guard bytes around free memory before each load, so a stray write shows. It
// also gives editorState unusual values, which tell a field that was set from one left alone.
// Tests that run several cases must renew the directory, the memory or the key queue between them
// where a case leaves traces.
uint8_t sampleAt(int32_t i) { return uint8_t(i * 11 + (i >> 14) + 1); }

// The pattern repeats every 256 bytes but moves up by one every 16384: byte 0 is 1 and byte 16384
// is 2. A block loaded at the wrong 16 KB step is therefore noticed, which a plain repeating
// pattern would hide.
std::vector<uint8_t> samples(int32_t count) {
    std::vector<uint8_t> v;
    for (int32_t i = 0; i < count; ++i) v.push_back(sampleAt(i));
    return v;
}

// The header takes 86 bytes: a NUL-terminated description at 0, the speed at 80 and the count at
// 82, both low byte first, then the samples. Unused bytes are FAh, so text read beyond the NUL
// would show. The count and sampleBytes are separate so that a test can make the header disagree
// with the contents. A description of more than 78 characters would be damaged by the fields
// written after it.
std::vector<uint8_t> murFile(const std::string& description, int16_t speed, int32_t count, int32_t sampleBytes) {
    std::vector<uint8_t> f(86, 0xFA);
    std::memcpy(f.data(), description.data(), description.size());
    f[description.size()] = 0;
    f[78] = 0;
    f[80] = uint8_t(speed);
    f[81] = uint8_t(uint16_t(speed) >> 8);
    // The cast to unsigned lets a negative count be stored as well: -5 becomes FB FF FF FF.
    for (int i = 0; i < 4; ++i) f[82 + i] = uint8_t(uint32_t(count) >> (8 * i));
    std::vector<uint8_t> s = samples(sampleBytes);
    f.insert(f.end(), s.begin(), s.end());
    return f;
}

// The header takes 11 bytes: the FDh mark, four address bytes, then loadLength, timing and count
// as words. loadLength also covers the timing and count words, so in a file in order it is the
// count plus 4, as 3004 for 3000 samples. Tests break that relation on purpose.
std::vector<uint8_t> binFile(uint16_t timing, uint16_t loadLength, uint16_t count, int32_t sampleBytes) {
    std::vector<uint8_t> f = {0xFD, 0x00, 0x10, 0x00, 0x00, uint8_t(loadLength), uint8_t(loadLength >> 8),
                              uint8_t(timing), uint8_t(timing >> 8), uint8_t(count), uint8_t(count >> 8)};
    std::vector<uint8_t> s = samples(sampleBytes);
    f.insert(f.end(), s.begin(), s.end());
    return f;
}

// Padding to three digits keeps the names equally long, and the number is the file's expected
// place in the listing, counted from 0.
std::string nameOf(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.MUR", i);
    return name;
}

// Differs from kGuard, so an untouched sample byte cannot pass for a guard byte or the other way
// round.
constexpr uint8_t kStale = 0xEE;
constexpr uint8_t kGuard = 0xC5;
constexpr int32_t kGuardBytes = 256;

// Each test begins with a freshly laid out memory; a test that needs less free memory, or several
// loads, calls layOut again itself.
class Load : public testmachine::DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        layOut(testmachine::kFreeMemoryBytes);
    }
    // Free memory of `freeBytes`, the SampleBuffer stale, guard bytes on
    // both sides of free memory.
    void layOut(int32_t freeBytes) {
        // Must come first: the fills below use the buffer's address and size and the bounds of
        // free memory, and the values set afterwards would otherwise be at its mercy.
        testmachine::startEditor(freeBytes);
        pc::fillMemory(editorState.sampleBufferStart, kStale, uint32_t(editorState.maxBufferBytes));
        pc::fillMemory(pc::advance(pc::freeMemoryStart, -kGuardBytes), kGuard, kGuardBytes);
        pc::fillMemory(pc::advance(pc::freeMemoryStart, freeBytes), kGuard, kGuardBytes);
        // Values that a load would not produce by chance in these tests: a successful one sets the
        // marks to -1 and viewOffset to 0.
        editorState.markStart = 100;
        editorState.markEnd = 200;
        editorState.bufferBytes = 12345;
        editorState.bytesPerSecond = 4000;
        editorState.viewOffset = 640;
    }
    // The lower side counts from 1, as byte -1 is the last one before free memory; the upper side
    // counts from 0, as offset freeMemoryBytes is already the first one behind it.
    static bool guardsIntact() {
        for (int32_t i = 1; i <= kGuardBytes; ++i)
            if (pc::peekByte(pc::advance(pc::freeMemoryStart, -i)) != kGuard) return false;
        for (int32_t i = 0; i < kGuardBytes; ++i)
            if (pc::peekByte(pc::advance(pc::freeMemoryStart, pc::freeMemoryBytes + i)) != kGuard) return false;
        return true;
    }
    // True when the command returned, false when it still wanted a key after the queue was empty.
    // In the false case the screen keeps what was drawn last, which is how the tests look at an
    // open browser.
    static bool browse() { return testmachine::runUntilOutOfKeys([] { loadCommand(false); }); }
    // Named mode takes its file name from the start of the NameTable. The buffer is zeroed and at
    // most 19 characters are copied, so byte 20 is always the NUL; longer names are cut.
    static bool named(const char* name) {
        char buffer[20] = {};
        std::strncpy(buffer, name, 19);
        pc::copyToMemory(editorState.nameTableStart, buffer, 20);
        return testmachine::runUntilOutOfKeys([] { loadCommand(true); });
    }
    static void makeFiles(int count) {
        for (int i = 0; i < count; ++i) writeHostFile(nameOf(i), murFile("", 3600, 1, 1));
    }
    // Tests often ask for one column more than the text, as in "Second file " with length 12, to
    // see that nothing trails behind it.
    static std::string row(int r, int attribute, int length) { return textAt(r, 0, length - 1, attribute); }
    // The name in grid cell k, highlighted or not ("" for a blank cell).
    static std::string cell(int k) {
        // The grid has five cells to a row, 16 columns apart, from screen row 19 on: cell 7 is at
        // column 32, row 20. Attribute 3 marks the highlighted cell, 2 a plain one.
        int attribute = testmachine::cellAttribute(16 * (k % 5), 19 + k / 5) == 3 ? 3 : 2;
        // Only 8 characters are read, so longer names appear cut: OTHER.BIN is expected as
        // "OTHER.BI".
        std::string s = textAt(19 + k / 5, 16 * (k % 5), 16 * (k % 5) + 7, attribute);
        return s == "        " ? "" : s;
    }
    // The highlighted name and its cell, or "-" when none is highlighted.
    static std::string highlighted() {
        // Returns the first highlighted cell of the 25, with its number, so a test sees both where
        // the highlight is and which file it is on.
        for (int k = 0; k < 25; ++k)
            if (testmachine::cellAttribute(16 * (k % 5), 19 + k / 5) == 3) return std::to_string(k) + ":" + cell(k);
        return "-";
    }
    // The samples of the current recording are the file's, and nothing
    // behind them changed.
    static void expectSamples(int32_t count) {
        // ASSERT stops at the first wrong byte instead of reporting thousands. It leaves only this
        // helper; the calling test goes on.
        for (int32_t i = 0; i < count; ++i) ASSERT_EQ(sampleByte(i), sampleAt(i)) << "byte " << i;
        // The check behind the samples stops at the end of the buffer, where no stale bytes were
        // laid.
        for (int32_t i = count; i < count + 1000 && i < editorState.maxBufferBytes; ++i)
            ASSERT_EQ(sampleByte(i), kStale) << "byte " << i;
    }
};

}  // namespace

// ---- The browser ----

TEST_F(Load, TheBrowserShowsItsTextsAndTheFirstPage) {
    makeFiles(3);
    // A .BIN among the .MUR files: cell 3 must stay blank, since the list shows only the kind
    // chosen by fileKind.
    writeHostFile("other.bin", binFile(166, 4, 0, 0));
    ASSERT_FALSE(browse());
    EXPECT_EQ(row(16, 3, 73), "Arrow keys move cursor. Enter to loads file. 'P' to change Path. ESC Exit");
    EXPECT_EQ(row(17, 3, 13), "Current Path:");
    EXPECT_EQ(row(18, 2, 4), "C:\\ ");
    EXPECT_EQ(cell(1), "F001.MUR");
    EXPECT_EQ(cell(2), "F002.MUR");
    EXPECT_EQ(cell(3), "");
    EXPECT_EQ(highlighted(), "0:F000.MUR");
    EXPECT_EQ(editorState.markStart, 100);

    // With fileKind 0 the same directory lists its one .BIN instead.
    editorState.fileKind = 0;
    ASSERT_FALSE(browse());
    EXPECT_EQ(highlighted(), "0:OTHER.BI");
}

TEST_F(Load, TheKeyTableMovesTheHighlightAndTheGrid) {
    // One row is a directory size, the keys pressed in it, and the grid expected afterwards; the
    // cell number in highlighted separates a moved highlight from a scrolled grid.
    struct Case {
        int files;
        std::vector<pc::KeyCode> keys;
        std::string topLeft;      // name in cell 0
        std::string highlighted;  // cell:name
        std::string bottomRow;    // names in cells 20 and 21
    };
    std::vector<pc::KeyCode> right24(24, Right), right39(39, Right), right44(44, Right), right25(25, Right);
    // Takes the list by value, so the shared runs of Right stay unchanged for other rows.
    auto with = [](std::vector<pc::KeyCode> v, std::initializer_list<pc::KeyCode> more) {
        v.insert(v.end(), more);
        return v;
    };
    // Right at cell 24 scrolls by one row of five: with 26 files F005 moves to the top left and
    // F025 is highlighted in cell 20. PgDn moves by 20 names and keeps the cell where it can; with
    // 22 files cell 2 would be F022, which does not exist, so cell 1 is taken. Home and End stay
    // within the visible page. PgUp from top F015 does nothing, but from F020 goes back to F000.
    const Case cases[] = {
        {25, {}, "F000.MUR", "0:F000.MUR", "F020.MUR F021.MUR"},
        {25, right24, "F000.MUR", "24:F024.MUR", "F020.MUR F021.MUR"},
        {25, with(right24, {Right}), "F000.MUR", "24:F024.MUR", "F020.MUR F021.MUR"},
        {26, with(right24, {Right}), "F005.MUR", "20:F025.MUR", "F025.MUR "},
        {26, with(right24, {Right, Left}), "F005.MUR", "19:F024.MUR", "F025.MUR "},
        {26, with(right24, {Right, Up, Up, Up, Up, Up}), "F000.MUR", "0:F000.MUR", "F020.MUR F021.MUR"},
        {22, {PgDn}, "F020.MUR", "0:F020.MUR", " "},
        {22, {Right, Right, PgDn}, "F020.MUR", "1:F021.MUR", " "},
        {21, {PgDn}, "F000.MUR", "0:F000.MUR", "F020.MUR "},
        {401, right39, "F015.MUR", "24:F039.MUR", "F035.MUR F036.MUR"},
        {401, with(right39, {PgUp}), "F015.MUR", "24:F039.MUR", "F035.MUR F036.MUR"},
        {401, with(right44, {PgUp}), "F000.MUR", "24:F024.MUR", "F020.MUR F021.MUR"},
        {401, with(right25, {Home}), "F005.MUR", "0:F005.MUR", "F025.MUR F026.MUR"},
        {401, with(right25, {End}), "F005.MUR", "24:F029.MUR", "F025.MUR F026.MUR"},
        {22, {End}, "F000.MUR", "21:F021.MUR", "F020.MUR F021.MUR"},
        {22, {Up, Down, Down, Down, Down}, "F000.MUR", "20:F020.MUR", "F020.MUR F021.MUR"},
        {22, {Right, Right, Down, Down, Down, Down}, "F000.MUR", "17:F017.MUR", "F020.MUR F021.MUR"},
        {26, {Left, Up, 'x', F2}, "F000.MUR", "0:F000.MUR", "F020.MUR F021.MUR"},
        {401, {PgDn, PgDn}, "F040.MUR", "0:F040.MUR", "F060.MUR F061.MUR"},
    };
    // The number of files now on disk. Neighbouring rows of the same size reuse the directory; a
    // change of size needs a new one, as files left from a larger set would be listed too.
    int made = 0;
    for (const Case& c : cases) {
        if (c.files != made) {
            testmachine::useTempDirectory();
            makeFiles(c.files);
            made = c.files;
        }
        std::string label = std::to_string(c.files) + " files, " + std::to_string(c.keys.size()) + " keys";
        for (pc::KeyCode k : c.keys) pc::pushKey(k);
        // No row holds a key that leaves the browser, so it must still be waiting.
        ASSERT_FALSE(browse()) << label;
        EXPECT_EQ(cell(0), c.topLeft) << label;
        EXPECT_EQ(highlighted(), c.highlighted) << label;
        EXPECT_EQ(cell(20) + " " + cell(21), c.bottomRow) << label;
    }
}

TEST_F(Load, FourHundredAndOneFilesFillTheTableAndNoMore) {
    makeFiles(401);
    // This is the first byte behind the NameTable; an entry for the 401st file would overwrite it.
    pc::pokeByte(editorState.sampleBufferStart, 0x42);
    // Nineteen presses already reach the last page, from F380 to F399. The remaining ones must not
    // move past it.
    for (int i = 0; i < 30; ++i) pc::pushKey(PgDn);
    pc::pushKey(End);
    ASSERT_FALSE(browse());
    EXPECT_EQ(pc::peekByte(editorState.sampleBufferStart), 0x42);  // behind the NameTable
    EXPECT_EQ(highlighted(), "19:F399.MUR");
    EXPECT_EQ(cell(20), "");
    EXPECT_TRUE(guardsIntact());
}

TEST_F(Load, NoFilesShowsSoAndEnterLeavesWithoutLoading) {
    ASSERT_FALSE(browse());
    EXPECT_EQ(row(19, 2, 14), "No Files Found");
    pressKeys({PgDn});
    ASSERT_FALSE(browse());
    EXPECT_EQ(row(19, 2, 14), "              ");  // PgDn clears the grid and draws nothing
    // Enter with nothing listed ends the command without a load, so unlike a failed open it keeps
    // the marks.
    pressKeys({Home, End, Left, Right, Enter});
    ASSERT_TRUE(browse());
    EXPECT_EQ(editorState.markStart, 100);
    EXPECT_EQ(editorState.bufferBytes, 12345);
}

TEST_F(Load, WithNoFilesTheMovingKeysChangeNothing) {
    // What lies in front of the NameTable reads as names if the selection
    // ever leaves the table.
    pc::fillMemory(pc::advance(pc::freeMemoryStart, -kGuardBytes), 'Z', kGuardBytes);
    // Each list needs at least two keys, because the second is looked at below to tell whether the
    // grid was cleared; a paging key has to stand there. The Z fill has replaced the lower guard
    // bytes, so the loop at the end checks for Z in their place.
    const std::vector<pc::KeyCode> cases[] = {
        {End, Left}, {End, Up}, {End, Right}, {End, Down}, {Home, Left, Left}, {End, End, Up, Up},
        {Down, Down, Down, Down, Down, Down}, {End, PgUp, Left}, {End, PgDn, Up},
    };
    for (const auto& keys : cases) {
        for (pc::KeyCode k : keys) pc::pushKey(k);
        pc::pushKey(Enter);
        std::string label = "keys";
        for (pc::KeyCode k : keys) {
            char hex[8];
            std::snprintf(hex, sizeof hex, " %04X", unsigned(k));
            label += hex;
        }
        ASSERT_TRUE(browse()) << label;
        // PgUp and PgDn clear the grid; else "No Files Found" stays where it was.
        bool paged = keys[1] == PgUp || keys[1] == PgDn;
        // The message takes 14 columns, and 66 blanks fill the row up to 80.
        EXPECT_EQ(row(19, 2, 80), paged ? std::string(80, ' ') : "No Files Found" + std::string(66, ' ')) << label;
        for (int r = 20; r <= 23; ++r) EXPECT_EQ(row(r, 2, 80), std::string(80, ' ')) << label << ", row " << r;
        EXPECT_EQ(highlighted(), "-") << label;
        EXPECT_EQ(editorState.bufferBytes, 12345) << label;  // nothing was loaded
        for (int32_t i = 1; i <= kGuardBytes; ++i)
            ASSERT_EQ(pc::peekByte(pc::advance(pc::freeMemoryStart, -i)), 'Z') << label;
    }
}

TEST_F(Load, EscOrF1LeavesEverythingAsItWas) {
    makeFiles(3);
    for (pc::KeyCode leave : {Esc, F1}) {
        // Right moves the highlight first, so leaving is tested after the selection has changed.
        pressKeys({Right, leave});
        ASSERT_TRUE(browse());
        EXPECT_EQ(editorState.markStart, 100);
        EXPECT_EQ(editorState.markEnd, 200);
        EXPECT_EQ(editorState.bufferBytes, 12345);
        EXPECT_EQ(editorState.viewOffset, 640);
    }
}

// ---- The path ----

TEST_F(Load, APathChangeListsTheNewDirectory) {
    std::filesystem::create_directory(testmachine::tempPath("Sub"));
    makeFiles(2);
    writeHostFile("Sub/inner.mur", murFile("", 3600, 1, 1));
    // The editor opens with the current path in it. End puts the cursor behind C:\, so that SUB is
    // added to it.
    pressKeys({'p', End});
    typeText("SUB\r");
    ASSERT_FALSE(browse());
    EXPECT_EQ(row(17, 3, 14), "Current Path: ");
    EXPECT_EQ(row(18, 2, 8), "C:\\SUB  ");
    EXPECT_EQ(highlighted(), "0:INNER.MU");
    EXPECT_EQ(cell(1), "");
    // The new directory stays the current one.
    char dir[64];
    // Drive 0 stands for the current drive, and the result has neither drive letter nor leading
    // backslash.
    pc::dosGetCurrentDirectory(0, dir);
    EXPECT_STREQ(dir, "SUB");
}

// In the path editor Esc takes the text typed so far, just as Enter does; in the browser it leaves
// the command.
TEST_F(Load, EscInThePathEditorStillChangesThePath) {
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    pressKeys({'P', End});
    typeText("sub");
    pressKeys({Esc});
    ASSERT_FALSE(browse());
    EXPECT_EQ(row(18, 2, 8), "C:\\SUB  ");
}

TEST_F(Load, APathThatDoesNotExistLeavesTheDirectory) {
    makeFiles(2);
    pressKeys({'p', End});
    typeText("NOSUCH\r");
    ASSERT_FALSE(browse());
    // Ten columns are compared, so the rejected NOSUCH must also have been wiped from the screen.
    EXPECT_EQ(row(18, 2, 10), "C:\\       ");
    EXPECT_EQ(highlighted(), "0:F000.MUR");
    EXPECT_EQ(cell(1), "F001.MUR");
}

TEST_F(Load, ALowerCaseDriveLetterSelectsTheDrive) {
    pressKeys({'p'});
    typeText("d:\\\r");
    ASSERT_FALSE(browse());
    // Drives count from 0 for A, so 3 is D.
    EXPECT_EQ(pc::dosGetCurrentDrive(), 3);
    EXPECT_EQ(row(18, 2, 4), "D:\\ ");
    // A drive that does not exist leaves the current one.
    pressKeys({'p'});
    typeText("q:\\\r");
    ASSERT_FALSE(browse());
    EXPECT_EQ(pc::dosGetCurrentDrive(), 3);
    EXPECT_EQ(row(18, 2, 4), "D:\\ ");
}

// ---- Loading ----

TEST_F(Load, AChosenMurFileBecomesTheRecording) {
    writeHostFile("a.mur", murFile("", 3600, 1, 1));
    // 40000 samples do not fit in a signed 16-bit count and cross two of the pattern's 16384-byte
    // steps.
    writeHostFile("b.mur", murFile("Second file", 5000, 40000, 40000));
    pressKeys({Right, Enter});
    ASSERT_TRUE(browse());
    EXPECT_EQ(editorState.bytesPerSecond, 5000);
    EXPECT_EQ(editorState.bufferBytes, 40000);
    EXPECT_EQ(editorState.viewOffset, 0);
    // -1 means that no mark is set.
    EXPECT_EQ(editorState.markStart, -1);
    EXPECT_EQ(editorState.markEnd, -1);
    EXPECT_EQ(editorState.fileKind, 1);
    expectSamples(40000);
    EXPECT_EQ(row(16, 3, 13), "Loading file:");
    EXPECT_EQ(row(17, 2, 5), "B.MUR");
    EXPECT_EQ(row(19, 2, 12), "Second file ");
    EXPECT_TRUE(guardsIntact());
}

TEST_F(Load, AChosenBinFileBecomesTheRecording) {
    editorState.fileKind = 0;
    writeHostFile("b.bin", binFile(119, 3004, 3000, 3000));
    pressKeys({Enter});
    ASSERT_TRUE(browse());
    // Speed falls as the timing value rises: 166 gives 3600 and 119 gives 5021.
    EXPECT_EQ(editorState.bytesPerSecond, 5021);
    EXPECT_EQ(editorState.bufferBytes, 3000);
    EXPECT_EQ(editorState.fileKind, 0);
    expectSamples(3000);
    EXPECT_EQ(editorState.viewOffset, 0);
}

// The speed is inversely related to the timing value, so zero has no meaningful quotient. The load
// must still go through, with speed 0.
TEST_F(Load, ABinWithTimingValueZeroHasSpeedZero) {
    editorState.fileKind = 0;
    writeHostFile("z.bin", binFile(0, 14, 10, 10));
    pressKeys({Enter});
    ASSERT_TRUE(browse());
    EXPECT_EQ(editorState.bytesPerSecond, 0);
    EXPECT_EQ(editorState.bufferBytes, 10);
}

TEST_F(Load, AFileThatCannotBeOpenedStillClearsTheMarks) {
    makeFiles(1);
    // Set after the file was written, so that it is still listed and only opening it fails.
    pc::dosSetFaults(pc::DosFaults{.openFails = true});
    pressKeys({Enter});
    // The single Enter was used to choose the file, so the command is left waiting at "press a
    // key".
    ASSERT_FALSE(browse());
    EXPECT_EQ(row(20, 3, 23), "ERROR: Cannot open file");
    EXPECT_EQ(row(21, 2, 11), "press a key");
    // The marks are cleared before the file is opened, while the old recording keeps its length.
    EXPECT_EQ(editorState.markStart, -1);
    EXPECT_EQ(editorState.markEnd, -1);
    EXPECT_EQ(editorState.bufferBytes, 12345);
}

TEST_F(Load, ABinWithoutItsMarkIsRefused) {
    editorState.fileKind = 0;
    writeHostFile("x.bin", murFile("not a bin", 3600, 10, 10));
    // The first Enter chooses the file, the second answers "press a key".
    pressKeys({Enter, Enter});
    ASSERT_TRUE(browse());
    EXPECT_EQ(row(20, 3, 38), "ERROR: File is not a BLoad format file");
    EXPECT_EQ(editorState.markStart, -1);
    EXPECT_EQ(editorState.bufferBytes, 12345);
    EXPECT_EQ(editorState.bytesPerSecond, 4000);
    // DOS gives out the lowest free handle, and 0 to 4 are the standard ones. A file left open
    // would hold 5 and push this one to 6.
    EXPECT_EQ(pc::dosCreate("PROBE", 0), 5);  // the file was closed
}

// ---- Named mode ----

TEST_F(Load, NamedModeAddsTheExtensionAndLoadsAMur) {
    writeHostFile("speech.mur", murFile("Hi", 3600, 500, 500));
    ASSERT_TRUE(named("SPEECH"));
    EXPECT_EQ(editorState.bufferBytes, 500);
    EXPECT_EQ(editorState.fileKind, 1);
    expectSamples(500);
    EXPECT_EQ(row(17, 2, 10), "SPEECH.MUR");
}

TEST_F(Load, NamedModeTellsABinByItsFirstByte) {
    writeHostFile("speech.bin", binFile(166, 1004, 1000, 1000));
    ASSERT_TRUE(named("speech.bin"));
    // The kind follows the file's contents: FDh as first byte selects .BIN, and fileKind is
    // changed to match.
    EXPECT_EQ(editorState.fileKind, 0);
    EXPECT_EQ(editorState.bufferBytes, 1000);
    EXPECT_EQ(editorState.bytesPerSecond, 3600);
    expectSamples(1000);
}

TEST_F(Load, NamedModeTakesAMurWhoseDescriptionStartsWithFDhForABin) {
    // The description "\xFD\x00\x10\x00\x00\x14\x00..." reads as a BLOAD
    // header of 16 sample bytes.
    std::vector<uint8_t> file = murFile("", 3600, 100, 100);
    // loadLength 14h is 20, that is 16 samples and the 4 bytes of timing and count; timing A6h is
    // 166, hence speed 3600; the count is 10h.
    const uint8_t fake[11] = {0xFD, 0x00, 0x10, 0x00, 0x00, 0x14, 0x00, 0xA6, 0x00, 0x10, 0x00};
    std::memcpy(file.data(), fake, sizeof fake);
    writeHostFile("odd.mur", file);
    ASSERT_TRUE(named("ODD"));
    EXPECT_EQ(editorState.fileKind, 0);
    EXPECT_EQ(editorState.bufferBytes, 16);
    EXPECT_EQ(editorState.bytesPerSecond, 3600);
    // The samples follow the 11-byte header, so they come from what would be the description, not
    // from offset 86.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(sampleByte(i), file[11 + i]);
}

TEST_F(Load, NamedModeOnAMissingFileShowsTheError) {
    ASSERT_FALSE(named("NONE"));
    EXPECT_EQ(row(17, 2, 8), "NONE.MUR");
    EXPECT_EQ(row(20, 3, 23), "ERROR: Cannot open file");
}

// ---- Damaged and short files ----

TEST_F(Load, DamagedFilesStayInsideTheSampleBuffer) {
    struct Case {
        const char* what;
        uint16_t fileKind;
        std::vector<uint8_t> file;
        int32_t bufferBytes;   // afterwards
        const char* warning;   // row 20, attribute 2; "" for none
        bool tooLarge;         // row 18
        // Differs from bufferBytes where more is read than kept: with loadLength 1004 and count
        // 500, 1000 bytes reach the buffer but only 500 count as the recording.
        int32_t touched = -1;  // bytes of the buffer the load may change; -1: bufferBytes
    };
    layOut(5200 + 30000);  // a SampleBuffer of 30000 bytes
    // All 86 header bytes start as 'A', then speed 0E10h (3600) and count 10 are put in. Growing
    // the file to 96 bytes adds exactly those 10 samples.
    std::vector<uint8_t> noNul(86, 'A');
    noNul[80] = 0x10, noNul[81] = 0x0E, noNul[82] = 10, noNul[83] = noNul[84] = noNul[85] = 0;
    noNul.resize(96, 0x33);
    const char* shortFile = "WARNING: File is shorter than its header says";
    const char* damaged = "WARNING: File header is damaged";
    // The result is the smallest of what the header claims, what the file holds and what fits: a
    // count of 99999 with 20000 samples present gives 20000 and both warnings. A negative count or
    // a loadLength below 4 leaves no samples at all.
    const Case cases[] = {
        {".MUR in order", 1, murFile("x", 3600, 100, 100), 100, "", false},
        {".MUR with fewer samples than counted", 1, murFile("x", 3600, 1000, 600), 600, shortFile, false},
        {".MUR shorter than its header", 1, std::vector<uint8_t>(30, 'x'), 0, shortFile, false},
        {".MUR of no bytes", 1, {}, 0, shortFile, false},
        {".MUR with a negative count", 1, murFile("x", 3600, -5, 100), 0, damaged, false},
        {".MUR larger than memory", 1, murFile("x", 3600, 40000, 40000), 30000, "", true},
        {".MUR counting more than memory, holding less", 1, murFile("x", 3600, 99999, 20000), 20000, shortFile,
         true},
        {".MUR description without a NUL", 1, noNul, 10, "", false},
        {".BIN in order", 0, binFile(166, 104, 100, 100), 100, "", false},
        {".BIN with loadLength below 4", 0, binFile(166, 3, 0, 100), 0, damaged, false},
        {".BIN with loadLength 0 and a count", 0, binFile(166, 0, 50, 100), 0, damaged, false},
        {".BIN larger than memory", 0, binFile(166, 40004, 40000, 40000), 30000, "", true},
        {".BIN with fewer samples than counted", 0, binFile(166, 1004, 1000, 300), 300, shortFile, false},
        {".BIN with a smaller count word", 0, binFile(166, 1004, 500, 1000), 500, damaged, false, 1000},
        {".BIN shorter than its header", 0, {0xFD, 0x00, 0x10, 0x00, 0x00}, 0, shortFile, false},
    };
    for (const Case& c : cases) {
        testmachine::useTempDirectory();
        // Fills the buffer with stale bytes again, or samples from the row before would look like
        // stray writes.
        layOut(5200 + 30000);
        editorState.fileKind = c.fileKind;
        writeHostFile("f.x", c.file);
        // One spare key: a warning that waits for a key uses it up, otherwise it stays in the
        // queue. The number of keys left is checked below.
        pressKeys({Enter});
        ASSERT_TRUE(named("F.X")) << c.what;
        EXPECT_EQ(editorState.bufferBytes, c.bufferBytes) << c.what;
        EXPECT_TRUE(guardsIntact()) << c.what;
        if (c.fileKind == 1 && c.file.size() > 86) {
            for (int32_t i = 0; i < c.bufferBytes; ++i) ASSERT_EQ(sampleByte(i), c.file[86 + i]) << c.what;
        }
        for (int32_t i = c.touched < 0 ? c.bufferBytes : c.touched; i < editorState.maxBufferBytes; ++i)
            ASSERT_EQ(sampleByte(i), kStale) << c.what << ": byte " << i;
        std::string warning = c.warning;
        EXPECT_EQ(row(20, 2, int(warning.size()) + 1), warning + " ") << c.what;
        if (!warning.empty()) {
            EXPECT_EQ(row(21, 2, 11), "press a key") << c.what;
        }
        // Comparing the two truth values also fails a row where the warning appears without cause.
        EXPECT_EQ(row(18, 2, 34) == "WARNING: File too large for memory", c.tooLarge) << c.what;
        // Being too large is reported without a pause, so that warning alone leaves the key in the
        // queue.
        EXPECT_EQ(pc::keysWaiting(), warning.empty() ? 1 : 0) << c.what;
        // A key left over would otherwise answer a prompt in the next row.
        pc::clearKeyboard();
    }
}

// The 'A's run on through byte 79 with no NUL before the speed field, yet only columns 0 to 78 may
// be written. Column 79 keeps attribute 0, which shows that it was not touched.
TEST_F(Load, ADescriptionWithoutNulStopsBeforeTheLastColumn) {
    std::vector<uint8_t> file(86, 'A');
    file[80] = 0x10, file[81] = 0x0E;
    file[82] = file[83] = file[84] = file[85] = 0;
    writeHostFile("d.mur", file);
    ASSERT_TRUE(named("D"));
    EXPECT_EQ(row(19, 2, 79), std::string(79, 'A'));
    EXPECT_EQ(testmachine::cellAttribute(79, 19), 0);
}

// ---- Round trips through Save ----

TEST_F(Load, WhatSaveWritesLoadsBackThroughTheBrowser) {
    struct Case {
        uint16_t fileKind;
        int16_t speed;
        int16_t speedBack;
    };
    // A .MUR stores the speed itself, so 5000 comes back unchanged. A .BIN stores a timing value,
    // and 5000 returns as 5021, the speed of timing value 119; 3600 survives exactly.
    const Case cases[] = {{1, 5000, 5000}, {0, 5000, 5021}, {0, 3600, 3600}};
    for (const Case& c : cases) {
        testmachine::useTempDirectory();
        for (int32_t i = 0; i < 20000; ++i) pc::pokeByte(samplePointer(i), sampleAt(i));
        editorState.fileKind = c.fileKind;
        editorState.bytesPerSecond = c.speed;
        editorState.bufferBytes = 20000;
        editorState.markStart = editorState.markEnd = -1;
        // Saving a .MUR asks for a name and then a description, a .BIN only for a name. A wrong
        // number of answers would leave the command waiting or keys unused.
        typeText(c.fileKind ? "trip\rround trip\r" : "trip\r");
        ASSERT_TRUE(testmachine::runUntilOutOfKeys(saveCommand));
        // Wipes the samples just saved, so they can only come back from the file. The fill reaches
        // past the 1000 bytes that expectSamples checks behind them.
        pc::fillMemory(editorState.sampleBufferStart, kStale, 30000);
        // A speed neither format should return here, so a load that failed to set it would be
        // noticed.
        editorState.bytesPerSecond = 1;
        pressKeys({Enter});
        ASSERT_TRUE(browse());
        EXPECT_EQ(editorState.bytesPerSecond, c.speedBack);
        EXPECT_EQ(editorState.bufferBytes, 20000);
        expectSamples(20000);
        if (c.fileKind) {
            EXPECT_EQ(row(19, 2, 11), "round trip ");
        }
    }
}

// ---- Start-up with a file name ----

TEST_F(Load, StartUpLoadsTheNamedFileCutAtNineteenCharacters) {
    std::filesystem::create_directories(testmachine::tempPath("aaaaaaaa/bbbbbbbb"));
    // The 19 characters kept are AAAAAAAA\BBBBBBBB\C, that is 8 + 1 + 8 + 1 + 1, and with the
    // extension added they name this file. The other file matches the whole name; the lengths 700
    // and 800 tell which one was loaded.
    writeHostFile("aaaaaaaa/bbbbbbbb/c.mur", murFile("cut", 3600, 700, 700));
    writeHostFile("aaaaaaaa/bbbbbbbb/cdefgh.mur", murFile("whole", 3600, 800, 800));
    // The load comes before the command loop, which then waits for a key.
    testmachine::runUntilOutOfKeys(
        [] { pc::runProgramWithTail(murmexMain, "MURMEX.EXE", "AAAAAAAA\\BBBBBBBB\\CDEFGH second"); });
    EXPECT_EQ(editorState.bufferBytes, 700);
    EXPECT_EQ(editorState.markStart, -1);
    // Room for the 19 characters, the four of .MUR and the NUL, 24 in all.
    char name[25];
    pc::copyFromMemory(name, editorState.nameTableStart, sizeof name);
    EXPECT_STREQ(name, "AAAAAAAA\\BBBBBBBB\\C.MUR");
}
