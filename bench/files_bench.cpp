// Save and Load of a full SampleBuffer through the emulated DOS, each timed
// side by side with a plain cp of the same file in the same run: the
// counter "vs_cp" is the command's time over cp's (the aim: below 2).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/state.h"
#include "files/load.h"
#include "files/save.h"
#include "pc/dos.h"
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

}  // namespace
