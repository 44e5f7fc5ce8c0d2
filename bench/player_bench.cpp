// murplay's speed: loading a 60 s recording into the chain at disk speed,
// and the whole process through the unpaced WAV backend beside sox turning
// the same sound, as a WAV, into another WAV (the goal: at most 1.2 times
// sox).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "player/player.h"

namespace {

namespace fs = std::filesystem;

constexpr int16_t kSpeed = 3600;
constexpr int32_t kSeconds = 60;
constexpr int32_t kSampleBytes = kSpeed * kSeconds;

// A scratch directory with a 60 s .MUR file of a 440 Hz tone (first-order
// sigma-delta, most significant bit first) and the same tone as a WAV file
// at 48000 Hz, the rate the WAV backend writes.
struct Scratch {
    fs::path dir;
    Scratch() {
        dir = fs::temp_directory_path() / ("murplay_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        benchfiles::writeToneMur(dir / "TONE.MUR", kSpeed, kSampleBytes);
        constexpr double kTwoPi = 2 * 3.14159265358979;
        constexpr uint32_t kWavRate = 48000;
        std::vector<int16_t> pcm;
        for (uint32_t i = 0; i < kWavRate * kSeconds; ++i)
            pcm.push_back(int16_t(16383 * std::sin(kTwoPi * 440 * (double(i) / kWavRate))));
        benchfiles::writeWav16(dir / "tone.wav", pcm, kWavRate);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void ignoreSound(pc::Registers&) {}
const pc::Host kQuietHost{.soundInterrupt = ignoreSound};

// The chain is loaded as fast as the disk gives it: the player's own work
// over the DOS reads.
void BM_PlayerLoadsTheChain(benchmark::State& state) {
    Scratch& s = scratch();
    for (auto _ : state) {
        pc::resetMachine();
        pc::setHost(&kQuietHost);
        pc::dosStartIn(s.dir.c_str(), "");
        pc::runProgramWithTail(murplayMain, "MURPLAY.EXE", "TONE");
    }
    pc::setHost(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * (kSampleBytes + 86));
}
BENCHMARK(BM_PlayerLoadsTheChain)->Unit(benchmark::kMillisecond);

// The murplay binary beside this one (build/default/murplay).
std::string murplayBinary() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "murplay").string();
}

// CPU seconds of the children that have ended so far.
double childrenCpuSeconds() {
    struct rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

void runShell(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
}

std::string murplayCommand() {
    Scratch& s = scratch();
    return "cd " + s.dir.string() + " && MURMEX_SOUND=wav MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_OUT=" +
           (s.dir / "played.wav").string() + " " + murplayBinary() + " TONE </dev/null >/dev/null";
}

std::string soxCommand() {
    Scratch& s = scratch();
    return "sox " + (s.dir / "tone.wav").string() + " " + (s.dir / "sox.wav").string();
}

// Whole process: 60 s of samples decoded into a WAV file without pacing.
void BM_MurplayProcessIntoWav(benchmark::State& state) {
    if (!fs::exists(murplayBinary())) {
        state.SkipWithError("murplay is not built");
        return;
    }
    runShell(state, murplayCommand());
}
BENCHMARK(BM_MurplayProcessIntoWav)->Unit(benchmark::kMillisecond)->UseRealTime();

// The yardstick: sox turning the same 60 s, as a WAV, into another WAV.
void BM_SoxWavIntoWav(benchmark::State& state) {
    if (!haveSox()) {
        state.SkipWithError("sox is not installed");
        return;
    }
    runShell(state, soxCommand());
}
BENCHMARK(BM_SoxWavIntoWav)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two in turns, so that both see the same load on the machine; the
// counter "murplayOverSox" is the goal (at most 1.2).
void BM_MurplayBesideSox(benchmark::State& state) {
    if (!fs::exists(murplayBinary()) || !haveSox()) {
        state.SkipWithError("murplay is not built or sox is not installed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double murplaySeconds = 0, soxSeconds = 0, murplayCpu = 0, soxCpu = 0;
    for (auto _ : state) {
        double c0 = childrenCpuSeconds();
        auto t0 = Clock::now();
        bool ok = std::system(murplayCommand().c_str()) == 0;
        auto t1 = Clock::now();
        double c1 = childrenCpuSeconds();
        ok = std::system(soxCommand().c_str()) == 0 && ok;
        auto t2 = Clock::now();
        double c2 = childrenCpuSeconds();
        if (!ok) {
            state.SkipWithError("murplay or sox failed");
            return;
        }
        murplaySeconds += std::chrono::duration<double>(t1 - t0).count();
        soxSeconds += std::chrono::duration<double>(t2 - t1).count();
        murplayCpu += c1 - c0;
        soxCpu += c2 - c1;
    }
    state.counters["murplayOverSox"] = murplaySeconds / soxSeconds;
    // The same in CPU time (user and system, the shell that starts each
    // included), which a busy machine disturbs less.
    state.counters["murplayOverSoxCpu"] = murplayCpu / soxCpu;
}
BENCHMARK(BM_MurplayBesideSox)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
