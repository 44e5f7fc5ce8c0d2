// The codec's own sin, cos, log10 and 10^y against the C library's, over the
// ranges the codec calls them in and beyond: within a few units in the last
// place, also where the answer is a round number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "codec/steady_math.h"

namespace {

using codec::steadyCos;
using codec::steadyLog10;
using codec::steadyPow10;
using codec::steadySin;

constexpr double kPi = 3.14159265358979323846;

TEST(SteadyMath, AgreesWithTheLibraryToTheLastPlaces) {
    struct Case {
        const char* what;
        double (*steady)(double);
        double (*library)(double);
        double from, to;
        double relative;  // allowed error, relative to the result (absolute for sin and cos)
    };
    const Case cases[] = {
        // what                    steady       library                                   from     to       error
        {"sin over a turn",        steadySin,   [](double x) { return std::sin(x); },     -kPi,    kPi,     1e-15},
        {"sin far out",            steadySin,   [](double x) { return std::sin(x); },     -40,     40,      1e-14},
        {"cos over a turn",        steadyCos,   [](double x) { return std::cos(x); },     -kPi,    kPi,     1e-15},
        {"cos far out",            steadyCos,   [](double x) { return std::cos(x); },     -40,     40,      1e-14},
        {"log10 of energies",      steadyLog10, [](double x) { return std::log10(x); },   1e-20,   1e-19,   1e-15},
        {"log10 near 1",           steadyLog10, [](double x) { return std::log10(x); },   0.5,     2,       1e-14},
        {"log10 of large values",  steadyLog10, [](double x) { return std::log10(x); },   1e3,     1e12,    1e-15},
        {"10^y of gains",          steadyPow10, [](double y) { return std::pow(10.0, y); }, -5,    5,       5e-15},
        // y ln 10 is rounded, so the error grows with |y|.
        {"10^y of tiny values",    steadyPow10, [](double y) { return std::pow(10.0, y); }, -300,  -290,    3e-13},
    };
    for (const Case& c : cases) {
        double worst = 0, at = c.from;
        for (int i = 0; i <= 10000; ++i) {
            double x = c.from + (c.to - c.from) * i / 10000;
            double want = c.library(x), got = c.steady(x);
            double error = std::fabs(got - want);
            if (c.steady == steadyLog10 || c.steady == steadyPow10) error /= std::fabs(want);
            if (error > worst) worst = error, at = x;
        }
        EXPECT_LE(worst, c.relative) << c.what << ": worst at " << at;
    }
}

TEST(SteadyMath, RoundAnswersComeOutRound) {
    struct Case {
        const char* what;
        double got, want;
    };
    const Case cases[] = {
        {"sin 0", steadySin(0), 0},
        {"cos 0", steadyCos(0), 1},
        {"log10 1", steadyLog10(1), 0},
        {"10^0", steadyPow10(0), 1},
        {"log10 1000", steadyLog10(1000), 3},
        {"10^2", steadyPow10(2), 100},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-15 * std::fabs(c.want) + 1e-300) << c.what;
}

// Many at once gives steadySin's own bits: every count around the block
// of 64, every kind of argument (the folds at +-pi/2, the reduction of
// large ones, zeros of either sign, tiny ones).
TEST(SteadyMath, SinOfManyIsSinOfEachBitForBit) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> near(-4 * kPi, 4 * kPi), far(-1e4, 1e4);
    std::vector<double> x = {0.0, -0.0, 1e-300, -1e-17, kPi / 2, -kPi / 2, kPi, -kPi, 2 * kPi, 3 * kPi / 2};
    for (int i = 0; i < 2000; ++i) x.push_back(i % 3 ? near(random) : far(random));
    for (size_t count : {size_t(1), size_t(63), size_t(64), size_t(65), size_t(130), x.size()}) {
        std::vector<double> out(count);
        codec::steadySinOf(x.data(), out.data(), int(count));
        for (size_t i = 0; i < count; ++i) {
            const double want = steadySin(x[i]);
            ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0)
                << "count " << count << ", x = " << x[i] << ": " << out[i] << " against " << want;
        }
    }
}

}  // namespace
