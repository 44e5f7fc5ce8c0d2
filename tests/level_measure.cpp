// Measures the played word's intelligibility (STOI, tests/stoi.h) through
// the codec, as murconv makes it (IN.wav to X.mur to OUT.wav at 48 kHz),
// beside a plain first-order sigma-delta with no gain, at every speed and
// peak level: the figures of docs/sound.md's table of the automatic level.
//   level_measure [--rates=3600,8000,20000] [--levels=-6,-18,-30,-40] [--each] [--threads=N] FILE...
// (--each: a row per file too; --threads: words measured at once, 4 unless
// told).
// Each file's word is peak-normalised to each level and laid into 0.5 s of
// digital quiet on either side. Prints a row per speed and level: the mean
// STOI of ours, of the plain modulator, the worst of ours, and the share of
// samples at full scale where the modulator takes them (the clip).
#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "tests/played_word.h"
#include "tests/stoi.h"

namespace {
constexpr double kRate = 48000;

std::vector<double> listOf(const char* text) {
    std::vector<double> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        out.push_back(std::strtod(p, &end));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p) break;
    }
    return out;
}

std::vector<float> resampled(const std::vector<float>& in, double from, double to) {
    if (from == to) return in;
    std::vector<float> out(size_t(double(in.size()) * to / from) + 64);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = long(in.size());
    data.data_out = out.data();
    data.output_frames = long(out.size());
    data.src_ratio = to / from;
    src_simple(&data, SRC_SINC_BEST_QUALITY, 1);
    out.resize(size_t(data.output_frames_gen));
    return out;
}

std::vector<float> decoded(const std::vector<uint8_t>& bytes, double bytesPerSecond) {
    codec::Decoder d;
    codec::startDecoder(d, bytesPerSecond, kRate);
    std::vector<float> out;
    codec::decode(d, bytes.data(), bytes.size(), out);
    codec::finishDecoder(d, out);
    codec::stopDecoder(d);
    return out;
}

std::vector<uint8_t> ours(const std::vector<float>& in, double bytesPerSecond, std::vector<float>* tap) {
    codec::Encoder e;
    e.tap = tap;
    codec::startEncoder(e, bytesPerSecond, kRate);
    std::vector<uint8_t> out;
    for (size_t at = 0; at < in.size(); at += 4096)
        codec::encode(e, in.data() + at, std::min<size_t>(4096, in.size() - at), out);
    codec::finishEncoder(e, out);
    codec::stopEncoder(e);
    return out;
}

// The plain modulator: the input at the bit rate, a first-order
// sigma-delta, no gain and no high-pass.
std::vector<uint8_t> plain(const std::vector<float>& in, double bytesPerSecond) {
    const std::vector<float> bits = resampled(in, kRate, 8 * bytesPerSecond);
    std::vector<uint8_t> out;
    double integrator = 0;
    unsigned partial = 0;
    int count = 0;
    for (float x : bits) {
        integrator += std::clamp(double(x), -1.0, 1.0);
        const unsigned bit = integrator >= 0;
        integrator -= bit ? 1.0 : -1.0;
        partial = (partial << 1) | bit;
        if (++count == 8) out.push_back(uint8_t(partial)), partial = 0, count = 0;
    }
    return out;
}

double fullScaleShare(const std::vector<float>& v) {
    size_t n = 0;
    for (float x : v) n += std::fabs(x) >= 0.999f;
    return v.empty() ? 0 : double(n) / double(v.size());
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<double> rates = {3600, 8000, 20000}, levels = {-6, -18, -30, -40};
    std::vector<std::vector<float>> words;
    std::vector<std::string> names;
    bool each = false;
    int threads = 4;
    for (int i = 1; i < argc; ++i) {
        if (!std::strncmp(argv[i], "--rates=", 8)) {
            rates = listOf(argv[i] + 8);
            continue;
        }
        if (!std::strncmp(argv[i], "--levels=", 9)) {
            levels = listOf(argv[i] + 9);
            continue;
        }
        if (!std::strncmp(argv[i], "--threads=", 10)) {
            threads = std::max(1, std::atoi(argv[i] + 10));
            continue;
        }
        if (!std::strcmp(argv[i], "--each")) {
            each = true;
            continue;
        }
        std::vector<float> w;
        double rate = 0;
        names.push_back(argv[i]);
        if (!stoi::readMono(argv[i], w, rate)) {
            std::fprintf(stderr, "level_measure: cannot read %s\n", argv[i]);
            return 1;
        }
        words.push_back(resampled(w, rate, kRate));
    }
    std::printf("bytes/s  peak dBFS  ours   plain  worst  clipped %%\n");
    struct Result {
        double ours, plain, full;
    };
    std::vector<Result> results(words.size());
    for (double bps : rates)
        for (double level : levels) {
            // Each word on its own: the threads share nothing but the words.
            auto measure = [&](size_t k) {
                const std::vector<float> clean = playedword::wordInQuiet(words[k], level, kRate);
                std::vector<float> tap;
                const std::vector<float> a = decoded(ours(clean, bps, &tap), bps), b = decoded(plain(clean, bps), bps);
                results[k] = {stoi::stoi(clean, kRate, a, kRate), stoi::stoi(clean, kRate, b, kRate),
                              fullScaleShare(tap)};
            };
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    for (size_t k = size_t(t); k < words.size(); k += size_t(threads)) measure(k);
                });
            for (std::thread& t : pool) t.join();
            double sumOurs = 0, sumPlain = 0, worst = 1, full = 0;
            for (size_t k = 0; k < words.size(); ++k) {
                const Result& r = results[k];
                if (each) std::printf("  %s %g %g: %.3f %.3f\n", names[k].c_str(), bps, level, r.ours, r.plain);
                sumOurs += r.ours;
                sumPlain += r.plain;
                worst = std::min(worst, r.ours);
                full += r.full;
            }
            const double n = double(words.size());
            std::printf("%-8g %-10g %.3f  %.3f  %.3f  %.2f\n", bps, level, sumOurs / n, sumPlain / n, worst,
                        100 * full / n);
            std::fflush(stdout);
        }
    return 0;
}
