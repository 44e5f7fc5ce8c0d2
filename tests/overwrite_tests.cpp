// Save over an existing file on a real file system that runs full: the old
// file must come out of every failure byte for byte, with nothing left
// beside it. Where the test may (as root), the disk is a 64 KiB tmpfs
// mounted in a private mount namespace and filled so that it runs out in the
// header, the first, the middle or the last piece; the same cases always run
// under a file-size limit (RLIMIT_FSIZE, SIGXFSZ ignored) too. Each runs in
// a child process. Then murmex is killed with SIGKILL at the description
// prompt and in the middle of the writes, by each way of replacing (in
// place, the backup is resolved as at the next start).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "editor/save.h"
#include "editor/state.h"
#include "hostfs/hostfs.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/startup.h"
#include "tests/child.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"
#include "tests/scratch.h"

namespace {

using testmachine::textAt;

constexpr int32_t kSavedBytes = 40000;  // pieces of 16384, 16384 and 7232 behind the header
constexpr size_t kOldBytes = 20086;

// A scratch directory that the parent makes and removes.
using Scratch = ScratchDirectory;

std::vector<uint8_t> oldFile() {
    std::vector<uint8_t> bytes(kOldBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// The editor with 40000 bytes of recording, DOS started in `dir`.
void bootEditorIn(const std::string& dir) {
    testmachine::boot();
    testmachine::startEditor();
    testmachine::holdRecording(kSavedBytes, [](int32_t i) { return uint8_t(i * 13 + 1); });
    pc::dosStartIn(dir.c_str(), "");
}

// Save under `name` (a file of that name is there when `exists`), with the
// keys a user gives: the name, 'y', a description, a key after a message.
void typeSave(const char* name, bool exists) {
    testmachine::typeText(name);
    testmachine::typeText("\r");
    if (exists) testmachine::pressKeys({'y'});
    if (editorState.fileKind == 1) testmachine::typeText("kept or not\r");
    testmachine::pressKeys({pc::key::Enter});
}

struct Case {
    const char* where;
    uint16_t fileKind;
    int freePages;     // on the tmpfs: 4096-byte pages left for the new file
    int64_t sizeLimit; // under the file-size limit: the byte where writes stop
};
const Case kCases[] = {
    {"the .MUR header", 1, 0, 40},
    {"the first .MUR piece", 1, 1, 86 + 1000},
    {"the middle .MUR piece", 1, 5, 86 + 16384 + 1000},
    {"the last .MUR piece", 1, 9, 86 + 32768 + 1000},
    {"the .BIN header", 0, 0, 5},
    {"the .BIN counts", 0, -1, 9},  // inside the first page: no tmpfs case
    {"the .BIN samples", 0, 5, 11 + 20000},
};

enum class Disk { Tmpfs, SizeLimit };

// Leaves exactly `pages` free pages on the file system of `dir` with a
// filler file.
bool leavePages(const std::string& dir, int pages) {
    struct statvfs vfs;
    if (statvfs(dir.c_str(), &vfs) != 0) return false;
    int64_t fill = (int64_t(vfs.f_bavail) - pages) * int64_t(vfs.f_bsize);
    if (fill < 0) return false;
    writeFile(dir + "/filler", std::vector<uint8_t>(size_t(fill), 0));
    return statvfs(dir.c_str(), &vfs) == 0 && int64_t(vfs.f_bavail) == pages;
}

void setSizeLimit(int64_t bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = bytes < 0 ? limit.rlim_max : rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

// One case in the child: the old file, the disk brought to its end, Save
// over it and under a new name. Returns what went wrong, "" when nothing.
std::string runCase(const Case& c, Disk disk, const std::string& dir) {
    std::string failures;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures += std::string(c.where) + ": " + what + "\n";
    };
    for (const std::string& entry : {std::string("keep"), std::string("fresh")}) {
        std::filesystem::remove_all(dir + "/keep.mur");
        std::filesystem::remove_all(dir + "/keep.bin");
        std::filesystem::remove_all(dir + "/fresh.mur");
        std::filesystem::remove_all(dir + "/fresh.bin");
        std::filesystem::remove_all(dir + "/filler");
        bootEditorIn(dir);
        editorState.fileKind = c.fileKind;
        bool overwrite = entry == "keep";
        std::string file = entry + (c.fileKind ? ".mur" : ".bin");
        if (overwrite) writeFile(dir + "/" + file, oldFile());
        if (disk == Disk::Tmpfs && !leavePages(dir, c.freePages)) return std::string(c.where) + ": cannot fill the disk\n";
        if (disk == Disk::SizeLimit) setSizeLimit(c.sizeLimit);
        typeSave(entry.c_str(), overwrite);
        bool ran = testmachine::runUntilOutOfKeys(saveCommand);
        setSizeLimit(-1);
        check(ran, file + ": Save waited for a key it should not");
        check(textAt(21, 0, 44, 3) == "ERROR: Disk full, file NOT successfully saved", file + ": no disk-full message");
        check(editorState.unsaved == 1, file + ": unsaved was cleared");
        std::vector<uint8_t> left = readFile(dir + "/" + file);
        if (overwrite) {
            check(left == oldFile(), file + ": the old file has " + std::to_string(left.size()) + " bytes, not its own");
        } else {
            // A new name keeps what the disk took.
            int64_t took = disk == Disk::Tmpfs ? int64_t(c.freePages) * 4096 : c.sizeLimit;
            check(int64_t(left.size()) == took, file + ": " + std::to_string(left.size()) + " bytes stayed, not " +
                                                    std::to_string(took));
        }
        std::string names = namesIn(dir);
        check(names == (disk == Disk::Tmpfs ? "filler " + file : file), "the directory holds " + names);
    }
    // With room enough the file is replaced.
    for (const char* name : {"filler", "fresh.mur", "fresh.bin"}) std::filesystem::remove_all(dir + "/" + name);
    bootEditorIn(dir);
    editorState.fileKind = c.fileKind;
    std::string file = c.fileKind ? "keep.mur" : "keep.bin";
    writeFile(dir + "/" + file, oldFile());
    typeSave("keep", true);
    testmachine::runUntilOutOfKeys(saveCommand);
    size_t whole = c.fileKind ? 86 + kSavedBytes : 11 + kSavedBytes;
    check(readFile(dir + "/" + file).size() == whole && editorState.unsaved == 0, "with room the save did not replace it");
    std::filesystem::remove_all(dir + "/" + file);
    return failures;
}

// Mounts a 64 KiB tmpfs on `dir` in a mount namespace of this process's
// own; "" when it worked, else why not.
std::string mountTmpfs(const std::string& dir) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    if (mount("murmex-test", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
        return std::string("mount: ") + std::strerror(errno);
    return "";
}

std::string runAllCases(Disk disk, const std::string& dir) {
    std::string failures;
    for (const Case& c : kCases) {
        if (disk == Disk::Tmpfs && c.freePages < 0) continue;
        failures += runCase(c, disk, dir);
    }
    return failures;
}

}  // namespace

TEST(Overwrite, AFullTmpfsLeavesTheOldFileAtEveryWritePoint) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::string refused = inChild([&] { return mountTmpfs(scratch.path); });
    if (!refused.empty()) {
        std::printf("a tmpfs cannot be mounted here (%s): the cases run under a file-size limit instead\n",
                    refused.c_str());
        EXPECT_EQ(inChild([&] {
                      signal(SIGXFSZ, SIG_IGN);
                      return runAllCases(Disk::SizeLimit, scratch.path);
                  }),
                  "");
        return;
    }
    EXPECT_EQ(inChild([&] {
                  std::string why = mountTmpfs(scratch.path);
                  return why.empty() ? runAllCases(Disk::Tmpfs, scratch.path) : why;
              }),
              "");
    EXPECT_EQ(namesIn(scratch.path), "");  // the tmpfs went with the child
}

TEST(Overwrite, AFileSizeLimitLeavesTheOldFileAtEveryWritePoint) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    EXPECT_EQ(inChild([&] {
                  signal(SIGXFSZ, SIG_IGN);  // so that the limit is a short write, as murmex has it
                  return runAllCases(Disk::SizeLimit, scratch.path);
              }),
              "");
}

// ---- Killed ----

namespace {
int64_t killAtPosition = -1;
void killAtWrite(int64_t position, uint16_t) {
    if (position >= killAtPosition) raise(SIGKILL);
}
void killAtKeyWait() { raise(SIGKILL); }
}  // namespace

TEST(Overwrite, AKillAtThePromptOrInTheWritesLeavesTheOldFileAndNothingElse) {
    struct KillCase {
        const char* when;
        uint16_t fileKind;
        int64_t position;  // the write at which it dies; -1: at the description prompt
    };
    const KillCase cases[] = {
        {"at the description prompt", 1, -1},
        {"writing the header", 1, 0},
        {"between the pieces", 1, 86 + 16384},
        {"in the last piece", 1, 86 + 32768},
        {"writing the .BIN samples", 0, 11},
    };
    // The three ways of replacing: an unnamed new file, a named one, and
    // the old file written in place (its backup resolved at the next start).
    enum class Way { Unnamed, Named, InPlace };
    for (Way way : {Way::Unnamed, Way::Named, Way::InPlace}) {
        const bool named = way == Way::Named;
        for (const KillCase& c : cases) {
            Scratch scratch;
            std::string label = std::string(c.when) + (named ? ", a named new file" : "") +
                                (way == Way::InPlace ? ", in place" : "");
            std::string file = c.fileKind ? "keep.mur" : "keep.bin";
            const std::string backups = scratch.path + "/.backups";
            writeFile(scratch.path + "/" + file, oldFile());
            std::string report = inChild([&] {
                hostfs::refuseUnnamedFiles(named);
                if (way == Way::InPlace) {
                    hostfs::refuseRenames(true);
                    hostfs::setBackupDirectory(backups);
                }
                bootEditorIn(scratch.path);
                editorState.fileKind = c.fileKind;
                testmachine::typeText("keep\ry");  // the script ends at the description prompt
                if (c.position >= 0) {
                    testmachine::typeText("kept or not\r");
                    killAtPosition = c.position;
                    pc::dosSetFaults(pc::DosFaults{.beforeWrite = killAtWrite});
                } else {
                    testmachine::onWaitForKey = killAtKeyWait;
                }
                testmachine::runUntilOutOfKeys(saveCommand);
                return std::string("the save ended without being killed");
            });
            EXPECT_EQ(report, "child ended by signal 9") << label;
            if (way == Way::InPlace) {
                // The next start: the old bytes back, or never touched.
                EXPECT_TRUE(std::filesystem::exists(backups)) << label << ": not written in place";
                for (const hostfs::LeftBackup& b : hostfs::putBackLeftBackups(backups))
                    EXPECT_NE(b.resolved, hostfs::Resolved::Named) << label << ": " << b.backupPath;
                std::error_code e;
                EXPECT_TRUE(std::filesystem::is_empty(backups, e)) << label << ": a backup or note left";
                std::filesystem::remove_all(backups, e);
            }
            std::vector<uint8_t> left = readFile(scratch.path + "/" + file);
            EXPECT_TRUE(left == oldFile()) << label << ": " << left.size() << " bytes, not the old file's";
            std::string names = namesIn(scratch.path);
            if (!named) {
                EXPECT_EQ(names, file) << label;
            } else {
                // A named new file cannot be taken away by a process that is
                // killed: it stays, hidden, beside the old file.
                std::string dotted = std::regex_replace(file, std::regex("\\."), "\\.");
                bool hiddenBeside =
                    std::regex_match(names, std::regex("\\." + dotted + "\\.p[0-9]+\\.[0-9a-f]{6} " + dotted));
                EXPECT_TRUE(names == file || hiddenBeside) << label << ": " << names;
            }
        }
    }
}

TEST(Overwrite, AProgramThatEndsWithoutClosingTakesItsNewFileAlong) {
    for (bool named : {false, true}) {
        Scratch scratch;
        writeFile(scratch.path + "/keep.mur", oldFile());
        pid_t pid = fork();
        if (pid == 0) {
            hostfs::refuseUnnamedFiles(named);
            pc::dosStartIn(scratch.path.c_str(), "");
            pc::Handle h = pc::dosCreate("KEEP.MUR", 0);
            pc::dosWrite(h, "new", 3);
            std::exit(0);  // the end of the program, the file still open
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(readFile(scratch.path + "/keep.mur") == oldFile()) << (named ? "named" : "unnamed");
        EXPECT_EQ(namesIn(scratch.path), "keep.mur") << (named ? "named" : "unnamed");
    }
}
