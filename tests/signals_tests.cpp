// The desktop host's signals and kept recordings: a signal that asks the
// program to end is noted and wakes the wait; SIGXFSZ is ignored, so a
// file-size limit is a short write; a recording not saved is kept under the
// next free 8.3 name in the program's state directory, never over a file.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

std::vector<uint8_t> fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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

// A fresh directory under the system's temporary one, removed afterwards.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        std::string made = makeScratchDirectory();
        ASSERT_FALSE(made.empty());
        dir = fs::path(made);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

TEST(EndingSignals, AreNotedAndWakeTheWaitAndTheEndIsBySignal) {
    for (int first : {SIGTERM, SIGHUP, SIGINT}) {
        int status = inChild([first] {
            pchost::catchEndingSignals();
            raise(first);
            raise(first == SIGTERM ? SIGINT : SIGTERM);  // later ones change nothing
            if (pchost::endingSignal() != first) return 1;
            pollfd p{pchost::endingWakeFd(), POLLIN, 0};
            if (poll(&p, 1, 0) != 1) return 2;
            pchost::endBySignal(pchost::endingSignal());
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == first)
            << "signal " << first << ": status " << std::hex << status;
    }
}

TEST(EndingSignals, ReleaseGivesBackTheHandlersThatWereThere) {
    int status = inChild([] {
        signal(SIGHUP, SIG_IGN);
        pchost::catchEndingSignals();
        pchost::releaseEndingSignals();
        raise(SIGHUP);  // ignored again
        raise(SIGTERM);  // the default again: the end
        return 0;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << std::hex << status;
}

TEST_F(Scratch, AFileSizeLimitIsAShortWriteNotTheEnd) {
    // Through the DOS file services, as Save writes: 40000 bytes under a
    // limit of 20480 come back short, and the program goes on.
    const std::string start = dir.string();
    for (bool ignored : {true, false}) {
        int status = inChild([&] {
            if (ignored) pchost::ignoreFileSizeSignal();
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

TEST_F(Scratch, KeptDirectoryFollowsXdgStateHomeThenHome) {
    const std::string home = (dir / "home").string(), state = (dir / "state").string(), slash = state + "/";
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
        {"neither", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        Env a("XDG_STATE_HOME", c.xdgStateHome), b("HOME", c.home);
        EXPECT_EQ(pchost::keptDirectory("murmex"), c.expected) << c.name;
    }
}

TEST_F(Scratch, KeptFilesTakeTheNextFreeNameAndNeverOverwrite) {
    Env state("XDG_STATE_HOME", (dir / "state").c_str());
    const fs::path kept = dir / "state" / "murmex";
    const std::vector<uint8_t> header = {'h', 'e', 'a', 'd'}, data(5000, 0x3C);
    std::vector<uint8_t> whole = header;
    whole.insert(whole.end(), data.begin(), data.end());

    testing::internal::CaptureStderr();
    EXPECT_TRUE(pchost::keepFile("murmex", header.data(), header.size(), data.data(), data.size()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "murmex: the recording that was not saved is kept in " + (kept / "REC00001.MUR").string() + "\n");
    EXPECT_EQ(fileBytes(kept / "REC00001.MUR"), whole);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);

    // Numbers go on after the highest one there, whatever its case; other
    // files are no kept recordings.
    std::ofstream(kept / "rec00007.mur") << "seven";
    std::ofstream(kept / "REC00009.BIN") << "other";
    std::ofstream(kept / "RECORD.MUR") << "other";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pchost::keepFile("murmex", header.data(), header.size(), data.data(), data.size()));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fileBytes(kept / "REC00008.MUR"), whole);
    EXPECT_EQ(fileBytes(kept / "rec00007.mur"), std::vector<uint8_t>({'s', 'e', 'v', 'e', 'n'}));

    testing::internal::CaptureStderr();
    pchost::noteKeptFiles("murmex");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "murmex: 3 recordings kept when murmex was ended before saving are in " +
                                                          kept.string() + "\n");
    testing::internal::CaptureStderr();
    pchost::noteKeptFiles("other");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing kept, nothing said";
}

TEST_F(Scratch, AKeptFileCutShortSaysHowMuchItHolds) {
    Env state("XDG_STATE_HOME", (dir / "state").c_str());
    const fs::path file = dir / "state" / "murmex" / "REC00001.MUR";
    int status = inChild([] {
        pchost::ignoreFileSizeSignal();
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        static const uint8_t data[4000] = {};
        std::FILE* err = std::freopen("/dev/null", "w", stderr);
        (void)err;
        return pchost::keepFile("murmex", data, 86, data, sizeof data) ? 1 : 0;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
    EXPECT_EQ(fs::file_size(file), 1000u);
}

TEST(KeepingNote, SaysWhenAndWhyWithinTheDescription) {
    for (int s : {SIGTERM, SIGHUP, SIGINT}) {
        std::string note = pchost::keepingNote("murmex", s);
        char room[24];
        EXPECT_NE(note.find(std::string("not saved when murmex got ") + pchost::signalName(s, room, sizeof room)),
                  std::string::npos)
            << note;
        EXPECT_EQ(note.compare(0, 5, "Kept "), 0) << note;
        EXPECT_EQ(note[9], '-') << note;  // Kept YYYY-MM-DD HH:MM:SS
        EXPECT_LE(note.size(), 78u) << note;
    }
    EXPECT_LE(pchost::keepingNote("fifteen-letters", SIGTERM).size(), 78u);
}
