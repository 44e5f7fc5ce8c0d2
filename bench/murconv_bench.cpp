// murconv beside sox, whole processes on the same 60 s of audio: WAV (48000
// Hz) to .MUR at 3600 bytes per second beside sox resampling it to 28800 Hz,
// the bit rate; and that .MUR to WAV at 48000 Hz beside sox resampling a
// 28800 Hz WAV to 48000 Hz. The counters "murconvOverSox" are the targets
// (at most 1). And that .MUR to WAV into a pipe beside the same into a
// file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_files.h"

namespace {

namespace fs = std::filesystem;

// Runs shell commands and times them as whole processes, start-up included. A scratch directory,
// built on first use and shared by the benchmarks, holds one synthetic WAV and the two inputs for
// decoding derived from it. Small functions put the command lines together from paths in that
// directory. runShell times one command by itself, while besideSox alternates two commands and
// reports the ratio of their total times. Both skip the benchmark when the scratch setup did not
// succeed.
constexpr int kWavRate = 48000;
constexpr int kSeconds = 60;

#ifndef MURCONV_BINARY
#define MURCONV_BINARY "murconv"
#endif
fs::path murconvBinary() { return MURCONV_BINARY; }

bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }


// 60 s of a speech-like sound: syllables of a buzz (two partials, a rising
// and falling level) between short pauses, over faint noise.
void writeSpeechLike(const fs::path& path) {
    std::vector<int16_t> pcm(size_t(kWavRate) * kSeconds);
    uint32_t seed = 1;
    constexpr double kTwoPi = 2 * 3.14159265358979;
    for (size_t i = 0; i < pcm.size(); ++i) {
        double t = double(i) / kWavRate;
        double syllable = std::fmod(t, 0.4) / 0.3;  // 0.3 s of sound in every 0.4 s
        // The level is half a sine over the syllable: at t = 0.15 s syllable is 0.5 and the level
        // peaks at 0.5; at t = 0.35 s syllable is about 1.17, so the level is 0.
        double level = syllable < 1 ? 0.5 * std::sin(kTwoPi / 2 * syllable) : 0;
        double pitch = 120 + 40 * std::sin(kTwoPi * 0.3 * t);
        double x = level * (std::sin(kTwoPi * pitch * t) + 0.4 * std::sin(kTwoPi * 5 * pitch * t));
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of seed give a value in [0, 1), so the noise stays within 0.001 either
        // way, about 16 steps after scaling.
        x += 0.002 * (double(seed >> 8) / double(1 << 24) - 0.5);
        // The partials reach at most 0.5 * 1.4 = 0.7, so with noise the peak is about 11216 and
        // fits in int16_t.
        pcm[i] = int16_t(std::lround(16000 * x));
    }
    benchfiles::writeWav16(path, pcm, kWavRate);
}

struct Scratch {
    fs::path dir;
    bool ready = false;
    Scratch() {
        dir = fs::temp_directory_path() / ("murconv_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        writeSpeechLike(dir / "speech.wav");
        // The order matters: the tools are looked for first, and only then are SPEECH.MUR and
        // bits.wav made from the finished speech.wav. A failure at one step skips the rest and
        // leaves ready false.
        ready = fs::exists(murconvBinary()) && haveSox() &&
                std::system((murconvBinary().string() + " -q " + (dir / "speech.wav").string() + " " +
                             (dir / "SPEECH.MUR").string())
                                .c_str()) == 0 &&
                std::system(("sox " + (dir / "speech.wav").string() + " -r 28800 " + (dir / "bits.wav").string())
                                .c_str()) == 0;
    }
    ~Scratch() {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(dir, ignored);
    }
};

Scratch& scratch() {
    // Commands are built as arguments through at(), so this setup runs before the callee's timed
    // loop starts.
    static Scratch s;
    return s;
}

std::string at(const char* name) { return (scratch().dir / name).string(); }

std::string encodeCommand() { return murconvBinary().string() + " -f " + at("speech.wav") + " " + at("OUT.MUR"); }
std::string soxEncodePeer() { return "sox " + at("speech.wav") + " -r 28800 " + at("sox28800.wav"); }
std::string decodeCommand() { return murconvBinary().string() + " -f " + at("SPEECH.MUR") + " " + at("out.wav"); }
// The same into a pipe, whose WAV header goes out before the audio; the
// file path beside it through the same shell.
std::string decodeIntoPipeCommand() {
    return "/bin/sh -c '" + murconvBinary().string() + " -f " + at("SPEECH.MUR") + " - | cat > " + at("piped.wav") + "'";
}
std::string decodeThroughShellCommand() { return "/bin/sh -c '" + decodeCommand() + "'"; }
std::string soxDecodePeer() { return "sox " + at("bits.wav") + " -r 48000 " + at("sox48000.wav"); }

void runShell(benchmark::State& state, const std::string& command) {
    if (!scratch().ready) {
        state.SkipWithError("murconv is not built or sox is not installed");
        return;
    }
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
}

// The two in turns, so that both see the same load on the machine; the
// counter `ratio` is the first's time over the second's.
void beside(benchmark::State& state, const std::string& ours, const std::string& peer, const char* ratio) {
    if (!scratch().ready) {
        state.SkipWithError("murconv is not built or sox is not installed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        bool ok = std::system(ours.c_str()) == 0;
        auto t1 = Clock::now();
        ok = std::system(peer.c_str()) == 0 && ok;
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("murconv or sox failed");
            return;
        }
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters[ratio] = oursSeconds / peerSeconds;
}

void besideSox(benchmark::State& state, const std::string& ours, const std::string& peer) {
    beside(state, ours, peer, "murconvOverSox");
}

void BM_MurconvWavToMur(benchmark::State& state) { runShell(state, encodeCommand()); }
// The work is done in child processes, whose CPU time is not this process's own, so wall time is
// what counts.
BENCHMARK(BM_MurconvWavToMur)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoxWavTo28800(benchmark::State& state) { runShell(state, soxEncodePeer()); }
BENCHMARK(BM_SoxWavTo28800)->Unit(benchmark::kMillisecond)->UseRealTime();

// The time reported for an iteration covers both processes; only the counter tells them apart.
void BM_MurconvWavToMurBesideSox(benchmark::State& state) { besideSox(state, encodeCommand(), soxEncodePeer()); }
BENCHMARK(BM_MurconvWavToMurBesideSox)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MurconvMurToWav(benchmark::State& state) { runShell(state, decodeCommand()); }
BENCHMARK(BM_MurconvMurToWav)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sox28800To48000(benchmark::State& state) { runShell(state, soxDecodePeer()); }
BENCHMARK(BM_Sox28800To48000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MurconvMurToWavBesideSox(benchmark::State& state) { besideSox(state, decodeCommand(), soxDecodePeer()); }
BENCHMARK(BM_MurconvMurToWavBesideSox)->Unit(benchmark::kMillisecond)->UseRealTime();

// The counter "pipeOverFile" is the target (at most 1.1).
void BM_MurconvMurToWavIntoAPipeBesideAFile(benchmark::State& state) {
    beside(state, decodeIntoPipeCommand(), decodeThroughShellCommand(), "pipeOverFile");
}
BENCHMARK(BM_MurconvMurToWavIntoAPipeBesideAFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
