// STOI as the paper describes it: both signals at 10 kHz; a short-time
// Fourier transform of 256-sample Hann frames, half overlapping, each
// zero-padded to 512 points; the clean signal's frames more than 40 dB
// under its loudest removed from both signals; 15 one-third octave bands
// from 150 Hz; in segments of 30 frames (384 ms), each band's envelope of
// the played signal scaled to the clean one's energy and clipped at
// 15 dB of signal-to-distortion (beta = -15 dB), then correlated with the
// clean one's; the mean of all the correlations.
#include "tests/stoi.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace stoi {

namespace {
constexpr int kFrame = 256;
constexpr int kHop = kFrame / 2;
constexpr int kFft = 512;
constexpr int kBins = kFft / 2 + 1;
constexpr int kBands = 15;
constexpr double kLowestCentreHz = 150;
constexpr int kSegment = 30;  // frames: 384 ms
constexpr double kBetaDb = -15;
constexpr double kDynamicRangeDb = 40;
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kPi = 3.14159265358979323846;

std::vector<float> toMeasureRate(const std::vector<float>& in, double rateHz) {
    if (std::fabs(rateHz - kRateHz) < 1e-9) return in;
    const double ratio = kRateHz / rateHz;
    std::vector<float> out(size_t(double(in.size()) * ratio) + 64);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = long(in.size());
    data.data_out = out.data();
    data.output_frames = long(out.size());
    data.src_ratio = ratio;
    if (src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0) return {};
    out.resize(size_t(data.output_frames_gen));
    return out;
}

// The window: a Hann of kFrame + 2 points less its two zero ends.
std::vector<double> hann() {
    std::vector<double> w(kFrame);
    for (int i = 0; i < kFrame; ++i) w[size_t(i)] = 0.5 - 0.5 * std::cos(2 * kPi * (i + 1) / (kFrame + 1));
    return w;
}

// Frame starts: every hop while a whole frame fits before the end.
int frameCount(size_t length) { return length > size_t(kFrame) ? int((length - kFrame - 1) / kHop) + 1 : 0; }

// Removes the frames of both signals where the clean one lies more than
// the dynamic range under its loudest frame, and puts the rest back
// together by overlap-add.
void removeSilentFrames(std::vector<double>& clean, std::vector<double>& played) {
    const std::vector<double> w = hann();
    const int frames = frameCount(clean.size());
    std::vector<double> energyDb(static_cast<size_t>(frames));
    double loudestDb = -1e300;
    for (int f = 0; f < frames; ++f) {
        double sum = 0;
        for (int i = 0; i < kFrame; ++i) {
            const double v = w[size_t(i)] * clean[size_t(f * kHop + i)];
            sum += v * v;
        }
        energyDb[size_t(f)] = 20 * std::log10(std::sqrt(sum) + kEps);
        loudestDb = std::max(loudestDb, energyDb[size_t(f)]);
    }
    std::vector<int> kept;
    for (int f = 0; f < frames; ++f)
        if (energyDb[size_t(f)] > loudestDb - kDynamicRangeDb) kept.push_back(f);
    const size_t length = kept.empty() ? 0 : (kept.size() - 1) * kHop + kFrame;
    std::vector<double> c(length, 0.0), p(length, 0.0);
    for (size_t k = 0; k < kept.size(); ++k)
        for (int i = 0; i < kFrame; ++i) {
            c[k * kHop + size_t(i)] += w[size_t(i)] * clean[size_t(kept[k] * kHop + i)];
            p[k * kHop + size_t(i)] += w[size_t(i)] * played[size_t(kept[k] * kHop + i)];
        }
    clean.swap(c);
    played.swap(p);
}

// An in-place radix-2 FFT of kFft points.
void fft(std::complex<double>* x) {
    for (int i = 1, j = 0; i < kFft; ++i) {
        int bit = kFft >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (int len = 2; len <= kFft; len <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2 * kPi / len);
        for (int at = 0; at < kFft; at += len) {
            std::complex<double> t = 1;
            for (int k = 0; k < len / 2; ++k, t *= turn) {
                const std::complex<double> a = x[at + k], b = x[at + k + len / 2] * t;
                x[at + k] = a + b;
                x[at + k + len / 2] = a - b;
            }
        }
    }
}

// The one-third octave bands as ranges of FFT bins [first, end): the bins
// nearest each band's edges, centres at 150 Hz x 2^(k/3).
struct Band {
    int first, end;
};
std::vector<Band> bands() {
    std::vector<Band> out;
    auto nearest = [](double hz) {
        int best = 0;
        for (int b = 1; b < kBins; ++b)
            if (std::fabs(b * kRateHz / kFft - hz) < std::fabs(best * kRateHz / kFft - hz)) best = b;
        return best;
    };
    for (int k = 0; k < kBands; ++k) {
        const double centre = kLowestCentreHz * std::pow(2.0, k / 3.0);
        out.push_back({nearest(centre * std::pow(2.0, -1 / 6.0)), nearest(centre * std::pow(2.0, 1 / 6.0))});
    }
    return out;
}

// The band envelopes: for each frame, each band's magnitude (the root of
// its bins' power), band by band.
std::vector<std::vector<double>> envelopes(const std::vector<double>& x) {
    const std::vector<double> w = hann();
    const std::vector<Band> b = bands();
    const int frames = frameCount(x.size());
    std::vector<std::vector<double>> out(kBands, std::vector<double>(size_t(frames)));
    std::complex<double> buffer[kFft];
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < kFft; ++i) buffer[i] = i < kFrame ? w[size_t(i)] * x[size_t(f * kHop + i)] : 0.0;
        fft(buffer);
        for (int k = 0; k < kBands; ++k) {
            double power = 0;
            for (int bin = b[size_t(k)].first; bin < b[size_t(k)].end; ++bin) power += std::norm(buffer[bin]);
            out[size_t(k)][size_t(f)] = std::sqrt(power);
        }
    }
    return out;
}

