// The 1-bit codec: a first-order sigma-delta encoder behind a high-pass, a
// running level stage and the detector's offset (libsamplerate between the
// sound card's rate and the bit rate), and a low-pass decoder with a short
// resampler of its own.
#include "codec/codec.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "codec/resampler_table.h"
#include "codec/steady_math.h"

namespace codec {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kHighPassHz = 150;
constexpr double kFrameSeconds = 0.05;
constexpr double kFloorPercentile = 0.1;
// The decoder's high-pass: a 4th-order Butterworth at 100 Hz. Recording
// keeps nothing below 150 Hz, so it takes nothing from speech; it removes
// a comparator's DC and what is left of the recording's slow offset.
constexpr double kDecoderHighPassHz = 100;
// How long a stream of playback fades in.
constexpr double kFadeInSeconds = 0.002;
// Samples by which the decoder's cascade of four sections runs late.
constexpr int kCascadeDelay = 3;
// Where the level stage puts the background, as the sound finder sees it
// (averaged over one byte): low enough that its bytes keep 3 to 5 one bits.
constexpr double kBackgroundDb = -22;
// The automatic level. The level stage above follows the background
// alone, so a quiet speaker's words (a desk microphone at arm's length
// gives peaks of -18 to -40 dBFS) reach the modulator 12 to 22 dB under a
// loud one's, and its noise takes their sound; and in digital quiet its
// x16 drives a loud speaker's words far into the clip. A slow lift (or
// cut) follows the speech instead: the loudest 10 ms block of what the level stage makes,
// over the next 60 ms and over the past, falling by 6 dB a second while
// there is speech (a quieter speaker after a louder one is lifted again)
// and frozen in pauses, so that the background between words and before
// the first one is never pumped up.
constexpr double kLevelBlockSeconds = 0.01;
constexpr int kLevelAheadBlocks = 6;
constexpr double kSpeechFallDbPerSecond = 6;
// Blocks the speech level is measured over together (the least of them).
constexpr int kSpeechBlocks = 3;
// A block is speech when it stands this far above the background the
// level stage measures (and above the last bit of a 16-bit recording).
constexpr double kSpeechOverBackgroundDb = 12;
constexpr double kQuietestSpeechDb = -90;
// Until the background is known (four of its frames), nothing is speech.
constexpr int kFirstLevelFrames = 4;
// Where the speech's loudest block (averaged over one byte) goes, lifted
// or lowered, by speed: as low as the played word stays within 0.005 of
// its most intelligible, as measured by STOI on people's speech
// (docs/sound.md), so that the word's peaks, which stand well over its
// loudest block, go past full scale as little as they may (at 8000
// bytes/s, -7 put 1.4 % of the samples ahead of the modulator at full
// scale, -8.5 1.1 %, for the same STOI), and no lower than the played
// sound stays clear of the modulator's noise and the sound finder still
// marks a word's quiet end: its sound bytes thin out with the level, and
// at 8000 bytes/s -9 already ends the block 189 ms before a spoken word's
// end (-15 by 1.6 s; codec_tests allow 180); at 3600 -8 lets the noise on
// a loud tone cross a tenth of full scale (sound_driver_tests) and -9
// ends a word over a hum early. Loudest at 3600 bytes/s,
// whose modulator noise is the strongest, and lower as the noise falls
// with the speed; between the rows in proportion to the logarithm of the
// speed, and beyond the last row at its target.
struct SpeechTargetRow {
    double bytesPerSecond, targetDb;
};
constexpr SpeechTargetRow kSpeechTargets[] = {
    // bytes/s  target dB
    {3600,      -7},
    {8000,      -8.5},
    {20000,     -17},
};
static_assert(std::size(kSpeechTargets) == 3);
// What lies above about the byte rate is lifted to this at most: a
// fricative riding on the detector's offset, clipped, leans fewer bytes.
constexpr double kHighestDb = -9;
// Outside speech, what lies below 150 Hz is lifted to this at most.
constexpr double kLowestLiftedDb = -30;
// At most x16 (24 dB): speech at -40 dBFS peak comes up to where it plays
// best; more would lift a microphone's self-noise with it.
constexpr double kLargestLiftDb = 24;
// Loud speech is lowered to the target as well, by as much as 24 dB: the
// level stage's largest gain (x16, in digital quiet) would otherwise drive
// a word at -6 dBFS peak about 18 dB into the clip, and a word at 0 dBFS
// 24 dB.
constexpr double kLowestLiftDb = -24;
// The lifted background stays under this, 6 dB under where the level
// stage puts it, so that its bytes keep 3 to 5 one bits.
constexpr double kLiftedBackgroundDb = -28;
// The lift moves over 40 ms (a raised cosine over five blocks), within
// the look-ahead: it is up before a word's onset and down before a louder
// sound, and nothing of its moves lies above 25 Hz.
constexpr int kLevelRampBlocks = 2;
// Before the detector's first word nothing is lifted: a room's noise that
// steps in out of digital silence would be lifted until it leaned bytes of
// its own. From the first offset on the lift opens over this time.
constexpr double kLiftOpenSeconds = 0.02;
static_assert(kLevelRampBlocks <= kLevelAheadBlocks, "the ramps end before the sound they make room for");
static_assert(kLevelAheadBlocks + 2 * kLevelRampBlocks + 2 <= Encoder::kLevelRing, "the look-ahead fits the rings");
// The tilt under the sound at the slow speeds: y = x + k (x - x'), flat
// below this corner and rising by 6 dB an octave above it (+10 dB at
// 4 kHz). At 3600 bytes/s the modulator's noise is strong across the band,
// and a voice whose upper bands lie 30-50 dB under its low ones (a nasal, a
// dark recording, many of the voices never tuned on) loses them to it;
// tilted, they stand over the noise. Full at 3600 bytes/s and below, none
// from 8000 on (where it gained nothing), in proportion to the logarithm
// of the speed between. It follows the detector's offset (full where the
// offset is, none where it is not), so that the background's bytes are
// those of the chain without it: a tilted noise leans bytes of its own.
constexpr double kTiltCornerHz = 1500;
// The rise stops about here (a one-pole low-pass on it): the decoder keeps
// nothing above 4 kHz, and a fricative's 4-8 kHz lifted in full would only
// overload the modulator and spread the bytes' counts of one bits.
constexpr double kTiltTopHz = 4000;
constexpr double kFullTiltBytesPerSecond = 3600, kNoTiltBytesPerSecond = 8000;
// The room the offset leaves, measured up to full scale. The detector's offset (up to 0.6) takes the
// headroom of the speech's positive peaks. Where the lifted speech leans
// its own bytes (at least half of a sub-block's byte-long means at 0.375
// or more, as far from the middle as the finder's 6 of 8 one bits), the
// bytes need no lean of the offset there, and the offset is lowered to
// leave the peaks their room, down to 0.4 at least: a sound whose bytes
// lean only in part keeps most of its lean. The ceiling moves over tens of
// ms (sub-blocks of 2.5 ms, the least room of the 2 x 7 around each, then
// weighted by a triangle over +-6), nothing of its moves much above 30 Hz,
// which the decoder's high-pass at 100 Hz takes out.
constexpr double kRoomSubBlockSeconds = 0.0025;
constexpr int kRoomReach = 6;
constexpr double kSelfLean = 0.375;
constexpr double kSelfLeaningShare = 0.5;
constexpr double kLeastOffset = 0.4;
constexpr double kCeiling = 1.0;
// Nothing is clipped ahead of the modulator: a peak of the lifted speech
// with its offset that goes beyond full scale is taken as it is, and the
// modulator's integrator carries what the bits could not give and pays it
// back in the samples after (the sound's mean over them kept, as a clip
// would not). A clip at full scale (as before) or a limiter or soft clip
// that keeps the sum under it both left a loud tone with more distortion:
// held just under full scale, a first-order modulator gives tones of its
// own in the band (docs/sound.md). The integrator carries at most this
// much (four samples of full-scale overload), so a damaged stretch never
// winds it up for long; and a sample beyond twice full scale counts as
// twice full scale.
constexpr double kLargestDebt = 4;
constexpr double kLargestOverload = 2;

// Above this processing rate the bit stream is thinned by an integer
// factor first: speech needs far less, and it keeps the filters and the
// resampler cheap at high speeds.
constexpr int kProcessingRateHz = 24000;
// Where the encoder's processing rate is at least this, its input is
// band-limited by an anti-alias low-pass, so libsamplerate's linear
// converter is enough: it costs a tenth of the fastest sinc. Below it the
// sinc converter keeps the narrow band clean.
constexpr double kLinearFromHz = 20000;
constexpr size_t kChunk = 4096;

int factorFor(double bitRate) { return std::max(1, int(bitRate) / kProcessingRateHz); }

// The average and the box-car delay the decoded sound by 1.5 - (factor -
// 1) / 2 bits, the cascade of the four sections by three samples more: the
// decoder's resampler takes it back, so that the output keeps the time of
// the bits.
double decoderLead(int factor) { return (1.5 - (factor - 1) / 2.0) / factor + kCascadeDelay; }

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

// The same through the linear converter.
void resample(LinearConverter& c, std::vector<float>& input, std::vector<float>& out) {
    size_t used = 0;
    for (;;) {
        size_t count = input.size() - used;
        if (count < 2) break;
        size_t at = out.size();
        size_t room = size_t(double(count) * c.ratio) + kChunk;
        out.resize(at + room);
        long taken = 0, made = 0;
        convertLinear(c, input.data() + used, long(count), out.data() + at, long(room), taken, made);
        out.resize(at + size_t(made));
        used += size_t(taken);
        if (made == 0 && taken == 0) break;
    }
    input.erase(input.begin(), input.begin() + long(used));
}

// lrint(x) as a double, for the small values the converter rounds (|x|
// under 2^51): 1.5 x 2^52 added and taken away leaves x rounded to the
// nearest integer, ties to even, as lrint rounds, without a call to libm.
double nearest(double x) {
    constexpr double kShift = 6755399441055744.0;  // 1.5 x 2^52
    return (x + kShift) - kShift;
}
// src_linear.c's fmod_one.
double fmodOne(double x) {
    const double r = x - nearest(x);
    return r < 0.0 ? r + 1.0 : r;
}
}  // namespace

