// Save over an existing file in every situation a user's machine offers:
// read-only files, directories the user cannot write, sticky directories,
// hard links, extended attributes and ACLs, groups the user is not in, and
// files that another program replaces while the save runs. Each row runs
// Save in a child process as the row's user (root, or nobody: the kernel's
// own permission checks, which root bypasses) and then checks the old
// file's bytes, what the editor said and what else the directory holds.
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/keep.h"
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

constexpr int32_t kSavedBytes = 40000;
constexpr size_t kNewFileBytes = 86 + kSavedBytes;
constexpr size_t kOldBytes = 20086;
constexpr const char* kDiskFull = "ERROR: Disk full, file NOT successfully saved";
constexpr const char* kCannotCreate = "ERROR: Cannot create file";

std::vector<uint8_t> oldFile() {
    std::vector<uint8_t> bytes(kOldBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

std::vector<uint8_t> otherProgramsFile() { return std::vector<uint8_t>(999, 0x42); }

// A scratch directory that nobody can reach too.
struct Scratch : ScratchDirectory {
    Scratch() { chmod(path.c_str(), 0755); }
};

uid_t nobodyUid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}
gid_t nobodyGid() {
    const passwd* pw = getpwnam("nobody");
    return pw ? pw->pw_gid : 65534;
}

bool becomeNobody() {
    gid_t g = nobodyGid();
    return setgroups(1, &g) == 0 && setresgid(g, g, g) == 0 && setresuid(nobodyUid(), nobodyUid(), nobodyUid()) == 0;
}

// What another program does while the save writes: it puts a file of its
// own under the name.
std::string replacedPath;
void anotherProgramReplacesIt(int64_t position, uint16_t) {
    if (position != 0 || replacedPath.empty()) return;
    std::string other = replacedPath + ".other";
    writeFile(other, otherProgramsFile());
    std::rename(other.c_str(), replacedPath.c_str());
    replacedPath.clear();
}

// A started editor holding kSavedBytes of a recording not saved, in `dir`,
// with `backups` for the old content of files written in place.
void startWithRecording(const std::string& dir, const std::string& backups) {
    testmachine::boot();
    testmachine::startEditor();
    testmachine::holdRecording(kSavedBytes, [](int32_t i) { return uint8_t(i * 13 + 1); });
    pc::dosStartIn(dir.c_str(), "");
    hostfs::setBackupDirectory(backups);
}

// Save "rec" with 40000 bytes of recording in `dir`, as the current user;
// returns the message row and whether `unsaved` stayed set.
std::string saveIn(const std::string& dir, const std::string& backups, bool exists, int64_t diskFreeBytes,
                   bool replacedMeanwhile) {
    startWithRecording(dir, backups);
    pc::DosFaults faults;
    faults.diskFreeBytes = diskFreeBytes;
    if (replacedMeanwhile) {
        replacedPath = dir + "/rec.mur";
        faults.beforeWrite = anotherProgramReplacesIt;
    }
    pc::dosSetFaults(faults);
    testmachine::typeText("rec\r");
    if (exists) testmachine::pressKeys({'y'});
    testmachine::typeText("a description\r");
    testmachine::pressKeys({pc::key::Enter});
    testmachine::runUntilOutOfKeys(saveCommand);
    std::string shown = textAt(21, 0, 44, 3);
    while (!shown.empty() && shown.back() == ' ') shown.pop_back();
    return shown + (editorState.unsaved ? " | unsaved" : " | saved");
}

enum class User { Root, Nobody };
enum class Left { OldBytes, NewBytes, OthersBytes };
enum class Way { Renamed, InPlace, Untouched };

struct Case {
    const char* situation;
    User user;
    mode_t dirMode;
    bool dirOwnedByUser;  // else root's
    mode_t fileMode;
    bool fileOwnedByUser;  // else root's
    bool fileGroupRoot;    // the file's group is root's, which nobody is not in
    bool hardLink;         // a second name, rec2.mur, for the same file
    bool attributes;       // a user extended attribute and an ACL entry
    int64_t diskFreeBytes; // -1: room enough
    bool replacedMeanwhile;
    // what comes out
    const char* message;  // "" for none
    bool unsaved;
    Left left;
    Way way;
};

const Case kCases[] = {
    // situation                                      user          dir    own    file   own    grp    link   attr   free  other  message        unsaved left               way
    {"own file in own directory",                     User::Nobody, 0755,  true,  0644,  true,  false, false, false, -1,   false, "",            false, Left::NewBytes,    Way::Renamed},
    {"read-only file",                                User::Nobody, 0755,  true,  0444,  true,  false, false, false, -1,   false, kCannotCreate, true,  Left::OldBytes,    Way::Untouched},
    {"root's 0644 file in own directory",             User::Nobody, 0755,  true,  0644,  false, false, false, false, -1,   false, kCannotCreate, true,  Left::OldBytes,    Way::Untouched},
    {"writable file, directory not writable",         User::Nobody, 0755,  false, 0666,  true,  false, false, false, -1,   false, "",            false, Left::NewBytes,    Way::InPlace},
    {"another's 0666 file in a sticky directory",     User::Nobody, 01777, false, 0666,  false, false, false, false, -1,   false, "",            false, Left::NewBytes,    Way::InPlace},
    {"another's 0666 file in own directory",          User::Nobody, 0755,  true,  0666,  false, false, false, false, -1,   false, "",            false, Left::NewBytes,    Way::InPlace},
    {"own file of a group one is not in",             User::Nobody, 0755,  true,  0666,  true,  true,  false, false, -1,   false, "",            false, Left::NewBytes,    Way::InPlace},
    {"a file with two hard links",                    User::Nobody, 0755,  true,  0644,  true,  false, true,  false, -1,   false, "",            false, Left::NewBytes,    Way::InPlace},
    {"attributes and an ACL",                         User::Root,   0755,  false, 0644,  false, false, false, true,  -1,   false, "",            false, Left::NewBytes,    Way::Renamed},
    {"in place, the disk full in the first piece",    User::Nobody, 01777, false, 0666,  false, false, false, false, 1000, false, kDiskFull,     true,  Left::OldBytes,    Way::Untouched},
    {"in place, the disk full in the last piece",     User::Nobody, 01777, false, 0666,  false, false, false, false, 32900,false, kDiskFull,     true,  Left::OldBytes,    Way::Untouched},
    {"renamed, the disk full",                        User::Nobody, 0755,  true,  0644,  true,  false, false, false, 1000, false, kDiskFull,     true,  Left::OldBytes,    Way::Untouched},
    {"renamed, another program replaced it",          User::Nobody, 0755,  true,  0644,  true,  false, false, false, -1,   true,  kDiskFull,     true,  Left::OthersBytes, Way::Untouched},
    {"in place, another program replaced it",         User::Nobody, 01777, true,  0666,  false, false, false, false, -1,   true,  kDiskFull,     true,  Left::OthersBytes, Way::Untouched},
    {"as root, a read-only file",                     User::Root,   0755,  false, 0444,  false, false, false, false, -1,   false, "",            false, Left::NewBytes,    Way::Renamed},
};

constexpr char kAclXattr[] = "system.posix_acl_access";

// An ACL with an entry for nobody (read and write) beside the mode's three.
std::vector<uint8_t> aclGivingNobodyReadWrite() {
    std::vector<uint8_t> acl = {2, 0, 0, 0};  // version 2
    auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
        const uint8_t e[8] = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(perm), uint8_t(perm >> 8),
                              uint8_t(id),  uint8_t(id >> 8),  uint8_t(id >> 16), uint8_t(id >> 24)};
        acl.insert(acl.end(), e, e + 8);
    };
    entry(0x01, 6, 0xFFFFFFFF);    // user::rw-
    entry(0x02, 6, nobodyUid());   // user:nobody:rw-
    entry(0x04, 4, 0xFFFFFFFF);    // group::r--
    entry(0x10, 6, 0xFFFFFFFF);    // mask::rw-
    entry(0x20, 4, 0xFFFFFFFF);    // other::r--
    return acl;
}

