// The DOS file services over a temporary host directory: names, paths,
// drives, the directory search, handles, and the faults tests can ask for.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/memory.h"
#include "tests/machine.h"

using namespace pc;
using testmachine::DiskTest;
using testmachine::hostFileExists;
using testmachine::readHostFile;
using testmachine::writeHostFile;

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

std::string readAll(Handle h) {
    std::string s;
    char buffer[256];
    while (uint16_t n = dosRead(h, buffer, sizeof buffer)) s.append(buffer, n);
    return s;
}

// Every name that find first and next give for `pattern`, joined by blanks.
std::string listing(const char* pattern, uint16_t attribute = 0) {
    uint8_t dta[kDtaBytes];
    dosSetDiskTransferArea(dta);
    std::string names;
    for (int16_t e = dosFindFirst(pattern, attribute); e == 0; e = dosFindNext()) {
        if (!names.empty()) names += ' ';
        names += reinterpret_cast<const char*>(dta + kDtaNameOffset);
    }
    return names;
}

std::string currentDirectory(uint8_t driveNumber = 0) {
    char out[64];
    std::memset(out, 'x', sizeof out);
    if (dosGetCurrentDirectory(driveNumber, out) != 0) return "<error>";
    return out;
}

}  // namespace

// ---- Names and paths ----

TEST_F(DiskTest, OpenMatchesNamesWithoutRegardToCase) {
    writeHostFile("rec.mur", bytesOf("lower"));
    writeHostFile("Mixed.Bin", bytesOf("mixed"));
    std::filesystem::create_directory(testmachine::tempPath("Sub"));
    writeHostFile("Sub/Inner.mur", bytesOf("inner"));
    struct Case {
        const char* path;
        const char* contents;  // nullptr: the open must fail
    };
    const Case cases[] = {
        {"REC.MUR", "lower"},          {"rec.mur", "lower"},
        {"Rec.Mur", "lower"},          {"c:\\rec.mur", "lower"},
        {"C:/REC.MUR", "lower"},       {"\\REC.MUR", "lower"},
        {"MIXED.BIN", "mixed"},        {"mixed.bin", "mixed"},
        {"SUB\\INNER.MUR", "inner"},   {"sub/inner.mur", "inner"},
        {".\\SUB\\..\\SUB\\INNER.MUR", "inner"},
        {"SUB\\\\INNER.MUR", "inner"},  // an empty step is skipped
        {"REC.MU", nullptr},           {"REC", nullptr},
        {"NOSUCH\\INNER.MUR", nullptr}, {"..\\REC.MUR", nullptr},  // nothing above the root of C:
        {"SUB", nullptr},              // a directory is not a file
        {"X:\\REC.MUR", nullptr},      {"", nullptr},
    };
    for (const Case& c : cases) {
        Handle h = dosOpen(c.path, 0);
        if (!c.contents) {
            EXPECT_EQ(h, kNoHandle) << c.path;
            dosClose(h);
            continue;
        }
        ASSERT_NE(h, kNoHandle) << c.path;
        EXPECT_EQ(readAll(h), c.contents) << c.path;
        dosClose(h);
    }
}

TEST_F(DiskTest, FailedOpensSayWhy) {
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    struct Case {
        const char* path;
        int16_t error;
    };
    const Case cases[] = {
        {"NONE.MUR", kFileNotFound},
        {"NODIR\\A.MUR", kPathNotFound},
        {"Q:\\A.MUR", kInvalidDrive},
        {"A:A.MUR", kInvalidDrive},  // no diskette drives
        {"SUB", kAccessDenied},
        {"TOOLONGNAME.MUR", kFileNotFound},
        {"A.MURX", kFileNotFound},
        {"A*.MUR", kFileNotFound},  // no wildcards in an open
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dosOpen(c.path, 0), kNoHandle) << c.path;
        EXPECT_EQ(dosLastError(), c.error) << c.path;
    }
}