void startLinearConverter(LinearConverter& c, double ratio) {
    c = LinearConverter{};
    c.active = true;
    c.ratio = ratio;
}

// src_linear.c's linear_vari_process for one channel whose ratio never
// changes, each expression as it is there (the products and sums in
// double, each rounded as written: the codec is built without fused
// multiply-adds, as the library is for x86-64 and WebAssembly).
void convertLinear(LinearConverter& c, const float* in, long inCount, float* out, long outCount, long& used,
                   long& made) {
    used = made = 0;
    if (inCount <= 0) return;
    if (!c.primed) {
        c.last = in[0];
        c.primed = true;
    }
    const double step = 1.0 / c.ratio;
    double index = c.position;
    long inUsed = 0, outGen = 0;
    // The outputs before the first input sample.
    while (index < 1.0 && outGen < outCount) {
        if (double(inUsed) + (1.0 + index) >= double(inCount)) break;
        out[outGen++] = float(double(c.last) + index * (double(in[0]) - double(c.last)));
        index += step;
    }
    double rem = fmodOne(index);
    inUsed += long(nearest(index - rem));
    index = rem;
    while (outGen < outCount && double(inUsed) + index < double(inCount)) {
        out[outGen++] = float(double(in[inUsed - 1]) + index * (double(in[inUsed]) - double(in[inUsed - 1])));
        index += step;
        if (index >= 0 && index < 3) {
            // What fmod_one leaves of an index from 0 to 3 is the index less
            // its whole part, exactly (the difference of two numbers within
            // a factor of two of each other is exact), and what lrint makes
            // of the rest is that whole part: found by comparisons, so that
            // the index's chain from one output to the next is an addition,
            // a comparison and a subtraction.
            const int whole = (index >= 1) + (index >= 2);
            index -= index >= 2 ? 2.0 : index >= 1 ? 1.0 : 0.0;
            inUsed += whole;
        } else {
            rem = fmodOne(index);
            inUsed += long(nearest(index - rem));
            index = rem;
        }
    }
    if (inUsed > inCount) {
        index += double(inUsed - inCount);
        inUsed = inCount;
    }
    c.position = index;
    if (inUsed > 0) c.last = in[inUsed - 1];
    used = inUsed;
    made = outGen;
}

namespace {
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
    e.floorDb = sorted[k];
    e.gain = gainForFloor(e.floorDb);
}

// The ramp's raised-cosine weights and their sum, the same for every
// block: made once.
struct RampWeights {
    double of[2 * kLevelRampBlocks + 1];
    double sum;
};
const RampWeights& rampWeights() {
    static const RampWeights weights = [] {
        RampWeights r{};
        r.sum = 0;
        for (int i = -kLevelRampBlocks; i <= kLevelRampBlocks; ++i) {
            const double w = 0.5 + 0.5 * steadyCos(kPi * i / (kLevelRampBlocks + 1));
            r.of[i + kLevelRampBlocks] = w;
            r.sum += w;
        }
        return r;
    }();
    return weights;
}

