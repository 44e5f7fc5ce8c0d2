// The desktop host's signals and kept recordings: a signal that asks the
// program to end is noted and wakes the wait; SIGXFSZ is ignored, so a
// file-size limit is a short write; a recording not saved is kept under the
// next free 8.3 name in the program's state directory, never over a file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/keep.h"
#include "desktop/signals.h"
#include "pc/dos.h"
#include "tests/machine.h"
#include "tests/scratch.h"

namespace fs = std::filesystem;

namespace {

// Runs `child` in a forked process; returns its wait status.
template <typename F>
int inChild(F child) {
    pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// An environment variable set for one test and put back after it.
class Env {
public:
    Env(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~Env() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

// A fresh scratch directory for every test (tests/scratch.h), removed
// afterwards.
class InScratchDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        std::string made = makeScratchDirectory();
        ASSERT_FALSE(made.empty());
        dir = fs::path(made);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};
class FileSizeLimit : public InScratchDirectory {};
class KeptFiles : public InScratchDirectory {};

}  // namespace

TEST(EndingSignals, AreNotedAndWakeTheWaitAndTheEndIsBySignal) {
    for (int first : {SIGTERM, SIGHUP, SIGINT}) {
        int status = inChild([first] {
            desktop::catchEndingSignals();
            raise(first);
            raise(first == SIGTERM ? SIGINT : SIGTERM);  // later ones change nothing
            if (desktop::endingSignal() != first) return 1;
            pollfd p{desktop::endingWakeFd(), POLLIN, 0};
            if (poll(&p, 1, 0) != 1) return 2;
            desktop::endBySignal(desktop::endingSignal());
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == first)
            << "signal " << first << ": status " << std::hex << status;
    }
}

TEST(EndingSignals, ReleaseGivesBackTheHandlersThatWereThere) {
    int status = inChild([] {
        signal(SIGHUP, SIG_IGN);
        desktop::catchEndingSignals();
        desktop::releaseEndingSignals();
        raise(SIGHUP);  // ignored again
        raise(SIGTERM);  // the default again: the end
        return 0;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << std::hex << status;
}

TEST_F(FileSizeLimit, IsAShortWriteNotTheEnd) {
    // Through the DOS file services, as Save writes: 40000 bytes under a
    // limit of 20480 come back short, and the program goes on.
    const std::string start = dir.string();
    for (bool ignored : {true, false}) {
        int status = inChild([&] {
            if (ignored) desktop::ignoreFileSizeSignal();
            rlimit limit{20480, 20480};
            setrlimit(RLIMIT_FSIZE, &limit);
            pc::dosStartIn(start.c_str(), "");
            pc::Handle h = pc::dosCreate("BIG.MUR", 0);
            if (h == pc::kNoHandle) return 3;
            static uint8_t bytes[40000];
            uint16_t first = pc::dosWrite(h, bytes, 16384);
            uint16_t second = pc::dosWrite(h, bytes, 16384);
            pc::dosClose(h);
            return first == 16384 && second == 20480 - 16384 ? 0 : 4;
        });
        if (ignored)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "without it the limit ends the program";
    }
}

TEST_F(KeptFiles, DirectoryFollowsXdgStateHomeThenHomeThenThePasswordDatabase) {
    const std::string home = (dir / "home").string(), state = (dir / "state").string(), slash = state + "/";
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    const std::string databaseHome = std::string(pw->pw_dir) + "/.local/state/murmex";
    struct Case {
        const char* name;
        const char* xdgStateHome;  // null: unset
        const char* home;
        std::string expected;
    };
    const Case cases[] = {
        {"XDG_STATE_HOME", state.c_str(), home.c_str(), state + "/murmex"},
        {"XDG_STATE_HOME with a slash at its end", slash.c_str(), home.c_str(), state + "/murmex"},
        {"a relative XDG_STATE_HOME is not used", "state", home.c_str(), home + "/.local/state/murmex"},
        {"empty XDG_STATE_HOME", "", home.c_str(), home + "/.local/state/murmex"},
        {"no XDG_STATE_HOME", nullptr, home.c_str(), home + "/.local/state/murmex"},
        {"neither: the password database's home", nullptr, nullptr, databaseHome},
        {"a relative HOME: the password database's home", nullptr, "home", databaseHome},
    };
    for (const Case& c : cases) {
        Env a("XDG_STATE_HOME", c.xdgStateHome), b("HOME", c.home);
        EXPECT_EQ(desktop::keptDirectory("murmex"), c.expected) << c.name;
    }
}

TEST_F(KeptFiles, TakeTheNextFreeNameAndNeverOverwrite) {
    Env state("XDG_STATE_HOME", (dir / "state").c_str());
    const fs::path kept = dir / "state" / "murmex";
    const std::vector<uint8_t> header = {'h', 'e', 'a', 'd'}, data(5000, 0x3C);
    std::vector<uint8_t> whole = header;
    whole.insert(whole.end(), data.begin(), data.end());

    testing::internal::CaptureStderr();
    EXPECT_TRUE(desktop::keepFile("murmex", header.data(), header.size(), data.data(), data.size(), false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "murmex: the recording that was not saved is kept in " + (kept / "REC00001.MUR").string() + "\n");
    EXPECT_EQ(readFile(kept / "REC00001.MUR"), whole);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);

    // The lowest number that is free, whatever the case of the names taken
    // and however high a stray one is; other files are no kept recordings.
    std::ofstream(kept / "rec00002.mur") << "two";
    std::ofstream(kept / "REC99999.MUR") << "stray";
    std::ofstream(kept / "REC00003.BIN") << "other";
    std::ofstream(kept / "RECORD.MUR") << "other";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(desktop::keepFile("murmex", header.data(), header.size(), data.data(), data.size(), false));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(kept / "REC00003.MUR"), whole);
    EXPECT_EQ(readFile(kept / "rec00002.mur"), std::vector<uint8_t>({'t', 'w', 'o'}));
    EXPECT_EQ(readFile(kept / "REC99999.MUR"), std::vector<uint8_t>({'s', 't', 'r', 'a', 'y'}));

    testing::internal::CaptureStderr();
    desktop::noteKeptFiles("murmex");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "murmex: 4 recordings not saved are kept in " +
                                                          kept.string() + " (murmex --kept lists them)\n");
    testing::internal::CaptureStderr();
    desktop::noteKeptFiles("other");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing kept, nothing said";

    // The backup of a save in place that a kill cut off is named too, by
    // its own path where no note says which file it was.
    fs::create_directories(kept / "replaced");
    std::ofstream(kept / "replaced" / "rec.mur.a1b2c3") << "old";
    testing::internal::CaptureStderr();
    desktop::noteKeptFiles("murmex");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "murmex: 4 recordings not saved are kept in " + kept.string() + " (murmex --kept lists them)\n" +
                  "murmex: " + kept.string() + "/replaced/rec.mur.a1b2c3: the old content of a file whose save did "
                  "not end, no note says which: remove it when it is not needed\n");
}

// The newest within the count and the size bound stay; the oldest go
// first, never the one just kept.
// A state directory whose name holds control characters reaches stderr
// with the PC's glyphs in their place: the name cannot act on the terminal.
TEST_F(KeptFiles, AreNamedWithoutControlCharacters) {
    const std::string state = (dir / "st\x1B]0;x\x07").string();
    Env xdg("XDG_STATE_HOME", state.c_str());
    const std::vector<uint8_t> header = {'h'}, data(10, 0x3C);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(desktop::keepFile("murmex", header.data(), header.size(), data.data(), data.size(), false));
    desktop::noteKeptFiles("murmex");
    fs::create_directories(state + "/murmex/replaced");
    std::ofstream(state + "/murmex/replaced/rec.mur.a1b2c3") << "old";
    desktop::noteKeptFiles("murmex");
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string shown = dir.string() + "/st\xE2\x86\x90]0;x\xE2\x80\xA2/murmex";  // ESC as U+2190, BEL as U+2022
    EXPECT_EQ(said, "murmex: the recording that was not saved is kept in " + shown + "/REC00001.MUR\n"
                    "murmex: 1 recording not saved is kept in " + shown + " (murmex --kept lists them)\n"
                    "murmex: 1 recording not saved is kept in " + shown + " (murmex --kept lists them)\n"
                    "murmex: " + shown + "/replaced/rec.mur.a1b2c3: the old content of a file whose save did not end, "
                    "no note says which: remove it when it is not needed\n");
}

TEST_F(KeptFiles, StayWithinTheirBoundsOldestGoingFirst) {
    Env state("XDG_STATE_HOME", (dir / "state").c_str());
    const fs::path kept = dir / "state" / "murmex";
    const std::vector<uint8_t> header(86, 0), data(1000, 0x55);
    struct Case {
        const char* name;
        int files;            // kept already, the oldest first
        int64_t eachBytes;    // the size of each
        int expectedRemoved;  // the oldest ones that go
    };
    const Case cases[] = {
        {"below both bounds", 10, 1086, 0},
        {"one over the count", desktop::kKeptCount, 1086, 1},
        {"ten over the count", desktop::kKeptCount + 9, 1086, 10},
        {"over the size", 5, desktop::kKeptBytes / 4, 2},
        {"one file bigger than the bound", 1, desktop::kKeptBytes + 1, 1},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "state");
        fs::create_directories(kept);
        for (int i = 0; i < c.files; ++i) {
            char name[32];  // room for any int
            std::snprintf(name, sizeof name, "REC%05d.MUR", i + 1);
            const fs::path p = kept / name;
            std::ofstream(p).close();
            fs::resize_file(p, uintmax_t(c.eachBytes));  // sparse: no disk needed
            timespec times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
            utimensat(AT_FDCWD, p.c_str(), times, 0);
        }
        testing::internal::CaptureStderr();
        EXPECT_TRUE(desktop::keepFile("murmex", header.data(), header.size(), data.data(), data.size(), false)) << c.name;
        std::string said = testing::internal::GetCapturedStderr();
        // The new file took the first name freed, or the next after them.
        int gone = 0;
        for (int i = 0; i < c.files; ++i) {
            char name[32];  // room for any int
            std::snprintf(name, sizeof name, "REC%05d.MUR", i + 1);
            bool there = fs::exists(kept / name);
            bool isNew = there && fs::file_size(kept / name) == 1086 && fs::last_write_time(kept / name) >
                                                                              fs::file_time_type::clock::now() - std::chrono::hours(1);
            if (!there || isNew) ++gone;
            bool shouldGo = i < c.expectedRemoved;
            EXPECT_TRUE(shouldGo ? (!there || isNew) : (there && !isNew)) << c.name << ": " << name;
        }
        EXPECT_EQ(gone, c.expectedRemoved) << c.name;
        EXPECT_NE(said.find("kept in " + kept.string() + "/REC"), std::string::npos) << c.name << ": " << said;
        size_t count = size_t(std::distance(fs::directory_iterator(kept), fs::directory_iterator{}));
        EXPECT_EQ(count, size_t(c.files - c.expectedRemoved + 1)) << c.name;
    }
}

TEST_F(KeptFiles, OneCutShortSaysHowMuchItHoldsAtTheEnd) {
    Env state("XDG_STATE_HOME", (dir / "state").c_str());
    const fs::path file = dir / "state" / "murmex" / "REC00001.MUR";
    int status = inChild([] {
        desktop::ignoreFileSizeSignal();
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        static const uint8_t data[4000] = {};
        std::FILE* err = std::freopen("/dev/null", "w", stderr);
        (void)err;
        return desktop::keepFile("murmex", data, 86, data, sizeof data, true) ? 1 : 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    EXPECT_EQ(fs::file_size(file), 1000u);
}

TEST(KeepingNote, SaysWhenAndWhyWithinTheDescription) {
    for (int s : {SIGTERM, SIGHUP, SIGINT}) {
        std::string note = desktop::keepingNote("murmex", s);
        char room[24];
        EXPECT_NE(note.find(std::string("not saved when murmex got ") + desktop::signalName(s, room, sizeof room)),
                  std::string::npos)
            << note;
        EXPECT_EQ(note.compare(0, 5, "Kept "), 0) << note;
        EXPECT_EQ(note[9], '-') << note;  // Kept YYYY-MM-DD HH:MM:SS
        EXPECT_LE(note.size(), 78u) << note;
    }
    EXPECT_LE(desktop::keepingNote("fifteen-letters", SIGTERM).size(), 78u);
    for (const char* reason : {"when Ctrl-C cleared it", "when a file was loaded over it", "when Record began anew"}) {
        std::string note = desktop::keepingNote(reason);
        EXPECT_EQ(note.compare(0, 5, "Kept "), 0) << note;
        EXPECT_EQ(note.substr(24), std::string(", not saved ") + reason) << note;  // after YYYY-MM-DD HH:MM:SS
        EXPECT_LE(note.size(), 78u) << note;
    }
}

TEST_F(KeptFiles, OneCutShortNeverTakesTheRoomOfAWholeOne) {
    // 50 kept already, and room for 8192 bytes of a new one of 18086: the
    // oldest whole one stays. While the program goes on (it still holds
    // the recording) the part is removed; at the end it stays, as what
    // there is.
    Env state("XDG_STATE_HOME", (dir / "state").c_str());
    const fs::path kept = dir / "state" / "murmex";
    struct Case {
        const char* name;
        bool ending;
        int files;  // in the directory after the keep
    };
    constexpr Case cases[] = {
        // name                 ending  files
        {"the program goes on", false, desktop::kKeptCount},
        {"the program ends", true, desktop::kKeptCount + 1},
    };
    static_assert(sizeof cases / sizeof cases[0] == 2);
    for (const Case& c : cases) {
        fs::remove_all(dir / "state");
        fs::create_directories(kept);
        for (int i = 0; i < desktop::kKeptCount; ++i) {
            char name[32];  // room for any int
            std::snprintf(name, sizeof name, "REC%05d.MUR", i + 1);
            std::ofstream(kept / name) << "whole";
            timespec times[2] = {{1000000 + i, 0}, {1000000 + i, 0}};
            utimensat(AT_FDCWD, (kept / name).c_str(), times, 0);
        }
        const bool ending = c.ending;
        int status = inChild([ending] {
            desktop::ignoreFileSizeSignal();
            rlimit limit{8192, 8192};
            setrlimit(RLIMIT_FSIZE, &limit);
            static const uint8_t data[18000] = {};
            std::FILE* err = std::freopen("/dev/null", "w", stderr);
            (void)err;
            return desktop::keepFile("murmex", data, 86, data, sizeof data, ending) ? 1 : 0;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << std::hex << status;
        EXPECT_TRUE(fs::exists(kept / "REC00001.MUR")) << c.name << ": the oldest whole one went";
        size_t count = size_t(std::distance(fs::directory_iterator(kept), fs::directory_iterator{}));
        EXPECT_EQ(count, size_t(c.files)) << c.name;
        const fs::path part = kept / "REC00051.MUR";
        EXPECT_EQ(fs::exists(part), c.ending) << c.name;
        if (c.ending) {
            EXPECT_EQ(fs::file_size(part), 8192u) << c.name;
        }
    }
}

TEST_F(KeptFiles, ADirectoryThatCannotBeWrittenIsSaidAtStartAndTheKeepFails) {
    // One `sudo murmex` leaves the directory to root; XDG_STATE_HOME may
    // name a path inside a file. Run as another user where the tests run
    // as root, which may write anywhere.
    const fs::path state = dir / "state", kept = state / "murmex";
    struct Case {
        const char* name;
        const char* xdgStateHome;  // under the scratch directory
        const char* made;          // "dir": state/murmex, read-only; "parent": state alone, read-only; "file": state is a file
        const char* shownDir;      // the directory named, under the scratch directory
        const char* why;
    };
    constexpr Case cases[] = {
        // name                                   XDG_STATE_HOME   made      shownDir             why
        {"the directory is not writable", "state", "dir", "state/murmex", "Permission denied"},
        {"its parent is not writable", "state", "parent", "state/murmex", "Permission denied"},
        {"XDG_STATE_HOME is a file", "state", "file", "state/murmex", "Not a directory"},
        {"XDG_STATE_HOME is inside a file", "state/inner", "file", "state/inner/murmex", "Not a directory"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 4);
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const Case& c : cases) {
        fs::remove_all(state);
        const std::string made = c.made;
        if (made == "file") {
            std::ofstream(state) << "a file";
        } else {
            fs::create_directories(made == "dir" ? kept : state);
            fs::permissions(made == "dir" ? kept : state, fs::perms::owner_read | fs::perms::owner_exec |
                                                               fs::perms::group_read | fs::perms::group_exec |
                                                               fs::perms::others_read | fs::perms::others_exec);
        }
        const std::string xdg = (dir / c.xdgStateHome).string();
        const std::string expectedDir = (dir / c.shownDir).string();
        const std::string said = dir / "said";
        int status = inChild([&] {
            if (!std::freopen(said.c_str(), "w", stderr)) return 8;
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 9;
            setenv("XDG_STATE_HOME", xdg.c_str(), 1);
            desktop::noteKeptFiles("murmex");
            static const uint8_t data[100] = {};
            bool keptWhole = desktop::keepFile("murmex", data, 86, data, sizeof data, false);
            std::fflush(stderr);
            return keptWhole ? 1 : 0;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << std::hex << status;
        std::ifstream in(said);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string line = "murmex: recordings not saved cannot be kept in " + expectedDir + ": " + c.why + "\n";
        const std::string keepLine =
            "murmex: the recording that was not saved cannot be kept in " + expectedDir + ": " + c.why + "\n";
        EXPECT_EQ(text, line + keepLine) << c.name;
        if (made != "file") {
            EXPECT_FALSE(fs::exists(kept / "REC00001.MUR")) << c.name;
            fs::permissions(made == "dir" ? kept : state, fs::perms::owner_all, fs::perm_options::add);
        }
        fs::remove(dir / "said");
    }
}

namespace {

// A kept recording's header as the editor hands it over: the description,
// 3600 bytes a second, `count` samples.
std::vector<uint8_t> keptHeader(const std::string& description, int32_t count) {
    std::vector<uint8_t> h(86, 0);
    std::memcpy(h.data(), description.data(), description.size());
    h[80] = 0x10, h[81] = 0x0E;
    for (int i = 0; i < 4; ++i) h[size_t(82 + i)] = uint8_t(uint32_t(count) >> (8 * i));
    return h;
}

// Sets a file's time of change to `days` ago; the time as --kept shows it.
std::string ageFile(const fs::path& file, int days) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - days * 24L * 3600;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
    char when[32];
    std::tm local{};
    localtime_r(&times[1].tv_sec, &local);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    return when;
}

}  // namespace

// Kept recordings whose sound was saved elsewhere, or that are older than
// thirty days, are not counted at start-up; all stay on disk and --kept
// lists every one, saying which are saved and which are old.
TEST_F(KeptFiles, SavedOrOldOnesAreListedButNoMoreAnnounced) {
    Env state("XDG_STATE_HOME", (dir / "state").c_str());
    const fs::path kept = dir / "state" / "murmex";
    struct Take {
        const char* description;
        int32_t count;
        uint8_t sample;
        int ageDays;
    };
    const Take takes[] = {
        // description                                      count  sample  age in days
        {"Kept 2026-12-30 10:00:00, not saved when Ctrl-C cleared it", 3600, 0x11, 1},
        {"Kept 2026-11-20 10:00:00, not saved when murmex got SIGTERM", 7200, 0x22, 40},
        {"Kept 2026-12-29 10:00:00, not saved when a new Record cleared it", 1800, 0x33, 2},
    };
    static_assert(sizeof takes / sizeof takes[0] == 3);
    std::string when[3];
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        const Take& t = takes[i];
        std::vector<uint8_t> header = keptHeader(t.description, t.count), data(size_t(t.count), t.sample);
        ASSERT_TRUE(desktop::keepFile("murmex", header.data(), header.size(), data.data(), data.size(), false));
    }
    testing::internal::GetCapturedStderr();
    for (int i = 0; i < 3; ++i) when[i] = ageFile(kept / ("REC0000" + std::to_string(i + 1) + ".MUR"), takes[i].ageDays);

    // Saves: the third's sound under a description of the user's (it is
    // saved), a sound of the first's length but not its bytes, and a save
    // into the directory itself (neither is).
    auto save = [](const fs::path& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        lseek(fd, 17, SEEK_SET);  // wherever the program left it
        desktop::noteSavedCopy("murmex", path.c_str(), fd);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 17) << "the offset is left alone";
        close(fd);
    };
    std::vector<uint8_t> third = keptHeader("My words", 1800);
    third.insert(third.end(), 1800, 0x33);
    save(dir / "words.mur", third);
    std::vector<uint8_t> other = keptHeader("Other", 3600);
    other.insert(other.end(), 3600, 0x12);
    save(dir / "other.mur", other);
    std::vector<uint8_t> first = keptHeader("Copy", 3600);
    first.insert(first.end(), 3600, 0x11);
    save(kept / "copy.mur", first);

    testing::internal::CaptureStderr();
    desktop::noteKeptFiles("murmex");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "murmex: 1 recording not saved is kept in " + kept.string() + " (murmex --kept lists them)\n");

    std::FILE* out = std::tmpfile();
    EXPECT_TRUE(desktop::listKeptFiles("murmex", out, stderr));
    std::rewind(out);
    std::string listed;
    for (int c; (c = std::fgetc(out)) != EOF;) listed += char(c);
    std::fclose(out);
    const std::string words = fs::canonical(dir / "words.mur").string();
    EXPECT_EQ(listed, "Recordings not saved, kept in " + kept.string() + " (oldest first):\n"
                      "  REC00002.MUR  " + when[1] + "    2.00 s  " + takes[1].description + "  [old: more than 30 days]\n"
                      "  REC00003.MUR  " + when[2] + "    0.50 s  " + takes[2].description + "  [saved as " + words + "]\n"
                      "  REC00001.MUR  " + when[0] + "    1.00 s  " + takes[0].description + "\n"
                      "Those saved elsewhere or older than 30 days are not counted at start-up; none is removed "
                      "until newer ones take its room (the newest 50 within 32 MiB stay).\n");
    for (const char* name : {"REC00001.MUR", "REC00002.MUR", "REC00003.MUR"}) EXPECT_TRUE(fs::exists(kept / name));

    // A copy saved over since (or removed, or never put in place) saves
    // nothing: the kept file is counted again.
    std::vector<uint8_t> changed = third;
    changed.back() = 0x34;
    std::ofstream(dir / "words.mur", std::ios::binary)
        .write(reinterpret_cast<const char*>(changed.data()), long(changed.size()));
    testing::internal::CaptureStderr();
    desktop::noteKeptFiles("murmex");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "murmex: 2 recordings not saved are kept in " + kept.string() + " (murmex --kept lists them)\n");

    // A new recording under a number set free is announced, whatever the
    // note of the one before it said.
    fs::remove(kept / "REC00003.MUR");
    std::vector<uint8_t> header = keptHeader("New", 10), data(10, 0x44);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(desktop::keepFile("murmex", header.data(), header.size(), data.data(), data.size(), false));
    desktop::noteKeptFiles("murmex");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "murmex: the recording that was not saved is kept in " + (kept / "REC00003.MUR").string() + "\n" +
                  "murmex: 2 recordings not saved are kept in " + kept.string() + " (murmex --kept lists them)\n");

    // Nothing kept.
    Env elsewhere("XDG_STATE_HOME", (dir / "empty").c_str());
    out = std::tmpfile();
    EXPECT_TRUE(desktop::listKeptFiles("murmex", out, stderr));
    std::rewind(out);
    listed.clear();
    for (int c; (c = std::fgetc(out)) != EOF;) listed += char(c);
    std::fclose(out);
    EXPECT_EQ(listed, "No recordings not saved are kept in " + (dir / "empty" / "murmex").string() + ".\n");
}
