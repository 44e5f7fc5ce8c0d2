// hostfs's new files (hostfs/new_file.h) in a real directory: a new file
// shows no part of itself until it is whole, takes only a name that is
// free and leaves nothing when it is refused or cut off; a scratch file
// leaves nothing at all; two names exchanged in one step, and a
// replacement that a change just before its rename makes fail. The same
// tests run over both builds of the calls:
// Linux's (hostfs_tests) and the POSIX stand-ins (hostfs_posix_tests), as
// MURMEX_FILE_CALLS says.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hostfs/hostfs.h"
#include "hostfs/new_file.h"
#include "tests/scratch.h"

namespace {

namespace hostfs = hostfs;

// Only Linux's calls have unnamed files; the POSIX ones refuse them.
constexpr bool kUnnamedFiles = std::string_view(MURMEX_FILE_CALLS) == "linux";

struct Scratch {
    std::string path = makeScratchDirectory();
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// More than one write's worth, so that a file half written is seen half.
std::vector<uint8_t> newContent() {
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + 5);
    return bytes;
}
const std::vector<uint8_t> kOldContent(999, 0x42);

bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    return ::write(fd, bytes, count) == ssize_t(count);
}

// What stands at the new file's name before it is named.
enum class Taken : uint8_t { Free, ByFile, ByDanglingLink, ByDirectory };

void take(const std::string& path, Taken taken) {
    if (taken == Taken::ByFile) writeFile(path, kOldContent);
    if (taken == Taken::ByDanglingLink) {
        ASSERT_EQ(::symlink("nowhere", path.c_str()), 0);
    }
    if (taken == Taken::ByDirectory) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    }
}

// The name still stands for what it stood for.
void expectStillTaken(const std::string& path, Taken taken, const char* row) {
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << row;
    if (taken == Taken::ByFile) {
        EXPECT_EQ(readFile(path), kOldContent) << row;
    }
    if (taken == Taken::ByDanglingLink) {
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << row;
        EXPECT_EQ(std::filesystem::read_symlink(path).string(), "nowhere") << row;
    }
    if (taken == Taken::ByDirectory) {
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << row;
    }
}

// How the new file is written: with no name, linked at the end; or under a
// temporary name beside its own, renamed at the end.
enum class Way : uint8_t { Unnamed, TemporaryName };

TEST(NewFile, ShowsNothingUntilWholeAndTakesOnlyAFreeName) {
    struct Case {
        const char* name;
        Way way;
        Taken taken;
    };
    constexpr Case cases[] = {
        // name                               how it is written   what stands at its name
        {"unnamed, the name free", Way::Unnamed, Taken::Free},
        {"unnamed, a file there", Way::Unnamed, Taken::ByFile},
        {"unnamed, a dangling link there", Way::Unnamed, Taken::ByDanglingLink},
        {"unnamed, a directory there", Way::Unnamed, Taken::ByDirectory},
        {"temporary name, the name free", Way::TemporaryName, Taken::Free},
        {"temporary name, a file there", Way::TemporaryName, Taken::ByFile},
        {"temporary name, a dangling link there", Way::TemporaryName, Taken::ByDanglingLink},
        {"temporary name, a directory there", Way::TemporaryName, Taken::ByDirectory},
    };
    static_assert(sizeof cases / sizeof cases[0] == 8, "two ways, four things at the name");
    const std::vector<uint8_t> bytes = newContent();
    for (const Case& c : cases) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path.empty());
        const std::string path = scratch.path + "/OUT.MUR", temporary = scratch.path + "/.OUT.MUR.new";
        take(path, c.taken);
        const std::string before = namesIn(scratch.path);
        // While it is written, and after a refusal: the directory as it
        // was, and the temporary name where there is one.
        const std::string meanwhile = c.way == Way::Unnamed ? before
                                      : c.taken == Taken::Free ? ".OUT.MUR.new"
                                                               : ".OUT.MUR.new OUT.MUR";

        int fd = c.way == Way::Unnamed ? hostfs::openUnnamedFile(scratch.path)
                                       : ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (c.way == Way::Unnamed && !kUnnamedFiles) {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_EQ(errno, ENOTSUP) << c.name;
            EXPECT_EQ(namesIn(scratch.path), before) << c.name;
            continue;
        }
        ASSERT_GE(fd, 0) << c.name << ": " << std::strerror(errno);
        // Half written: nothing of it at its name.
        ASSERT_TRUE(writeAll(fd, bytes.data(), bytes.size() / 2)) << c.name;
        EXPECT_EQ(namesIn(scratch.path), meanwhile) << c.name;
        if (c.taken == Taken::Free) {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        }
        ASSERT_TRUE(writeAll(fd, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2)) << c.name;

        errno = 0;
        bool named = c.way == Way::Unnamed ? hostfs::nameUnnamedFile(fd, path) : hostfs::renameNoReplace(temporary, path);
        int error = errno;
        ::close(fd);
        if (c.taken == Taken::Free) {
            EXPECT_TRUE(named) << c.name << ": " << std::strerror(error);
            EXPECT_EQ(readFile(path), bytes) << c.name;
            EXPECT_EQ(namesIn(scratch.path), "OUT.MUR") << c.name;
        } else {
            // Refused; what was there stays, and so does a temporary name,
            // for its writer to remove.
            EXPECT_FALSE(named) << c.name;
            EXPECT_EQ(error, EEXIST) << c.name;
            expectStillTaken(path, c.taken, c.name);
            EXPECT_EQ(namesIn(scratch.path), meanwhile) << c.name;
        }
    }
}