// The automatic level's blocks: a block is measured as the level stage
// makes it; the block the look-ahead's length before it gets the lift it
// wants, and the block the ramps' length before that its lift.
void endLevelBlock(Encoder& e) {
    constexpr int64_t kMask = Encoder::kLevelRing - 1;
    const int64_t k = e.blocksMeasured++;
    const double levelDb = 10 * steadyLog10(e.blockEnergy / e.blockLength + 1e-30);
    const double averagedDb = 10 * steadyLog10(e.blockAveragedEnergy / e.blockLength + 1e-30);
    // (The gain moves once a frame, five blocks.)
    if (e.gain != e.loggedGain) e.loggedGain = e.gain, e.gainDb = 20 * steadyLog10(e.gain);
    const double gainDb = e.gainDb;
    const double backgroundDb = e.floorDb + gainDb;
    const bool speech = e.frameCount >= kFirstLevelFrames && averagedDb > backgroundDb + kSpeechOverBackgroundDb &&
                        levelDb - gainDb > kQuietestSpeechDb;
    // What lies above about the byte rate (the whole less what the byte
    // average keeps): a fricative riding on the detector's offset.
    const double highEnergy = std::max(e.blockEnergy - e.blockAveragedEnergy, 0.0);
    const double highDb = 10 * steadyLog10(highEnergy / e.blockLength + 1e-30);
    e.measuredDb[k & kMask] = float(speech ? averagedDb : -400);
    e.measuredHighDb[k & kMask] = float(speech ? highDb : -400);
    // The speech level is measured over 30 ms (the least of three blocks),
    // which a click of a few samples cannot fill: taken as the loudest
    // speech, one click lowered the words after it for seconds.
    float leastDb = e.measuredDb[k & kMask], leastHighDb = e.measuredHighDb[k & kMask];
    for (int64_t i = std::max<int64_t>(0, k - kSpeechBlocks + 1); i < k; ++i) {
        leastDb = std::min(leastDb, e.measuredDb[i & kMask]);
        leastHighDb = std::min(leastHighDb, e.measuredHighDb[i & kMask]);
    }
    if (k < kSpeechBlocks - 1) leastDb = leastHighDb = -400;
    e.blockDb[k & kMask] = leastDb;
    e.highDb[k & kMask] = leastHighDb;
    // Outside speech, what lies below 150 Hz (a knock on the stand after a
    // word) is not lifted above where the level stage leaves the loudest
    // of it: lifted, it would lean bytes of its own.
    const double lowDb = 10 * steadyLog10(e.blockLowEnergy / e.blockLength + 1e-30);
    e.roomDb[k & kMask] = float(std::min(kLiftedBackgroundDb - backgroundDb, speech ? 400 : kLowestLiftedDb - lowDb));
    e.blockLowEnergy = 0;
    e.blockEnergy = 0;
    e.blockAveragedEnergy = 0;
    e.blockSamples = 0;

    const int64_t b = k - kLevelAheadBlocks;
    if (b < 0) return;
    double loudestDb = -400, highestDb = -400, roomDb = 400;
    for (int64_t i = b; i <= k; ++i) {
        loudestDb = std::max(loudestDb, double(e.blockDb[i & kMask]));
        highestDb = std::max(highestDb, double(e.highDb[i & kMask]));
        roomDb = std::min(roomDb, double(e.roomDb[i & kMask]));
    }
    if (loudestDb > -300) {
        const double fallDb = kSpeechFallDbPerSecond * kLevelBlockSeconds;
        e.speechDb = e.speechSeen ? std::max(loudestDb, e.speechDb - fallDb) : loudestDb;
        e.speechHighDb = e.speechSeen ? std::max(highestDb, e.speechHighDb - fallDb) : highestDb;
        e.speechSeen = true;
    }
    const bool lifting = e.automaticLevel && e.speechSeen;
    e.wantedDb[b & kMask] = float(lifting ? liftForSpeech(e.speechDb, e.speechHighDb, roomDb, e.speechTargetDb) : 0);

    const int64_t r = b - kLevelRampBlocks;
    if (r < 0) return;
    const RampWeights& ramp = rampWeights();
    double liftDb = 0;
    for (int i = -kLevelRampBlocks; i <= kLevelRampBlocks; ++i)
        liftDb += r + i < 0 ? 0 : ramp.of[i + kLevelRampBlocks] * e.wantedDb[(r + i) & kMask];
    liftDb /= ramp.sum;
    e.lifts.push_back(liftDb != 0 ? float(steadyPow10(liftDb / 20)) : 1.0f);
}
}  // namespace

// --- The resampler.
namespace {
constexpr int kPhaseBits = 10;
constexpr int kPhases = 1 << kPhaseBits;
constexpr double kKaiserBeta = 6.8;  // about 70 dB down in the stop band
constexpr int kMaxTaps = 64;

// The modified Bessel function of the first kind, order 0 (its series).
double besselI0(double x) {
    double sum = 1, term = 1, q = x * x / 4;
    for (int k = 1; k < 40 && term > sum * 1e-12; ++k) {
        term *= q / (double(k) * k);
        sum += term;
    }
    return sum;
}

// besselI0 of each of `count` values (at most kBlock), bit for bit, eight
// lanes at a time and the series of all of them in step: each lane stops
// adding where besselI0 would.
constexpr int kBlock = 64;
CODEC_LANES_CLONES
void besselI0Of(const double* x, double* out, int count) {
    constexpr int kLanes = 8, kGroups = kBlock / kLanes;
    typedef double Lanes __attribute__((vector_size(8 * kLanes)));
    typedef int64_t Mask __attribute__((vector_size(8 * kLanes)));
    Lanes sum[kGroups], term[kGroups], q[kGroups];
    Mask going[kGroups];
    for (int g = 0; g < kGroups; ++g) {
        Lanes v;
        for (int l = 0; l < kLanes; ++l) v[l] = g * kLanes + l < count ? x[g * kLanes + l] : 0;
        term[g] = v * 0 + 1;
        sum[g] = term[g];
        q[g] = v * v / 4;
        for (int l = 0; l < kLanes; ++l) going[g][l] = -1;
    }
    for (int k = 1; k < 40; ++k) {
        const double kk = double(k) * k;
        Mask any{};
        for (int g = 0; g < kGroups; ++g) {
            going[g] &= term[g] > sum[g] * 1e-12;
            const Lanes t = term[g] * (q[g] / kk);
            term[g] = going[g] ? t : term[g];
            sum[g] = going[g] ? sum[g] + t : sum[g];
            any |= going[g];
        }
        bool anyLane = false;
        for (int l = 0; l < kLanes; ++l) anyLane = anyLane || any[l];
        if (!anyLane) break;
    }
    for (int i = 0; i < count; ++i) out[i] = sum[i / kLanes][i % kLanes];
}

// The resampler's (kPhases + 1) rows of `taps` coefficients: a Kaiser-
// windowed sinc at `cutoff` cycles per input sample, phase p a p / kPhases
// sample later than phase 0. Each row passes DC at exactly 1: no ripple at
// the rate of the phases. The sines and Bessel functions go many at a time
// (a table takes 0.2-0.4 ms rather than 1.1 ms: a play's start).
void makeTable(std::vector<float>& table, int taps, double cutoff) {
    const int rows = kPhases + 1, rowsAtOnce = std::max(1, kBlock / taps);
    table.assign(size_t(rows) * size_t(taps), 0.0f);
    const double half = taps / 2.0, window = besselI0(kKaiserBeta);
    double t[kBlock], angles[kBlock], sines[kBlock], inside[kBlock], windows[kBlock];
    for (int first = 0; first < rows; first += rowsAtOnce) {
        const int count = std::min(rowsAtOnce, rows - first) * taps;
        for (int i = 0; i < count; ++i) {
            const int p = first + i / taps, j = i % taps;
            // Tap j's distance from the output's time, in input samples.
            t[i] = double(j - (taps / 2 - 1)) - double(p) / kPhases;
            angles[i] = kPi * (2 * cutoff * t[i]);
            const double u = t[i] / half;
            inside[i] = std::fabs(u) >= 1 ? 0 : kKaiserBeta * std::sqrt(1 - u * u);
        }
        steadySinOf(angles, sines, count);
        besselI0Of(inside, windows, count);
        for (int at = 0; at < count; at += taps) {
            double h[kMaxTaps], sum = 0;
            for (int j = 0; j < taps; ++j) {
                const int i = at + j;
                const double x = 2 * cutoff * t[i];
                const double sinc = std::fabs(x) < 1e-12 ? 1 : sines[i] / (kPi * x);
                const double w = std::fabs(t[i] / half) >= 1 ? 0 : windows[i] / window;
                h[j] = sinc * w;
                sum += h[j];
            }
            float* row = table.data() + size_t(first + at / taps) * size_t(taps);
            for (int j = 0; j < taps; ++j) row[j] = float(h[j] / sum);
        }
    }
}
}  // namespace