std::string attributeOf(const std::string& path, const char* name) {
    char value[256];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, size_t(n));
}

}  // namespace

TEST(Replace, EverySituationKeepsTheOldBytesOrPutsTheWholeNewOnes) {
    if (geteuid() != 0) GTEST_SKIP() << "the rows run as root and as nobody";
    for (const Case& c : kCases) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path.empty());
        const std::string dir = scratch.path + "/d", backups = scratch.path + "/backups";
        const std::string file = dir + "/rec.mur";
        uid_t userUid = c.user == User::Nobody ? nobodyUid() : 0;
        gid_t userGid = c.user == User::Nobody ? nobodyGid() : 0;
        std::filesystem::create_directory(dir);
        std::filesystem::create_directory(backups);
        ASSERT_EQ(chown(backups.c_str(), userUid, userGid), 0);
        ASSERT_EQ(chown(dir.c_str(), c.dirOwnedByUser ? userUid : 0, c.dirOwnedByUser ? userGid : 0), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
        writeFile(file, oldFile());
        ASSERT_EQ(chown(file.c_str(), c.fileOwnedByUser ? userUid : 0, c.fileGroupRoot ? 0 : (c.fileOwnedByUser ? userGid : 0)), 0);
        ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
        if (c.hardLink) {
            ASSERT_EQ(link(file.c_str(), (dir + "/rec2.mur").c_str()), 0);
        }
        bool attributesHeld = false;
        if (c.attributes) {
            std::vector<uint8_t> acl = aclGivingNobodyReadWrite();
            attributesHeld = setxattr(file.c_str(), "user.origin", "take 3", 6, 0) == 0 &&
                             setxattr(file.c_str(), kAclXattr, acl.data(), acl.size(), 0) == 0;
            if (!attributesHeld) std::printf("%s: the file system here holds no user attributes or ACLs\n", c.situation);
        }
        struct stat before;
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        std::string acl = attributesHeld ? attributeOf(file, kAclXattr) : "";

        std::string report = inChild([&] {
            if (c.user == User::Nobody && !becomeNobody()) return std::string("cannot become nobody");
            return saveIn(dir, backups, true, c.diskFreeBytes, c.replacedMeanwhile);
        });
        std::string expected = std::string(c.message) + (c.unsaved ? " | unsaved" : " | saved");
        EXPECT_EQ(report, expected) << c.situation;

        std::vector<uint8_t> left = readFile(file);
        switch (c.left) {
        case Left::OldBytes: EXPECT_TRUE(left == oldFile()) << c.situation << ": " << left.size() << " bytes"; break;
        case Left::OthersBytes: EXPECT_TRUE(left == otherProgramsFile()) << c.situation << ": " << left.size() << " bytes"; break;
        case Left::NewBytes:
            EXPECT_EQ(left.size(), kNewFileBytes) << c.situation;
            EXPECT_EQ(left.size() > 86 ? left[86] : -1, 1) << c.situation;  // the first sample byte
            break;
        }
        struct stat after;
        ASSERT_EQ(stat(file.c_str(), &after), 0) << c.situation;
        if (c.way == Way::InPlace) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.situation << ": not written in place";
        }
        if (c.way == Way::Renamed) {
            EXPECT_NE(after.st_ino, before.st_ino) << c.situation << ": not renamed";
        }
        if (c.way == Way::Untouched && c.left == Left::OldBytes) {
            EXPECT_EQ(after.st_ino, before.st_ino) << c.situation << ": another file in its place";
        }
        if (c.left != Left::OthersBytes) {
            EXPECT_EQ(after.st_uid, before.st_uid) << c.situation << ": the owner changed";
            EXPECT_EQ(after.st_gid, before.st_gid) << c.situation << ": the group changed";
            EXPECT_EQ(after.st_mode, before.st_mode) << c.situation << ": the mode changed";
        }
        if (c.hardLink) {
            EXPECT_TRUE(readFile(dir + "/rec2.mur") == left) << c.situation << ": the other name differs";
        }
        if (attributesHeld) {
            EXPECT_EQ(attributeOf(file, "user.origin"), "take 3") << c.situation;
            EXPECT_EQ(attributeOf(file, kAclXattr), acl) << c.situation;
        }
        // Nothing of the save stays behind: no hidden file, no backup.
        EXPECT_EQ(namesIn(dir), c.hardLink ? "rec.mur rec2.mur" : "rec.mur") << c.situation;
        EXPECT_EQ(namesIn(backups), "") << c.situation;
    }
}

