// The 1-bit codec: a first-order sigma-delta encoder behind a high-pass and
// a running level stage, and a low-pass decoder, both with libsamplerate
// between the sound card's rate and the bit rate.
#include "pc/host/codec.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace pchost {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kHighPassHz = 150;
constexpr double kFrameSeconds = 0.05;
constexpr double kFloorPercentile = 0.1;
constexpr double kDcBlockHz = 20;
// Where the level stage puts the background, as the sound finder sees it
// (averaged over one byte): low enough that its bytes keep 3 to 5 one bits.
constexpr double kBackgroundDb = -22;
// Above this processing rate the bit stream is thinned by an integer
// factor first: speech needs far less, and it keeps the filters and the
// resampler cheap at high speeds.
constexpr int kProcessingRateHz = 24000;
// Where the processing rate is at least this, the signal on that side is
// band-limited to 4 kHz (decoder) or by an anti-alias low-pass (encoder),
// so libsamplerate's linear converter is enough: its images of a 3 kHz
// tone lie below -37 dB, and it costs a tenth of the fastest sinc. Below
// it the sinc converter keeps the images of the narrow band out.
constexpr double kLinearFromHz = 20000;
constexpr size_t kChunk = 4096;

int factorFor(double bitRate) { return std::max(1, int(bitRate) / kProcessingRateHz); }

// Resamples what `input` holds through `src` (or moves it when there is
// none), appending to `out`. What the converter has not taken yet stays in
// `input` for the next call: it may keep back the last sample or two.
void resample(SRC_STATE* src, double ratio, std::vector<float>& input, bool end, std::vector<float>& out) {
    if (!src) {
        out.insert(out.end(), input.begin(), input.end());
        input.clear();
        return;
    }
    // libsamplerate's linear converter reads the sample before its input
    // when handed a single one: it gets two or more, a last one waits for
    // the next call (and is dropped at the end of the stream).
    const float none = 0;  // libsamplerate wants an input pointer even for no input
    size_t used = 0;
    for (;;) {
        size_t count = input.size() - used;
        if (count < 2) {
            if (!end) break;
            used = input.size();
            count = 0;
        }
        size_t at = out.size();
        size_t room = size_t(double(count) * ratio) + kChunk;
        out.resize(at + room);
        SRC_DATA data{};
        data.data_in = count ? input.data() + used : &none;
        data.input_frames = long(count);
        data.data_out = out.data() + at;
        data.output_frames = long(room);
        data.end_of_input = end ? 1 : 0;
        data.src_ratio = ratio;
        if (src_process(src, &data) != 0) {
            out.resize(at);
            input.clear();
            return;
        }
        out.resize(at + size_t(data.output_frames_gen));
        used += size_t(data.input_frames_used);
        if (data.output_frames_gen == 0 && data.input_frames_used == 0) break;
    }
    input.erase(input.begin(), input.begin() + long(used));
}

SRC_STATE* newResampler(double ratio, double processingRate, bool& ok) {
    ok = true;
    if (std::fabs(ratio - 1.0) < 1e-12) return nullptr;
    if (!src_is_valid_ratio(ratio)) {
        ok = false;
        return nullptr;
    }
    int error = 0;
    int converter = processingRate >= kLinearFromHz ? SRC_LINEAR : SRC_SINC_FASTEST;
    SRC_STATE* src = src_new(converter, 1, &error);
    ok = src != nullptr;
    return src;
}

Biquad section(double b0, double b1, double b2, double a0, double a1, double a2) {
    Biquad f;
    f.b0 = b0 / a0;
    f.b1 = b1 / a0;
    f.b2 = b2 / a0;
    f.a1 = a1 / a0;
    f.a2 = a2 / a0;
    return f;
}

void updateGain(Encoder& e, double level) {
    e.frameLevels[e.frameNext] = float(level);
    e.frameNext = (e.frameNext + 1) % Encoder::kFloorFrames;
    if (e.frameCount < Encoder::kFloorFrames) ++e.frameCount;
    float sorted[Encoder::kFloorFrames];
    std::copy(e.frameLevels, e.frameLevels + e.frameCount, sorted);
    int k = int(double(e.frameCount - 1) * kFloorPercentile);
    std::nth_element(sorted, sorted + k, sorted + e.frameCount);
    e.gain = gainForFloor(sorted[k]);
}
}  // namespace