TEST_F(DiskTest, HostNamesThatAreNot83CannotBeOpened) {
    for (const char* name : {"recording.mur", "two.dots.mur", "a b.mur", ".hidden", "rec.murx"})
        writeHostFile(name, bytesOf("x"));
    for (const char* name : {"recording.mur", "RECORDIN.MUR", "two.dots.mur", "a b.mur", ".hidden",
                             "rec.murx", "REC.MUR"}) {
        EXPECT_EQ(dosOpen(name, 0), kNoHandle) << name;
    }
}

TEST_F(DiskTest, CreateMakesLowerCaseNamesAndTruncatesTheFileDosSees) {
    writeHostFile("Old.Mur", bytesOf("old contents"));
    Handle h = dosCreate("NEW.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(dosWrite(h, "abc", 3), 3);
    dosClose(h);
    EXPECT_EQ(readHostFile("new.mur"), bytesOf("abc"));

    h = dosCreate("old.mur", 0);
    ASSERT_NE(h, kNoHandle);
    dosClose(h);
    EXPECT_TRUE(hostFileExists("Old.Mur"));
    EXPECT_TRUE(readHostFile("Old.Mur").empty());
    EXPECT_FALSE(hostFileExists("old.mur"));
}

TEST_F(DiskTest, CreateRefusesDirectoriesMissingPathsAndBadNames) {
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    for (const char* path : {"SUB", "NODIR\\A.MUR", "recording.mur", "A?.MUR", "Q:\\A.MUR", "\\"}) {
        EXPECT_EQ(dosCreate(path, 0), kNoHandle) << path;
    }
    Handle h = dosCreate("sub\\In.Mur", 0);
    ASSERT_NE(h, kNoHandle);
    dosClose(h);
    EXPECT_TRUE(hostFileExists("sub/in.mur"));
}

TEST_F(DiskTest, OfNamesDifferingInCaseTheFirstInByteOrderIsSeen) {
    writeHostFile("rec.mur", bytesOf("third"));
    writeHostFile("Rec.mur", bytesOf("second"));
    writeHostFile("REC.MUR", bytesOf("first"));
    Handle h = dosOpen("rec.mur", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(readAll(h), "first");
    dosClose(h);
    EXPECT_EQ(listing("*.MUR"), "REC.MUR");
}

TEST_F(DiskTest, PipesAndDevicesAreNotFiles) {
    ASSERT_EQ(mkfifo(testmachine::tempPath("pipe.mur").c_str(), 0600), 0);
    EXPECT_EQ(dosOpen("PIPE.MUR", 0), kNoHandle);
    EXPECT_EQ(listing("*.MUR"), "");
    EXPECT_EQ(dosOpen("D:\\DEV\\NULL", 0), kNoHandle);
}

// ---- The directory search ----

TEST_F(DiskTest, FindListsOrdinaryFilesThatMatchInNameOrder) {
    for (const char* name : {"b.mur", "A.MUR", "c.bin", "noext", "longname1.mur", "two.dots.mur",
                             ".hidden.mur", "x y.mur", "Q.MUR", "q1.mur"})
        writeHostFile(name, bytesOf("x"));
    std::filesystem::create_directory(testmachine::tempPath("dir.mur"));
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    writeHostFile("sub/in.mur", bytesOf("x"));
    struct Case {
        const char* pattern;
        uint16_t attribute;
        const char* names;
    };
    const Case cases[] = {
        {"*.MUR", 0, "A.MUR B.MUR Q.MUR Q1.MUR"},
        {"*.mur", 0, "A.MUR B.MUR Q.MUR Q1.MUR"},
        {"?.MUR", 0, "A.MUR B.MUR Q.MUR"},
        {"Q*.MUR", 0, "Q.MUR Q1.MUR"},
        {"*.BIN", 0, "C.BIN"},
        {"*", 0, "NOEXT"},  // a blank extension matches only a blank one
        {"*.*", 0, "A.MUR B.MUR C.BIN NOEXT Q.MUR Q1.MUR"},
        {"*.MUR", 0x10, "A.MUR B.MUR DIR.MUR Q.MUR Q1.MUR"},
        {"SUB\\*.MUR", 0, "IN.MUR"},
        {"c:/sub/*.MUR", 0, "IN.MUR"},
        {"*.WAV", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(listing(c.pattern, c.attribute), c.names) << c.pattern;
}

TEST_F(DiskTest, FindFillsTheTransferAreaAndEndsWithNoMoreFiles) {
    writeHostFile("abcdefgh.mur", std::vector<uint8_t>(70000, 1));
    uint8_t area[64];
    std::memset(area, 0xEE, sizeof area);
    dosSetDiskTransferArea(area);
    ASSERT_EQ(dosFindFirst("*.MUR", 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(area + kDtaNameOffset), "ABCDEFGH.MUR");
    EXPECT_EQ(area[21], 0x20);
    EXPECT_EQ(area[26] | (area[27] << 8) | (area[28] << 16) | (area[29] << 24), 70000);
    for (int i = kDtaBytes; i < 64; ++i) EXPECT_EQ(area[i], 0xEE) << "byte " << i;
    EXPECT_EQ(dosFindNext(), kNoMoreFiles);
    EXPECT_EQ(dosFindNext(), kNoMoreFiles);
    EXPECT_EQ(dosFindFirst("*.BIN", 0), kNoMoreFiles);
    EXPECT_EQ(dosFindFirst("NODIR\\*.MUR", 0), kPathNotFound);
}

TEST_F(DiskTest, LongHostNamesNeverReachTheTransferArea) {
    std::string longName(200, 'a');
    writeHostFile(longName + ".mur", bytesOf("x"));
    writeHostFile("aaaaaaaaa.mur", bytesOf("x"));
    writeHostFile("a.murmur", bytesOf("x"));
    std::filesystem::create_directory(testmachine::tempPath(longName));
    EXPECT_EQ(listing("*.*", 0x10), "");
}

TEST_F(DiskTest, FourHundredAndOneFilesAreAllListed) {
    for (int i = 0; i < 401; ++i) writeHostFile("f" + std::to_string(i) + ".mur", bytesOf("x"));
    std::string names = listing("*.MUR");
    int count = 0;
    for (size_t at = 0; at != std::string::npos; at = names.find(' ', at + 1)) ++count;
    EXPECT_EQ(count, 401);
    EXPECT_EQ(names.substr(0, 20), "F0.MUR F1.MUR F10.MU");
}

// ---- Drives and directories ----

TEST_F(DiskTest, TheStartDirectoryIsTheRootOfDriveC) {
    EXPECT_EQ(dosGetCurrentDrive(), 2);
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(currentDirectory(3), "");
    EXPECT_EQ(currentDirectory(4), "");  // D:, the host root
    EXPECT_EQ(currentDirectory(1), "<error>");
    EXPECT_EQ(dosGetCurrentDirectory(1, nullptr), kInvalidDrive);
}

TEST_F(DiskTest, ChangeDirectoryFollowsThePathAndRefusesWhatDoesNotExist) {
    std::filesystem::create_directories(testmachine::tempPath("Sub/Deeper"));
    writeHostFile("Sub/file.mur", bytesOf("x"));
    struct Case {
        const char* path;
        int16_t result;
        const char* directory;  // afterwards
    };
    const Case cases[] = {
        {"sub", 0, "SUB"},
        {"DEEPER", 0, "SUB\\DEEPER"},
        {"..", 0, "SUB"},
        {"nosuch", kPathNotFound, "SUB"},
        {"FILE.MUR", kPathNotFound, "SUB"},
        {"..\\..", kPathNotFound, "SUB"},
        {"c:\\sub\\deeper\\", 0, "SUB\\DEEPER"},
        {"\\", 0, ""},
        {"C:/Sub/./Deeper", 0, "SUB\\DEEPER"},
        {"C:", kPathNotFound, "SUB\\DEEPER"},
        {"", kPathNotFound, "SUB\\DEEPER"},
        {"q:\\", kInvalidDrive, "SUB\\DEEPER"},
        {"C:\\", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dosChangeDirectory(c.path), c.result) << c.path;
        EXPECT_EQ(currentDirectory(), c.directory) << c.path;
    }
    dosChangeDirectory("SUB");
    EXPECT_EQ(listing("*.MUR"), "FILE.MUR");
    Handle h = dosOpen("file.mur", 0);
    EXPECT_NE(h, kNoHandle);
    dosClose(h);
}

TEST_F(DiskTest, DrivesKeepTheirOwnCurrentDirectories) {
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    EXPECT_EQ(dosChangeDirectory("SUB"), 0);
    // A lower-case letter names the drive as well.
    EXPECT_EQ(dosChangeDirectory("d:\\"), 0);
    EXPECT_EQ(dosGetCurrentDrive(), 2);  // changing D:'s directory does not select D:
    dosSelectDisk(uint8_t('d' - 'a'));
    EXPECT_EQ(dosGetCurrentDrive(), 3);
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(currentDirectory(3), "SUB");
    dosSelectDisk(16);  // Q: does not exist
    EXPECT_EQ(dosGetCurrentDrive(), 3);
    dosSelectDisk(0);  // nor does A:
    EXPECT_EQ(dosGetCurrentDrive(), 3);
    dosSelectDisk(2);
    EXPECT_EQ(currentDirectory(), "SUB");
}

TEST_F(DiskTest, TheCurrentDirectoryNeverPassesSixtyThreeCharacters) {
    // Eight levels of eight characters: 71 characters from the root.
    std::string dir = testmachine::tempPath("");
    std::string dosPath;
    for (int level = 0; level < 8; ++level) {
        std::string name = "LEVEL00" + std::to_string(level);
        dir += "/" + name;
        std::filesystem::create_directory(dir);
        if (level) dosPath += '\\';
        dosPath += name;
        int16_t result = dosChangeDirectory(("\\" + dosPath).c_str());
        if (dosPath.size() <= 63) {
            EXPECT_EQ(result, 0) << dosPath;
            EXPECT_EQ(currentDirectory(), dosPath);
        } else {
            EXPECT_EQ(result, kPathNotFound) << dosPath;
            EXPECT_LE(currentDirectory().size(), 63u);
        }
    }
}

TEST_F(DiskTest, StartUnderTheHomeDirectoryReachesItsWholeTree) {
    // The temporary directory's own name is not an 8.3 name, so the host
    // root cannot be the root of C:, but the home directory can.
    std::filesystem::create_directories(testmachine::tempPath("home/Sounds"));
    writeHostFile("home/other.mur", bytesOf("up"));
    dosStartIn(testmachine::tempPath("home/Sounds").c_str(), testmachine::tempPath("home").c_str());
    EXPECT_EQ(currentDirectory(), "SOUNDS");
    Handle h = dosOpen("..\\OTHER.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(readAll(h), "up");
    dosClose(h);
    EXPECT_EQ(dosChangeDirectory(".."), 0);
    EXPECT_EQ(dosChangeDirectory(".."), kPathNotFound);  // the home is the top of C:
}

TEST_F(DiskTest, StartOutsideAnyReachableRootIsTheRootOfC) {
    std::filesystem::create_directories(testmachine::tempPath("home"));
    std::filesystem::create_directories(testmachine::tempPath("long directory/x"));
    dosStartIn(testmachine::tempPath("long directory/x").c_str(), testmachine::tempPath("home").c_str());
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(dosChangeDirectory(".."), kPathNotFound);
}

TEST_F(DiskTest, StartAtTheHostRootMakesItTheRootOfC) {
    dosStartIn("/", "");
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(dosChangeDirectory("\\DEV"), 0);  // /dev has an 8.3 name on every Linux
    EXPECT_EQ(currentDirectory(), "DEV");
}

// ---- Handles ----

TEST_F(DiskTest, ReadWriteAndSeekMoveTheFilePosition) {
    Handle h = dosCreate("A.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(dosWrite(h, "0123456789", 10), 10);
    EXPECT_EQ(dosSeek(h, 4), 4);
    char buffer[8] = {};
    EXPECT_EQ(dosRead(h, buffer, 3), 3);
    EXPECT_STREQ(buffer, "456");
    EXPECT_EQ(dosSeek(h, -1), -1);
    EXPECT_EQ(dosSeek(h, 8), 8);
    EXPECT_EQ(dosRead(h, buffer, 8), 2);  // the end of the file
    // A write of nothing cuts the file where it stands.
    EXPECT_EQ(dosSeek(h, 6), 6);
    EXPECT_EQ(dosWrite(h, "", 0), 0);
    dosClose(h);
    EXPECT_EQ(readHostFile("a.mur"), bytesOf("012345"));
}

TEST_F(DiskTest, AccessModesAndBadHandles) {
    writeHostFile("a.mur", bytesOf("abc"));
    Handle r = dosOpen("A.MUR", 0);
    char c;
    EXPECT_EQ(dosWrite(r, "x", 1), 0);
    EXPECT_EQ(dosRead(r, &c, 1), 1);
    dosClose(r);
    EXPECT_EQ(dosRead(r, &c, 1), 0);  // closed
    EXPECT_EQ(dosLastError(), kInvalidHandle);
    Handle w = dosOpen("A.MUR", 1);
    EXPECT_EQ(dosRead(w, &c, 1), 0);
    EXPECT_EQ(dosWrite(w, "X", 1), 1);
    dosClose(w);
    EXPECT_EQ(readHostFile("a.mur"), bytesOf("Xbc"));
    EXPECT_EQ(dosOpen("A.MUR", 3), kNoHandle);
    EXPECT_EQ(dosRead(kNoHandle, &c, 1), 0);
    EXPECT_EQ(dosSeek(77, 0), -1);
    dosClose(kNoHandle);
}

TEST_F(DiskTest, FifteenFilesCanBeOpenAtOnce) {
    writeHostFile("a.mur", bytesOf("abc"));
    std::vector<Handle> open;
    for (int i = 0; i < 15; ++i) {
        open.push_back(dosOpen("A.MUR", 0));
        EXPECT_NE(open.back(), kNoHandle);
    }
    EXPECT_EQ(dosOpen("A.MUR", 0), kNoHandle);
    EXPECT_EQ(dosLastError(), kTooManyOpenFiles);
    dosClose(open[3]);
    EXPECT_EQ(dosOpen("A.MUR", 0), open[3]);
}

TEST_F(DiskTest, BuffersInEmulatedMemoryWrapInsideTheirSegment) {
    for (int i = 0; i < 32; ++i) pokeByte(FarPtr{0x3000, uint16_t(0xFFF0 + i)}, uint8_t(i));
    pokeByte(FarPtr{0x4000, 0x0000}, 0xAA);  // what a linear copy would take instead
    Handle h = dosCreate("W.BIN", 0);
    EXPECT_EQ(dosWrite(h, FarPtr{0x3000, 0xFFF0}, 32), 32);
    dosClose(h);
    std::vector<uint8_t> expected;
    for (int i = 0; i < 32; ++i) expected.push_back(uint8_t(i));
    EXPECT_EQ(readHostFile("w.bin"), expected);

    fillMemory(FarPtr{0x5000, 0}, 0, 0x10000);
    fillMemory(FarPtr{0x6000, 0}, 0x77, 16);
    h = dosOpen("W.BIN", 0);
    EXPECT_EQ(dosRead(h, FarPtr{0x5000, 0xFFF8}, 32), 32);
    dosClose(h);
    EXPECT_EQ(peekByte(FarPtr{0x5000, 0xFFF8}), 0);
    EXPECT_EQ(peekByte(FarPtr{0x5000, 0xFFFF}), 7);
    EXPECT_EQ(peekByte(FarPtr{0x5000, 0x0000}), 8);
    EXPECT_EQ(peekByte(FarPtr{0x5000, 0x0017}), 31);
    EXPECT_EQ(peekByte(FarPtr{0x6000, 0x0000}), 0x77);
}

TEST_F(DiskTest, BootClosesFilesAndForgetsFaults) {
    Handle h = dosCreate("A.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    dosSetFaults(DosFaults{.createFails = true});
    testmachine::boot();
    testmachine::useTempDirectory();
    EXPECT_EQ(dosWrite(h, "x", 1), 0);
    Handle again = dosCreate("A.MUR", 0);
    EXPECT_NE(again, kNoHandle);
    dosClose(again);
}

// ---- Faults ----

TEST_F(DiskTest, CreateAndOpenCanBeMadeToFail) {
    writeHostFile("a.mur", bytesOf("abc"));
    dosSetFaults(DosFaults{.createFails = true});
    EXPECT_EQ(dosCreate("B.MUR", 0), kNoHandle);
    EXPECT_FALSE(hostFileExists("b.mur"));
    EXPECT_EQ(dosCreate("A.MUR", 0), kNoHandle);
    EXPECT_EQ(readHostFile("a.mur"), bytesOf("abc"));  // not truncated
    Handle h = dosOpen("A.MUR", 0);
    EXPECT_NE(h, kNoHandle);
    dosClose(h);

    dosSetFaults(DosFaults{.openFails = true});
    EXPECT_EQ(dosOpen("A.MUR", 0), kNoHandle);
    h = dosCreate("B.MUR", 0);
    EXPECT_NE(h, kNoHandle);
    dosClose(h);
}

TEST_F(DiskTest, AFullDiskTakesOnlyItsFreeBytesOverTheRun) {
    dosSetFaults(DosFaults{.diskFreeBytes = 150});
    std::vector<uint8_t> data(100, 0x5A);
    Handle a = dosCreate("A.MUR", 0);
    EXPECT_EQ(dosWrite(a, data.data(), 100), 100);
    dosClose(a);
    Handle b = dosCreate("B.MUR", 0);
    EXPECT_EQ(dosWrite(b, data.data(), 100), 50);
    EXPECT_EQ(dosWrite(b, data.data(), 100), 0);
    dosClose(b);
    EXPECT_EQ(readHostFile("a.mur").size(), 100u);
    EXPECT_EQ(readHostFile("b.mur"), std::vector<uint8_t>(50, 0x5A));
}

TEST_F(DiskTest, AFileSizeLimitStopsAWriteAtThatByteOfTheFile) {
    struct Case {
        int64_t limit;
        std::vector<uint16_t> writes;
        std::vector<uint16_t> written;
    };
    const Case cases[] = {
        {0, {10}, {0}},
        {50, {86, 100}, {50, 0}},
        {150, {86, 100, 100}, {86, 64, 0}},
        {186, {86, 100, 100}, {86, 100, 0}},
        {187, {86, 100, 100}, {86, 100, 1}},
    };
    std::vector<uint8_t> data(100, 1);
    for (const Case& c : cases) {
        dosSetFaults(DosFaults{.fileSizeLimitBytes = c.limit});
        Handle h = dosCreate("A.MUR", 0);
        int64_t total = 0;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            uint16_t n = dosWrite(h, data.data(), c.writes[i]);
            EXPECT_EQ(n, c.written[i]) << "limit " << c.limit << ", write " << i;
            total += n;
        }
        dosClose(h);
        EXPECT_EQ(int64_t(readHostFile("a.mur").size()), total) << "limit " << c.limit;
    }
    // The limit is a position in each file: a fresh file can take it again.
    dosSetFaults(DosFaults{.fileSizeLimitBytes = 10});
    Handle h = dosCreate("B.MUR", 0);
    EXPECT_EQ(dosWrite(h, data.data(), 20), 10);
    EXPECT_EQ(dosSeek(h, 0), 0);
    EXPECT_EQ(dosWrite(h, data.data(), 20), 10);
    dosClose(h);
}
