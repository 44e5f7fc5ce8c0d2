// The 1-bit codec of the host's sound driver: recorded audio becomes sample
// bytes (eight 1-bit samples each, most significant bit first) and sample
// bytes become audio for the sound card. Both run piece by piece on a
// continuous stream, so consecutive driver calls sound as one.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "codec/detector.h"

struct SRC_STATE_tag;

namespace codec {

// libsamplerate's linear converter (SRC_LINEAR) on one channel at one
// ratio, written out here step for step so that its output is the same to
// the bit, without a library call, a check and a division for every sample
// (a fifth of an encode went there).
struct LinearConverter {
    bool active = false;
    bool primed = false;  // the first input sample has become the last value
    float last = 0;       // the input sample before the next input
    double position = 0;  // where the next output falls, from that sample
    double ratio = 1;     // output samples per input sample
};
void startLinearConverter(LinearConverter& c, double ratio);
// As src_process: converts what `in` holds (`inCount` samples) into at
// most `outCount` samples at `out`; `used` and `made` say how many of each.
void convertLinear(LinearConverter& c, const float* in, long inCount, float* out, long outCount, long& used,
                   long& made);

// Second-order sections (Biquad, run(): detector.h) of the audio EQ cookbook.
Biquad lowPass(double cutoffHz, double rateHz, double q);
Biquad highPass(double cutoffHz, double rateHz, double q);

// Recording: audio at inputRate through the detector (which thins it to at
// most about 24 kHz, low-passes it against aliasing and measures where the
// sound is) and a resampler to the processing rate (the bit rate, or an
// integer fraction of it at high speeds), a high-pass at 150 Hz, a gain set
// by a running estimate of the background level; then the automatic level,
// at 3600 bytes/s a tilt under the sound, the detector's offset (lowered
// where the speech leans its own bytes and needs the room), linear
// interpolation up to the bit rate and a first-order sigma-delta modulator,
// which carries a peak beyond full scale rather than clipping it. The conditioned samples
// wait (about 130 ms; 830 ms until the first word) until the detector has
// looked far enough ahead to know their offset; meanwhile the automatic
// level has measured the speech ahead of them and brings a speaker's words
// to one level before the clip: a quiet speaker's lifted, a loud one's
// lowered out of the clip the level stage's gain would drive them into.
struct Encoder {
    double inputRate = 0;
    double bitRate = 0;
    int factor = 1;  // bit rate / processing rate
    SRC_STATE_tag* resampler = nullptr;  // libsamplerate's sinc converter, at the lower processing rates
    LinearConverter linear;               // else its linear converter, as the codec runs it
    Biquad highPass;
    // The level stage: 50 ms frames, the 10th percentile of the last
    // kFloorFrames frame levels taken as the background.
    static constexpr int kFloorFrames = 80;
    float frameLevels[kFloorFrames] = {};
    int frameCount = 0;  // frames seen, saturating at kFloorFrames
    int frameNext = 0;
    int frameSamples = 0;
    int frameLength = 0;
    double byteRing[8] = {};  // the last byte's worth of samples
    int byteLength = 1, byteNext = 0;
    double byteSum = 0;
    double frameEnergy = 0;
    double gain = 8;
    double loggedGain = -1, gainDb = 0;  // the gain gainDb was last worked out for, and it in dB
    double floorDb = -200;  // the background's level as the level stage last measured it
    double previous = 0;  // the last conditioned sample, for interpolation
    double integrator = 0;
    uint8_t partialByte = 0;
    int partialBits = 0;
    std::vector<float> input;    // thinned and low-passed, not yet through the resampler
    std::vector<float> scratch;  // at the processing rate
    Detector detector;
    double processingRate = 0;
    double thinnedRate = 0;      // of the input after the detector
    uint64_t processed = 0;      // processing-rate samples given to the modulator
    uint64_t taken = 0;          // input samples taken in
    uint64_t made = 0;           // bytes made
    std::vector<float> waiting;  // conditioned samples waiting for their offset
    size_t waitingNext = 0;
    // The automatic level: the conditioned signal's level in blocks of
    // 10 ms, as they are made, through a 4th-order high-pass at 150 Hz (a
    // knock on the stand or rumble is no speech); from it a lift for each
    // block, known a few blocks after the block (its look-ahead) and kept
    // until the modulator is past it.
    Biquad liftHighPass[2];
    double liftByteRing[8] = {};  // the last byte's worth of it, for its average
    double liftByteSum = 0;
    static constexpr int kLevelRing = 16;  // blocks of levels and lifts still looked at
    float measuredDb[kLevelRing] = {};     // a block's level while it counts as speech, else below -300
    float measuredHighDb[kLevelRing] = {};  // and what of it lies above about the byte rate
    float blockDb[kLevelRing] = {};        // the least of measuredDb over the block and the two before it
    float highDb[kLevelRing] = {};         // and of measuredHighDb
    float roomDb[kLevelRing] = {};         // how far a block's background may be lifted
    float wantedDb[kLevelRing] = {};       // the lift each block wants, before the ramps
    int blockLength = 1, blockSamples = 0;
    std::vector<double> blockFractions;  // k / blockLength for each sample k of a block
    double blockEnergy = 0, blockAveragedEnergy = 0, blockLowEnergy = 0;
    int64_t blocksMeasured = 0;
    double speechDb = 0;      // the speech level the lift follows (averaged over one byte)
    double speechHighDb = 0;  // and what of it lies above about the byte rate
    bool speechSeen = false;
    double speechTargetDb = 0;  // where the lift brings it, by speed
    std::vector<float> lifts;  // the lift (a factor) at the start of each block from liftsFirst on
    int64_t liftsFirst = 0;
    // How much of the lift is let through, 0 until the detector first
    // leans the bytes (its first word) and then rising to 1 over 20 ms: a
    // room's noise stepping in before the first word stands as far above
    // digital silence as speech does, and the detector alone knows it for
    // background.
    double liftOpen = 0;
    // The automatic level lifts quiet speech and lowers loud; off, the
    // chain is as it was without it (for measuring what it does).
    bool automaticLevel = true;
    // When set, receives the conditioned signal the modulator sees, offset
    // included, at the bit rate (for measuring the codec).
    std::vector<float>* tap = nullptr;
    std::vector<float> usable;  // a piece of input that held bad samples, made usable
    // The tilt under the sound (at 3600 bytes/s and below; none from
    // 8000 on): the amount for this speed, the last conditioned sample the
    // modulator took and the last the room's measure took.
    double tiltAmount = 0;
    double tiltPrevious = 0, roomTiltPrevious = 0;
    double tiltRise = 0, roomTiltRise = 0;  // x - x', low-passed
    double tiltSmoothing = 1;
    // The room the offset leaves (docs/sound.md): where the lifted speech
    // leans its own bytes, the offset is lowered slowly, far below hearing,
    // so that its positive peaks are not limited. Per sub-block of 2.5 ms:
    // the largest lifted sample (or below -1 where the bytes need the
    // offset's lean), the least room around each and the offset's ceiling.
    static constexpr int kRoomRing = 128;
    float roomPeak[kRoomRing] = {};
    float roomLeast[kRoomRing] = {};
    float roomCeiling[kRoomRing] = {};  // at each sub-block's start
    int roomLength = 1;                 // samples a sub-block
    uint64_t roomAnalysed = 0;          // samples measured into roomPeak
    int64_t roomLeastKnown = 0, roomCeilingKnown = 0;  // sub-blocks with their least room, their ceiling
    float roomRunningPeak = 0;
    double roomByteSum = 0;  // of the byte's worth being measured
    int roomByteNext = 0, roomSelfLeaning = 0, roomBytes = 0;
};

// The largest input sample the encoder takes as it is: 18 dB above full
// scale, beyond the overs of any float recording. A larger one is a damaged
// value, and taken as it is a single one would move the automatic level,
// which follows the loudest blocks of speech, for seconds (a sample of 1000
// left a tone at -10 dBFS 6 dB quieter, or silent, for the rest of a file).
constexpr float kLargestInput = 8.0f;
// What the encoder makes of one input sample. A sample that is no number
// (NaN, +-Inf: a damaged float file, a broken capture) counts as quiet, and
// a finite one beyond +-kLargestInput as kLargestInput of its sign: a single
// bad sample is a click at most, and the rest of the recording stays as it
// would be without it (a refusal would lose the whole recording, and a NaN
// let through would turn every byte after it into 00h).
inline float usableSample(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return x > kLargestInput ? kLargestInput : x < -kLargestInput ? -kLargestInput : x;
}

// The gain the level stage sets for a background at floorDb (dBFS, RMS):
// the background lifted to -22 dBFS, at least x1, at most x16.
double gainForFloor(double floorDb);
// The automatic level's lift (dB) for speech whose loudest 10 ms stand at
// speechDb after the level stage (averaged over one byte; highDb: what of
// it lies above about the byte rate), where the background may be lifted
// by roomDb at most: what brings the speech to targetDb, from -24 to
// +24 dB (loud speech is lowered to it as well; the high part and the room
// hold a lift back but never make a cut).
double liftForSpeech(double speechDb, double highDb, double roomDb, double targetDb);
// Where the lift brings speech at a speed: where the codec plays it best.
double speechTargetFor(double bytesPerSecond);
// How much of the tilt under the sound a speed gets: 1 at 3600 bytes/s and
// below, 0 from 8000 on.
double tiltFor(double bytesPerSecond);

bool startEncoder(Encoder& e, double bytesPerSecond, double inputRate);
// Before the first encode(): the room as it was heard just before the
// recording (the last second or so while the program waited to record),
// for the detector's knowledge of the room's background alone. None of it
// is encoded: the bytes start with the first sample given to encode(), as
// without it. A recording whose word comes at once then has a known floor.
void hearRoom(Encoder& e, const float* in, size_t count);
// Encodes `count` input samples, appending every completed byte to `out`;
// each sample as usableSample() makes it.
// The bytes come about 130 ms after the input they stand for (the
// detector's look-ahead; 830 ms until the first word is found): a stream
// that goes on gives them with its next input.
void encode(Encoder& e, const float* in, size_t count, std::vector<uint8_t>& out);
// Ends a stream: quiet after the input brings out the bytes still held
// back, up to the end of the input.
void finishEncoder(Encoder& e, std::vector<uint8_t>& out);
void stopEncoder(Encoder& e);

// An allocator whose vectors grow without setting their new elements, for
// buffers that are written as soon as they grow.
template <typename T>
struct LeftUnset : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = LeftUnset<U>;
    };
    LeftUnset() = default;
    template <typename U>
    LeftUnset(const LeftUnset<U>&) {}
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
};

