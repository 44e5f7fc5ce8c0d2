// The intelligibility figure: 1 for the word itself and for it louder or
// quieter, falling step by step as noise covers it, and near 0 for a
// sound that has nothing to do with the word; no figure for too short a
// word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "tests/stoi.h"

namespace {
constexpr double kRate = 16000;

// A voiced, word-like sound over 1.5 s, in quiet before and after: a
// harmonic series on a gliding pitch whose harmonics come and go with
// syllables of their own, so that every band's envelope moves.
std::vector<float> word() {
    std::vector<float> v(size_t(kRate * 2.0), 0.0f);
    double phase = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / kRate - 0.25;
        if (t < 0 || t > 1.5) continue;
        phase += 2 * M_PI * (120 + 30 * std::sin(2 * M_PI * 0.7 * t)) / kRate;
        double sum = 0;
        for (int h = 1; h * 150 < 3800; ++h) {
            const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * (3 + 0.37 * h) * t + h);
            sum += syllable * syllable * std::sin(h * phase) / std::sqrt(double(h));
        }
        v[i] = float(0.1 * sum * std::sin(M_PI * t / 1.5));
    }
    return v;
}

// White noise with a fixed seed, at `rms`.
std::vector<float> noise(size_t count, double rms, uint32_t seed) {
    std::vector<float> v(count);
    uint32_t s = seed;
    for (float& x : v) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            s = s * 1664525u + 1013904223u;
            sum += double(s >> 8) / double(1u << 24) - 0.5;
        }
        x = float(sum * std::sqrt(3.0) * rms);  // four uniforms: variance 1/3 each
    }
    return v;
}

double rmsOf(const std::vector<float>& v) {
    double s = 0;
    for (float x : v) s += double(x) * x;
    return std::sqrt(s / double(v.size()));
}
}  // namespace

TEST(Stoi, TheWordItselfScoresOneAtAnyLevelAndRate) {
    const std::vector<float> w = word();
    EXPECT_NEAR(stoi::stoi(w, kRate, w, kRate), 1.0, 1e-9);
    std::vector<float> quieter = w;
    for (float& x : quieter) x *= 0.01f;
    EXPECT_NEAR(stoi::stoi(w, kRate, quieter, kRate), 1.0, 1e-6);
    // Played at another rate, the word lines up with the clean one.
    std::vector<float> at8k;
    for (size_t i = 0; i < w.size(); i += 2) at8k.push_back(w[i]);  // the word has nothing above 3.8 kHz
    EXPECT_GT(stoi::stoi(w, kRate, at8k, kRate / 2), 0.99);
}

TEST(Stoi, FallsAsNoiseRises) {
    const std::vector<float> w = word();
    const double speechRms = rmsOf(w) / std::sqrt(1.5 / 2.0);  // over the word's own 1.5 s
    struct Case {
        double snrDb;
    };
    constexpr Case kCases[] = {
        // SNR dB (of the word against white noise)
        {30}, {20}, {10}, {5}, {0}, {-5}, {-10},
    };
    static_assert(std::size(kCases) == 7);
    double last = 1.0;
    for (const Case& c : kCases) {
        std::vector<float> played = noise(w.size(), speechRms * std::pow(10.0, -c.snrDb / 20), 7);
        for (size_t i = 0; i < w.size(); ++i) played[i] += w[i];
        const double d = stoi::stoi(w, kRate, played, kRate);
        EXPECT_LT(d, last - 0.0001) << "at " << c.snrDb << " dB SNR";
        last = d;
    }
    EXPECT_LT(last, 0.6) << "a word under noise 10 dB louder is mostly lost";
}

TEST(Stoi, AnUnrelatedSoundScoresNearZero) {
    const std::vector<float> w = word();
    const std::vector<float> other = noise(w.size(), 0.05, 99);
    // (Not quite 0: the clip, which follows the clean envelope, leaves
    // noise a little of the word's shape.)
    EXPECT_LT(std::fabs(stoi::stoi(w, kRate, other, kRate)), 0.25);
}

TEST(Stoi, TooShortAWordGivesNoFigure) {
    std::vector<float> w = word();
    w.resize(size_t(kRate * 0.5));  // 0.25 s of sound: less than one 384 ms segment
    EXPECT_TRUE(std::isnan(stoi::stoi(w, kRate, w, kRate)));
}