// A new name that another program takes while the save writes: its file
// stays and the save says it did not succeed.
TEST(Replace, ANewNameTakenByAnotherProgramMeanwhileIsNotSaved) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    std::string report = inChild([&] { return saveIn(scratch.path, "", false, -1, true); });
    EXPECT_EQ(report, std::string(kDiskFull) + " | unsaved");
    EXPECT_TRUE(readFile(scratch.path + "/rec.mur") == otherProgramsFile());
    EXPECT_EQ(namesIn(scratch.path), "rec.mur");
}

// Another program's change made while a save waits or writes is never
// overwritten: another editor's whole save while the overwrite question
// waits or while the save writes in place over a hard-linked file, a copy
// over the file (the same inode), a file put under the name
// or written into it between the save's last look and its rename, a new
// name taken just before the create. Each fails the save, which says so
// and keeps the recording unsaved, and leaves the other's bytes.
namespace {

enum class Meanwhile { AnotherSaveInPlace, CopiedOver, ReplacedBeforeRename, CopiedOverBeforeRename, TakenBeforeCreate };

std::string changedPath;
Meanwhile change;

// The other program's change to changedPath.
void anotherProgramChangesIt() {
    switch (change) {
    case Meanwhile::AnotherSaveInPlace: {
        // Another editor (a child, with DOS as it is here) saves whole.
        pid_t other = fork();
        if (other == 0) {
            pc::dosSetFaults({});
            hostfs::setPauseHook(nullptr);
            pc::Handle h = pc::dosCreate("REC.MUR", 0);
            std::vector<uint8_t> bytes = otherProgramsFile();
            bool whole = h != pc::kNoHandle && pc::dosWrite(h, bytes.data(), uint16_t(bytes.size())) == bytes.size();
            _exit(whole && pc::dosClose(h) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(other, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();  // the other save must have been made
        break;
    }
    case Meanwhile::CopiedOver:
    case Meanwhile::CopiedOverBeforeRename:
    case Meanwhile::TakenBeforeCreate: {
        std::ofstream out(changedPath, std::ios::binary | std::ios::trunc);  // as cp does: the same inode
        std::vector<uint8_t> bytes = otherProgramsFile();
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        break;
    }
    case Meanwhile::ReplacedBeforeRename: {
        std::string other = changedPath + ".other";
        writeFile(other, otherProgramsFile());
        std::rename(other.c_str(), changedPath.c_str());
        break;
    }
    }
    changedPath.clear();
}

}  // namespace

TEST(Replace, AChangeMadeWhileTheSaveRunsIsNeverOverwritten) {
    struct Case {
        const char* situation;
        Meanwhile meanwhile;
        bool hardLink;  // rec2.mur names the file too: written in place
        bool exists;
        bool atQuestion;  // the change while "File Exists! Overwrite?" waits
        const char* message;
    };
    constexpr Case kRaces[] = {
        // situation                                          meanwhile                            link   exists quest. message
        {"a hard link, another editor saved it whole",        Meanwhile::AnotherSaveInPlace,       true,  true,  false, kDiskFull},
        {"a hard link, saved whole at the question",          Meanwhile::AnotherSaveInPlace,       true,  true,  true,  kCannotCreate},
        {"another editor saved it whole at the question",     Meanwhile::AnotherSaveInPlace,       false, true,  true,  kCannotCreate},
        {"a hard link, copied over while the save waited",    Meanwhile::CopiedOver,               true,  true,  false, kDiskFull},
        {"copied over while the save waited",                 Meanwhile::CopiedOver,               false, true,  false, kDiskFull},
        {"another file put there before the rename",          Meanwhile::ReplacedBeforeRename,     false, true,  false, kDiskFull},
        {"copied over before the rename",                     Meanwhile::CopiedOverBeforeRename,   false, true,  false, kDiskFull},
        {"a new name taken just before the create",           Meanwhile::TakenBeforeCreate,        false, false, false, kCannotCreate},
    };
    static_assert(std::size(kRaces) == 8);
    for (const Case& c : kRaces) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path.empty());
        const std::string dir = scratch.path + "/d", backups = scratch.path + "/backups";
        const std::string file = dir + "/rec.mur";
        std::filesystem::create_directories(dir);
        if (c.exists) writeFile(file, oldFile());
        if (c.hardLink) {
            ASSERT_EQ(link(file.c_str(), (dir + "/rec2.mur").c_str()), 0);
        }
        std::string report = inChild([&] {
            startWithRecording(dir, backups);
            changedPath = file;
            change = c.meanwhile;
            pc::DosFaults faults;
            if (c.atQuestion) {
                // The keys after the name come once the question is up.
                testmachine::onWaitForKey = [] {
                    if (changedPath.empty()) return;
                    anotherProgramChangesIt();
                    testmachine::pressKeys({'y'});
                    testmachine::typeText("a description\r");
                    testmachine::pressKeys({pc::key::Enter});
                };
            } else if (c.meanwhile == Meanwhile::AnotherSaveInPlace || c.meanwhile == Meanwhile::CopiedOver) {
                // At the first write: the description was given meanwhile.
                faults.beforeWrite = [](int64_t, uint16_t) {
                    if (!changedPath.empty()) anotherProgramChangesIt();
                };
            } else {
                static hostfs::Pause at;
                at = c.meanwhile == Meanwhile::TakenBeforeCreate ? hostfs::Pause::BeforeCreate : hostfs::Pause::BeforeRename;
                hostfs::setPauseHook([](hostfs::Pause p, const std::string&) {
                    if (p == at && !changedPath.empty()) anotherProgramChangesIt();
                });
            }
            pc::dosSetFaults(faults);
            testmachine::typeText("rec\r");
            if (!c.atQuestion) {
                if (c.exists) testmachine::pressKeys({'y'});
                testmachine::typeText("a description\r");
                testmachine::pressKeys({pc::key::Enter});
            }
            testmachine::runUntilOutOfKeys(saveCommand);
            std::string shown = textAt(21, 0, 44, 3);
            while (!shown.empty() && shown.back() == ' ') shown.pop_back();
            return shown + (editorState.unsaved ? " | unsaved" : " | saved");
        });
        EXPECT_EQ(report, std::string(c.message) + " | unsaved") << c.situation;
        EXPECT_TRUE(readFile(file) == otherProgramsFile()) << c.situation << ": " << readFile(file).size() << " bytes";
        if (c.hardLink) {
            EXPECT_TRUE(readFile(dir + "/rec2.mur") == otherProgramsFile()) << c.situation;
        }
        EXPECT_EQ(namesIn(dir), c.hardLink ? "rec.mur rec2.mur" : "rec.mur") << c.situation;
        EXPECT_EQ(namesIn(backups), "") << c.situation << ": a backup was left";
    }
}

// A kill between the link and the rename leaves a hidden name; the next
// save in that directory takes away such names of processes that are gone,
// and leaves those of a process still writing.
TEST(Replace, LeftoversOfAProcessThatIsGoneGoAtTheNextSave) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string leftover = ".other.mur.p" + std::to_string(gone) + ".0a1b2c";
    const std::string stillWriting = ".other.mur.p" + std::to_string(getpid()) + ".0d0e0f";
    const std::string notOurs = ".other.mur.p" + std::to_string(gone) + ".nothex";
    for (const std::string& name : {leftover, stillWriting, notOurs}) writeFile(scratch.path + "/" + name, oldFile());
    writeFile(scratch.path + "/rec.mur", oldFile());
    std::string report = inChild([&] { return saveIn(scratch.path, "", true, -1, false); });
    EXPECT_EQ(report, " | saved");
    std::vector<std::string> expected = {notOurs, stillWriting, "rec.mur"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(scratch.path), expected[0] + " " + expected[1] + " " + expected[2]);
    EXPECT_EQ(readFile(scratch.path + "/rec.mur").size(), kNewFileBytes);
}