// A streaming resampler for signals already band-limited well below both
// rates: a windowed-sinc interpolator (Kaiser, 8 taps at the lower rate,
// 1024 phases) whose cut-off is half the lower rate. Its images and
// aliases of anything below a seventh of the lower rate lie 70 dB down,
// and it costs a few multiplications per output sample.
struct Resampler {
    bool active = false;  // false: the rates are equal, samples pass as they are
    int taps = 0;
    uint64_t step = 0;      // input samples per output sample, 32.32 fixed point
    uint64_t position = 0;  // where the next output's first tap is in `held`, 32.32
    double fromRate = 0, toRate = 0;
    double lead = 0;  // input samples by which the input lags the output's time
    std::vector<float> table;  // (phases + 1) rows of `taps` coefficients
    // Input not yet done with; append new input here. Its growth leaves new
    // samples unset: they are written at once.
    std::vector<float, LeftUnset<float>> held;
};
// `delay`: input samples (at least -1) by which the input runs late; the
// output reads it that much later, so that it is on time.
void startResampler(Resampler& r, double fromRate, double toRate, double delay = 0);
// The (phases + 1) rows of `taps` coefficients of a cut-off at `cutoff`
// cycles per input sample, as the resampler makes them; a rise in rate
// takes the same rows made ahead (codec/resampler_table.h).
std::vector<float> computedResamplerTable(int taps, double cutoff);
// Appends to `out` every output sample that the input in `held` allows,
// keeping back the few input samples the next ones still need.
void resample(Resampler& r, std::vector<float>& out);
// Ends the stream: appends the output up to the end of the input, and
// starts afresh.
void finishResampler(Resampler& r, std::vector<float>& out);

