// Argument reduction and short series, evaluated in a fixed order.
#include "codec/steady_math.h"

#include <cmath>

namespace codec {

namespace {

constexpr double kPi = 3.14159265358979323846;
// 2 pi as a sum of two doubles, for the reduction of large arguments.
constexpr double kTwoPiHigh = 6.28318530717958623200e+00;
constexpr double kTwoPiLow = 2.44929359829470635445e-16;
constexpr double kLn2High = 6.93147180369123816490e-01;
constexpr double kLn2Low = 1.90821492927058770002e-10;
constexpr double kLn2 = 6.93147180559945309417e-01;
constexpr double kLn10 = 2.30258509299404568402e+00;
constexpr double kSqrtHalf = 7.07106781186547524401e-01;

// x reduced to [-pi, pi].
double reduced(double x) {
    double k = std::floor(x / kTwoPiHigh + 0.5);
    return (x - k * kTwoPiHigh) - k * kTwoPiLow;
}

// The Taylor series of sin and cos for |r| <= pi / 2.
double sinSeries(double r) {
    double r2 = r * r, term = 1, sum = 1;
    for (int n = 2; n <= 30; n += 2) {
        term = -term * r2 / (double(n) * double(n + 1));
        sum += term;
    }
    return r * sum;
}

double cosSeries(double r) {
    double r2 = r * r, term = 1, sum = 1;
    for (int n = 1; n <= 29; n += 2) {
        term = -term * r2 / (double(n) * double(n + 1));
        sum += term;
    }
    return sum;
}

}  // namespace

double steadySin(double x) {
    double r = reduced(x);
    if (r > kPi / 2) r = kPi - r;
    if (r < -kPi / 2) r = -kPi - r;
    return sinSeries(r);
}

CODEC_LANES_CLONES
void steadySinOf(const double* x, double* out, int count) {
    // Eight lanes at a time, however many the processor has (each lane's
    // operations are the scalar ones, in the same order).
    constexpr int kLanes = 8, kGroups = 8, kBlock = kLanes * kGroups;
    typedef double Lanes __attribute__((vector_size(8 * kLanes)));
    Lanes r[kGroups], r2[kGroups], term[kGroups], sum[kGroups];
    for (int from = 0; from < count; from += kBlock) {
        const int n = count - from < kBlock ? count - from : kBlock;
        for (int i = 0; i < kBlock; ++i) {
            double v = i < n ? reduced(x[from + i]) : 0;
            if (v > kPi / 2) v = kPi - v;
            if (v < -kPi / 2) v = -kPi - v;
            r[i / kLanes][i % kLanes] = v;
        }
        for (int g = 0; g < kGroups; ++g) {
            r2[g] = r[g] * r[g];
            term[g] = r[g] * 0 + 1;
            sum[g] = term[g];
        }
        // sinSeries, each step over the whole block.
        for (int k = 2; k <= 30; k += 2) {
            const double d = double(k) * double(k + 1);
            for (int g = 0; g < kGroups; ++g) {
                term[g] = -term[g] * r2[g] / d;
                sum[g] += term[g];
            }
        }
        for (int i = 0; i < n; ++i) out[from + i] = r[i / kLanes][i % kLanes] * sum[i / kLanes][i % kLanes];
    }
}

double steadyCos(double x) {
    double r = std::fabs(reduced(x));
    if (r > kPi / 2) return -cosSeries(kPi - r);
    return cosSeries(r);
}

double steadyLog10(double x) {
    int e = 0;
    double m = std::frexp(x, &e);  // x = m 2^e, m in [0.5, 1)
    if (m < kSqrtHalf) {
        m *= 2;
        --e;
    }
    // ln m = 2 atanh(t), t = (m - 1) / (m + 1), |t| < 0.172.
    double t = (m - 1) / (m + 1), t2 = t * t, power = t, sum = 0;
    for (int n = 1; n <= 31; n += 2) {
        sum += power / double(n);
        power *= t2;
    }
    return (double(e) * kLn2 + 2 * sum) / kLn10;
}

double steadyPow10(double y) {
    double z = y * kLn10;
    double k = std::floor(z / kLn2 + 0.5);
    double r = (z - k * kLn2High) - k * kLn2Low;  // |r| <= 0.35
    double term = 1, sum = 1;
    for (int n = 1; n <= 22; ++n) {
        term = term * r / double(n);
        sum += term;
    }
    return std::ldexp(sum, int(k));
}

}  // namespace codec