// Written in place on a disk that really runs full: a 64 KiB tmpfs of a
// mount namespace of the child's own (as root), else a file-size limit.
// The old bytes come back whole, the backup goes, and the file is the same
// file, as nobody in a sticky directory over root's 0666 file.
TEST(Replace, InPlaceOnAFullDiskPutsTheOldBytesBack) {
    if (geteuid() != 0) GTEST_SKIP() << "the child mounts and becomes nobody";
    for (bool tmpfs : {true, false}) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path.empty());
        const std::string dir = scratch.path + "/d", backups = scratch.path + "/backups";
        std::filesystem::create_directory(dir);
        std::filesystem::create_directory(backups);
        ASSERT_EQ(chown(backups.c_str(), nobodyUid(), nobodyGid()), 0);
        std::string report = inChild([&] {
            if (tmpfs) {
                if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount("murmex-test", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
                    return std::string("no tmpfs: ") + std::strerror(errno);
            }
            const std::string file = dir + "/rec.mur";
            chmod(dir.c_str(), 01777);
            writeFile(file, oldFile());
            chmod(file.c_str(), 0666);
            struct stat before;
            stat(file.c_str(), &before);
            if (tmpfs) {
                // Room for the old file and two pages more: the new one does not fit.
                struct statvfs vfs;
                statvfs(dir.c_str(), &vfs);
                int64_t fill = (int64_t(vfs.f_bavail) - 2) * int64_t(vfs.f_bsize);
                if (fill > 0) writeFile(dir + "/filler", std::vector<uint8_t>(size_t(fill), 0));
            }
            if (!becomeNobody()) return std::string("cannot become nobody");
            if (!tmpfs) {
                rlimit limit{30000, 30000};
                setrlimit(RLIMIT_FSIZE, &limit);
                signal(SIGXFSZ, SIG_IGN);
            }
            std::string said = saveIn(dir, backups, true, -1, false);
            struct stat after;
            stat(file.c_str(), &after);
            std::string names = namesIn(dir);
            return said + " | " + (readFile(file) == oldFile() ? "old bytes" : "other bytes") + " | " +
                   (after.st_ino == before.st_ino ? "same file" : "another file") + " | " + names;
        });
        if (tmpfs && report.rfind("no tmpfs", 0) == 0) {
            std::printf("%s: only the file-size limit runs\n", report.c_str());
            continue;
        }
        const std::string expected = std::string(kDiskFull) + " | unsaved | old bytes | same file | " +
                                     (tmpfs ? "filler rec.mur" : "rec.mur");
        EXPECT_EQ(report, expected) << (tmpfs ? "tmpfs" : "file-size limit");
        EXPECT_EQ(namesIn(backups), "") << (tmpfs ? "tmpfs" : "file-size limit");
    }
}