// Audio EQ cookbook sections (bilinear transform).
Biquad lowPass(double cutoffHz, double rateHz, double q) {
    double w = 2 * kPi * cutoffHz / rateHz, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return section((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad highPass(double cutoffHz, double rateHz, double q) {
    double w = 2 * kPi * cutoffHz / rateHz, c = std::cos(w), alpha = std::sin(w) / (2 * q);
    return section((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

double gainForFloor(double floorDb) {
    return std::clamp(std::pow(10.0, (kBackgroundDb - floorDb) / 20.0), 1.0, 16.0);
}

bool startEncoder(Encoder& e, double bytesPerSecond, double inputRate) {
    stopEncoder(e);
    e.inputRate = inputRate;
    e.bitRate = 8.0 * bytesPerSecond;
    e.factor = factorFor(e.bitRate);
    double rate = e.bitRate / e.factor;
    bool ok = true;
    e.resampler = newResampler(rate / inputRate, rate, ok);
    // The anti-alias low-pass ahead of the linear converter: a quarter of
    // the processing rate, at most 8 kHz (speech needs no more, and the
    // decoder keeps 4 kHz).
    e.antiAlias = e.resampler && rate >= kLinearFromHz;
    double edge = std::min({8000.0, rate / 4, inputRate / 4});
    e.inputLowPass[0] = lowPass(edge, inputRate, 0.54119610);
    e.inputLowPass[1] = lowPass(edge, inputRate, 1.30656296);
    e.highPass = highPass(std::min(kHighPassHz, rate / 4), rate, std::sqrt(0.5));
    e.frameCount = e.frameNext = e.frameSamples = 0;
    e.frameLength = std::max(1, int(rate * kFrameSeconds));
    e.frameEnergy = 0;
    e.byteLength = std::clamp(int(std::lround(8.0 / e.factor)), 1, 8);
    std::fill(std::begin(e.byteRing), std::end(e.byteRing), 0.0);
    e.byteNext = 0;
    e.byteSum = 0;
    e.gain = 8;  // the safe fixed gain, until the first frame is measured
    e.previous = e.integrator = 0;
    e.input.clear();
    e.partialByte = 0;
    e.partialBits = 0;
    return ok;
}

void encode(Encoder& e, const float* in, size_t count, std::vector<uint8_t>& out) {
    e.scratch.clear();
    size_t held = e.input.size();
    e.input.resize(held + count);
    for (size_t i = 0; i < count; ++i)
        e.input[held + i] = e.antiAlias ? float(run(e.inputLowPass[1], run(e.inputLowPass[0], in[i]))) : in[i];
    resample(e.resampler, e.bitRate / e.factor / e.inputRate, e.input, false, e.scratch);
    const int factor = e.factor;
    for (float sample : e.scratch) {
        double x = run(e.highPass, sample);
        // The level of the signal averaged over one byte's samples.
        e.byteSum += x - e.byteRing[e.byteNext];
        e.byteRing[e.byteNext] = x;
        if (++e.byteNext == e.byteLength) e.byteNext = 0;
        double averaged = e.byteSum / e.byteLength;
        e.frameEnergy += averaged * averaged;
        if (++e.frameSamples == e.frameLength) {
            updateGain(e, 10 * std::log10(e.frameEnergy / e.frameLength + 1e-20));
            e.frameSamples = 0;
            e.frameEnergy = 0;
        }
        double y = std::clamp(x * e.gain, -1.0, 1.0);
        double step = (y - e.previous) / factor;
        for (int j = 1; j <= factor; ++j) {
            double v = j == factor ? y : e.previous + step * j;
            if (e.tap) e.tap->push_back(float(v));
            e.integrator += v;
            bool bit = e.integrator >= 0;
            e.integrator -= bit ? 1.0 : -1.0;
            e.partialByte = uint8_t((e.partialByte << 1) | (bit ? 1 : 0));
            if (++e.partialBits == 8) {
                out.push_back(e.partialByte);
                e.partialBits = 0;
                e.partialByte = 0;
            }
        }
        e.previous = y;
    }
}

void stopEncoder(Encoder& e) {
    if (e.resampler) src_delete(e.resampler);
    e.resampler = nullptr;
}

double decoderCutoff(double bitRate) { return 4000.0 * std::min(1.0, bitRate / 28800.0); }

bool startDecoder(Decoder& d, double bytesPerSecond, double outputRate) {
    stopDecoder(d);
    d.bitRate = 8.0 * bytesPerSecond;
    d.outputRate = outputRate;
    d.factor = factorFor(d.bitRate);
    double rate = d.bitRate / d.factor;
    d.cutoffHz = decoderCutoff(d.bitRate);
    bool ok = true;
    d.resampler = newResampler(outputRate / rate, rate, ok);
    // Butterworth of order 4: two sections with Q = 1 / (2 cos(k pi / 8)).
    d.lowPass[0] = lowPass(d.cutoffHz, rate, 0.54119610);
    d.lowPass[1] = lowPass(d.cutoffHz, rate, 1.30656296);
    std::fill(std::begin(d.history), std::end(d.history), 0.0f);
    d.boxSum = 0;
    d.boxCount = 0;
    d.dcIn = d.dcOut = 0;
    d.scratch.clear();
    d.dcPole = 1 - 2 * kPi * kDcBlockHz / rate;
    return ok;
}

void decode(Decoder& d, const uint8_t* bytes, size_t count, std::vector<float>& out) {
    d.scratch.reserve(d.scratch.size() + count * 8 / size_t(d.factor) + 1);
    const int factor = d.factor;
    const double scale = 1.0 / (4.0 * factor);
    float h0 = d.history[0], h1 = d.history[1], h2 = d.history[2];
    for (size_t i = 0; i < count; ++i) {
        unsigned byte = bytes[i];
        for (int b = 7; b >= 0; --b) {
            float s = (byte >> b) & 1 ? 1.0f : -1.0f;
            d.boxSum += s + h0 + h1 + h2;
            h2 = h1;
            h1 = h0;
            h0 = s;
            if (++d.boxCount < factor) continue;
            double x = d.boxSum * scale;
            d.boxSum = 0;
            d.boxCount = 0;
            double y = run(d.lowPass[1], run(d.lowPass[0], x));
            double o = y - d.dcIn + d.dcPole * d.dcOut;
            d.dcIn = y;
            d.dcOut = o;
            d.scratch.push_back(float(o));
        }
    }
    d.history[0] = h0;
    d.history[1] = h1;
    d.history[2] = h2;
    resample(d.resampler, d.outputRate * factor / d.bitRate, d.scratch, false, out);
}

void finishDecoder(Decoder& d, std::vector<float>& out) {
    if (!d.resampler) return;
    resample(d.resampler, d.outputRate * d.factor / d.bitRate, d.scratch, true, out);
    src_reset(d.resampler);
    d.scratch.clear();
}

void stopDecoder(Decoder& d) {
    if (d.resampler) src_delete(d.resampler);
    d.resampler = nullptr;
}

}  // namespace pchost