// Playback: each bit becomes +-1, a 4-sample moving average (which removes
// the idle tones of 55h/AAh and 99h), a box-car decimation to the
// processing rate at high speeds, a 4th-order Butterworth low-pass (4 kHz,
// lower at low speeds), a 4th-order high-pass at 100 Hz (no DC, nothing of
// the recording's slow offset) and a resampler to outputRate.
struct Decoder {
    double bitRate = 0;
    double outputRate = 0;
    int factor = 1;  // bit rate / processing rate
    double cutoffHz = 0;
    float history[3] = {};  // the last three bits as +-1, for the average
    // A stream fades in over its first 2 ms: however its first bits fall,
    // the average starting from nothing makes no click.
    int fadeLength = 0, faded = 0;
    double boxSum = 0;
    int boxCount = 0;
    // The four filter sections (two low-pass at cutoffHz, two high-pass at
    // 100 Hz: no DC, nothing of the recording's slow offset) run side by
    // side, one lane each, the sample in lane k being k samples older than
    // the one in lane 0: a cascade whose sections work at once.
    typedef float Quad __attribute__((vector_size(16)));
    Quad b0{}, b1{}, b2{}, a1{}, a2{};
    Quad z1{}, z2{}, last{};  // the states and the last outputs of the sections
    Resampler resampler;  // from the processing rate to outputRate
};

// The low-pass cut-off for a bit rate: 4 kHz, scaled down with the bit
// rate below 28800 Hz (3600 bytes/s).
double decoderCutoff(double bitRate);

bool startDecoder(Decoder& d, double bytesPerSecond, double outputRate);
// Decodes `count` bytes, appending the audio to `out`.
void decode(Decoder& d, const uint8_t* bytes, size_t count, std::vector<float>& out);
// Ends the stream: appends what the resampler still holds.
void finishDecoder(Decoder& d, std::vector<float>& out);
void stopDecoder(Decoder& d);
// The number of samples a stream of `sampleBytes` bytes decodes to at
// `outputRate` (decode() then finishDecoder(), in pieces of any size),
// from the counts alone: it depends on nothing but the length, so a
// header written ahead of the audio knows it without decoding.
int64_t decodedFrames(int64_t sampleBytes, double bytesPerSecond, double outputRate);

// A sound file recorded from fades out over its last 50 ms, so that the
// quiet after its end follows without a click (which the sound finder would
// take for a sound at the end of a recording made over hum or noise):
// `count` mono samples from frame `firstFrame` of a file of `totalFrames`
// frames at `rateHz`.
void fadeFileEnd(float* mono, size_t count, int64_t firstFrame, int64_t totalFrames, double rateHz);

}  // namespace codec
