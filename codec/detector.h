// What the recording chain adds so that the sound finder sees where the
// sound is. The finder counts a byte as sound when it has fewer than 3 or
// more than 5 one bits; a byte's count of one bits follows only what the
// signal holds below about the byte rate, so fricatives (4-8 kHz) and faint
// tails lean no bytes however clearly they are heard. The detector measures
// the input in bands, each against a floor tracked from its own background,
// and gives an offset, far below hearing, that the encoder adds at the
// modulator's input while the sound stands above the background: the bytes
// under the sound then lean to many one bits. docs/sound.md has the
// measurements behind every number here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec {

// Eight filters side by side, one band in each lane (single precision is
// plenty for a level, and eight lanes fit two SSE registers).
// A second-order filter section (transposed direct form II).
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
};
inline double run(Biquad& f, double x) {
    double y = f.b0 * x + f.z1;
    f.z1 = f.b1 * x - f.a1 * y + f.z2;
    f.z2 = f.b2 * x - f.a2 * y;
    return y;
}

typedef float Lanes __attribute__((vector_size(32)));
struct LaneBiquad {
    Lanes b0{}, b1{}, b2{}, a1{}, a2{}, z1{}, z2{};
};

struct Detector {
    static constexpr int kBands = 6;
    static constexpr int kAudioLane = 7;      // the spare lane: the recording's anti-alias low-pass
    static constexpr int kFrameHops = 8;      // a frame of the background is 40 ms
    static constexpr int kFloorFrames = 100;  // 4 s of them
    static constexpr int kRing = 256;         // hops of the held curve and of the levels kept

    // Measuring: the input, thinned to at most about 24 kHz, through the
    // band filters; a hop's energy in each band.
    int thin = 1;               // input samples averaged into one
    double rate = 0;            // of the thinned input
    double thinSum = 0;
    int thinCount = 0;
    LaneBiquad sections[2];
    // A 4th-order high-pass ahead of the sections of the first four lanes
    // (the bands' sum and the bands below 1500 Hz).
    LaneBiquad pre[2];
    int bands = 0;              // lanes in use
    int hopLength = 1;          // input samples per hop
    int hopThinned = 1;         // thinned samples per hop
    int hopSamples = 0;
    Lanes hopEnergy{};
    uint64_t hops = 0;          // hops measured
    bool settled = false;       // the band filters stand where the first sample put them
    bool roomHeard = false;     // hearRoom measured the room before the recording

    // The level of each band smoothed over the last three hops.
    double recent[3][kBands] = {};
    // Those levels in dB, by hop, kept while the look-ahead needs them.
    float levels[kRing][kBands] = {};
    // The speech level: the loudest level of the bands' sum, falling
    // slowly after it, and over the look-ahead.
    double speechDb = -200;
    int ahead = 0;        // hops of look-ahead before the first word
    int speechAhead = 0;  // hops of look-ahead the speech level takes after it
    int64_t nextTarget = 0;  // the next hop to get its target
    bool wordFound = false;  // a first word has been found
    // Before the first word: the level of a background that stepped in and
    // stayed flat over the whole look-ahead (a room's noise after digital
    // silence), by band.
    double stepDb[kBands] = {};
    // Before the first word, while the statistics are young: a held sound
    // (a long vowel, a tone) seen flat over the look-ahead, which is no
    // room: its hops, up to heldThrough, stay out of the young floors, and
    // the run goes on while its bands' sum stays within kFlatDb of heldDb.
    int64_t heldThrough = -1;
    double heldDb = -200;
    // The hops from this one on (past the end of a stream's input, where
    // the encoder feeds quiet) lean nothing.
    int64_t inputEndHop = INT64_MAX;
    // The background: the loudest hop of each 40 ms frame over the last
    // 4 s; from their 10th and 30th percentiles, the level that the
    // background alone stays below.
    float frames[kBands][kFloorFrames] = {};
    float framesInOrder[kBands][kFloorFrames] = {};  // the same frames, each band's in order
    int frameCount = 0, frameNext = 0, frameHops = 0;
    bool frameSound = false;  // a hop of the frame so far counted as sound
    double frameLoudest[kBands] = {};
    double topDb[kBands] = {};
    double trackedDb[kBands] = {};  // the same from the statistics alone, however young

    // The offset: each hop's target, a short burst held until it has
    // lasted long enough to be found (the held curve, by hop), smoothed into
    // ramps.
    float held[kRing] = {};
    int64_t runStart = -1, holdUntil = -1;
    // The last hop that counted, and the last one above the deeper floors
    // a stop's burst is measured against.
    int64_t lastSoundHop = -1, lastActiveHop = -1;
    int64_t burstFrom = -1;  // where a burst after a closure rose, while it may still count
    int burstClearHops = 0;  // hops in a row since, clearly above the deeper floors
    float runPeak = 0, holdValue = 0;
    std::vector<float> weights;  // the ramps' smoothing
    int half = 0;                // hops of look-ahead the smoothing takes

    // The offsets of hops offsetsFirst on, kept until the modulator is past
    // them; offsetsReady is the last hop whose offset is known.
    std::vector<float> offsets;
    int64_t offsetsFirst = 0;
    int64_t offsetsReady = -1;
};

// The detector's spare lane carries the recording's own anti-alias
// low-pass: `lowPassHz` 0 leaves the audio as it is.
void startDetector(Detector& d, double inputRate, double lowPassHz);
// The rate of the audio that detect() hands out: the input rate divided by
// the whole number that brings it to at most about 24 kHz.
double thinnedRateFor(double inputRate);
// The room as it was heard just before the recording (a second or so of
// it, taken while the program waits to record): measured as the room's
// background alone, before the first input of detect(). None of it is
// recorded: it goes into the background's statistics (a second of it, and
// they are no longer young), and the band filters go on from it, so the
// recording's first hops need no settling. The recording's hops start at
// its own first sample as without it.
void hearRoom(Detector& d, const float* in, size_t count);
// Measures `count` input samples; the offsets of the hops they complete
// become known. The input, thinned and through the anti-alias low-pass,
// is appended to `audio`.
void detect(Detector& d, const float* in, size_t count, std::vector<float>& audio);
// The offset at `hop` (hop centres lie at hop + 0.5 hop lengths of input);
// 0 before the first hop. `hop` must not be beyond offsetsReady.
float offsetAt(const Detector& d, int64_t hop);
// Drops the offsets before `hop`, which the modulator is past.
void forgetOffsetsBefore(Detector& d, int64_t hop);

// The largest offset, as a share of full scale. With it, bytes carry six or
// seven one bits where the signal alone would give four.
constexpr double kLargestOffset = 0.6;

}  // namespace codec