// A save in place cut off by a kill leaves its backup and a note; the next
// start puts the old bytes back where the file is still exactly as the
// killed save left it, removes the backup where the file is intact without
// it, and names the file and its backup otherwise. A save that is still
// being written (its writer stopped, not gone) is left alone.
namespace {

enum class Since { Untouched, WrittenByAnother, Removed, WriterStillThere };

// Where a save in place is cut off: at the nth write that DOS is asked
// for (before it reaches the host), or at the nth time hostfs passes one
// of its pause points.
struct CutPoint {
    bool atDosWrite;
    hostfs::Pause pause;
    int nth;
};

// Saves over rec.mur in `dir` in place, with backups in `backups`, and
// stops (SIGSTOP) or dies (SIGKILL) at `at`; the save runs to its end
// (the child exits 0) where the point never comes.
pid_t saveCutOffAt(const std::string& dir, const std::string& backups, int signalNumber, CutPoint at) {
    pid_t pid = fork();
    if (pid == 0) {
        static int cutBy, left;
        static CutPoint point;
        cutBy = signalNumber;
        point = at;
        left = at.nth;
        hostfs::refuseRenames(true);
        startWithRecording(dir, backups);
        pc::DosFaults faults;
        if (point.atDosWrite) {
            faults.beforeWrite = [](int64_t, uint16_t) {
                if (--left == 0) raise(cutBy);
            };
        } else {
            hostfs::setPauseHook([](hostfs::Pause p, const std::string&) {
                if (p == point.pause && --left == 0) raise(cutBy);
            });
        }
        pc::dosSetFaults(faults);
        testmachine::typeText("rec\r");
        testmachine::pressKeys({'y'});
        testmachine::typeText("a description\r");
        testmachine::pressKeys({pc::key::Enter});
        testmachine::runUntilOutOfKeys(saveCommand);
        _exit(0);
    }
    return pid;
}

// The same, cut off before the second write: the first piece of the new
// file (its header) is in place, the rest is the old file's.
pid_t saveCutOff(const std::string& dir, const std::string& backups, int signalNumber) {
    return saveCutOffAt(dir, backups, signalNumber, {true, hostfs::Pause::BeforeCreate, 2});
}

// What the next start of murmex says on stderr, with the state in `state`.
std::string saidAtTheNextStart(const std::string& state) {
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    testing::internal::CaptureStderr();
    desktop::noteKeptFiles("murmex");
    std::string said = testing::internal::GetCapturedStderr();
    unsetenv("XDG_STATE_HOME");
    return said;
}

size_t backupsIn(const std::string& backups) {
    std::error_code e;
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(backups, e))
        if (entry.path().filename().string()[0] != '.') ++n;
    return n;
}

}  // namespace

