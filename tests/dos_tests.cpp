// The DOS file services over a temporary host directory: names, paths,
// drives, the directory search, handles, and the faults tests can ask for.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "hostfs/hostfs.h"
#include "pc/dos.h"
#include "pc/memory.h"
#include "tests/machine.h"

using namespace pc;
using testmachine::hostFileExists;
using testmachine::readHostFile;
using testmachine::writeHostFile;

namespace {
// DOS over a fresh scratch directory for every test.
class DosNames : public testmachine::DiskTest {};
// GoogleTest names a suite after its fixture class, so these empty classes do nothing but split
// the tests into groups that can be run by name, for example with the filter DosSearch.*.
class DosAliases : public testmachine::DiskTest {};
class DosSearch : public testmachine::DiskTest {};
class DosDirectories : public testmachine::DiskTest {};
class DosHandles : public testmachine::DiskTest {};
class DosReplace : public testmachine::DiskTest {};
class DosLookUps : public testmachine::DiskTest {};
class DiskFaults : public testmachine::DiskTest {};
class DosDrives : public testmachine::DiskTest {};

// Copies characters to bytes as they are, with no terminator added. A literal passed here first
// becomes a std::string, so it would end at its first zero byte.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// Reads from the handle's present position in pieces of up to 256 bytes until dosRead gives 0. An
// error gives 0 too, so a failed read looks like the end of the file. The handle stays open, and
// closing it is left to the caller.
std::string readAll(Handle h) {
    std::string s;
    char buffer[256];
    while (uint16_t n = dosRead(h, buffer, sizeof buffer)) s.append(buffer, n);
    return s;
}

// Every name that find first and next give for `pattern`, joined by blanks.
std::string listing(const char* pattern, uint16_t attribute = 0) {
    // The services keep a pointer to the transfer area, and this one lives only as long as the
    // call. A test that searches by itself afterwards has to set an area of its own first.
    uint8_t dta[kDtaBytes];
    dosSetDiskTransferArea(dta);
    std::string names;
    // The loop stops at the first nonzero result, whatever the error is. A directory that does not
    // exist therefore gives the same empty string as a pattern that matches nothing, and tests
    // that care about the difference call dosFindFirst themselves.
    for (int16_t e = dosFindFirst(pattern, attribute); e == 0; e = dosFindNext()) {
        if (!names.empty()) names += ' ';
        names += reinterpret_cast<const char*>(dta + kDtaNameOffset);
    }
    return names;
}

// The host names in the temporary directory (or a directory in it), hidden
// ones included, sorted and joined by blanks.
std::string hostNamesIn(const std::string& dir = "") {
    // The order in which the host hands out directory entries is unspecified, so the names are
    // collected and sorted before they are joined. Byte order puts a hidden name before a
    // lower-case one, because '.' is below the letters.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(testmachine::tempPath(dir)))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
    return joined;
}

// Runs `f` with unnamed new files, as on a file system that refuses them
// (hidden named ones instead), and where no rename can be made (the old
// file written in place, its old content put aside in a backup directory,
// which is empty again afterwards).
template <typename F>
void withBothKindsOfNewFile(F f) {
    // The first pass allows unnamed files and the second refuses them. The label given to `f` is
    // used in failure messages, and some tests also compare it to decide what the host directory
    // must hold while the file is open.
    for (bool named : {false, true}) {
        hostfs::refuseUnnamedFiles(named);
        f(named ? "named" : "unnamed");
    }
    // Unnamed files are allowed again before the third pass, so that only the refused renames set
    // it apart from the first. A fatal assertion inside `f` returns from `f` alone, so the
    // settings are still put back after it.
    hostfs::refuseUnnamedFiles(false);
    char backups[] = "/tmp/mmx-backup-XXXXXX";
    // mkdtemp writes the final name over the X's, hence an array and not a pointer to a literal.
    // If it fails, the assertion leaves this helper only, and the calling test goes on.
    ASSERT_NE(mkdtemp(backups), nullptr);
    hostfs::setBackupDirectory(backups);
    hostfs::refuseRenames(true);
    f("in place");
    hostfs::refuseRenames(false);
    hostfs::setBackupDirectory("");
    // Looked at after `f` has closed or dropped its files. A backup still lying here would mean
    // that an old content was put aside and neither restored nor discarded.
    EXPECT_TRUE(std::filesystem::is_empty(backups)) << "a backup was left";
    std::filesystem::remove_all(backups);
}

// Drive numbers count from 1 here: 0 is the current drive, 1 is A:, 3 is C: and 4 is D:.
// dosGetCurrentDrive and dosSelectDisk count from 0 instead, so C: is 2 there.
std::string currentDirectory(uint8_t driveNumber = 0) {
    char out[64];
    // Filling with 'x' makes bytes that the service did not write visible. In a buffer that
    // happened to hold zeros, a missing terminator would go unnoticed.
    std::memset(out, 'x', sizeof out);
    if (dosGetCurrentDirectory(driveNumber, out) != 0) return "<error>";
    return out;
}

}  // namespace

// ---- Names and paths ----

TEST_F(DosNames, OpenMatchesNamesWithoutRegardToCase) {
    // The host names are in different cases and one lies in a directory, so a match has to
    // disregard case both in the last part of a path and in the directories before it.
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
            // Should the open succeed against expectation, the failed EXPECT does not stop the
            // loop. The close then gives the handle back, so that later cases do not run short of
            // handles.
            dosClose(h);
            continue;
        }
        ASSERT_NE(h, kNoHandle) << c.path;
        EXPECT_EQ(readAll(h), c.contents) << c.path;
        dosClose(h);
    }
}

// The error tells which part of the path failed: a drive that is not there, a directory on the
// way, or the name at the end. Names that are too long are cut first, so TOOLONGNAME.MUR fails as
// the missing file TOOLONGN.MUR and not as a bad name.
TEST_F(DosNames, FailedOpensSayWhy) {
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
        // The last error is read directly after the open it belongs to, because another call to
        // the services may set it anew.
        EXPECT_EQ(dosLastError(), c.error) << c.path;
    }
}

TEST_F(DosNames, HostNamesThatAreNot83CannotBeOpenedByThoseNames) {
    for (const char* name : {"recording.mur", "two.dots.mur", "a b.mur", ".hidden", "rec.murx"})
        writeHostFile(name, bytesOf("x"));
    // The long names are cut before the look-up: "recording.mur" asks for RECORDIN.MUR and
    // "rec.murx" asks for REC.MUR. Neither exists on the host, and a host name that merely begins
    // with the same characters must not be taken for it.
    for (const char* name : {"recording.mur", "RECORDIN.MUR", "two.dots.mur", "a b.mur", ".hidden",
                             "rec.murx", "REC.MUR"}) {
        EXPECT_EQ(dosOpen(name, 0), kNoHandle) << name;
    }
}