double norm(const double* v, int n) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return std::sqrt(s);
}
}  // namespace

double stoi(const std::vector<float>& clean, double cleanRateHz, const std::vector<float>& played, double playedRateHz) {
    const std::vector<float> c10 = toMeasureRate(clean, cleanRateHz), p10 = toMeasureRate(played, playedRateHz);
    const size_t length = std::min(c10.size(), p10.size());
    std::vector<double> c(c10.begin(), c10.begin() + long(length)), p(p10.begin(), p10.begin() + long(length));
    removeSilentFrames(c, p);
    const std::vector<std::vector<double>> x = envelopes(c), y = envelopes(p);
    const int frames = x.empty() ? 0 : int(x[0].size());
    if (frames < kSegment) return std::numeric_limits<double>::quiet_NaN();
    const double clip = 1 + std::pow(10.0, -kBetaDb / 20);
    double sum = 0;
    int count = 0;
    for (int k = 0; k < kBands; ++k)
        for (int m = kSegment; m <= frames; ++m) {
            const double* xs = x[size_t(k)].data() + (m - kSegment);
            const double* ys = y[size_t(k)].data() + (m - kSegment);
            const double scale = norm(xs, kSegment) / (norm(ys, kSegment) + kEps);
            double a[kSegment], b[kSegment], meanA = 0, meanB = 0;
            for (int i = 0; i < kSegment; ++i) {
                a[i] = xs[i];
                b[i] = std::min(ys[i] * scale, xs[i] * clip);
                meanA += a[i] / kSegment;
                meanB += b[i] / kSegment;
            }
            for (int i = 0; i < kSegment; ++i) a[i] -= meanA, b[i] -= meanB;
            const double na = norm(a, kSegment) + kEps, nb = norm(b, kSegment) + kEps;
            double r = 0;
            for (int i = 0; i < kSegment; ++i) r += (a[i] / na) * (b[i] / nb);
            sum += r;
            ++count;
        }
    return sum / count;
}

bool readMono(const std::string& path, std::vector<float>& samples, double& rateHz) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    std::vector<float> all(size_t(info.frames) * size_t(info.channels));
    const sf_count_t got = sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    samples.assign(size_t(got), 0.0f);
    for (sf_count_t i = 0; i < got; ++i) {
        float s = 0;
        for (int ch = 0; ch < info.channels; ++ch) s += all[size_t(i) * size_t(info.channels) + size_t(ch)];
        samples[size_t(i)] = s / float(info.channels);
    }
    rateHz = info.samplerate;
    return true;
}

}  // namespace stoi