// The unnamed file of a process that a kill cuts off in mid-write is gone
// with it: there is no name for anyone to clean up.
TEST(NewFile, UnnamedFileOfAKilledProcessLeavesNothing) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    if (!kUnnamedFiles) {
        EXPECT_EQ(hostfs::openUnnamedFile(scratch.path), -1);
        EXPECT_EQ(errno, ENOTSUP);
        return;
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const std::vector<uint8_t> bytes = newContent();
        int fd = hostfs::openUnnamedFile(scratch.path);
        char said = fd >= 0 && writeAll(fd, bytes.data(), bytes.size() / 2) ? 'w' : 'x';
        if (::write(ready[1], &said, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    EXPECT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(said, 'w') << "the child could not write its unnamed file";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(namesIn(scratch.path), "");
}

// Linked through the descriptor itself, where /proc is missing: as through
// /proc, only under a free name. The kernel allows it only to some
// processes (CAP_DAC_READ_SEARCH); elsewhere there is nothing to check.
TEST(NewFile, UnnamedFileLinkedByItsDescriptorTakesOnlyAFreeName) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string path = scratch.path + "/OUT.MUR";
    int fd = hostfs::openUnnamedFile(scratch.path);
    if (!kUnnamedFiles) {
        EXPECT_EQ(fd, -1);
        EXPECT_FALSE(hostfs::nameUnnamedFileByDescriptor(0, path));
        EXPECT_EQ(errno, ENOTSUP);
        return;
    }
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<uint8_t> bytes = newContent();
    ASSERT_TRUE(writeAll(fd, bytes.data(), bytes.size()));
    if (!hostfs::nameUnnamedFileByDescriptor(fd, path)) {
        int error = errno;
        ::close(fd);
        if (error == ENOENT) GTEST_SKIP() << "the kernel links no descriptor for this process";
        FAIL() << std::strerror(error);
    }
    ::close(fd);
    EXPECT_EQ(readFile(path), bytes);

    int second = hostfs::openUnnamedFile(scratch.path);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(writeAll(second, kOldContent.data(), kOldContent.size()));
    EXPECT_FALSE(hostfs::nameUnnamedFileByDescriptor(second, path));
    EXPECT_EQ(errno, EEXIST);
    ::close(second);
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(namesIn(scratch.path), "OUT.MUR");
}

// A scratch file holds what is written to it, is not handed to programs
// started meanwhile, and is nowhere in its directory.
TEST(NewFile, ScratchFileLeavesNothingBehind) {
    struct Case {
        const char* name;
        const char* under;  // below the scratch directory
        int error;          // 0: it opens
    };
    constexpr Case cases[] = {
        // name                    the directory asked for   error
        {"in a directory", "", 0},
        {"in a missing directory", "/missing", ENOENT},
        {"in a file", "/file", ENOTDIR},
    };
    static_assert(sizeof cases / sizeof cases[0] == 3, "one that opens, two that cannot");
    const std::vector<uint8_t> bytes = newContent();
    for (const Case& c : cases) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path.empty());
        writeFile(scratch.path + "/file", kOldContent);
        errno = 0;
        int fd = hostfs::openScratchFile(scratch.path + c.under, "murmex");
        if (c.error != 0) {
            EXPECT_EQ(fd, -1) << c.name;
            EXPECT_EQ(errno, c.error) << c.name;
            EXPECT_EQ(namesIn(scratch.path), "file") << c.name;
            continue;
        }
        ASSERT_GE(fd, 0) << c.name << ": " << std::strerror(errno);
        EXPECT_EQ(namesIn(scratch.path), "file") << c.name;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.name;
        ASSERT_TRUE(writeAll(fd, bytes.data(), bytes.size())) << c.name;
        std::vector<uint8_t> back(bytes.size());
        EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), ssize_t(back.size())) << c.name;
        EXPECT_EQ(back, bytes) << c.name;
        ::close(fd);
        EXPECT_EQ(namesIn(scratch.path), "file") << c.name;
    }
}

