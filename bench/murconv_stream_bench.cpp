// murconv on long inputs and many inputs. An hour of audio to .MUR and that
// .MUR back to a WAV at 48000 Hz, each a whole process whose peak resident
// memory is measured beside sox resampling the same hour (/usr/bin/time's
// maximum resident set size): the counter
// "peakRssMB" is the target (at most 10 whatever the
// length); the same through pipes (cat | murconv - OUT, murconv IN - | cat)
// beside sox through pipes. And 1000 short WAVs to .MUR with -j 1 and with -j 8 in turns:
// "jobsSpeedUp" is the target (at least 5), and the two folders must hold
// the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_files.h"

namespace {

namespace fs = std::filesystem;

#ifndef MURCONV_BINARY
#define MURCONV_BINARY "murconv"
#endif

constexpr int kHourRate = 22050;
constexpr int kHourSeconds = 3600;

bool haveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// An hour of a tone that rises and falls, written a second at a time.
void writeHour(const fs::path& path) {
    std::ofstream f(path, std::ios::binary);
    const uint32_t data = uint32_t(kHourRate) * kHourSeconds * 2;
    auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    put32(36 + data);
    f.write("WAVEfmt ", 8);
    put32(16), put16(1), put16(1), put32(kHourRate), put32(kHourRate * 2), put16(2), put16(16);
    f.write("data", 4);
    put32(data);
    std::vector<int16_t> second(kHourRate);
    for (int s = 0; s < kHourSeconds; ++s) {
        double pitch = 200 + 100 * std::sin(s * 0.01);
        for (int i = 0; i < kHourRate; ++i)
            second[size_t(i)] = int16_t(std::lround(9000 * std::sin(2 * M_PI * pitch * (s * kHourRate + i) / kHourRate)));
        f.write(reinterpret_cast<const char*>(second.data()), std::streamsize(second.size() * 2));
    }
}

// Runs a program under /usr/bin/time and waits; its peak resident set in
// MB, or -1 on failure. (The rusage of a child spawned from this process
// would count the pages it shared with this one before its exec.)
// `from` and `into` put the program between pipes: "cat IN |" before it,
// "| cat > OUT" after it (time measures the program alone).
double peakRssMB(const std::vector<std::string>& args, const fs::path& report, const std::string& from = "",
                 const std::string& into = "") {
    std::string command = from + " /usr/bin/time -f %M -o " + report.string();
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>/dev/null " + into;
    // bash, for the status of the program rather than of the last cat.
    if (std::system(("/bin/bash -o pipefail -c \"" + command + "\"").c_str()) != 0) return -1;
    std::ifstream f(report);
    double kilobytes = -1;
    f >> kilobytes;
    return kilobytes < 0 ? -1 : kilobytes / 1024.0;
}

struct Scratch {
    fs::path dir;
    bool ready = false;
    explicit Scratch(const char* what) {
        char pattern[] = "/tmp/mcb-XXXXXX";
        if (mkdtemp(pattern)) dir = pattern;
        ready = !dir.empty() && fs::exists(MURCONV_BINARY) && haveSox() && fs::exists("/usr/bin/time");
        (void)what;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string at(const char* name) const { return (dir / name).string(); }
};

void BM_MurconvHourPeakMemory(benchmark::State& state) {
    Scratch s("hour");
    if (!s.ready) {
        state.SkipWithError("murconv is not built or sox is not installed");
        return;
    }
    writeHour(s.dir / "hour.wav");
    const std::string murconv = MURCONV_BINARY;
    double toMur = 0, toWav = 0, soxPeak = 0;
    for (auto _ : state) {
        const fs::path report = s.dir / "time.txt";
        toMur = peakRssMB({murconv, "-q", "-f", s.at("hour.wav"), s.at("HOUR.MUR")}, report);
        toWav = peakRssMB({murconv, "-q", "-f", s.at("HOUR.MUR"), s.at("hour48.wav")}, report);
        soxPeak = peakRssMB({"sox", s.at("hour.wav"), "-r", "48000", s.at("sox48.wav")}, report);
        if (toMur < 0 || toWav < 0 || soxPeak < 0) {
            state.SkipWithError("murconv or sox failed");
            return;
        }
    }
    state.counters["toMurPeakRssMB"] = toMur;
    state.counters["toWavPeakRssMB"] = toWav;
    state.counters["peakRssMB"] = std::max(toMur, toWav);
    state.counters["soxPeakRssMB"] = soxPeak;
}
BENCHMARK(BM_MurconvHourPeakMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The same hour through pipes, which give their bytes once and cannot be
// seeked: standard input from cat, standard output into cat, beside sox
// doing the same through pipes.
void BM_MurconvHourThroughPipesPeakMemory(benchmark::State& state) {
    Scratch s("pipes");
    if (!s.ready) {
        state.SkipWithError("murconv is not built or sox is not installed");
        return;
    }
    writeHour(s.dir / "hour.wav");
    const std::string murconv = MURCONV_BINARY;
    const fs::path report = s.dir / "time.txt";
    if (peakRssMB({murconv, "-q", "-f", s.at("hour.wav"), s.at("HOUR.MUR")}, report) < 0) {
        state.SkipWithError("murconv failed");
        return;
    }
    const std::string fromWav = "cat '" + s.at("hour.wav") + "' |", fromMur = "cat '" + s.at("HOUR.MUR") + "' |";
    const std::string intoWav = "| cat > '" + s.at("out.wav") + "'", intoMur = "| cat > '" + s.at("OUT.MUR") + "'";
    double toMur = 0, toWav = 0, soxIn = 0, soxOut = 0;
    for (auto _ : state) {
        toMur = peakRssMB({murconv, "-q", "-f", "-", s.at("IN.MUR")}, report, fromWav);
        toWav = peakRssMB({murconv, "-q", s.at("HOUR.MUR"), "-"}, report, "", intoWav);
        double both = peakRssMB({murconv, "-q", "--from", "mur", "-", "-"}, report, fromMur, intoWav);
        double bothMur = peakRssMB({murconv, "-q", "--to", "mur", "-", "-"}, report, fromWav, intoMur);
        soxIn = peakRssMB({"sox", "-t", "wav", "-", "-r", "48000", s.at("sox48.wav")}, report, fromWav);
        soxOut = peakRssMB({"sox", s.at("hour.wav"), "-r", "48000", "-t", "wav", "-"}, report, "", intoWav);
        if (toMur < 0 || toWav < 0 || both < 0 || bothMur < 0 || soxIn < 0 || soxOut < 0) {
            state.SkipWithError("murconv or sox failed");
            return;
        }
        toMur = std::max(toMur, bothMur);
        toWav = std::max(toWav, both);
    }
    state.counters["toMurFromPipePeakRssMB"] = toMur;
    state.counters["toWavIntoPipePeakRssMB"] = toWav;
    state.counters["peakRssMB"] = std::max(toMur, toWav);
    state.counters["soxFromPipePeakRssMB"] = soxIn;
    state.counters["soxIntoPipePeakRssMB"] = soxOut;
}
BENCHMARK(BM_MurconvHourThroughPipesPeakMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

std::vector<uint8_t> bytesOf(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

bool sameFolders(const fs::path& a, const fs::path& b) {
    size_t count = 0;
    for (const auto& e : fs::directory_iterator(a)) {
        ++count;
        if (bytesOf(e.path()) != bytesOf(b / e.path().filename())) return false;
    }
    return count == size_t(std::distance(fs::directory_iterator(b), fs::directory_iterator{}));
}

void BM_MurconvThousandFilesOnEightJobs(benchmark::State& state) {
    Scratch s("jobs");
    if (!s.ready) {
        state.SkipWithError("murconv is not built");
        return;
    }
    // 1000 WAVs of 0.4 s of tones, each its own pitch.
    std::string command1 = std::string(MURCONV_BINARY) + " -q -j 1 -o " + s.at("out1");
    std::string command8 = std::string(MURCONV_BINARY) + " -q -j 8 -o " + s.at("out8");
    fs::create_directory(s.dir / "in");
    for (int n = 0; n < 1000; ++n) {
        std::vector<int16_t> pcm(size_t(kHourRate) * 2 / 5);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * (150 + n) * double(i) / kHourRate)));
        const std::string name = "in/w" + std::to_string(n) + ".wav";
        benchfiles::writeWav16(s.dir / name, pcm, kHourRate);
    }
    const std::string inputs = s.at("in") + "/*.wav";
    using Clock = std::chrono::steady_clock;
    double one = 0, eight = 0;
    for (auto _ : state) {
        // New files each time, as a batch makes them.
        state.PauseTiming();
        for (const char* out : {"out1", "out8"}) {
            fs::remove_all(s.dir / out);
            fs::create_directory(s.dir / out);
        }
        state.ResumeTiming();
        auto t0 = Clock::now();
        bool ok = std::system((command1 + " " + inputs).c_str()) == 0;
        auto t1 = Clock::now();
        ok = std::system((command8 + " " + inputs).c_str()) == 0 && ok;
        auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("murconv failed");
            return;
        }
        one += std::chrono::duration<double>(t1 - t0).count();
        eight += std::chrono::duration<double>(t2 - t1).count();
    }
    if (!sameFolders(s.dir / "out1", s.dir / "out8")) {
        state.SkipWithError("-j 8 made other bytes than -j 1");
        return;
    }
    state.counters["jobs1Seconds"] = one / double(state.iterations());
    state.counters["jobs8Seconds"] = eight / double(state.iterations());
    state.counters["jobsSpeedUp"] = one / eight;
}
BENCHMARK(BM_MurconvThousandFilesOnEightJobs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

}  // namespace
