// Save and Load of a full SampleBuffer through the emulated DOS, each timed
// side by side with a plain cp of the same file in the same run: the
// counter "vs_cp" is the command's time over cp's (the aim: below 2).
//
// The file services in directories of 10, 5000 and 50000 files, each beside
// its POSIX peer in the same run: open and close of a file by name against
// open(2) and close(2) of its host path (the aim: within 5x), the browser's
// listing against `ls -f | sort` and the stats of the names it shows (the
// aim: within 1.2x), and Save of one second under a new name against
// writing the same bytes to a new file.
//
// Directories of 500, 5000 and 50000 files whose names are in mixed case
// or longer than 8.3 (seen by their aliases), as a user's folder of sounds
// holds them, where a program that starts reads the directory's DOS names:
// open and close by a mixed-case name, by an alias, and the browser's
// listing, each beside `ls -f` of the same directory run as a process (the
// aim: within 1.3x at 50000 files).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor/load.h"
#include "editor/save.h"
#include "editor/state.h"
#include "pc/dos.h"
#include "pc/dos_names.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/startup.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// On the disk the benchmarks run from, not in a memory file system.
struct BenchDirectory {
    std::string path;
    BenchDirectory() {
        std::string pattern = (std::filesystem::current_path() / "files-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~BenchDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

void noKey() { pc::pushKey(pc::key::Enter); }
const pc::Host kHost{.waitForKey = noKey};

void bootEditor(const std::string& dir) {
    pc::resetMachine();
    pc::setHost(&kHost);
    pc::freeMemoryStart = pc::FarPtr{0x3000, 0};
    pc::freeMemoryBytes = 458752;
    initEditor();
    for (int32_t i = 0; i < editorState.maxBufferBytes; ++i)
        pc::pokeByte(samplePointer(i), uint8_t(i * 7 + (i >> 12)));
    pc::dosStartIn(dir.c_str(), "");
}

void typeKeys(const char* text) {
    for (; *text; ++text) pc::pushKey(pc::KeyCode(uint8_t(*text)));
}

double cpSeconds(const std::string& from, const std::string& to) {
    const char* argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 0;
    int status;
    waitpid(pid, &status, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SaveFullBufferAsMur(benchmark::State& state) {
    BenchDirectory dir;
    bootEditor(dir.path);
    std::ofstream(dir.path + "/full.mur").put('x');  // so that every save is asked about
    double commandTotal = 0, cpTotal = 0;
    for (auto _ : state) {
        typeKeys("FULL\ry\r");
        auto start = Clock::now();
        saveCommand();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        commandTotal += seconds;
        cpTotal += cpSeconds(dir.path + "/full.mur", dir.path + "/copy.mur");
    }
    state.counters["cp_ms"] = 1000 * cpTotal / double(state.iterations());
    state.counters["vs_cp"] = cpTotal > 0 ? commandTotal / cpTotal : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * (86 + editorState.bufferBytes));
}
BENCHMARK(BM_SaveFullBufferAsMur)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoadFullBufferFromMur(benchmark::State& state) {
    BenchDirectory dir;
    bootEditor(dir.path);
    typeKeys("FULL\r\r");
    saveCommand();
    double commandTotal = 0, cpTotal = 0;
    for (auto _ : state) {
        pc::copyToMemory(editorState.nameTableStart, "FULL.MUR", 9);
        auto start = Clock::now();
        loadCommand(true);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        commandTotal += seconds;
        cpTotal += cpSeconds(dir.path + "/full.mur", dir.path + "/copy.mur");
    }
    if (editorState.bufferBytes != editorState.maxBufferBytes) state.SkipWithError("the load was short");
    state.counters["cp_ms"] = 1000 * cpTotal / double(state.iterations());
    state.counters["vs_cp"] = cpTotal > 0 ? commandTotal / cpTotal : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * (86 + editorState.bufferBytes));
}
BENCHMARK(BM_LoadFullBufferFromMur)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- The file services in big directories ----

// Directories of f0.mur, f1.mur, ... (lower case, as DOS makes them), one
// for each size, made once and removed at the end of the run.
struct BigDirectories {
    std::map<int, std::unique_ptr<BenchDirectory>> made;
    const std::string& of(int count) {
        auto& dir = made[count];
        if (!dir) {
            dir = std::make_unique<BenchDirectory>();
            for (int i = 0; i < count; ++i) {
                int fd = ::open((dir->path + "/f" + std::to_string(i) + ".mur").c_str(), O_CREAT | O_WRONLY, 0644);
                if (fd >= 0) ::write(fd, "x", 1), ::close(fd);
            }
        }
        return dir->path;
    }
};
BigDirectories bigDirectories;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A file of the middle, typed in upper case as a user would: the host name
// is found by the second direct look-up.
void BM_OpenCloseBesidePosix(benchmark::State& state) {
    int count = int(state.range(0));
    const std::string& dir = bigDirectories.of(count);
    pc::dosStartIn(dir.c_str(), "");
    std::string dosName = "F" + std::to_string(count / 2) + ".MUR";
    std::string hostPath = dir + "/f" + std::to_string(count / 2) + ".mur";
    double posixTotal = 0, dosTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        pc::Handle h = pc::dosOpen(dosName.c_str(), 0);
        pc::dosClose(h);
        double dos = secondsSince(start);
        if (h == pc::kNoHandle) state.SkipWithError("the file did not open");
        start = Clock::now();
        int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
        ::close(fd);
        posixTotal += secondsSince(start);
        dosTotal += dos;
        state.SetIterationTime(dos);
    }
    state.counters["posix_us"] = 1e6 * posixTotal / double(state.iterations());
    state.counters["vs_posix"] = posixTotal > 0 ? dosTotal / posixTotal : 0;
}
BENCHMARK(BM_OpenCloseBesidePosix)->Arg(10)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// `ls -f DIR | sort` as a user's shell runs it.
double lsSortSeconds(const std::string& dir) {
    std::string command = "ls -f '" + dir + "' | LC_ALL=C sort >/dev/null";
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    auto start = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return 0;
    int status;
    waitpid(pid, &status, 0);
    return secondsSince(start);
}

// The stats the browser needs: one for each of the first (at most) 400
// names in order.
double statsSeconds(const std::string& dir, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("f" + std::to_string(i) + ".mur");
    std::sort(names.begin(), names.end());
    names.resize(std::min<size_t>(names.size(), 400));
    auto start = Clock::now();
    struct stat st;
    for (const std::string& n : names) ::stat((dir + "/" + n).c_str(), &st);
    return secondsSince(start);
}

// Load's browser over `dir`, listed, drawn and left, beside `peerSeconds`
// of the same directory each time; the first name listed must be `first`.
// The counters: the peer's milliseconds and the ratio, under `peer` and
// `ratio`.
template <typename Peer>
void browserListingBeside(benchmark::State& state, const std::string& dir, Peer peerSeconds, const char* first,
                          const char* peer, const char* ratio) {
    bootEditor(dir);
    double peerTotal = 0, commandTotal = 0;
    for (auto _ : state) {
        pc::pushKey(pc::key::Esc);  // the browser lists, draws its first page and is left
        auto start = Clock::now();
        loadCommand(false);
        double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        commandTotal += seconds;
        peerTotal += peerSeconds();
    }
    char listed[16] = {};
    pc::copyFromMemory(listed, editorState.nameTableStart, 13);
    if (std::strcmp(listed, first) != 0) state.SkipWithError("the browser did not list the files");
    state.counters[peer] = 1000 * peerTotal / double(state.iterations());
    state.counters[ratio] = peerTotal > 0 ? commandTotal / peerTotal : 0;
}

void BM_BrowserListingBesideLsSort(benchmark::State& state) {
    int count = int(state.range(0));
    const std::string& dir = bigDirectories.of(count);
    browserListingBeside(
        state, dir, [&] { return lsSortSeconds(dir) + statsSeconds(dir, count); }, "F0.MUR", "peer_ms", "vs_peer");
}
BENCHMARK(BM_BrowserListingBesideLsSort)->Arg(10)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Directories of mixed-case and long names ----

// "Take0.Mur", ... for the even files and long names in seven groups for
// the odd ones ("Interview 1.mur", "Session 3.wav.mur", ...), which DOS
// sees by aliases (INTERV~1.MUR).
constexpr const char* kLongStarts[] = {"Interview ", "Session ", "Lesson of ", "piano take ", "Voice memo ",
                                       "ambient ", "Guitar riff "};
std::string mixedName(int i) {
    if (i % 2 == 0) return "Take" + std::to_string(i / 2) + ".Mur";
    return kLongStarts[(i / 2) % 7] + std::to_string(i / 2) + (i % 4 == 1 ? ".mur" : ".wav.mur");
}
struct MixedDirectories {
    std::map<int, std::unique_ptr<BenchDirectory>> made;
    const std::string& of(int count) {
        auto& dir = made[count];
        if (!dir) {
            dir = std::make_unique<BenchDirectory>();
            for (int i = 0; i < count; ++i) {
                int fd = ::open((dir->path + "/" + mixedName(i)).c_str(), O_CREAT | O_WRONLY, 0644);
                if (fd >= 0) ::write(fd, "x", 1), ::close(fd);
            }
        }
        return dir->path;
    }
};
MixedDirectories mixedDirectories;

// `ls -f DIR`, its listing unsorted into /dev/null, as a process.
double lsUnsortedSeconds(const std::string& dir) {
    const char* argv[] = {"ls", "-f", dir.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    auto start = Clock::now();
    pid_t pid;
    int spawned = posix_spawnp(&pid, "ls", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 0;
    int status;
    waitpid(pid, &status, 0);
    return secondsSince(start);
}

// The DOS name of the middle file of the kind asked for, as a listing
// shows it.
std::string middleDosName(const std::string& dir, int count, bool alias) {
    int i = count / 2 - count / 2 % 2 + (alias ? 1 : 0);
    std::string dosName;
    if (!pc::dosnames::dosNameOf(dir, mixedName(i), dosName)) return "";
    return dosName;
}

// Each open as a program's first in the directory: what it knew of the
// directory and the aliases it gave are forgotten.
void openCloseFirstBesideLs(benchmark::State& state, bool alias) {
    int count = int(state.range(0));
    const std::string& dir = mixedDirectories.of(count);
    pc::dosStartIn(dir.c_str(), "");
    pc::dosnames::forgetAliases();
    const std::string dosName = middleDosName(dir, count, alias);
    if (dosName.empty() || (alias && dosName.find('~') == std::string::npos)) {
        state.SkipWithError("no DOS name for the middle file");
        return;
    }
    double peerTotal = 0, dosTotal = 0;
    for (auto _ : state) {
        pc::dosnames::forgetAliases();
        auto start = Clock::now();
        pc::Handle h = pc::dosOpen(dosName.c_str(), 0);
        pc::dosClose(h);
        double dos = secondsSince(start);
        if (h == pc::kNoHandle) state.SkipWithError("the file did not open");
        peerTotal += lsUnsortedSeconds(dir);
        dosTotal += dos;
        state.SetIterationTime(dos);
    }
    state.counters["ls_f_ms"] = 1e3 * peerTotal / double(state.iterations());
    state.counters["vs_ls_f"] = peerTotal > 0 ? dosTotal / peerTotal : 0;
}

void BM_OpenByMixedCaseNameBesideLs(benchmark::State& state) { openCloseFirstBesideLs(state, false); }
BENCHMARK(BM_OpenByMixedCaseNameBesideLs)->Arg(500)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenByAliasBesideLs(benchmark::State& state) { openCloseFirstBesideLs(state, true); }
BENCHMARK(BM_OpenByAliasBesideLs)->Arg(500)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BrowserListingOfMixedNamesBesideLs(benchmark::State& state) {
    const std::string& dir = mixedDirectories.of(int(state.range(0)));
    browserListingBeside(state, dir, [&] { return lsUnsortedSeconds(dir); }, "AMBIEN~1.MUR", "ls_f_ms", "vs_ls_f");
}
BENCHMARK(BM_BrowserListingOfMixedNamesBesideLs)->Arg(500)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond);

// Save of one second (3600 bytes) under a name not yet there, against
// open(2), write(2) and close(2) of the same bytes into a new host file.
void BM_SaveOneSecondBesidePosix(benchmark::State& state) {
    int count = int(state.range(0));
    const std::string& dir = bigDirectories.of(count);
    bootEditor(dir);
    editorState.bufferBytes = 3600;
    std::vector<uint8_t> bytes(86 + 3600, 0x55);
    // The peer writes elsewhere, so that the directory changes by Save alone.
    BenchDirectory peerDir;
    double posixTotal = 0, commandTotal = 0;
    int n = 0;
    for (auto _ : state) {
        std::string name = "NEW" + std::to_string(n++);
        typeKeys((name + "\r\r").c_str());
        auto start = Clock::now();
        saveCommand();
        double seconds = secondsSince(start);
        state.SetIterationTime(seconds);
        commandTotal += seconds;
        start = Clock::now();
        int fd = ::open((peerDir.path + "/new" + std::to_string(n) + ".mur").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
        ::write(fd, bytes.data(), 86);
        ::write(fd, bytes.data() + 86, 3600);
        ::close(fd);
        posixTotal += secondsSince(start);
    }
    if (editorState.unsaved != 0 || !std::filesystem::exists(dir + "/new0.mur")) state.SkipWithError("no save");
    for (int i = 0; i < n; ++i) std::filesystem::remove(dir + "/new" + std::to_string(i) + ".mur");
    state.counters["posix_us"] = 1e6 * posixTotal / double(state.iterations());
    state.counters["vs_posix"] = posixTotal > 0 ? commandTotal / posixTotal : 0;
}
BENCHMARK(BM_SaveOneSecondBesidePosix)->Arg(10)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