// Killed at every point of a save in place into a file that nobody else
// touches, the next start leaves the file whole, old or new, and nothing
// in the backup directory: the old bytes are put back wherever some of the
// new ones went in, and said so; a save cut off before its first write or
// after its final cut leaves a backup that is removed without a word.
TEST(Replace, AKillAnywhereInASaveInPlaceIsResolvedAtTheNextStart) {
    struct Point {
        const char* name;
        bool atDosWrite;
        hostfs::Pause pause;
    };
    constexpr Point kPoints[] = {
        // name                                    DOS write  pause point
        {"the backup copied, not yet noted whole", false, hostfs::Pause::BackupCopied},
        {"before a write",                         true,  hostfs::Pause::BeforeCreate},
        {"after a write, before its note",         false, hostfs::Pause::WrittenInPlace},
        {"after the cut, before its note",         false, hostfs::Pause::CutInPlace},
    };
    static_assert(std::size(kPoints) == 4);
    const std::vector<uint8_t> old = oldFile();
    int killedAt = 0;
    for (const Point& p : kPoints) {
        for (int nth = 1; nth < 30; ++nth) {
            const std::string label = std::string(p.name) + " #" + std::to_string(nth);
            Scratch scratch;
            ASSERT_FALSE(scratch.path.empty());
            const std::string dir = scratch.path + "/d", state = scratch.path + "/state";
            const std::string file = dir + "/rec.mur", backups = state + "/murmex/replaced";
            std::filesystem::create_directories(dir);
            writeFile(file, old);
            pid_t writer = saveCutOffAt(dir, backups, SIGKILL, {p.atDosWrite, p.pause, nth});
            int status = 0;
            ASSERT_EQ(waitpid(writer, &status, 0), writer) << label;
            if (WIFEXITED(status)) {  // the point came fewer times: the save ended
                EXPECT_GT(nth, 1) << label << ": the point never came";
                EXPECT_EQ(readFile(file).size(), kNewFileBytes) << label;
                EXPECT_EQ(backupsIn(backups), 0u) << label;
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status)) << label;
            ++killedAt;
            const std::vector<uint8_t> cut = readFile(file);
            ASSERT_EQ(backupsIn(backups), 1u) << label << ": one backup";
            const bool wroteSome = cut != old;
            const bool cutDone = p.pause == hostfs::Pause::CutInPlace;

            const std::string said = saidAtTheNextStart(state);
            const std::vector<uint8_t> now = readFile(file);
            if (cutDone) {
                EXPECT_EQ(now.size(), kNewFileBytes) << label << ": the new file is whole";
                EXPECT_EQ(now.size() > 86 ? now[86] : -1, 1) << label;
            } else {
                EXPECT_EQ(now, old) << label << ": not the old bytes";
            }
            const std::string putBack = "murmex: " + file + ": a save into it did not end; its old content is put back\n";
            EXPECT_EQ(said, wroteSome && !cutDone ? putBack : "") << label;
            EXPECT_EQ(namesIn(backups), "") << label << ": the backup and its note are gone";
            EXPECT_EQ(saidAtTheNextStart(state), "") << label << ": said again";
        }
    }
    EXPECT_GE(killedAt, 10) << "too few points reached";
}