std::vector<float> computedResamplerTable(int taps, double cutoff) {
    std::vector<float> table;
    makeTable(table, taps, cutoff);
    return table;
}

namespace {
// The stream starts with the first output at input time `lead`, with
// quiet before the input: taps / 2 zeros, so that a lead down to -1 works.
void restartResampler(Resampler& r) {
    r.held.assign(size_t(r.taps / 2), 0.0f);
    r.position = uint64_t(std::llround((1 + r.lead) * 4294967296.0));
}
}  // namespace

void startResampler(Resampler& r, double fromRate, double toRate, double delay) {
    r.active = std::fabs(fromRate - toRate) > 1e-9 * toRate;
    r.held.clear();
    r.position = 0;
    if (!r.active) return;
    double shrink = std::max(1.0, fromRate / toRate);  // going down, the kernel widens with the lower rate
    int taps = std::min(kMaxTaps, 2 * int(std::ceil(4 * shrink - 1e-9)));
    r.step = uint64_t(std::llround(fromRate / toRate * 4294967296.0));
    if (r.taps != taps || r.fromRate / r.toRate != fromRate / toRate || r.table.empty()) {
        r.taps = taps;
        // Every rise in rate has the one table made ahead (its making was a
        // play's start: 0.2-1.3 ms). The web page makes it: there its 26 KB
        // (compressed) would be a sixth of the page, and a page's start
        // makes it once.
        if (kRisingTableMadeAhead && shrink == 1 && taps == kRisingTableTaps) {
            r.table.resize(std::size(kRisingTableBits));
            std::memcpy(r.table.data(), kRisingTableBits, sizeof kRisingTableBits);
        } else {
            makeTable(r.table, taps, 0.5 / shrink);
        }
    }
    r.fromRate = fromRate;
    r.toRate = toRate;
    r.lead = delay;
    restartResampler(r);
}

void resample(Resampler& r, std::vector<float>& out) {
    if (!r.active) {
        out.insert(out.end(), r.held.begin(), r.held.end());
        r.held.clear();
        return;
    }
    const int taps = r.taps;
    const size_t available = r.held.size();
    if (available < size_t(taps)) return;
    // Outputs whose last tap is in `held`.
    uint64_t last = (uint64_t(available - size_t(taps)) << 32) | 0xffffffffu;
    if (r.position > last) return;
    size_t count = size_t((last - r.position) / r.step) + 1;
    size_t at = out.size();
    out.resize(at + count);
    float* o = out.data() + at;
    const float* in = r.held.data();
    const float* table = r.table.data();
    uint64_t position = r.position, step = r.step;
    constexpr uint64_t kRound = uint64_t(1) << (31 - kPhaseBits);
    if (taps == 8) {
        // Two four-lane products per output; four outputs' sums at once, by
        // a transpose. The sums always go (0 + 2) + (1 + 3), so an output is
        // the same whichever of the two loops makes it.
        typedef float Lanes __attribute__((vector_size(16)));
        auto products = [&](uint64_t at) {
            const float* x = in + (at >> 32);
            const float* h = table + (((at & 0xffffffffu) + kRound) >> (32 - kPhaseBits)) * 8;
            Lanes x0, x1, h0, h1;
            std::memcpy(&x0, x, 16);
            std::memcpy(&x1, x + 4, 16);
            std::memcpy(&h0, h, 16);
            std::memcpy(&h1, h + 4, 16);
            return x0 * h0 + x1 * h1;
        };
        size_t k = 0;
        for (; k + 4 <= count; k += 4, position += 4 * step) {
            Lanes p0 = products(position), p1 = products(position + step);
            Lanes p2 = products(position + 2 * step), p3 = products(position + 3 * step);
            Lanes s01 = __builtin_shufflevector(p0, p1, 0, 4, 1, 5) + __builtin_shufflevector(p0, p1, 2, 6, 3, 7);
            Lanes s23 = __builtin_shufflevector(p2, p3, 0, 4, 1, 5) + __builtin_shufflevector(p2, p3, 2, 6, 3, 7);
            Lanes sums = __builtin_shufflevector(s01, s23, 0, 1, 4, 5) + __builtin_shufflevector(s01, s23, 2, 3, 6, 7);
            std::memcpy(o + k, &sums, 16);
        }
        for (; k < count; ++k, position += step) {
            Lanes p = products(position);
            o[k] = (p[0] + p[2]) + (p[1] + p[3]);
        }
    } else {
        for (size_t k = 0; k < count; ++k, position += step) {
            const float* x = in + (position >> 32);
            const float* h = table + (((position & 0xffffffffu) + kRound) >> (32 - kPhaseBits)) * size_t(taps);
            float y = 0;
            for (int j = 0; j < taps; ++j) y += x[j] * h[j];
            o[k] = y;
        }
    }
    size_t done = size_t(position >> 32);
    r.held.erase(r.held.begin(), r.held.begin() + long(done));
    r.position = position - (uint64_t(done) << 32);
}

void finishResampler(Resampler& r, std::vector<float>& out) {
    if (r.active) {
        // Quiet after the end lets the last outputs be made; those past the
        // end are not kept.
        size_t real = r.held.size(), lead = size_t(r.taps / 2 - 1);
        uint64_t end = real > lead ? uint64_t(real - lead) << 32 : 0;
        r.held.resize(real + size_t(r.taps / 2), 0.0f);
        size_t at = out.size();
        uint64_t first = r.position;
        resample(r, out);
        size_t keep = first >= end ? 0 : size_t((end - first - 1) / r.step) + 1;
        out.resize(std::min(out.size(), at + keep));
        restartResampler(r);
    } else {
        resample(r, out);
    }
}