// A name new to the directory is made in lower case. A name that already matches a host file in
// some other case goes to that file and keeps its spelling, so no second file differing only in
// case comes into being.
TEST_F(DosNames, CreateMakesLowerCaseNamesAndTruncatesTheFileDosSees) {
    writeHostFile("Old.Mur", bytesOf("old contents"));
    Handle h = dosCreate("NEW.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(dosWrite(h, "abc", 3), 3);
    dosClose(h);
    EXPECT_EQ(readHostFile("new.mur"), bytesOf("abc"));

    // Typed in lower case, this still finds Old.Mur. The emptied content shows on the host after
    // the close, since a replacement takes the old file's place only then.
    h = dosCreate("old.mur", 0);
    ASSERT_NE(h, kNoHandle);
    dosClose(h);
    EXPECT_TRUE(hostFileExists("Old.Mur"));
    EXPECT_TRUE(readHostFile("Old.Mur").empty());
    EXPECT_FALSE(hostFileExists("old.mur"));
}

TEST_F(DosNames, CreateRefusesDirectoriesMissingPathsAndBadNames) {
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    // A mixed lot of refusals: a directory's name, a missing directory, an inner dot, a blank, a
    // wildcard, an unknown drive, and the root itself, which has no name to create.
    for (const char* path : {"SUB", "NODIR\\A.MUR", "two.dots.mur", "a b.mur", "A?.MUR", "Q:\\A.MUR", "\\"}) {
        EXPECT_EQ(dosCreate(path, 0), kNoHandle) << path;
    }
    // The directory part is matched without regard to case, while the new last part is written to
    // the host in lower case.
    Handle h = dosCreate("sub\\In.Mur", 0);
    ASSERT_NE(h, kNoHandle);
    dosClose(h);
    EXPECT_TRUE(hostFileExists("sub/in.mur"));
}

// DOS cuts each part of a name to eight and three characters, in a create,
// an open and a path alike.
TEST_F(DosNames, NamePartsAreCutToEightAndThreeCharacters) {
    std::filesystem::create_directory(testmachine::tempPath("longdire"));
    struct Case {
        const char* typed;    // what the program creates, then opens
        const char* hostName; // the file it lands in
    };
    // In the fourth case both parts of the path are cut: "longdirectory" has 13 characters and
    // becomes "longdire", "abcdefghij" has 10 and becomes "abcdefgh". The existing directory is
    // found only because the cut is applied to directories as well.
    const Case cases[] = {
        {"TOOLONGNAME.MUR", "toolongn.mur"},
        {"recording.murx", "recordin.mur"},
        {"A.MURMUR", "a.mur"},
        {"longdirectory\\abcdefghij", "longdire/abcdefgh"},
        {"longdire/x.wave", "longdire/x.wav"},
    };
    for (const Case& c : cases) {
        Handle h = dosCreate(c.typed, 0);
        ASSERT_NE(h, kNoHandle) << c.typed;
        // Each file holds the name that was typed for it, so a create or an open that landed in
        // another case's file would show up in the content.
        EXPECT_EQ(dosWrite(h, c.typed, uint16_t(std::strlen(c.typed))), std::strlen(c.typed)) << c.typed;
        EXPECT_EQ(dosClose(h), 0) << c.typed;
        EXPECT_EQ(readHostFile(c.hostName), bytesOf(c.typed)) << c.typed;
        h = dosOpen(c.typed, 0);
        ASSERT_NE(h, kNoHandle) << c.typed;
        EXPECT_EQ(readAll(h), c.typed) << c.typed;
        dosClose(h);
    }
    // A host name longer than 8.3 is still no 8.3 name: only its alias reaches it.
    writeHostFile("verylongname.mur", bytesOf("long"));
    // The typed name is cut to VERYLONG.MUR, which matches no host file, as the host name has
    // twelve characters before its dot. The alias keeps six of them and adds ~1.
    EXPECT_EQ(dosOpen("VERYLONGNAME.MUR", 0), kNoHandle);
    EXPECT_EQ(listing("VERY*.MUR"), "VERYLO~1.MUR");
}

// The host has to tell upper and lower case apart for these three files to exist side by side.
// They are written in the reverse of their rank, so a look-up that took the file made first would
// read "third".
TEST_F(DosNames, OfNamesDifferingInCaseTheUpperCaseOneIsSeen) {
    writeHostFile("rec.mur", bytesOf("third"));
    writeHostFile("Rec.mur", bytesOf("second"));
    writeHostFile("REC.MUR", bytesOf("first"));
    Handle h = dosOpen("rec.mur", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(readAll(h), "first");
    dosClose(h);
    EXPECT_EQ(listing("*.MUR"), "REC.MUR");
}

TEST_F(DosNames, PipesAndDevicesAreNotFiles) {
    // Opening a pipe for reading on the host would normally wait for a writer. The service has to
    // refuse it without such a wait, and the search has to leave it out although its name is a
    // good 8.3 name.
    ASSERT_EQ(mkfifo(testmachine::tempPath("pipe.mur").c_str(), 0600), 0);
    EXPECT_EQ(dosOpen("PIPE.MUR", 0), kNoHandle);
    EXPECT_EQ(listing("*.MUR"), "");
    // D: is the host's root, so this path leads to /dev/null, which exists but is a device.
    EXPECT_EQ(dosOpen("D:\\DEV\\NULL", 0), kNoHandle);
}

TEST_F(DosNames, OfNamesDifferingInCaseOneIsSeenAndTheOthersAreLeftOut) {
    struct Case {
        std::vector<const char*> hostNames;
        const char* seen;
    };
    // The rank is: the name all in upper case, then the one all in lower case, then the first in
    // byte order. In the third case 'R' is below 'r', so Rec.mur wins over rEC.mur although it is
    // written second.
    const Case cases[] = {
        {{"rec.mur", "Rec.mur", "REC.MUR"}, "REC.MUR"},
        {{"Rec.mur", "rec.mur"}, "rec.mur"},  // the lower-case one before any other
        {{"rEC.mur", "Rec.mur"}, "Rec.mur"},  // else the first in byte order
        {{"rEC.mur"}, "rEC.mur"},
    };
    for (const Case& c : cases) {
        // Each case needs an empty directory, otherwise the host names of the case before would
        // join in the ranking.
        testmachine::useTempDirectory();
        // Contents of different lengths, so that the listing's size tells
        // which file it looked at.
        std::string contents, seenContents;
        for (const char* name : c.hostNames) {
            // The text grows with each file: in the first case the three files hold 7, 14 and 21
            // bytes. Content and size both identify the file that was picked.
            contents += name;
            writeHostFile(name, bytesOf(contents));
            if (std::string(name) == c.seen) seenContents = contents;
        }
        for (const char* typed : {"REC.MUR", "rec.mur", "Rec.Mur"}) {
            Handle h = dosOpen(typed, 0);
            ASSERT_NE(h, kNoHandle) << c.seen << ", typed " << typed;
            EXPECT_EQ(readAll(h), seenContents) << "typed " << typed;
            dosClose(h);
        }
        // The listing shows the DOS name in upper case whatever the host spelling, so it cannot
        // tell which file was chosen. The size checked below can.
        EXPECT_EQ(listing("*.MUR"), "REC.MUR") << c.seen;
        uint8_t area[kDtaBytes];
        dosSetDiskTransferArea(area);
        ASSERT_EQ(dosFindFirst("REC.MUR", 0), 0);
        // Bytes 26 and 27 are the low half of the size, low byte first. The sizes here are at most
        // 21, so the high half is left aside.
        EXPECT_EQ(area[26] | (area[27] << 8), int(seenContents.size())) << c.seen;
    }
}

// ---- Aliases ----

TEST_F(DosAliases, HostNamesThatAreNot83AreSeenByTheirAliases) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> hostAndAlias;  // alias nullptr: not seen
    };
    // An alias drops blanks and inner dots, turns other characters that DOS does not take into
    // '_', and cuts the extension to three. It keeps up to six characters of the stem before ~1 to
    // ~9, and five before a two-digit number so that the stem stays within eight: "recording 09"
    // is RECORD~9, "recording 10" is RECOR~10. In the last table, take11009 finds TAKE1~10 and
    // TAKE1~11 taken and gets TAKE1~12; take11010 passes over the real name take1~13.mur and gets
    // TAKE1~14.
    const Case cases[] = {
        {{{"my recording.mur", "MYRECO~1.MUR"}}},
        // Numbers go in the byte order of the host names (' ' before '.').
        {{{"my recording.mur", "MYRECO~2.MUR"}, {"my recording 2.mur", "MYRECO~1.MUR"}}},
        // An 8.3 name of the directory is never an alias of another file.
        {{{"my recording.mur", "MYRECO~2.MUR"}, {"myreco~1.mur", "MYRECO~1.MUR"}}},
        {{{"speech.wave", "SPEECH~1.WAV"},
          {"archive.tar.gz", "ARCHIV~1.GZ"},
          {"caf\xc3\xa9.mur", "CAF_~1.MUR"},
          {"+x+.mur", "_X_~1.MUR"},
          {"x y.mur", "XY~1.MUR"},
          {"no extension", "NOEXTE~1"},
          {"...mur", nullptr},
          {".hidden.mur", nullptr}}},
        {{{"recording 01.mur", "RECORD~1.MUR"},
          {"recording 02.mur", "RECORD~2.MUR"},
          {"recording 09.mur", "RECORD~9.MUR"},
          {"recording 10.mur", "RECOR~10.MUR"},
          {"recording 11.mur", "RECOR~11.MUR"},
          {"recording 12.mur", "RECOR~12.MUR"},
          {"recording 03.mur", "RECORD~3.MUR"},
          {"recording 04.mur", "RECORD~4.MUR"},
          {"recording 05.mur", "RECORD~5.MUR"},
          {"recording 06.mur", "RECORD~6.MUR"},
          {"recording 07.mur", "RECORD~7.MUR"},
          {"recording 08.mur", "RECORD~8.MUR"}}},
        // Past nine, two groups share the shorter prefix: each passes over
        // the numbers the other took and the 8.3 name alike took.
        {{{"take10000.mur", "TAKE10~1.MUR"}, {"take10001.mur", "TAKE10~2.MUR"}, {"take10002.mur", "TAKE10~3.MUR"},
          {"take10003.mur", "TAKE10~4.MUR"}, {"take10004.mur", "TAKE10~5.MUR"}, {"take10005.mur", "TAKE10~6.MUR"},
          {"take10006.mur", "TAKE10~7.MUR"}, {"take10007.mur", "TAKE10~8.MUR"}, {"take10008.mur", "TAKE10~9.MUR"},
          {"take10009.mur", "TAKE1~10.MUR"}, {"take10010.mur", "TAKE1~11.MUR"},
          {"take11000.mur", "TAKE11~1.MUR"}, {"take11001.mur", "TAKE11~2.MUR"}, {"take11002.mur", "TAKE11~3.MUR"},
          {"take11003.mur", "TAKE11~4.MUR"}, {"take11004.mur", "TAKE11~5.MUR"}, {"take11005.mur", "TAKE11~6.MUR"},
          {"take11006.mur", "TAKE11~7.MUR"}, {"take11007.mur", "TAKE11~8.MUR"}, {"take11008.mur", "TAKE11~9.MUR"},
          {"take11009.mur", "TAKE1~12.MUR"}, {"take11010.mur", "TAKE1~14.MUR"}, {"take1~13.mur", "TAKE1~13.MUR"}}},
    };
    for (const Case& c : cases) {
        std::string label = c.hostAndAlias[0].first;
        testmachine::useTempDirectory();
        std::vector<std::string> expected;
        for (const auto& [host, alias] : c.hostAndAlias) {
            // The content is the file's own host name, so reading through an alias tells directly
            // which file the alias led to.
            writeHostFile(host, bytesOf(host));
            if (alias) expected.push_back(alias);
        }
        for (int run = 0; run < 2; ++run) {  // the same after a fresh start
            for (const auto& [host, alias] : c.hostAndAlias) {
                if (!alias) continue;
                Handle h = dosOpen(alias, 0);
                ASSERT_NE(h, kNoHandle) << alias;
                EXPECT_EQ(readAll(h), host) << alias;
                dosClose(h);
            }
            std::vector<std::string> listed;
            std::string all = listing("*.*");
            for (size_t at = 0; at < all.size();) {
                // After the last name find gives npos, which min turns into the length of the
                // text. The step past the blank then puts `at` beyond the end and the loop stops.
                size_t blank = std::min(all.find(' ', at), all.size());
                listed.push_back(all.substr(at, blank - at));
                at = blank + 1;
            }
            // The table is in the order that reads best and the listing is in DOS name order, so
            // both are sorted before they are compared. The comparison also catches extra names,
            // such as one for a file whose alias is null.
            std::sort(listed.begin(), listed.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(listed, expected) << label << ", run " << run;
            std::string dir = testmachine::tempPath("");
            // With an empty name the path ends in its separator, which is dropped here so that the
            // start directory is given as a plain directory name.
            dir.pop_back();
            dosStartIn(dir.c_str(), "");
        }
        // A name that comes after the others in byte order, alike in its
        // first characters, leaves their aliases as they were.
        std::string last;
        // Adding "z" to the greatest host name gives a name that is greater still, so numbering in
        // byte order reaches it last. "my recording.mur" leads to "my recording.murz", which
        // shares the alias prefix and must not push the earlier numbers along.
        for (const auto& pair : c.hostAndAlias) last = std::max(last, std::string(pair.first));
        writeHostFile(last + "z", bytesOf("later"));
        for (const auto& [host, alias] : c.hostAndAlias) {
            if (!alias) continue;
            Handle h = dosOpen(alias, 0);
            ASSERT_NE(h, kNoHandle) << alias << " after a later name";
            EXPECT_EQ(readAll(h), host) << alias << " after a later name";
            dosClose(h);
        }
    }
}

// An alias once listed or opened keeps naming its host file while the
// program runs, whatever appears or goes in the directory; a new host name
// gets a number that no file has had.
TEST_F(DosAliases, AnAliasStaysWithItsFile) {
    struct Case {
        const char* what;
        std::vector<const char*> later;    // host files that appear after the first listing
        std::vector<const char*> removed;  // host files that go
        const char* listed;                // the listing afterwards
        const char* firstAliasReads;       // what MYRECO~1.MUR opens, or nullptr for nothing
    };
    // The second case ends with two host files but one listed name: the alias was given out first,
    // so myreco~1.mur stays out of sight behind it. In the fourth case the file with the alias is
    // gone, and the real 8.3 name may be used. In the third case the new file gets ~2, because a
    // program that remembers ~1 must not be led to a different recording.
    const Case cases[] = {
        {"a name that sorts first", {"my recordin2.mur"}, {}, "MYRECO~1.MUR MYRECO~2.MUR", "my recording.mur"},
        {"an 8.3 name alike", {"myreco~1.mur"}, {}, "MYRECO~1.MUR", "my recording.mur"},
        {"its file gone, a new one", {"my recordin3.mur"}, {"my recording.mur"}, "MYRECO~2.MUR", nullptr},
        {"its file gone, an 8.3 name alike", {"myreco~1.mur"}, {"my recording.mur"}, "MYRECO~1.MUR",
         "myreco~1.mur"},
        {"its file back again", {"my recording.mur"}, {"my recording.mur"}, "MYRECO~1.MUR", "my recording.mur"},
    };
    for (const Case& c : cases) {
        testmachine::useTempDirectory();
        writeHostFile("my recording.mur", bytesOf("my recording.mur"));
        // This listing is what hands out the alias. Without it the later changes would meet a
        // directory whose numbers had not been given yet, and byte order alone would decide them.
        EXPECT_EQ(listing("*.MUR"), "MYRECO~1.MUR") << c.what;
        // Removal comes before the new files, since the last case removes and rewrites the same
        // host name. The other order would leave it with no file at all.
        for (const char* name : c.removed) std::filesystem::remove(testmachine::tempPath(name));
        for (const char* name : c.later) writeHostFile(name, bytesOf(name));
        std::string dir = testmachine::tempPath("");
        dir.pop_back();
        dosStartIn(dir.c_str(), "");  // a fresh start of the file services: the aliases stay
        EXPECT_EQ(listing("*.MUR"), c.listed) << c.what;
        Handle h = dosOpen("MYRECO~1.MUR", 0);
        if (!c.firstAliasReads) {
            EXPECT_EQ(h, kNoHandle) << c.what;
            continue;
        }
        ASSERT_NE(h, kNoHandle) << c.what;
        EXPECT_EQ(readAll(h), c.firstAliasReads) << c.what;
        dosClose(h);
    }
    // Saving by the alias replaces its own file, not the one that sorts first.
    testmachine::useTempDirectory();
    writeHostFile("my recording.mur", bytesOf("mine"));
    EXPECT_EQ(listing("*.MUR"), "MYRECO~1.MUR");
    // "my recordin2.mur" sorts before "my recording.mur" because '2' is below 'g'. If the numbers
    // were worked out afresh at the create, ~1 would now mean this file and the save would destroy
    // it.
    writeHostFile("my recordin2.mur", bytesOf("other"));
    Handle h = dosCreate("MYRECO~1.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(dosWrite(h, "new", 3), 3);
    EXPECT_EQ(dosClose(h), 0);
    EXPECT_EQ(readHostFile("my recording.mur"), bytesOf("new"));
    EXPECT_EQ(readHostFile("my recordin2.mur"), bytesOf("other"));
}

// Whether a typed name with a tilde is an alias depends on the directory. If it stands for a host
// file, the create replaces that file under its long name; if not, the tilde is an ordinary
// character of a new name.
TEST_F(DosAliases, ACreateByAnAliasReplacesThatFileAndANewNameIsTakenAsTyped) {
    writeHostFile("my recording.mur", bytesOf("old"));
    Handle h = dosCreate("MYRECO~1.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(dosWrite(h, "new", 3), 3);
    EXPECT_EQ(dosClose(h), 0);
    EXPECT_EQ(readHostFile("my recording.mur"), bytesOf("new"));
    EXPECT_FALSE(hostFileExists("myreco~1.mur"));

    h = dosCreate("OTHER~1.MUR", 0);  // no such alias: a new file of that name
    ASSERT_NE(h, kNoHandle);
    dosClose(h);
    EXPECT_TRUE(hostFileExists("other~1.mur"));
    // The real file other~1.mur is listed under its own name, beside the alias of the long one.
    EXPECT_EQ(listing("*.MUR"), "MYRECO~1.MUR OTHER~1.MUR");
}

TEST_F(DosAliases, DirectoriesWithLongNamesAreEnteredByTheirAliases) {
    std::filesystem::create_directories(testmachine::tempPath("My Sounds/Old Ones"));
    writeHostFile("My Sounds/Old Ones/first take.mur", bytesOf("deep"));
    // Attribute 0x10 adds directories to the search. The pattern without an extension matches
    // because the alias of "My Sounds" has none.
    EXPECT_EQ(listing("*", 0x10), "MYSOUN~1");
    EXPECT_EQ(dosChangeDirectory("MYSOUN~1\\OLDONE~1"), 0);
    // The current directory is reported in aliases, step by step, so a program that stores this
    // text can hand it back to dosChangeDirectory.
    EXPECT_EQ(currentDirectory(), "MYSOUN~1\\OLDONE~1");
    Handle h = dosOpen("FIRSTT~1.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(readAll(h), "deep");
    dosClose(h);
}

// ---- The directory search ----

TEST_F(DosSearch, FindListsOrdinaryFilesThatMatchInNameOrder) {
    for (const char* name : {"b.mur", "A.MUR", "c.bin", "noext", "longname1.mur", "two.dots.mur",
                             ".hidden.mur", "x y.mur", "Q.MUR", "q1.mur"})
        writeHostFile(name, bytesOf("x"));
    // A directory whose name fits *.MUR must show up only when the search asks for directories
    // with 0x10. The plain *.MUR cases have to leave it out.
    std::filesystem::create_directory(testmachine::tempPath("dir.mur"));
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    writeHostFile("sub/in.mur", bytesOf("x"));
    struct Case {
        const char* pattern;
        uint16_t attribute;
        const char* names;
    };
    // The names that are not 8.3 names are listed by their aliases; the
    // hidden one is not listed.
    const Case cases[] = {
        {"*.MUR", 0, "A.MUR B.MUR LONGNA~1.MUR Q.MUR Q1.MUR TWODOT~1.MUR XY~1.MUR"},
        {"*.mur", 0, "A.MUR B.MUR LONGNA~1.MUR Q.MUR Q1.MUR TWODOT~1.MUR XY~1.MUR"},
        {"?.MUR", 0, "A.MUR B.MUR Q.MUR"},
        {"Q*.MUR", 0, "Q.MUR Q1.MUR"},
        {"*.BIN", 0, "C.BIN"},
        {"*", 0, "NOEXT"},  // a blank extension matches only a blank one
        {"*.*", 0, "A.MUR B.MUR C.BIN LONGNA~1.MUR NOEXT Q.MUR Q1.MUR TWODOT~1.MUR XY~1.MUR"},
        {"*.MUR", 0x10, "A.MUR B.MUR DIR.MUR LONGNA~1.MUR Q.MUR Q1.MUR TWODOT~1.MUR XY~1.MUR"},
        {"SUB\\*.MUR",        0,              "IN.MUR"},
        {"c:/sub/*.MUR",      0,              "IN.MUR"},
        {"*.WAV", 0, ""},
    };
    // The expected texts also fix the order, which follows the DOS names and not the host's: "x
    // y.mur" is sorted as XY~1.MUR and comes last.
    for (const Case& c : cases) EXPECT_EQ(listing(c.pattern, c.attribute), c.names) << c.pattern;
}

TEST_F(DosSearch, FindFillsTheTransferAreaAndEndsWithNoMoreFiles) {
    // 70000 does not fit in 16 bits: it is 65536 + 4464, so the size check further down covers the
    // high half of the field too.
    writeHostFile("abcdefgh.mur", std::vector<uint8_t>(70000, 1));
    uint8_t area[64];
    // The area is larger than the services may use, and its filler shows a write beyond kDtaBytes.
    std::memset(area, 0xEE, sizeof area);
    dosSetDiskTransferArea(area);
    ASSERT_EQ(dosFindFirst("*.MUR", 0), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(area + kDtaNameOffset), "ABCDEFGH.MUR");
    // Byte 21 is the attribute found, and 0x20 is the archive bit that DOS sets on an ordinary
    // file.
    EXPECT_EQ(area[21], 0x20);
    EXPECT_EQ(area[26] | (area[27] << 8) | (area[28] << 16) | (area[29] << 24), 70000);
    for (int i = kDtaBytes; i < 64; ++i) EXPECT_EQ(area[i], 0xEE) << "byte " << i;
    EXPECT_EQ(dosFindNext(), kNoMoreFiles);
    // Asking again after the end gives the same answer. The search neither starts over nor reports
    // a different error.
    EXPECT_EQ(dosFindNext(), kNoMoreFiles);
    // A pattern without a match ends like a finished search, with kNoMoreFiles. A missing
    // directory in front of the pattern is told apart by kPathNotFound.
    EXPECT_EQ(dosFindFirst("*.BIN", 0), kNoMoreFiles);
    EXPECT_EQ(dosFindFirst("NODIR\\*.MUR", 0), kPathNotFound);
}

TEST_F(DosSearch, LongHostNamesReachTheTransferAreaAsAliasesOnly) {
    // The name field of the transfer area has room for 8 + 1 + 3 characters and a terminator. A
    // host name of 204 characters copied as it is would run far past the end of the area.
    std::string longName(200, 'a');
    writeHostFile(longName + ".mur", bytesOf("x"));
    writeHostFile("aaaaaaaaa.mur", bytesOf("x"));
    writeHostFile("a.murmur", bytesOf("x"));
    std::filesystem::create_directory(testmachine::tempPath(longName));
    uint8_t area[kDtaBytes + 16];
    std::memset(area, 0xEE, sizeof area);
    dosSetDiskTransferArea(area);
    std::string names;
    for (int16_t e = dosFindFirst("*.*", 0x10); e == 0; e = dosFindNext()) {
        const char* name = reinterpret_cast<const char*>(area + kDtaNameOffset);
        EXPECT_LE(std::strlen(name), 12u) << name;
        // Checked after each name and with a fatal assertion, so the message names the first entry
        // that wrote past the area.
        for (int i = kDtaBytes; i < kDtaBytes + 16; ++i) ASSERT_EQ(area[i], 0xEE) << name;
        names += std::string(names.empty() ? "" : " ") + name;
    }
    // aaaaaaaaa.mur comes first in byte order ('.' before 'a'), so it is ~1.
    EXPECT_EQ(names, "AAAAAA~1 AAAAAA~1.MUR AAAAAA~2.MUR A~1.MUR");
    Handle h = dosOpen("AAAAAA~1.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    dosClose(h);
    EXPECT_EQ(dosChangeDirectory("AAAAAA~1"), 0);
}

TEST_F(DosSearch, FourHundredAndOneFilesAreAllListed) {
    for (int i = 0; i < 401; ++i) writeHostFile("f" + std::to_string(i) + ".mur", bytesOf("x"));
    std::string names = listing("*.MUR");
    int count = 0;
    // Counts one for the first name and one for each blank after it: 401 names are joined by 400
    // blanks.
    for (size_t at = 0; at != std::string::npos; at = names.find(' ', at + 1)) ++count;
    EXPECT_EQ(count, 401);
    // The order is that of text and not of numbers, so F10 follows F1 and comes before F2.
    EXPECT_EQ(names.substr(0, 20), "F0.MUR F1.MUR F10.MU");
}

// ---- Drives and directories ----

TEST_F(DosDirectories, TheStartDirectoryIsTheRootOfDriveC) {
    // Drives count from 0 in this call, so 2 is C:. The helper's argument below counts from 1,
    // which makes the same drive 3.
    EXPECT_EQ(dosGetCurrentDrive(), 2);
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(currentDirectory(3), "");
    EXPECT_EQ(currentDirectory(4), "");  // D:, the host root
    EXPECT_EQ(currentDirectory(1), "<error>");
    // With a drive that does not exist the call has to return before it touches the buffer, which
    // is why it can be given a null pointer here.
    EXPECT_EQ(dosGetCurrentDirectory(1, nullptr), kInvalidDrive);
}

TEST_F(DosDirectories, ChangeDirectoryFollowsThePathAndRefusesWhatDoesNotExist) {
    std::filesystem::create_directories(testmachine::tempPath("Sub/Deeper"));
    writeHostFile("Sub/file.mur", bytesOf("x"));
    struct Case {
        const char* path;
        int16_t result;
        const char* directory;  // afterwards
    };
    // The cases run in order, and each starts in the directory that the one before left. "..\\.."
    // from SUB could take its first step but not its second; the directory must then stay SUB, so
    // a path is followed to its end before anything is changed.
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
    // From the root, where the last case ended, this enters SUB. The search and the open below
    // then show that a bare name is looked up in the current directory.
    dosChangeDirectory("SUB");
    EXPECT_EQ(listing("*.MUR"), "FILE.MUR");
    Handle h = dosOpen("file.mur", 0);
    EXPECT_NE(h, kNoHandle);
    dosClose(h);
}

// C: and D: each remember a directory. A change that names D: leaves C: selected and leaves its
// directory alone, and coming back to C: finds SUB as before.
TEST_F(DosDirectories, DrivesKeepTheirOwnCurrentDirectories) {
    std::filesystem::create_directory(testmachine::tempPath("sub"));
    EXPECT_EQ(dosChangeDirectory("SUB"), 0);
    // A lower-case letter names the drive as well.
    EXPECT_EQ(dosChangeDirectory("d:\\"), 0);
    EXPECT_EQ(dosGetCurrentDrive(), 2);  // changing D:'s directory does not select D:
    dosSelectDisk(uint8_t('d' - 'a'));
    EXPECT_EQ(dosGetCurrentDrive(), 3);
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(currentDirectory(3), "SUB");
    // Selecting a drive that does not exist is ignored without an error, so the check is that the
    // current drive is still D:.
    dosSelectDisk(16);  // Q: does not exist
    EXPECT_EQ(dosGetCurrentDrive(), 3);
    dosSelectDisk(0);  // nor does A:
    EXPECT_EQ(dosGetCurrentDrive(), 3);
    dosSelectDisk(2);
    EXPECT_EQ(currentDirectory(), "SUB");
}

TEST_F(DosDirectories, TheCurrentDirectoryNeverPassesSixtyThreeCharacters) {
    // Eight levels of eight characters: 71 characters from the root.
    std::string dir = testmachine::tempPath("");
    std::string dosPath;
    // With n levels the path is 9n - 1 characters long: seven levels give 62, which fits, and
    // eight give 71, which does not. DOS programs set aside 64 bytes for this text with its
    // terminator, so the service refuses to enter a directory it could not report.
    for (int level = 0; level < 8; ++level) {
        std::string name = "LEVEL00" + std::to_string(level);
        dir += "/" + name;
        std::filesystem::create_directory(dir);
        if (level) dosPath += '\\';
        dosPath += name;
        // The path starts at the root each time, so the result depends on its full length and not
        // on the directory entered in the round before.
        int16_t result = dosChangeDirectory(("\\" + dosPath).c_str());
        if (dosPath.size() <= 63) {
            EXPECT_EQ(result, 0) << dosPath;
            EXPECT_EQ(currentDirectory(), dosPath);
        } else {
            EXPECT_EQ(result, kPathNotFound) << dosPath;
            // The refused change leaves the previous directory in force, and its text still has to
            // fit the buffer.
            EXPECT_LE(currentDirectory().size(), 63u);
        }
    }
}

TEST_F(DosDirectories, StartUnderTheHomeDirectoryReachesItsWholeTree) {
    // The temporary directory's own name is not an 8.3 name, so the host
    // root cannot be the root of C:, but the home directory can.
    std::filesystem::create_directories(testmachine::tempPath("home/Sounds"));
    writeHostFile("home/other.mur", bytesOf("up"));
    // The first argument is where the program starts, the second the home directory. As the start
    // lies below the home, C: begins at the home and the start becomes the current directory on
    // it.
    dosStartIn(testmachine::tempPath("home/Sounds").c_str(), testmachine::tempPath("home").c_str());
    EXPECT_EQ(currentDirectory(), "SOUNDS");
    Handle h = dosOpen("..\\OTHER.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(readAll(h), "up");
    dosClose(h);
    EXPECT_EQ(dosChangeDirectory(".."), 0);
    EXPECT_EQ(dosChangeDirectory(".."), kPathNotFound);  // the home is the top of C:
}

// Neither candidate for the root will do: the start is not below the home, and "long directory" on
// the way to it is not an 8.3 name. The start directory itself then becomes the root, so there is
// nothing above it to change to.
TEST_F(DosDirectories, StartOutsideAnyReachableRootIsTheRootOfC) {
    std::filesystem::create_directories(testmachine::tempPath("home"));
    std::filesystem::create_directories(testmachine::tempPath("long directory/x"));
    dosStartIn(testmachine::tempPath("long directory/x").c_str(), testmachine::tempPath("home").c_str());
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(dosChangeDirectory(".."), kPathNotFound);
}

TEST_F(DosDirectories, StartAtTheHostRootMakesItTheRootOfC) {
    // Here the start and the host's root are one directory, so no step of a path has to be put
    // into DOS names.
    dosStartIn("/", "");
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(dosChangeDirectory("\\DEV"), 0);  // /dev has an 8.3 name on every Linux
    EXPECT_EQ(currentDirectory(), "DEV");
}

TEST_F(DosDrives, OneDriveStartKeepsEveryPathInsideItsRoot) {
    // A root that the host's root reaches in DOS names, as the page's /c:
    // the ordinary start would make it C:\TMP\...\DRIVE.
    char parent[] = "/tmp/mmXXXXXX";
    ASSERT_NE(mkdtemp(parent), nullptr);
    std::string root = std::string(parent) + "/drive";
    std::filesystem::create_directory(root);
    dosStartOnOneDrive(root.c_str());
    EXPECT_EQ(currentDirectory(), "");
    EXPECT_EQ(currentDirectory(4), "<error>");  // no D:
    EXPECT_EQ(dosChangeDirectory(".."), kPathNotFound);
    struct Case {
        const char* path;
        int16_t error;         // of the create; 0: made
        const char* hostName;  // where it is made, in the root
    };
    // A leading backslash means the root of the drive and not that of the host. Going up from the
    // root fails as a missing path, and D: fails as a missing drive, since this start gives C:
    // alone.
    constexpr Case kCases[] = {
        // path              error           host name
        {"\\OUTSIDE.MUR",     0,              "outside.mur"},
        {"C:\\IN.MUR",        0,              "in.mur"},
        {"HERE.MUR",          0,              "here.mur"},
        {"..\\UP.MUR",        kPathNotFound,  nullptr},
        {"\\..\\UP.MUR",      kPathNotFound,  nullptr},
        {"D:\\UP.MUR",        kInvalidDrive,  nullptr},
    };
    static_assert(sizeof kCases / sizeof kCases[0] == 6);
    for (const Case& c : kCases) {
        Handle h = dosCreate(c.path, 0);
        if (c.error) {
            EXPECT_EQ(h, kNoHandle) << c.path;
            EXPECT_EQ(dosLastError(), c.error) << c.path;
            continue;
        }
        ASSERT_NE(h, kNoHandle) << c.path;
        EXPECT_EQ(dosClose(h), 0) << c.path;
        EXPECT_TRUE(std::filesystem::exists(root + "/" + c.hostName)) << c.path;
    }
    // Looks one level above the root. A path that got out through ".." would have left its file
    // beside the directory "drive".
    std::vector<std::string> inParent;
    for (const auto& e : std::filesystem::directory_iterator(parent)) inParent.push_back(e.path().filename().string());
    EXPECT_EQ(inParent, std::vector<std::string>{"drive"}) << "a file was made outside the drive";
    // This directory was made apart from the fixture's own, so the test removes it itself.
    std::filesystem::remove_all(parent);
}

// ---- Handles ----

TEST_F(DosHandles, ReadWriteAndSeekMoveTheFilePosition) {
    Handle h = dosCreate("A.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    EXPECT_EQ(dosWrite(h, "0123456789", 10), 10);
    // The seek takes a position from the start of the file and returns the new position. A
    // negative one gives -1.
    EXPECT_EQ(dosSeek(h, 4), 4);
    char buffer[8] = {};
    EXPECT_EQ(dosRead(h, buffer, 3), 3);
    EXPECT_STREQ(buffer, "456");
    EXPECT_EQ(dosSeek(h, -1), -1);
    EXPECT_EQ(dosSeek(h, 8), 8);
    // Eight bytes are asked for at position 8 of a file of ten, so two are left to read.
    EXPECT_EQ(dosRead(h, buffer, 8), 2);  // the end of the file
    // A write of nothing cuts the file where it stands.
    EXPECT_EQ(dosSeek(h, 6), 6);
    // In DOS a write of length 0 sets the end of the file at the present position. It cuts the ten
    // bytes at 6, and its return of 0 does not mean an error here.
    EXPECT_EQ(dosWrite(h, "", 0), 0);
    dosClose(h);
    EXPECT_EQ(readHostFile("a.mur"), bytesOf("012345"));
}

// Access mode 0 reads, 1 writes and 2 does both; 3 is refused. A transfer that the mode or the
// handle does not permit moves 0 bytes, and the reason is left in dosLastError.
TEST_F(DosHandles, AccessModesAndBadHandles) {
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
    // Opening to write does not empty the file. One byte goes over the first, and "abc" becomes
    // "Xbc".
    EXPECT_EQ(dosWrite(w, "X", 1), 1);
    dosClose(w);
    EXPECT_EQ(readHostFile("a.mur"), bytesOf("Xbc"));
    EXPECT_EQ(dosOpen("A.MUR", 3), kNoHandle);
    // A program may go on with the result of a failed open, so the services have to take
    // kNoHandle, or a number never handed out, and answer with failure.
    EXPECT_EQ(dosRead(kNoHandle, &c, 1), 0);
    EXPECT_EQ(dosSeek(77, 0), -1);
    dosClose(kNoHandle);
}

TEST_F(DosHandles, FifteenFilesCanBeOpenAtOnce) {
    writeHostFile("a.mur", bytesOf("abc"));
    std::vector<Handle> open;
    for (int i = 0; i < 15; ++i) {
        open.push_back(dosOpen("A.MUR", 0));
        EXPECT_NE(open.back(), kNoHandle);
    }
    EXPECT_EQ(dosOpen("A.MUR", 0), kNoHandle);
    EXPECT_EQ(dosLastError(), kTooManyOpenFiles);
    // Closing one of the fifteen frees its place, and the next open gets that same number back.
    // Which entry is closed is of no matter; one in the middle shows that not just the last place
    // can be used again.
    dosClose(open[3]);
    EXPECT_EQ(dosOpen("A.MUR", 0), open[3]);
}

TEST_F(DosHandles, BuffersInEmulatedMemoryWrapInsideTheirSegment) {
    // The cast to 16 bits makes the offset wrap: byte 15 lies at 3000:FFFF and byte 16 at
    // 3000:0000. Segment 4000 begins exactly 0x10000 bytes after segment 3000, so a transfer that
    // ran straight on would pick up the 0xAA there.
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
    // The first 8 bytes fill FFF8 to FFFF and the other 24 go to 0000 to 0017 of the same segment.
    // Byte 7 is therefore at FFFF, byte 8 at 0000 and byte 31 at 0017, while the 0x77 at the start
    // of segment 6000 stays.
    EXPECT_EQ(dosRead(h, FarPtr{0x5000, 0xFFF8}, 32), 32);
    dosClose(h);
    EXPECT_EQ(peekByte(FarPtr{0x5000, 0xFFF8}), 0);
    EXPECT_EQ(peekByte(FarPtr{0x5000, 0xFFFF}), 7);
    EXPECT_EQ(peekByte(FarPtr{0x5000, 0x0000}), 8);
    EXPECT_EQ(peekByte(FarPtr{0x5000, 0x0017}), 31);
    EXPECT_EQ(peekByte(FarPtr{0x6000, 0x0000}), 0x77);
}

// The handle is left open and the fault left set on purpose. After the boot the old handle must
// write nothing, and a create must work again.
TEST_F(DosHandles, BootClosesFilesAndForgetsFaults) {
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

// ---- Replacing a file ----

TEST_F(DosReplace, ACreateOverAFileIsANewFileThatTakesItsPlaceAtTheClose) {
    withBothKindsOfNewFile([](const char* kind) {
        writeHostFile("rec.mur", bytesOf("old contents"));
        Handle h = dosCreate("REC.MUR", 0);
        ASSERT_NE(h, kNoHandle) << kind;
        char buffer[16] = {};
        // The new file is empty at first, whatever the old one still holds on the host. Reading
        // through the handle gives what the program itself has written and never the old content.
        EXPECT_EQ(dosRead(h, buffer, sizeof buffer), 0) << kind;  // the program sees it empty
        EXPECT_EQ(dosWrite(h, "new data", 8), 8) << kind;
        EXPECT_EQ(dosSeek(h, 4), 4) << kind;
        EXPECT_EQ(dosRead(h, buffer, sizeof buffer), 4) << kind;
        EXPECT_STREQ(buffer, "data") << kind;
        // In place the file takes the writes at once (its old content is
        // in the backup); else the old file stays until the close.
        bool inPlace = std::string(kind) == "in place";
        // In place, 8 new bytes lie over the 12 old ones, which leaves "ents" standing behind "new
        // data". The rest is cut by the close, as the check after it shows.
        EXPECT_EQ(readHostFile("rec.mur"), bytesOf(inPlace ? "new dataents" : "old contents")) << kind;
        std::string whileOpen = hostNamesIn();
        // The hidden name carries the process id and six hexadecimal digits, and the blank in the
        // pattern is the one that hostNamesIn puts between names. '.' sorts before 'r', so the
        // hidden file comes first.
        if (std::string(kind) == "named")  // hidden, beside it: ".rec.mur.pPID.xxxxxx"
            EXPECT_TRUE(std::regex_match(whileOpen, std::regex("\\.rec\\.mur\\.p" + std::to_string(getpid()) +
                                                                  "\\.[0-9a-f]{6} rec\\.mur")))
                << whileOpen;
        else
            EXPECT_EQ(whileOpen, "rec.mur");
        EXPECT_EQ(listing("*.*"), "REC.MUR") << kind;  // DOS sees no second file
        EXPECT_EQ(dosClose(h), 0) << kind;
        EXPECT_EQ(readHostFile("rec.mur"), bytesOf("new data")) << kind;
        EXPECT_EQ(hostNamesIn(), "rec.mur") << kind;
    });
}

TEST_F(DosReplace, AReplacementWithAShortWriteLeavesTheOldFile) {
    struct Case {
        const char* what;
        DosFaults faults;
    };
    // The first three faults cut the writes short: of 8 bytes they let 5, 3 and none through. The
    // last one takes all the bytes and fails when the new file should take its place. In each case
    // the user must be left with the old recording, whole.
    const Case cases[] = {
        {"a full disk", {.diskFreeBytes = 5}},
        {"a file-size limit", {.fileSizeLimitBytes = 3}},
        {"a disk that takes nothing", {.diskFreeBytes = 0}},
        {"a rename that fails", {.replaceFails = true}},
    };
    for (const Case& c : cases) {
        withBothKindsOfNewFile([&](const char* kind) {
            writeHostFile("rec.mur", bytesOf("old contents"));
            // Set after the old file is on the disk and before the create, and taken back at the
            // end of the run, because faults stay in force until they are set again.
            dosSetFaults(c.faults);
            Handle h = dosCreate("REC.MUR", 0);
            ASSERT_NE(h, kNoHandle) << c.what << ", " << kind;
            // The results of the writes are not checked here. The program may disregard them too,
            // and the close is then its last chance to learn that the file was not saved.
            dosWrite(h, "new data", 8);
            dosWrite(h, "more", 4);
            EXPECT_EQ(dosClose(h), kWriteFault) << c.what << ", " << kind;
            EXPECT_EQ(readHostFile("rec.mur"), bytesOf("old contents")) << c.what << ", " << kind;
            EXPECT_EQ(hostNamesIn(), "rec.mur") << c.what << ", " << kind;
            dosSetFaults({});
        });
    }
}

// The host's copy of a closed file (a browser's store): what it is shown,
// and what its refusal does to the close and to the file on the disk.
struct ClosingSeen {
    std::string path;
    std::string content;
};
// The callback has no argument that could carry a test's own data, so what it saw and what it
// shall answer are kept here. The test resets both before each case.
std::vector<ClosingSeen> closingSeen;
bool closingAccepts = true;

// Goes back to the start first, because the descriptor may stand where the program's last write
// left it. It then takes in the whole file and answers as the case wants; false turns the close
// into a write fault.
bool recordClosing(const char* hostPath, int fd) {
    std::string content;
    char buffer[64];
    hostfs::seekFile(fd, 0);
    for (int32_t n; (n = hostfs::readFile(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, size_t(n));
    closingSeen.push_back({hostPath, content});
    return closingAccepts;
}

TEST_F(DosReplace, TheHostSeesEveryWrittenFileAtItsCloseAndMayRefuseIt) {
    struct Case {
        const char* what;
        const char* before;  // the file's content first; null: no file
        uint8_t mode;        // 3: created, else opened with this access mode
        bool accepts;
        const char* seen;    // the content the host is shown; null: not called
        int16_t closeResult;
        const char* after;   // the host file after the close
    };
    // What a refusal leaves depends on how the file was written. A replacement still has the old
    // file to fall back on, while a new file or one opened for writing keeps the new bytes, even
    // though the close reports a fault. "new!r" is "older" with its first four bytes written over.
    const Case cases[] = {
        // what                         before    mode accepts seen     close        after
        {"a new file, kept",            nullptr,  3,   true,   "new!",  0,           "new!"},
        {"a new file, refused",         nullptr,  3,   false,  "new!",  kWriteFault, "new!"},
        {"a replacement, kept",         "old",    3,   true,   "new!",  0,           "new!"},
        {"a replacement, refused",      "old",    3,   false,  "new!",  kWriteFault, "old"},
        {"opened to write, kept",       "older",  1,   true,   "new!r", 0,           "new!r"},
        {"opened to write, refused",    "older",  1,   false,  "new!r", kWriteFault, "new!r"},
        {"opened to read and write",    "older",  2,   true,   "new!r", 0,           "new!r"},
        {"opened to read",              "old",    0,   false,  nullptr, 0,           "old"},
    };
    const pc::Host& testHost = pc::host();
    // A copy of the test host with one callback changed, so that its other services go on working
    // as before.
    pc::Host host = testHost;
    host.fileClosing = recordClosing;
    pc::setHost(&host);
    for (const Case& c : cases) {
        std::filesystem::remove(testmachine::tempPath("rec.mur"));
        if (c.before) writeHostFile("rec.mur", bytesOf(c.before));
        closingSeen.clear();
        closingAccepts = c.accepts;
        // Mode 3 is the table's own sign for a create and is never passed to dosOpen, which would
        // refuse it.
        Handle h = c.mode == 3 ? dosCreate("REC.MUR", 0) : dosOpen("REC.MUR", c.mode);
        ASSERT_NE(h, kNoHandle) << c.what;
        if (c.mode != 0) {
            EXPECT_EQ(dosWrite(h, "new!", 4), 4) << c.what;
        }
        EXPECT_EQ(dosClose(h), c.closeResult) << c.what;
        if (c.seen) {
            ASSERT_EQ(closingSeen.size(), 1u) << c.what;
            // The host is shown the name under which the file will be kept, even for a replacement
            // whose bytes may lie in an unnamed or hidden file at that moment.
            EXPECT_EQ(closingSeen[0].path, hostfs::canonicalPath(testmachine::tempPath("rec.mur"))) << c.what;
            EXPECT_EQ(closingSeen[0].content, c.seen) << c.what;
        } else {
            EXPECT_TRUE(closingSeen.empty()) << c.what;
        }
        EXPECT_EQ(readHostFile("rec.mur"), bytesOf(c.after)) << c.what;
    }
    // The services hold a pointer to the host, so they are given the former one again before the
    // local copy ends with this function.
    pc::setHost(&testHost);
}

TEST_F(DosReplace, AReplacementNeverClosedIsDroppedWhenTheProgramEnds) {
    withBothKindsOfNewFile([](const char* kind) {
        writeHostFile("rec.mur", bytesOf("old contents"));
        Handle h = dosCreate("REC.MUR", 0);
        ASSERT_NE(h, kNoHandle) << kind;
        EXPECT_EQ(dosWrite(h, "new data", 8), 8) << kind;
        std::string dir = testmachine::tempPath("");
        dir.pop_back();
        // The handle is never closed, so the new bytes must not count as a finished file. In place
        // they are already in the file, and the old content has to come back from the backup.
        dosStartIn(dir.c_str(), "");  // what the end of a program does to its files
        EXPECT_EQ(readHostFile("rec.mur"), bytesOf("old contents")) << kind;
        EXPECT_EQ(hostNamesIn(), "rec.mur") << kind;
    });
}

// Another program's change to the file after the create, by any way of
// replacing it: the write (in place) or the close fails, the other's bytes
// stay, and nothing of ours is left beside them. A new name that another
// program takes between the look-up and the create is refused, not cut.
TEST_F(DosReplace, AChangeByAnotherProgramAfterTheCreateIsNeverOverwritten) {
    struct Case {
        const char* what;
        bool sameFile;  // written into (as cp does), else another file renamed over it
    };
    constexpr Case kChanges[] = {
        // what                       same file
        {"written into",              true},
        {"another file renamed over", false},
    };
    static_assert(std::size(kChanges) == 2);
    for (const Case& c : kChanges) {
        withBothKindsOfNewFile([&](const char* kind) {
            writeHostFile("rec.mur", bytesOf("old contents"));
            Handle h = dosCreate("REC.MUR", 0);
            ASSERT_NE(h, kNoHandle) << c.what << ", " << kind;
            const std::string path = testmachine::tempPath("rec.mur");
            if (c.sameFile) {
                // Truncating and writing keeps the same file on the host and changes its content,
                // size and times. The rename in the other branch puts a different file under the
                // name. Noticing one kind of change does not imply noticing the other.
                std::ofstream(path, std::ios::binary | std::ios::trunc) << "theirs";
            } else {
                writeHostFile("theirs.tmp", bytesOf("theirs"));
                ASSERT_EQ(std::rename(testmachine::tempPath("theirs.tmp").c_str(), path.c_str()), 0);
            }
            // With a separate new file this write cannot harm the other program's bytes and may
            // succeed, so its result matters only in place. The close must fail in either case.
            bool wrote = dosWrite(h, "new data", 8) == 8;
            EXPECT_EQ(dosClose(h), kWriteFault) << c.what << ", " << kind;
            if (std::string(kind) == "in place") {
                EXPECT_FALSE(wrote) << c.what << ": written in place after their change";
            }
            EXPECT_EQ(readHostFile("rec.mur"), bytesOf("theirs")) << c.what << ", " << kind;
            EXPECT_EQ(hostNamesIn(), "rec.mur") << c.what << ", " << kind;
        });
    }
}

// A create over a file opened to be read before it (Save's look before
// "File Exists! Overwrite?") replaces it only while it is still the file
// that open saw; an open for writing in between makes the create look
// afresh, as the program's own change is one it saw.
TEST_F(DosReplace, ACreateRefusesAFileChangedSinceItWasOpenedToBeRead) {
    struct Case {
        const char* what;
        bool changedByAnother;
        bool ownWriteBetween;  // the program opens it for writing and writes before the create
        bool created;
    };
    constexpr Case kCases[] = {
        // what                              another's change  own write  created
        {"nobody changed it",                false,            false,     true},
        {"another program wrote into it",    true,             false,     false},
        {"the program wrote into it itself", false,            true,      true},
    };
    static_assert(std::size(kCases) == 3);
    for (const Case& c : kCases) {
        writeHostFile("rec.mur", bytesOf("old contents"));
        // Opening for reading is what makes the services remember the file's state. Closing the
        // handle does not drop that memory, and the create below is measured against it.
        Handle looked = dosOpen("REC.MUR", 0);
        ASSERT_NE(looked, kNoHandle) << c.what;
        dosClose(looked);
        // Opening the stream for output empties the file, so it then holds "theirs" alone. The
        // stream is a temporary and closes at the end of the statement, before the create looks at
        // the file.
        if (c.changedByAnother) std::ofstream(testmachine::tempPath("rec.mur"), std::ios::binary) << "theirs";
        if (c.ownWriteBetween) {
            // The file now differs from what the first open saw, but by the program's own hand.
            // The open for writing clears what was remembered, so the create accepts the file.
            Handle w = dosOpen("REC.MUR", 1);
            EXPECT_EQ(dosWrite(w, "OLD", 3), 3) << c.what;
            dosClose(w);
        }
        Handle h = dosCreate("REC.MUR", 0);
        EXPECT_EQ(h != kNoHandle, c.created) << c.what;
        if (h == kNoHandle) {
            EXPECT_EQ(dosLastError(), kAccessDenied) << c.what;
            EXPECT_EQ(readHostFile("rec.mur"), bytesOf("theirs")) << c.what;
            continue;
        }
        dosWrite(h, "new", 3);
        EXPECT_EQ(dosClose(h), 0) << c.what;
        EXPECT_EQ(readHostFile("rec.mur"), bytesOf("new")) << c.what;
    }
}

TEST_F(DosReplace, ANewNameTakenBetweenTheLookUpAndTheCreateIsNotCut) {
    // Static, because the hook is a lambda without captures and can reach only names that outlive
    // the function or are passed in.
    static std::string taken;
    taken = testmachine::tempPath("rec.mur");
    // The hook runs after the look-up has found the name free and before the host file is made,
    // and puts another program's file there at that point. The create must then insist on making a
    // new file; opening whatever is there would empty theirs.
    hostfs::setPauseHook([](hostfs::Pause p, const std::string& path) {
        if (p == hostfs::Pause::BeforeCreate && path == taken) std::ofstream(path, std::ios::binary) << "theirs";
    });
    Handle h = dosCreate("REC.MUR", 0);
    // The hook is removed before the checks, so that it cannot act on a later create.
    hostfs::setPauseHook(nullptr);
    EXPECT_EQ(h, kNoHandle);
    EXPECT_EQ(dosLastError(), kAccessDenied);
    EXPECT_EQ(readHostFile("rec.mur"), bytesOf("theirs"));
    EXPECT_EQ(hostNamesIn(), "rec.mur");
}

TEST_F(DosReplace, AReplacedFileKeepsItsModeAndOwner) {
    // On the host only root may give a file to another owner. Without that right the mode is still
    // tested, and a line at the end says that the owner was not.
    bool root = geteuid() == 0;
    withBothKindsOfNewFile([&](const char* kind) {
        writeHostFile("rec.mur", bytesOf("old"));
        std::string path = testmachine::tempPath("rec.mur");
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 1234, 2345), 0);
        }
        Handle h = dosCreate("REC.MUR", 0);
        dosWrite(h, "new", 3);
        ASSERT_EQ(dosClose(h), 0) << kind;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask keeps the permission bits with the set-id and sticky bits and drops the file
        // type. A new file would otherwise get the mode that its own creation gave it, not the
        // 0640 of the old one.
        EXPECT_EQ(st.st_mode & 07777, 0640u) << kind;
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u) << kind;
            EXPECT_EQ(st.st_gid, 2345u) << kind;
        }
        EXPECT_EQ(readHostFile("rec.mur"), bytesOf("new")) << kind;
    });
    if (!root) std::printf("not root: the owner of a replaced file was not tried\n");
}

TEST_F(DosReplace, ReplacingThroughALinkKeepsTheLinkAndReplacesItsFile) {
    std::filesystem::create_directory(testmachine::tempPath("store"));
    writeHostFile("store/real.mur", bytesOf("old"));
    // The link's target is relative and is resolved from the directory that holds the link.
    std::filesystem::create_symlink("store/real.mur", testmachine::tempPath("link.mur"));
    Handle h = dosCreate("LINK.MUR", 0);
    ASSERT_NE(h, kNoHandle);
    dosWrite(h, "new", 3);
    EXPECT_EQ(dosClose(h), 0);
    // A rename onto the link's own path would put a plain file in its place and leave
    // store/real.mur old. The replacement therefore has to be made at the file the link leads to.
    EXPECT_TRUE(std::filesystem::is_symlink(testmachine::tempPath("link.mur")));
    EXPECT_EQ(readHostFile("store/real.mur"), bytesOf("new"));
    EXPECT_EQ(hostNamesIn("store"), "real.mur");
}

// ---- What the file services cost ----

TEST_F(DosLookUps, ALookUpReadsNoDirectoryButItsOwnAndThatOnlyWhenItMustGuess) {
    std::filesystem::create_directories(testmachine::tempPath("Outer/inner"));
    for (const char* name : {"Outer/inner/rec.mur", "Outer/inner/UP.MUR", "Outer/inner/Mixed.Mur"})
        writeHostFile(name, bytesOf(name));
    ASSERT_EQ(dosChangeDirectory("OUTER\\INNER"), 0);
    // The change of directory has looked things up already, and those readings are not to be
    // counted.
    dosResetCounts();
    struct Case {
        const char* what;
        // A plain function pointer, which takes lambdas without captures only. That is why the
        // result and the helper they use are static variables.
        void (*act)();
        bool found;            // for a look-up: whether the file opened
        int64_t readings;      // directories read by this step
    };
    static bool opened;
    auto open = [](const char* name) {
        Handle h = dosOpen(name, 0);
        opened = h != kNoHandle;
        dosClose(h);
    };
    static auto openAs = open;
    // The steps build on one another, so their order matters. Names in one case are found without
    // reading the directory. The first missing name costs one reading, whose result then answers
    // NONE2.MUR and MIXED.MUR. The program's own creates and replacements keep that result good,
    // while a file made by another program costs one new reading. A listing reads the directory
    // each time it starts.
    const Case cases[] = {
        {"a lower-case host name", [] { openAs("REC.MUR"); }, true, 0},
        {"an upper-case host name", [] { openAs("up.mur"); }, true, 0},
        {"the whole path from the root", [] { openAs("C:\\OUTER\\INNER\\REC.MUR"); }, true, 0},
        {"after a change in the directory above", [] {
             writeHostFile("above.mur", bytesOf("x"));
             openAs("REC.MUR");
         }, true, 0},
        {"a missing name reads its own directory", [] { openAs("NONE.MUR"); }, false, 1},
        {"a second missing name", [] { openAs("NONE2.MUR"); }, false, 0},
        {"a mixed-case host name", [] { openAs("MIXED.MUR"); }, true, 0},
        {"a create of a new name", [] {
             dosClose(dosCreate("NEW.MUR", 0));
             openAs("NEW.MUR");
         }, true, 0},
        {"a missing name after our own create", [] { openAs("NONE.MUR"); }, false, 0},
        {"a replacement", [] {
             Handle h = dosCreate("REC.MUR", 0);
             dosWrite(h, "x", 1);
             dosClose(h);
             openAs("REC.MUR");
         }, true, 0},
        {"a missing name after our own replacement", [] { openAs("NONE.MUR"); }, false, 0},
        {"a name another program made", [] {
             writeHostFile("Outer/inner/Other.Mur", bytesOf("x"));
             openAs("OTHER.MUR");
         }, true, 1},
        {"a listing reads the directory", [] {
             uint8_t dta[kDtaBytes];
             dosSetDiskTransferArea(dta);
             opened = dosFindFirst("*.MUR", 0) == 0;
         }, true, 1},
    };
    for (const Case& c : cases) {
        // Only the difference over the step is compared, so a surplus reading in one step does not
        // upset the counts of those after it.
        int64_t before = dosCounts().directoryReadings;
        c.act();
        EXPECT_EQ(opened, c.found) << c.what;
        EXPECT_EQ(dosCounts().directoryReadings - before, c.readings) << c.what;
    }
}

TEST_F(DosLookUps, AListingLooksAtTheNamesItHandsOutAndNoOthers) {
    for (int i = 0; i < 1000; ++i) writeHostFile("f" + std::to_string(i) + ".mur", bytesOf("x"));
    // The 100 directories fit the pattern too, and their names sort before those starting with F.
    // The search has to pass over them before its first file, and would reach 125 looks if it
    // examined each of them.
    for (int i = 0; i < 100; ++i) std::filesystem::create_directory(testmachine::tempPath("d" + std::to_string(i) + ".mur"));
    uint8_t dta[kDtaBytes];
    dosSetDiskTransferArea(dta);
    dosResetCounts();
    int handedOut = 0;
    for (int16_t e = dosFindFirst("*.MUR", 0); e == 0; e = dosFindNext())
        if (++handedOut == 25) break;
    EXPECT_EQ(handedOut, 25);
    EXPECT_EQ(dosCounts().directoryReadings, 1);
    EXPECT_EQ(dosCounts().nameLooks, 25);  // the directories are known from the directory itself
}

// ---- Faults ----

TEST_F(DiskFaults, CreateAndOpenCanBeMadeToFail) {
    writeHostFile("a.mur", bytesOf("abc"));
    // The fault stops the create before the host is touched: no new file appears, and an existing
    // one keeps its content. Opens are not affected.
    dosSetFaults(DosFaults{.createFails = true});
    EXPECT_EQ(dosCreate("B.MUR", 0), kNoHandle);
    EXPECT_FALSE(hostFileExists("b.mur"));
    EXPECT_EQ(dosCreate("A.MUR", 0), kNoHandle);
    EXPECT_EQ(readHostFile("a.mur"), bytesOf("abc"));  // not truncated
    Handle h = dosOpen("A.MUR", 0);
    EXPECT_NE(h, kNoHandle);
    dosClose(h);

    // Each call sets the faults as a whole. createFails is not named here and so falls back to its
    // default, which is why the create below works again.
    dosSetFaults(DosFaults{.openFails = true});
    EXPECT_EQ(dosOpen("A.MUR", 0), kNoHandle);
    h = dosCreate("B.MUR", 0);
    EXPECT_NE(h, kNoHandle);
    dosClose(h);
}

TEST_F(DiskFaults, AFullDiskTakesOnlyItsFreeBytesOverTheRun) {
    // The free space is one store for the run and not an amount for each file. A.MUR takes 100 of
    // the 150 bytes, which leaves 50 for B.MUR and none for its second write.
    dosSetFaults(DosFaults{.diskFreeBytes = 150});
    std::vector<uint8_t> data(100, 0x5A);
    Handle a = dosCreate("A.MUR", 0);
    EXPECT_EQ(dosWrite(a, data.data(), 100), 100);
    dosClose(a);
    Handle b = dosCreate("B.MUR", 0);
    EXPECT_EQ(dosWrite(b, data.data(), 100), 50);
    EXPECT_EQ(dosWrite(b, data.data(), 100), 0);
    dosClose(b);
    // Both are new files with no older content to protect, so what fitted on the disk stays there
    // after a short write.
    EXPECT_EQ(readHostFile("a.mur").size(), 100u);
    EXPECT_EQ(readHostFile("b.mur"), std::vector<uint8_t>(50, 0x5A));
}

TEST_F(DiskFaults, AFileSizeLimitStopsAWriteAtThatByteOfTheFile) {
    struct Case {
        int64_t limit;
        std::vector<uint16_t> writes;
        std::vector<uint16_t> written;
    };
    // The limit is the greatest size of the file, and a write that crosses it is cut there. With
    // 150 the first write takes 86 and the second the 64 that are left. With 186 the first two fit
    // exactly, and with 187 one byte remains for the third.
    const Case cases[] = {
        {0, {10}, {0}},
        {50, {86, 100}, {50, 0}},
        {150, {86, 100, 100}, {86, 64, 0}},
        {186, {86, 100, 100}, {86, 100, 0}},
        {187, {86, 100, 100}, {86, 100, 1}},
    };
    std::vector<uint8_t> data(100, 1);
    for (const Case& c : cases) {
        // If the file of the case before were still there, the create would be a replacement, and
        // a short write would leave the old file instead of the bytes that fitted.
        std::filesystem::remove(testmachine::tempPath("a.mur"));  // a new file keeps what fitted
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
    // After the seek to the start the same ten positions may be written again. The limit counts
    // where a byte lies in the file and not how many have been written, unlike the free bytes of
    // the disk.
    EXPECT_EQ(dosWrite(h, data.data(), 20), 10);
    dosClose(h);
}