TEST(Replace, ABackupThatAKillLeftIsPutBackWhereNobodyTouchedTheFile) {
    struct Case {
        const char* name;
        Since since;
        bool putBack;     // the old bytes are in rec.mur again, the backup gone
        const char* said;  // the line on stderr, after "murmex: "
    };
    const Case cases[] = {
        {"untouched since", Since::Untouched, true, "REC: a save into it did not end; its old content is put back\n"},
        {"written by another program since", Since::WrittenByAnother, false,
         "REC: a save into it did not end and the file changed since; its old content is in BACKUP: copy it back, "
         "or remove it when it is not needed\n"},
        {"removed since", Since::Removed, false,
         "REC: a save into it did not end and the file was removed since; its old content is in BACKUP: copy it "
         "back, or remove it when it is not needed\n"},
        {"its writer still at work", Since::WriterStillThere, false, ""},
    };
    for (const Case& c : cases) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path.empty());
        const std::string dir = scratch.path + "/d", state = scratch.path + "/state";
        const std::string file = dir + "/rec.mur", backups = state + "/murmex/replaced";
        std::filesystem::create_directories(dir);
        writeFile(file, oldFile());
        const bool stop = c.since == Since::WriterStillThere;
        pid_t writer = saveCutOff(dir, backups, stop ? SIGSTOP : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, stop ? WUNTRACED : 0), writer) << c.name;
        ASSERT_TRUE(stop ? WIFSTOPPED(status) : WIFSIGNALED(status)) << c.name << ": status " << status;
        const std::vector<uint8_t> cut = readFile(file);
        ASSERT_EQ(cut.size(), kOldBytes) << c.name << ": the first piece went in place, over the old bytes";
        ASSERT_NE(cut, oldFile()) << c.name;
        ASSERT_EQ(std::count_if(std::filesystem::directory_iterator(backups), {},
                                [](const auto& e) { return e.path().filename().string()[0] != '.'; }),
                  1)
            << c.name << ": one backup";
        if (c.since == Since::WrittenByAnother) {
            std::ofstream(file, std::ios::binary | std::ios::app) << "more";
        }
        if (c.since == Since::Removed) std::filesystem::remove(file);

        std::string backup;
        for (const auto& e : std::filesystem::directory_iterator(backups))
            if (e.path().filename().string()[0] != '.') backup = e.path().string();
        std::string said = saidAtTheNextStart(state);
        if (stop) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }

        std::string expected = c.said;
        if (size_t at = expected.find("REC"); at != std::string::npos) expected.replace(at, 3, file);
        if (size_t at = expected.find("BACKUP"); at != std::string::npos) expected.replace(at, 6, backup);
        EXPECT_EQ(said, expected.empty() ? "" : "murmex: " + expected) << c.name;
        const std::string backupsLeft = namesIn(backups);
        if (c.putBack) {
            EXPECT_EQ(readFile(file), oldFile()) << c.name;
            EXPECT_EQ(backupsLeft, "") << c.name << ": the backup and its note are gone";
        } else {
            EXPECT_NE(backupsLeft, "") << c.name << ": the backup stays";
            if (c.since != Since::Removed) {
                std::vector<uint8_t> now = readFile(file);
                std::vector<uint8_t> expectedNow = cut;
                if (c.since == Since::WrittenByAnother) expectedNow.insert(expectedNow.end(), {'m', 'o', 'r', 'e'});
                EXPECT_EQ(now, expectedNow) << c.name << ": the file is as it was left";
            }
        }
    }
}