// Audio EQ cookbook sections (bilinear transform).
Biquad lowPass(double cutoffHz, double rateHz, double q) {
    double w = 2 * kPi * cutoffHz / rateHz, c = steadyCos(w), alpha = steadySin(w) / (2 * q);
    return section((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad highPass(double cutoffHz, double rateHz, double q) {
    double w = 2 * kPi * cutoffHz / rateHz, c = steadyCos(w), alpha = steadySin(w) / (2 * q);
    return section((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

double gainForFloor(double floorDb) {
    return std::clamp(steadyPow10((kBackgroundDb - floorDb) / 20.0), 1.0, 16.0);
}

double speechTargetFor(double bytesPerSecond) {
    if (bytesPerSecond <= kSpeechTargets[0].bytesPerSecond) return kSpeechTargets[0].targetDb;
    for (size_t i = 1; i < std::size(kSpeechTargets); ++i) {
        const SpeechTargetRow& slow = kSpeechTargets[i - 1];
        const SpeechTargetRow& fast = kSpeechTargets[i];
        if (bytesPerSecond >= fast.bytesPerSecond) continue;
        return slow.targetDb + (fast.targetDb - slow.targetDb) * steadyLog10(bytesPerSecond / slow.bytesPerSecond) /
                                   steadyLog10(fast.bytesPerSecond / slow.bytesPerSecond);
    }
    return kSpeechTargets[std::size(kSpeechTargets) - 1].targetDb;
}

double tiltFor(double bytesPerSecond) {
    if (bytesPerSecond <= kFullTiltBytesPerSecond) return 1;
    if (bytesPerSecond >= kNoTiltBytesPerSecond) return 0;
    return steadyLog10(kNoTiltBytesPerSecond / bytesPerSecond) /
           steadyLog10(kNoTiltBytesPerSecond / kFullTiltBytesPerSecond);
}

double liftForSpeech(double speechDb, double highDb, double roomDb, double targetDb) {
    // A fricative's high part and the background's room hold a lift back,
    // but never make a cut of their own.
    const double roomToLiftDb = std::max(0.0, std::min(kHighestDb - highDb, roomDb));
    return std::clamp(std::min(targetDb - speechDb, roomToLiftDb), kLowestLiftDb, kLargestLiftDb);
}

bool startEncoder(Encoder& e, double bytesPerSecond, double inputRate) {
    stopEncoder(e);
    e.inputRate = inputRate;
    e.bitRate = 8.0 * bytesPerSecond;
    e.factor = factorFor(e.bitRate);
    double rate = e.bitRate / e.factor;
    bool ok = true;
    // The input goes through the detector first, which thins it (to at
    // most about 24 kHz) and, ahead of the linear converter, low-passes it
    // at a quarter of the processing rate, at most 8 kHz (speech needs no
    // more, and the decoder keeps 4 kHz).
    const double thinned = thinnedRateFor(inputRate);
    bool linear = std::fabs(rate / thinned - 1.0) >= 1e-12 && rate >= kLinearFromHz;
    startDetector(e.detector, inputRate, linear ? std::min({8000.0, rate / 4, inputRate / 4}) : 0);
    e.thinnedRate = thinned;
    e.linear = LinearConverter{};
    if (linear && src_is_valid_ratio(rate / e.thinnedRate))
        startLinearConverter(e.linear, rate / e.thinnedRate);
    else
        e.resampler = newResampler(rate / e.thinnedRate, rate, ok);
    e.highPass = highPass(std::min(kHighPassHz, rate / 4), rate, std::sqrt(0.5));
    e.liftHighPass[0] = highPass(std::min(kHighPassHz, rate / 4), rate, 0.54119610);
    e.liftHighPass[1] = highPass(std::min(kHighPassHz, rate / 4), rate, 1.30656296);
    std::fill(std::begin(e.liftByteRing), std::end(e.liftByteRing), 0.0);
    e.liftByteSum = 0;
    e.frameCount = e.frameNext = e.frameSamples = 0;
    e.frameLength = std::max(1, int(rate * kFrameSeconds));
    e.frameEnergy = 0;
    e.byteLength = std::clamp(int(std::lround(8.0 / e.factor)), 1, 8);
    std::fill(std::begin(e.byteRing), std::end(e.byteRing), 0.0);
    e.byteNext = 0;
    e.byteSum = 0;
    e.gain = 8;  // the safe fixed gain, until the first frame is measured
    e.loggedGain = -1;
    e.floorDb = -200;
    e.blockLength = std::max(1, int(std::lround(rate * kLevelBlockSeconds)));
    e.blockFractions.resize(size_t(e.blockLength));
    for (int k = 0; k < e.blockLength; ++k) e.blockFractions[size_t(k)] = double(k) / e.blockLength;
    e.blockSamples = 0;
    e.blockEnergy = e.blockAveragedEnergy = e.blockLowEnergy = 0;
    e.blocksMeasured = 0;
    e.speechDb = e.speechHighDb = 0;
    e.speechTargetDb = speechTargetFor(bytesPerSecond);
    e.tiltAmount = tiltFor(bytesPerSecond) * rate / (2 * kPi * kTiltCornerHz);
    e.tiltPrevious = e.roomTiltPrevious = e.tiltRise = e.roomTiltRise = 0;
    {
        const double w = 2 * kPi * kTiltTopHz / rate;
        e.tiltSmoothing = w / (1 + w);
    }
    e.roomLength = std::max(1, int(std::lround(rate * kRoomSubBlockSeconds)));
    e.speechSeen = false;
    e.lifts.clear();
    e.liftsFirst = 0;
    e.liftOpen = 0;
    e.previous = e.integrator = 0;
    e.roomAnalysed = 0;
    e.roomLeastKnown = e.roomCeilingKnown = 0;
    e.roomRunningPeak = 0;
    e.roomByteSum = 0;
    e.roomByteNext = e.roomSelfLeaning = e.roomBytes = 0;
    e.input.clear();
    e.partialByte = 0;
    e.partialBits = 0;
    e.processingRate = rate;
    e.processed = 0;
    e.taken = e.made = 0;
    e.waiting.clear();
    e.waitingNext = 0;
    return ok;
}

namespace {
// The modulator's state, kept in locals (registers) while a piece is
// modulated; its bytes go straight into room made for them beforehand.
struct Modulator {
    double previous, integrator;
    unsigned partial;
    int bits, factor;
    std::vector<float>* tap;
    uint8_t* write;
    // One bit-rate sample.
    void put(double v) {
        if (tap) tap->push_back(float(v));
        integrator = std::clamp(integrator + v, -kLargestDebt, kLargestDebt);
        unsigned bit = integrator >= 0;
        // (Looked up rather than chosen by a branch, which the processor
        // cannot foresee: the bits are the sound.)
        static constexpr double kFeedback[2] = {-1.0, 1.0};
        integrator -= kFeedback[bit];
        partial = (partial << 1) | bit;
        if (++bits == 8) {
            *write++ = uint8_t(partial);
            bits = 0;
            partial = 0;
        }
    }
    // One sample as the modulator takes it, interpolated up to the bit rate
    // (at the processing rate itself, the sample alone).
    void step(double y) {
        if (factor == 1) {
            put(y);
        } else {
            double delta = (y - previous) / factor;
            for (int j = 1; j <= factor; ++j) put(j == factor ? y : previous + delta * j);
        }
        previous = y;
    }
};

// The lift of the processing-rate sample at `block` x blockLength +
// `within`: the lifts at the starts of its block and the next, interpolated.
// A block's two lifts are taken once for all its samples; where a sample
// lies in its block, double(within) / blockLength, is looked up.
struct BlockLift {
    float first, rise;
    double at(const double* fractions, int within) const { return first + rise * fractions[within]; }
};
BlockLift blockLiftAt(const Encoder& e, uint64_t block) {
    const float* at = e.lifts.data() + (int64_t(block) - e.liftsFirst);
    return {at[0], at[1] - at[0]};
}

// The room-making: every waiting sample whose lift is known, lifted (by the
// lift before it opens: never less than the lift it gets), into its
// sub-block's peak; then each sub-block's least room over the sub-blocks
// within reach + 1, and the ceiling at its start: the mean of the least
// rooms within reach, weighted by a triangle. So the ceiling never stands
// above the room of the sub-block it is in, or of those on either side,
// and it moves over tens of ms.
void analyseRoom(Encoder& e, uint64_t liftsEnd, size_t next) {
    constexpr int64_t kMask = Encoder::kRoomRing - 1;
    const uint64_t waitingEnd = e.processed + (e.waiting.size() - next);
    // No further ahead than the rings hold (before the first word the lift
    // is known 800 ms ahead of the modulator).
    const uint64_t ringEnd = e.processed + uint64_t(Encoder::kRoomRing - 2 * kRoomReach - 4) * uint64_t(e.roomLength);
    const uint64_t until = std::min({liftsEnd, waitingEnd, ringEnd});
    const float* waiting = e.waiting.data() + next;
    const int length = e.roomLength;
    if (e.roomAnalysed < until) {
        // The sample's block and sub-block and where in them it lies,
        // counted along; the state in locals.
        const int blockLength = e.blockLength, byteLength = e.byteLength;
        const double* fractions = e.blockFractions.data();
        const double tiltAmount = e.tiltAmount, tiltSmoothing = e.tiltSmoothing;
        uint64_t block = e.roomAnalysed / uint64_t(blockLength);
        int within = int(e.roomAnalysed % uint64_t(blockLength));
        int64_t sub = int64_t(e.roomAnalysed / uint64_t(length));
        int subWithin = int(e.roomAnalysed % uint64_t(length));
        BlockLift blockLift = blockLiftAt(e, block);
        double tiltRise = e.roomTiltRise, tiltPrevious = e.roomTiltPrevious, byteSum = e.roomByteSum;
        float runningPeak = e.roomRunningPeak;
        int byteNext = e.roomByteNext, selfLeaning = e.roomSelfLeaning, bytes = e.roomBytes;
        for (uint64_t i = e.roomAnalysed; i < until; ++i) {
            const double c = waiting[i - e.processed];
            if (within == 0) blockLift = blockLiftAt(e, block);
            const double liftHere = blockLift.at(fractions, within);
            // Its peak tilted in full (never less than the modulator takes);
            // whether its bytes lean of themselves, untilted.
            tiltRise += tiltSmoothing * ((c - tiltPrevious) - tiltRise);
            const double v = (c + tiltAmount * tiltRise) * liftHere;
            tiltPrevious = c;
            runningPeak = std::max(runningPeak, float(v));
            byteSum += c * liftHere;
            if (++byteNext == byteLength) {
                // A byte's worth whose mean leans the byte of itself.
                selfLeaning += std::fabs(byteSum / byteLength) >= kSelfLean;
                ++bytes;
                byteSum = 0;
                byteNext = 0;
            }
            if (++subWithin == length) {
                const bool leans = selfLeaning >= kSelfLeaningShare * bytes;
                e.roomPeak[sub & kMask] = leans ? runningPeak : -1.0f;
                runningPeak = 0;
                selfLeaning = bytes = 0;
                subWithin = 0, ++sub;
            }
            if (++within == blockLength) within = 0, ++block;
        }
        e.roomTiltRise = tiltRise, e.roomTiltPrevious = tiltPrevious, e.roomByteSum = byteSum;
        e.roomRunningPeak = runningPeak;
        e.roomByteNext = byteNext, e.roomSelfLeaning = selfLeaning, e.roomBytes = bytes;
    }
    e.roomAnalysed = std::max(e.roomAnalysed, until);
    const int64_t peaks = int64_t(e.roomAnalysed / uint64_t(length));
    const int reach = kRoomReach;
    auto roomOf = [&](int64_t j) {
        return j < 0 ? kCeiling : std::clamp(kCeiling - double(e.roomPeak[j & kMask]), 0.0, kCeiling);
    };
    for (; e.roomLeastKnown + reach + 1 < peaks; ++e.roomLeastKnown) {
        double least = kCeiling;
        for (int64_t j = e.roomLeastKnown - reach - 1; j <= e.roomLeastKnown + reach + 1; ++j)
            least = std::min(least, roomOf(j));
        e.roomLeast[e.roomLeastKnown & kMask] = float(least);
    }
    for (; e.roomCeilingKnown + reach < e.roomLeastKnown; ++e.roomCeilingKnown) {
        double sum = 0, weights = 0;
        for (int w = -reach; w <= reach; ++w) {
            const int64_t j = e.roomCeilingKnown + w;
            const double weight = reach + 1 - std::abs(w);
            sum += weight * (j < 0 ? kCeiling : double(e.roomLeast[j & kMask]));
            weights += weight;
        }
        e.roomCeiling[e.roomCeilingKnown & kMask] = float(sum / weights);
    }
}

// Modulates the waiting samples whose offset and lift are known: the
// offsets of the hop centres on either side of each sample, interpolated,
// and the lifts of the block starts on either side.
void drainWaiting(Encoder& e, std::vector<uint8_t>& out) {
    Detector& d = e.detector;
    const double hopsPerSample = e.inputRate / e.processingRate / d.hopLength;
    const float* waiting = e.waiting.data();
    size_t next = e.waitingNext;
    const size_t end = e.waiting.size();
    // Room for every byte the waiting samples can make, handed back unused.
    const size_t at = out.size();
    out.resize(at + ((end - next) * size_t(e.factor) + size_t(e.partialBits)) / 8 + 1);
    Modulator m{e.previous, e.integrator, e.partialByte, e.partialBits, e.factor, e.tap, out.data() + at};
    const int64_t liftsKnown = e.liftsFirst + int64_t(e.lifts.size());
    const uint64_t liftsEnd = liftsKnown > 0 ? uint64_t(liftsKnown - 1) * uint64_t(e.blockLength) : 0;
    const double openStep = 1 / (kLiftOpenSeconds * e.processingRate);
    constexpr int64_t kRoomMask = Encoder::kRoomRing - 1;
    while (next < end) {
        // Hop centres lie at (j + 0.5) hops.
        double u = double(e.processed) * hopsPerSample - 0.5;
        int64_t j = int64_t(std::floor(u));
        if (j + 1 > d.offsetsReady) break;
        // The samples up to the next hop centre share j and j + 1.
        const double a = offsetAt(d, j), slope = (offsetAt(d, j + 1) - a) * hopsPerSample;
        double offset = a + (u - double(j)) * (slope / hopsPerSample);
        // (At least one: where rounding puts the next centre on this very
        // sample, it still moves on.)
        const uint64_t nextCentre = uint64_t(std::ceil((double(j) + 1.5) / hopsPerSample));
        const uint64_t last = std::max(e.processed + 1, nextCentre);
        // Whole stretches only, so that the offsets come out alike however
        // the input was cut into pieces.
        if (last > liftsEnd) break;
        // And only where the offset's ceiling is known up to the next
        // sub-block.
        analyseRoom(e, liftsEnd, next);
        if (int64_t((last - 1) / uint64_t(e.roomLength)) + 1 >= e.roomCeilingKnown) break;
        // The sample's block and sub-block and where in them it lies,
        // counted along; the state in locals.
        const int blockLength = e.blockLength, roomLength = e.roomLength;
        const double* fractions = e.blockFractions.data();
        const double tiltAmount = e.tiltAmount, tiltSmoothing = e.tiltSmoothing;
        uint64_t processed = e.processed;
        uint64_t block = processed / uint64_t(blockLength);
        int within = int(processed % uint64_t(blockLength));
        int64_t sub = int64_t(processed / uint64_t(roomLength));
        int subWithin = int(processed % uint64_t(roomLength));
        double liftOpen = e.liftOpen, tiltRise = e.tiltRise, tiltPrevious = e.tiltPrevious;
        BlockLift blockLift = blockLiftAt(e, block);
        double c0 = e.roomCeiling[sub & kRoomMask], c1 = e.roomCeiling[(sub + 1) & kRoomMask];
        for (; next < end && processed < last; ++next, ++processed, offset += slope) {
            if (liftOpen < 1 && (liftOpen > 0 || offset > 0)) liftOpen = std::min(1.0, liftOpen + openStep);
            // A cut goes through at once: it lifts no room's noise, and a
            // loud first word is not driven into the clip while it opens.
            if (within == 0) blockLift = blockLiftAt(e, block);
            const double wanted = blockLift.at(fractions, within);
            const double lift = wanted < 1 ? wanted : 1 + (wanted - 1) * liftOpen;
            // The offset under the ceiling that leaves the speech its room.
            if (subWithin == 0) c0 = e.roomCeiling[sub & kRoomMask], c1 = e.roomCeiling[(sub + 1) & kRoomMask];
            const double ceiling = c0 + (c1 - c0) * double(subWithin) / roomLength;
            const double c = waiting[next];
            const double tilt = tiltAmount * std::clamp(offset / kLargestOffset, 0.0, 1.0);
            tiltRise += tiltSmoothing * ((c - tiltPrevious) - tiltRise);
            const double tilted = c + tilt * tiltRise;
            tiltPrevious = c;
            const double y = tilted * lift + std::min(offset, std::max(ceiling, kLeastOffset));
            m.step(std::clamp(y, -kLargestOverload, kLargestOverload));
            if (++within == blockLength) within = 0, ++block;
            if (++subWithin == roomLength) subWithin = 0, ++sub;
        }
        e.processed = processed;
        e.liftOpen = liftOpen, e.tiltRise = tiltRise, e.tiltPrevious = tiltPrevious;
    }
    e.waitingNext = next;
    out.resize(size_t(m.write - out.data()));
    e.previous = m.previous;
    e.integrator = m.integrator;
    e.partialByte = uint8_t(m.partial);
    e.partialBits = m.bits;
    forgetOffsetsBefore(d, int64_t(double(e.processed) * hopsPerSample) - 2);
    const int64_t liftsPast = int64_t(e.processed / uint64_t(e.blockLength)) - e.liftsFirst;
    if (liftsPast > 1024) {
        e.lifts.erase(e.lifts.begin(), e.lifts.begin() + long(liftsPast));
        e.liftsFirst += liftsPast;
    }
    if (e.waitingNext > 4096 && e.waitingNext * 2 > e.waiting.size()) {
        e.waiting.erase(e.waiting.begin(), e.waiting.begin() + long(e.waitingNext));
        e.waitingNext = 0;
    }
}
}  // namespace

namespace {
// Whether every sample is a number within +-kLargestInput; the loop has no
// branch, so that the usual input costs one pass that the compiler vectorises.
bool allUsable(const float* in, size_t count) {
    int bad = 0;
    for (size_t i = 0; i < count; ++i) bad |= !(std::fabs(in[i]) <= kLargestInput);
    return bad == 0;
}
}  // namespace

void hearRoom(Encoder& e, const float* in, size_t count) {
    e.usable.assign(in, in + count);
    for (float& x : e.usable) x = usableSample(x);
    hearRoom(e.detector, e.usable.data(), e.usable.size());
}

void encode(Encoder& e, const float* in, size_t count, std::vector<uint8_t>& out) {
    const size_t before = out.size();
    if (!allUsable(in, count)) {
        e.usable.assign(in, in + count);
        for (float& x : e.usable) x = usableSample(x);
        in = e.usable.data();
    }
    e.taken += count;
    detect(e.detector, in, count, e.input);
    e.scratch.clear();
    if (e.linear.active)
        resample(e.linear, e.input, e.scratch);
    else
        resample(e.resampler, e.processingRate / e.thinnedRate, e.input, false, e.scratch);
    const size_t conditioning = e.scratch.size(), at = e.waiting.size();
    e.waiting.resize(at + conditioning);
    const float* scratch = e.scratch.data();
    float* waiting = e.waiting.data() + at;
    // The level stage's state in locals over the piece, so that it stays in
    // registers; handed back to the encoder around the calls that take it.
    Biquad highPass = e.highPass, lift0 = e.liftHighPass[0], lift1 = e.liftHighPass[1];
    double byteSum = e.byteSum, liftByteSum = e.liftByteSum, frameEnergy = e.frameEnergy, gain = e.gain;
    double blockEnergy = e.blockEnergy, blockLowEnergy = e.blockLowEnergy, blockAveragedEnergy = e.blockAveragedEnergy;
    int byteNext = e.byteNext, frameSamples = e.frameSamples, blockSamples = e.blockSamples;
    const int byteLength = e.byteLength, frameLength = e.frameLength, blockLength = e.blockLength;
    auto give = [&] {
        e.highPass = highPass, e.liftHighPass[0] = lift0, e.liftHighPass[1] = lift1;
        e.byteSum = byteSum, e.liftByteSum = liftByteSum, e.frameEnergy = frameEnergy, e.gain = gain;
        e.blockEnergy = blockEnergy, e.blockLowEnergy = blockLowEnergy, e.blockAveragedEnergy = blockAveragedEnergy;
        e.byteNext = byteNext, e.frameSamples = frameSamples, e.blockSamples = blockSamples;
    };
    auto take = [&] {
        highPass = e.highPass, lift0 = e.liftHighPass[0], lift1 = e.liftHighPass[1];
        byteSum = e.byteSum, liftByteSum = e.liftByteSum, frameEnergy = e.frameEnergy, gain = e.gain;
        blockEnergy = e.blockEnergy, blockLowEnergy = e.blockLowEnergy, blockAveragedEnergy = e.blockAveragedEnergy;
        byteNext = e.byteNext, frameSamples = e.frameSamples, blockSamples = e.blockSamples;
    };
    for (size_t i = 0; i < conditioning; ++i) {
        const float sample = scratch[i];
        double x = run(highPass, sample);
        // The automatic level measures through a 4th-order high-pass at
        // 150 Hz: what lies below (a knock on the stand, rumble), which the
        // one section above lets through, is no speech.
        const double high = run(lift1, run(lift0, sample));
        // The level of the signal averaged over one byte's samples.
        byteSum += x - e.byteRing[byteNext];
        e.byteRing[byteNext] = x;
        liftByteSum += high - e.liftByteRing[byteNext];
        e.liftByteRing[byteNext] = high;
        if (++byteNext == byteLength) byteNext = 0;
        double averaged = byteSum / byteLength;
        frameEnergy += averaged * averaged;
        if (++frameSamples == frameLength) {
            give();
            updateGain(e, 10 * steadyLog10(e.frameEnergy / e.frameLength + 1e-20));
            e.frameSamples = 0;
            e.frameEnergy = 0;
            take();
        }
        const double conditioned = x * gain;
        waiting[i] = float(conditioned);
        // The automatic level: the signal, for the headroom it leaves; the
        // signal averaged over one byte, which the background's level is
        // measured on; and what lies below 150 Hz.
        const double lifted = high * gain, liftedAveraged = liftByteSum / byteLength * gain;
        blockEnergy += lifted * lifted;
        blockLowEnergy += (conditioned - lifted) * (conditioned - lifted);
        blockAveragedEnergy += liftedAveraged * liftedAveraged;
        if (++blockSamples == blockLength) {
            give();
            endLevelBlock(e);
            take();
        }
    }
    give();
    drainWaiting(e, out);
    e.made += out.size() - before;
}

void finishEncoder(Encoder& e, std::vector<uint8_t>& out) {
    const uint64_t wanted = uint64_t(double(e.taken) * e.bitRate / e.inputRate / 8);
    const std::vector<float> quiet(4096, 0.0f);
    const uint64_t taken = e.taken;
    // The quiet is no part of the input: where the input stops short (a
    // cut, not a fade), the step into it is no sound of the recording.
    e.detector.inputEndHop = int64_t(taken / uint64_t(e.detector.hopLength));
    while (e.made < wanted) encode(e, quiet.data(), quiet.size(), out);
    e.taken = taken;
    if (e.made > wanted) {
        out.resize(out.size() - size_t(e.made - wanted));
        e.made = wanted;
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
    bool ok = rate > 0 && outputRate > 0 && outputRate / rate < 256 && rate / outputRate < 256;
    startResampler(d.resampler, rate, outputRate, decoderLead(d.factor));
    // Butterworth of order 4: two sections with Q = 1 / (2 cos(k pi / 8)).
    const Biquad sections[4] = {lowPass(d.cutoffHz, rate, 0.54119610), lowPass(d.cutoffHz, rate, 1.30656296),
                                highPass(kDecoderHighPassHz, rate, 0.54119610),
                                highPass(kDecoderHighPassHz, rate, 1.30656296)};
    for (int k = 0; k < 4; ++k) {
        d.b0[k] = float(sections[k].b0);
        d.b1[k] = float(sections[k].b1);
        d.b2[k] = float(sections[k].b2);
        d.a1[k] = float(sections[k].a1);
        d.a2[k] = float(sections[k].a2);
    }
    d.z1 = d.z2 = d.last = Decoder::Quad{};
    std::fill(std::begin(d.history), std::end(d.history), 0.0f);
    d.boxSum = 0;
    d.boxCount = 0;
    d.fadeLength = std::max(1, int(rate * kFadeInSeconds));
    d.faded = 0;
    return ok;
}

namespace {
// The filters after the average, on one sample at the processing rate: the
// new sample enters section 0 while each section takes what the one before
// it gave a sample ago; what leaves section 3 is the sample of three
// samples ago, filtered.
struct Chain {
    typedef Decoder::Quad Quad;
    Quad b0, b1, b2, a1, a2, z1, z2, last;
    float step(float x) {
        Quad v = __builtin_shufflevector(last, Quad{x, x, x, x}, 4, 0, 1, 2);
        Quad y = b0 * v + z1;
        z1 = b1 * v - a1 * y + z2;
        z2 = b2 * v - a2 * y;
        last = y;
        return y[3];
    }
};
Chain chainOf(const Decoder& d) { return Chain{d.b0, d.b1, d.b2, d.a1, d.a2, d.z1, d.z2, d.last}; }
void keepChain(Decoder& d, const Chain& c) {
    d.z1 = c.z1;
    d.z2 = c.z2;
    d.last = c.last;
}
}  // namespace

namespace {
void decodePiece(Decoder& d, const uint8_t* bytes, size_t count, std::vector<float>& out) {
    auto& held = d.resampler.held;
    size_t at = held.size();
    held.resize(at + count * 8 / size_t(d.factor) + 1);
    float* w = held.data() + at;
    // Locals, so that the filter state stays in registers.
    Chain c = chainOf(d);
    float h0 = d.history[0], h1 = d.history[1], h2 = d.history[2];
    const int factor = d.factor;
    if (factor == 1) {
        for (size_t i = 0; i < count; ++i) {
            unsigned byte = bytes[i];
            for (int b = 7; b >= 0; --b) {
                float s = float(int((byte >> b) & 1) * 2 - 1);
                *w++ = c.step(((s + h0) + (h1 + h2)) * 0.25f);
                h2 = h1;
                h1 = h0;
                h0 = s;
            }
        }
    } else {
        const double scale = 1.0 / (4.0 * factor);
        double boxSum = d.boxSum;
        int boxCount = d.boxCount;
        for (size_t i = 0; i < count; ++i) {
            unsigned byte = bytes[i];
            for (int b = 7; b >= 0; --b) {
                float s = float(int((byte >> b) & 1) * 2 - 1);
                boxSum += s + h0 + h1 + h2;
                h2 = h1;
                h1 = h0;
                h0 = s;
                if (++boxCount < factor) continue;
                *w++ = c.step(float(boxSum * scale));
                boxSum = 0;
                boxCount = 0;
            }
        }
        d.boxSum = boxSum;
        d.boxCount = boxCount;
    }
    held.resize(size_t(w - held.data()));
    keepChain(d, c);
    for (float* f = held.data() + at; d.faded < d.fadeLength && f < w; ++f, ++d.faded)
        *f *= float(0.5 - 0.5 * steadyCos(kPi * (d.faded + 0.5) / d.fadeLength));
    d.history[0] = h0;
    d.history[1] = h1;
    d.history[2] = h2;
    resample(d.resampler, out);
}
}  // namespace

void decode(Decoder& d, const uint8_t* bytes, size_t count, std::vector<float>& out) {
    // In pieces, so that what is between the filters and the resampler
    // stays in the cache.
    constexpr size_t kPiece = 1024;
    for (size_t at = 0; at < count; at += kPiece) decodePiece(d, bytes + at, std::min(kPiece, count - at), out);
}

void finishDecoder(Decoder& d, std::vector<float>& out) {
    // Quiet after the end brings the last samples out of the cascade.
    Chain c = chainOf(d);
    for (int k = 0; k < kCascadeDelay; ++k) d.resampler.held.push_back(c.step(0));
    keepChain(d, c);
    finishResampler(d.resampler, out);
}

void stopDecoder(Decoder& d) { d.resampler.held.clear(); }

int64_t decodedFrames(int64_t sampleBytes, double bytesPerSecond, double outputRate) {
    // What startDecoder sets up, without the filters' and the table's work.
    const double bitRate = 8.0 * bytesPerSecond;
    const int factor = factorFor(bitRate);
    const double rate = bitRate / factor;
    // The samples the resampler is given: one per `factor` bits (a box
    // not yet full at the end gives none), and the cascade's delay that
    // finishDecoder brings out.
    const int64_t given = std::max<int64_t>(0, sampleBytes) * 8 / factor + kCascadeDelay;
    if (std::fabs(rate - outputRate) <= 1e-9 * outputRate) return given;  // passed as they are
    // Output k's first tap stands at first + k * step (32.32 fixed point,
    // counted from the start of the quiet the resampler begins with); it is
    // kept while that lies before the end of the input less the taps
    // before the output's time (finishResampler), where `held` holds
    // taps / 2 samples of quiet and then the given ones: (given + 1) << 32.
    // The product reaches past 64 bits at the longest inputs.
    const uint64_t step = uint64_t(std::llround(rate / outputRate * 4294967296.0));
    const unsigned __int128 first = uint64_t(std::llround((1 + decoderLead(factor)) * 4294967296.0));
    const unsigned __int128 end = (unsigned __int128)(uint64_t(given) + 1) << 32;
    if (step == 0 || first >= end) return 0;
    return int64_t((end - first - 1) / step + 1);
}

void fadeFileEnd(float* mono, size_t count, int64_t firstFrame, int64_t totalFrames, double rateHz) {
    constexpr double kEndFadeSeconds = 0.05;
    const int64_t fade = int64_t(kEndFadeSeconds * rateHz);
    if (fade <= 0) return;
    // Only the samples of the last `fade` frames: from the one `fade` - 1
    // frames before the end to the end's.
    const int64_t endAt = totalFrames - firstFrame;  // where `left` is 0
    if (endAt < 0) return;
    const size_t from = size_t(std::clamp<int64_t>(endAt - (fade - 1), 0, int64_t(count)));
    const size_t to = endAt >= int64_t(count) ? count : size_t(endAt + 1);
    for (size_t i = from; i < to; ++i) {
        int64_t left = totalFrames - (firstFrame + int64_t(i));
        if (left >= 0 && left < fade) mono[i] *= float(0.5 - 0.5 * steadyCos(kPi * double(left) / double(fade)));
    }
}

}  // namespace codec