// The two names swap their files in one step with Linux's calls; the POSIX
// stand-in has no such call and says so, leaving both names as they were.
TEST(NewFile, ExchangeSwapsTwoFilesOrSaysItCannot) {
    Scratch scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string a = scratch.path + "/A.MUR", b = scratch.path + "/B.MUR";
    const std::vector<uint8_t> bytes = newContent();
    writeFile(a, bytes);
    writeFile(b, kOldContent);
    errno = 0;
    bool exchanged = hostfs::exchangeFiles(a, b);
    if (!kUnnamedFiles) {
        EXPECT_FALSE(exchanged);
        EXPECT_EQ(errno, ENOTSUP);
        EXPECT_EQ(readFile(a), bytes);
        return;
    }
    if (!exchanged && errno == ENOTSUP) GTEST_SKIP() << "this file system exchanges no names";
    ASSERT_TRUE(exchanged) << std::strerror(errno);
    EXPECT_EQ(readFile(a), kOldContent);
    EXPECT_EQ(readFile(b), bytes);
    EXPECT_FALSE(hostfs::exchangeFiles(a, scratch.path + "/MISSING"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(namesIn(scratch.path), "A.MUR B.MUR");
}

// A change to the target between a replacement's last look and its rename
// (the moment that the exchange closes, and the last look on other hosts)
// makes the replacement fail and leaves the other's file; without one the
// new file is in place. An unnamed and a hidden named new file alike.
TEST(NewFile, AReplacementFailsWhenTheTargetChangesJustBeforeItsRename) {
    enum class Change : uint8_t { None, WrittenInto, RenamedOver };
    struct Case {
        const char* name;
        Change change;
        bool named;
    };
    constexpr Case cases[] = {
        // name                          the change just before          a named new file
        {"unnamed, nobody else",         Change::None,        false},
        {"unnamed, written into",        Change::WrittenInto, false},
        {"unnamed, another renamed over", Change::RenamedOver, false},
        {"named, written into",          Change::WrittenInto, true},
        {"named, another renamed over",  Change::RenamedOver, true},
    };
    static_assert(sizeof cases / sizeof cases[0] == 5, "a replacement alone, and two changes for both new files");
    static Change change;
    static std::string theirs;
    const std::vector<uint8_t> bytes = newContent(), theirBytes = {'t', 'h', 'e', 'i', 'r', 's'};
    for (const Case& c : cases) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path.empty());
        const std::string path = scratch.path + "/OUT.MUR";
        theirs = scratch.path + "/THEIRS";
        writeFile(path, kOldContent);
        change = c.change;
        hostfs::refuseUnnamedFiles(c.named);
        hostfs::setPauseHook([](hostfs::Pause p, const std::string& target) {
            if (p != hostfs::Pause::BeforeRename || change == Change::None) return;
            if (change == Change::WrittenInto) {
                int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC);
                ASSERT_TRUE(fd >= 0 && writeAll(fd, reinterpret_cast<const uint8_t*>("theirs"), 6));
                ::close(fd);
            } else {
                writeFile(theirs, std::vector<uint8_t>{'t', 'h', 'e', 'i', 'r', 's'});
                ASSERT_EQ(std::rename(theirs.c_str(), target.c_str()), 0);
            }
        });
        hostfs::Replacement r;
        ASSERT_EQ(hostfs::beginReplacement(path, r), hostfs::Begun::Replacing) << c.name;
        EXPECT_FALSE(r.inPlace) << c.name;
        ASSERT_TRUE(writeAll(r.fd, bytes.data(), bytes.size())) << c.name;
        bool placed = hostfs::commitReplacement(r, int64_t(bytes.size()));
        hostfs::setPauseHook(nullptr);
        hostfs::refuseUnnamedFiles(false);
        EXPECT_EQ(placed, c.change == Change::None) << c.name;
        EXPECT_EQ(readFile(path), c.change == Change::None ? bytes : theirBytes) << c.name;
        EXPECT_EQ(namesIn(scratch.path), "OUT.MUR") << c.name;
    }
}

}  // namespace
