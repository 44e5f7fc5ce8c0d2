// The recording chain's sound detector: band levels against tracked floors,
// turned into the slow offset that leans the bytes under a sound.
#include "codec/detector.h"

#include <algorithm>
#include <cmath>

#include "codec/codec.h"
#include "codec/steady_math.h"

namespace codec {

namespace {
constexpr double kPi = 3.14159265358979323846;

// Hops of 5 ms: fine enough for the finder's 1/16 s window.
constexpr double kHopSeconds = 0.005;
// The detector needs nothing above 10 kHz: the input is thinned to at most
// about this rate before the filters.
constexpr double kThinnedRateHz = 24000;

// The bands, each with its own floor. Within a background the bands find
// what stands above it: a fricative stands far above pink noise at
// 4-10 kHz, a stop's burst above mains hum at 300 Hz to 4 kHz. Their sum
// sees what no single band holds clearly, a faint vowel's spread or a
// burst across them all. Nothing below 150 Hz counts: what lies there (a
// breath on the microphone, a knock on its stand, rumble, a DC offset) is
// no part of a word, and the recording takes it out.
struct BandRow {
    double fromHz, toHz;
    double underSpeechDb;  // a band this far under the speech level never counts
};
constexpr BandRow kBands[Detector::kBands] = {
    // from Hz  to Hz   under the speech, dB (the first row: the bands' sum)
    {150,     10000,  26},
    {150,     300,    28},
    {300,     700,    28},
    {700,     1500,   28},
    {1500,    4000,   28},
    {4000,    10000,  28},
};
static_assert(std::size(kBands) == Detector::kBands);
constexpr int kSum = 0;

// The speech level: the loudest level of the bands' sum over the next
// 100 ms (so that before the first word, where nothing of the speech is
// known yet, the word's own level sets its floor), and over the past,
// falling by 4 dB a second (so that a quieter speaker after a louder one
// is found again).
constexpr double kAheadSeconds = 0.1;
constexpr double kSpeechFallDbPerSecond = 4, kPauseFallDbPerSecond = 40;
// Before the first word the detector looks further ahead, 800 ms: a
// recording's own room noise often steps in out of the digital silence
// before it, a few hundred ms before the word and 40-50 dB under it. A
// peak further ahead than 100 ms raises the speech level less by 8 dB, so
// that its floor lies 34 dB under it, where a word's true edge lies (the
// word's own faint onset keeps the floor of its first 100 ms). And what
// the 800 ms hold is background when it is flat: each band's 95th
// percentile within kFlatDb of its median, the bands' sum's within
// kFlatSumDb of its 10th percentile; until the first word nothing counts
// below each band's 95th percentile there plus kStepMarginDb. (A word is
// never that flat: within 800 ms it rises out of the background and falls
// back in some band, however long its vowel; a click of the lips does not
// make a room's noise uneven.)
constexpr double kFirstAheadSeconds = 0.8, kFarPeakLessDb = 4;
constexpr double kFlatDb = 10, kFlatSumDb = 12, kHighPercentile = 0.95, kStepMarginDb = 3;
constexpr double kLoudestStepDb = -45, kNoiseSwingShare = 0.5, kFaintestHeldDb = -62;
// A held sound is no room's noise however flat it stands, and its hops stay
// out of the young floors (which would otherwise take its level for the
// room's until the look-ahead reached its end: a vowel held 1.4 s from the
// first sample started 700 ms late), when it stands well above what came
// before: kAboveBeforeDb over the tracked background, in some band, of a
// room heard before it (a lead of the room, or what Record heard while it
// waited for its key). With nothing before it (the recording's first
// sample, or digital quiet, after which a room's noise often steps in),
// only a steady one, standing above kHeldFromStartDb in a band from
// 300 Hz up: noise from the first sample, however loud, is the room (the
// microphone's own, a fan's), and so is a mains hum, whose steady
// harmonics lie below 300 Hz; a vowel or a tone at -40 dBFS peak stands at
// -43 to -50 dBFS there. One louder than kLoudestHeldFromStartDb leans its
// bytes itself (a tone at -6 dBFS from the first sample is found without
// the offset, and keeps its round trip without it).
constexpr double kAboveBeforeDb = 10, kHeldFromStartDb = -56, kLoudestHeldFromStartDb = -20;
// Steady, for a held sound with nothing before it: in the bands within
// kSteadyWithinDb of its loudest, swinging by less than a quarter of what
// noise would (a vowel or a tone swings by hundredths of a dB, and noise
// from the first sample, whose loudest band may be a wide one where it
// swings little, must not pass for it by chance).
constexpr double kSteadyWithinDb = 6, kHeldSwingShare = 0.25;
// The look-ahead is looked at every 40 ms, from every other hop (the levels
// are smoothed over three), which keeps the cost small: a step is seen flat
// from 80 ms before it, when no more than a tenth of the look-ahead lies
// before it, so the floor is up in time.
constexpr int kFlatEveryHops = 8, kFlatStride = 2;
// Below this nothing counts, whatever the speech level: the last bit of a
// 16-bit recording.
constexpr double kLowestDb = -90;

// A level counts by how far it stands above its band's floor: from 0 dB
// (no offset) to 6 dB (the whole offset). Graded, so that a faint sound
// leans fewer bytes than a clear one and the sensitivities keep their sense.
constexpr double kFullMarginDb = 6;
// The floor: the 10th percentile of the frames, and their spread from the
// 10th and 30th (0.76 standard deviations apart for a normal spread); the
// background alone stays below the 10th percentile plus 4.3 deviations,
// about 3 above its mean.
constexpr double kLowPercentile = 0.1, kMidPercentile = 0.3, kDeviationsApart = 0.76;
constexpr double kDeviations = 4.3, kLeastDeviationDb = 0.5;
// Until a second of frames is in, the statistics are young: nothing is
// known of the room yet, and a recording may begin with its word (at the
// first sample, or after a lead of a few ms). The floor then comes from
// the frames so far and those of the look-ahead together (800 ms of it
// before the first word), the quietest stretch of what is known standing
// for the background; their spread counts up to kYoungDeviationDb only, so
// that the word filling much of them does not lift its own floor.
constexpr int kYoungFrames = 25;
constexpr double kYoungDeviationDb = 1.5;
// Sound keeps the statistics young for this long at most (4 s of hops).
constexpr int64_t kYoungestHops = 800;
// The band filters start where the first sample puts them (settleBands),
// but a hum's swing starting at the first sample still rings in them for
// 15 ms or so, up to 30 dB above the hum's steady leak: in the first 60 ms
// each band counts no louder than it stands at its loudest in the 60 ms
// after. A word from the first sample goes on there; the ringing does not.
constexpr int64_t kSettlingHops = 12;
// A burst shorter than this (a final /t/ or /p/ after its closure) is held
// at the whole offset until it has lasted this long, when it is clear:
// 3 dB above its floor.
constexpr double kShortestBurstSeconds = 0.035;
constexpr double kClearBurst = 0.5;
// A word's last stop: its closure is quiet for 30 to 300 ms, and its burst
// of 10-20 ms can stand far under the word's level (a final /t/ 35 dB
// under its vowel) while standing clearly above the background in a band.
// After a closure a burst counts against floors 8 dB deeper, when it
// stands 3 dB above them, and is held at the whole offset for the
// shortest burst's time. A tail that fades does not rise again after its
// closure; noise alone has no sound before it.
constexpr double kBurstDeeperDb = 8, kClearBurstDb = 3;
constexpr double kShortestClosureSeconds = 0.01, kLongestClosureSeconds = 0.3;
// A burst is measured from 300 Hz up: below that, a pop of air or the
// swings of a hum's harmonics at the bands' lowest edge are no stop.
constexpr int kFirstBurstBand = 2;
constexpr int kLowestBand = 1;
constexpr double kLowestBandLeadDb = 3;
// The offset rises and falls over 40 ms (a raised cosine): below 25 Hz,
// which the decoder's high-pass at 100 Hz takes out.
constexpr double kRampSeconds = 0.04;

static_assert((Detector::kRing & (Detector::kRing - 1)) == 0, "the rings wrap by a mask");

Biquad identity() { return Biquad{}; }

int thinFor(double inputRate) { return std::max(1, int(inputRate / kThinnedRateHz + 1e-9)); }

void setLane(LaneBiquad& s, int lane, const Biquad& f) {
    s.b0[lane] = float(f.b0);
    s.b1[lane] = float(f.b1);
    s.b2[lane] = float(f.b2);
    s.a1[lane] = float(f.a1);
    s.a2[lane] = float(f.a2);
}

float& ringAt(float* ring, int64_t hop) { return ring[size_t(hop & (Detector::kRing - 1))]; }
float ringGet(const float* ring, int64_t hop) { return hop < 0 ? 0.0f : ring[size_t(hop & (Detector::kRing - 1))]; }

// The two percentiles of the frames, the higher found first so that the
// lower is looked for only below it.
void percentilesOf(const float* values, int count, double& low, double& mid) {
    float sorted[Detector::kFloorFrames + Detector::kRing / Detector::kFrameHops + 1];
    std::copy(values, values + count, sorted);
    int k = int(double(count - 1) * kMidPercentile), j = int(double(count - 1) * kLowPercentile);
    std::nth_element(sorted, sorted + k, sorted + count);
    mid = sorted[k];
    std::nth_element(sorted, sorted + j, sorted + k + 1);
    low = sorted[j];
}

// A frame joins the background's statistics. Each band's frames are also
// kept in order (the frame that leaves taken out, the new one put in its
// place), so that the percentiles are read off where percentilesOf would
// select them: the same values, without a selection over every frame.
void addFrame(Detector& d) {
    const bool full = d.frameCount == Detector::kFloorFrames;
    for (int b = 0; b < d.bands; ++b) {
        const float incoming = float(d.frameLoudest[b]);
        float* sorted = d.framesInOrder[b];
        float* end = sorted + d.frameCount;
        if (full) {
            float* leaving = std::lower_bound(sorted, end, d.frames[b][d.frameNext]);
            std::copy(leaving + 1, end, leaving);
            --end;
        }
        float* into = std::upper_bound(sorted, end, incoming);
        std::copy_backward(into, end, end + 1);
        *into = incoming;
        d.frames[b][d.frameNext] = incoming;
    }
    d.frameNext = (d.frameNext + 1) % Detector::kFloorFrames;
    if (d.frameCount < Detector::kFloorFrames) ++d.frameCount;
    const int count = d.frameCount;
    const int k = int(double(count - 1) * kMidPercentile), j = int(double(count - 1) * kLowPercentile);
    for (int b = 0; b < d.bands; ++b) {
        const double mid = d.framesInOrder[b][k], low = d.framesInOrder[b][j];
        double deviation = std::max((mid - low) / kDeviationsApart, kLeastDeviationDb);
        d.topDb[b] = d.trackedDb[b] = low + kDeviations * deviation;
    }
}

// A held sound goes on while it holds its level (seen flat up to
// heldThrough, it may last beyond: once the first word is found the
// look-ahead is short and nothing is seen flat any more), up to `last`.
void extendHeld(Detector& d, int64_t last) {
    while (d.heldThrough < last && d.levels[(d.heldThrough + 1) & (Detector::kRing - 1)][kSum] > d.heldDb - kFlatDb)
        ++d.heldThrough;
}

// While the statistics are young: each band's floor from the frames so far
// and the frames the look-ahead (hops j to `last`) holds.
void youngFloors(Detector& d, int64_t j, int64_t last) {
    constexpr int kMost = Detector::kFloorFrames + Detector::kRing / Detector::kFrameHops + 1;
    if (d.heldThrough >= j) extendHeld(d, last);
    for (int b = 0; b < d.bands; ++b) {
        float values[kMost];
        int count = 0;
        for (int k = 0; k < d.frameCount; ++k) values[count++] = d.frames[b][k];
        // (Not a held sound's hops: they are no room.)
        for (int64_t from = std::max(j, d.heldThrough + 1); from <= last; from += Detector::kFrameHops) {
            float loudest = -400;
            for (int64_t k = from; k <= std::min(last, from + Detector::kFrameHops - 1); ++k)
                loudest = std::max(loudest, d.levels[k & (Detector::kRing - 1)][b]);
            values[count++] = loudest;
        }
        if (count == 0) continue;
        double low = 0, mid = 0;
        percentilesOf(values, count, low, mid);
        const double deviation = std::clamp((mid - low) / kDeviationsApart, kLeastDeviationDb, kYoungDeviationDb);
        d.topDb[b] = low + kDeviations * deviation;
    }
}

// Before the first word: what the look-ahead holds (hops j to `last`) is
// background when it is flat: each band's 95th percentile within kFlatDb
// of its median, and the bands' sum's within kFlatSumDb of its 10th
// percentile (so that a word filling most of the look-ahead, a long
// vowel, is not taken for it). A click of the lips does not make it
// uneven. Each band's 95th percentile there then raises its step floor.
void noteFlatStep(Detector& d, int64_t j, int64_t last) {
    const int count = int(last - j) / kFlatStride + 1;
    // Nothing to do where nothing there stands above the floors it has.
    bool above = false;
    for (int b = 0; b < d.bands && !above; ++b) {
        const double floorDb = std::max({d.topDb[b], d.stepDb[b], kLowestDb});
        for (int k = 0; k < count && !above; ++k) above = d.levels[(j + kFlatStride * k) & (Detector::kRing - 1)][b] > floorDb;
    }
    if (!above) return;
    float high[Detector::kBands], middle[Detector::kBands], loudestMiddle = -400;
    for (int b = 0; b < d.bands; ++b) {
        float values[Detector::kRing];
        for (int k = 0; k < count; ++k) values[k] = d.levels[(j + kFlatStride * k) & (Detector::kRing - 1)][b];
        const int top = int(double(count - 1) * kHighPercentile), mid = count / 2;
        const int low = int(double(count - 1) * kLowPercentile);
        std::nth_element(values, values + top, values + count);
        high[b] = values[top];
        std::nth_element(values, values + mid, values + top);
        middle[b] = values[mid];
        if (high[b] - values[mid] > kFlatDb) return;
        if (b == kSum) {
            std::nth_element(values, values + low, values + mid);
            if (high[b] - values[low] > kFlatSumDb) return;
        } else {
            loudestMiddle = std::max(loudestMiddle, middle[b]);
        }
    }
    // A flat step that stands loud is sound, held (a long vowel, a tone, a
    // hiss): a room's own noise stepping in stays under kLoudestStepDb.
    // Under it, a steady one is sound too (a vowel or a tone holds its
    // level from hop to hop where noise, in the narrow bands below 700 Hz,
    // swings by several dB), but for one too faint to be a word. (Steady
    // where it is loud: within kSteadyWithinDb of its loudest band, as a
    // vowel in a room's noise is, which swings in the bands the vowel
    // leaves to it.)
    // And, for a held sound (below): whether it stands 10 dB above the
    // room before it in a band but the lowest (where a fan's or a stand's
    // rumble would stand alone), and above any room in a band from 300 Hz.
    bool swings = false, swingsWhereLoud = false, aboveBefore = false, aboveAnyRoom = false;
    for (int b = 0; b < d.bands; ++b) {
        aboveBefore |= b != kLowestBand && middle[b] > d.trackedDb[b] + kAboveBeforeDb;
        aboveAnyRoom |= b >= kFirstBurstBand && middle[b] > kHeldFromStartDb;
        // Noise's hop level over its 15 ms in a band of B Hz spreads by
        // 4.34 / sqrt(B x 15 ms) dB; from the median to the 95th
        // percentile, 1.65 times that.
        const double spreadDb = 1.65 * 4.34 / std::sqrt((kBands[b].toHz - kBands[b].fromHz) * 3 * kHopSeconds);
        if (b == kSum || middle[b] <= kLowestDb + 10) continue;
        swings |= high[b] - middle[b] > kNoiseSwingShare * spreadDb;
        swingsWhereLoud |= high[b] - middle[b] > kHeldSwingShare * spreadDb && middle[b] > loudestMiddle - kSteadyWithinDb;
    }
    // A held sound, not the room, however flat: loud, or steady where it
    // is loud (a room's noise stepping in is neither, however far it
    // stands above the microphone's own noise before it); over a room that
    // was heard before it (not digital quiet), one that stands
    // kAboveBeforeDb above it in a band; with nothing before it, a steady
    // one that stands above any room.
    const bool roomBefore = d.frameCount > 0 && d.trackedDb[kSum] > kLowestDb;
    const bool loud = middle[kSum] > kLoudestStepDb;
    const bool steadyWhereLoud = !swingsWhereLoud && middle[kSum] > kFaintestHeldDb;
    if (roomBefore ? (loud || steadyWhereLoud) && aboveBefore
                   : steadyWhereLoud && middle[kSum] < kLoudestHeldFromStartDb && aboveAnyRoom) {
        // No step floor for it; and the young floors leave its hops out
        // (once the statistics are of age, the tracked background under it
        // says itself that it is no room).
        d.heldThrough = std::max(d.heldThrough, last);
        d.heldDb = middle[kSum];
        return;
    }
    if (loud) return;
    if (!swings && middle[kSum] > kFaintestHeldDb) return;
    // Only a step the tracked background has not caught up with: where the
    // background was there from the start, its floor already holds it.
    // (Its floor from the statistics alone: while they are young the floor
    // also stands above the loudest frame so far, which may have been a
    // click.)
    for (int b = 0; b < d.bands; ++b)
        if (middle[b] > d.trackedDb[b]) d.stepDb[b] = std::max(d.stepDb[b], double(high[b]) + kStepMarginDb);
}

// How far the loudest band stands above its floor, in dB: above where its
// background reaches and not too far under the speech level.
// `deeperDb`: the floors that far further under the speech level;
// `firstBand`: the bands from this one on.
double marginOf(const Detector& d, const float* levelDb, double speechDb, double deeperDb = 0, int firstBand = 0) {
    double margin = -200, lowest = -200;
    for (int b = firstBand; b < d.bands; ++b) {
        // (Once a word is found, the speech level and the tracked
        // background take over: the step's loudest hops would hide a
        // final stop's burst at the background's level.)
        const double stepDb = d.wordFound ? -200 : d.stepDb[b];
        const double floorDb =
            std::max({d.topDb[b], stepDb, speechDb - kBands[b].underSpeechDb - deeperDb, kLowestDb});
        (b == kLowestBand ? lowest : margin) = std::max(b == kLowestBand ? lowest : margin, levelDb[b] - floorDb);
    }
    // The band below 300 Hz stands no more than kLowestBandLeadDb above the
    // others: alone there, a knock on the stand or a pop of air leaking
    // through the high-pass is no word.
    return std::max(margin, std::min(lowest, margin + kLowestBandLeadDb));
}

void targetHop(Detector& d, int64_t j, int64_t measured);

// A hop of the room heard before the recording (hearRoom), as endHop
// measures one: its frames join the background's statistics, all of them,
// for what was heard before the recording is its room.
void endRoomHop(Detector& d) {
    for (int b = 0; b < d.bands; ++b) {
        d.recent[0][b] = d.recent[1][b];
        d.recent[1][b] = d.recent[2][b];
        d.recent[2][b] = d.hopEnergy[b] / d.hopThinned;
    }
    if (d.hops++ == 0) return;
    for (int b = 0; b < d.bands; ++b) {
        const double levelDb = float(10 * steadyLog10((d.recent[0][b] + d.recent[1][b] + d.recent[2][b]) / 3 + 1e-20));
        d.frameLoudest[b] = d.frameHops == 0 ? levelDb : std::max(d.frameLoudest[b], levelDb);
    }
    if (++d.frameHops == Detector::kFrameHops) {
        d.frameHops = 0;
        addFrame(d);
    }
}

// The hop before the last one measured gets its level (smoothed over three
// hops); the hops the look-ahead's length before it get their targets.
void endHop(Detector& d) {
    for (int b = 0; b < d.bands; ++b) {
        d.recent[0][b] = d.recent[1][b];
        d.recent[1][b] = d.recent[2][b];
        d.recent[2][b] = d.hopEnergy[b] / d.hopThinned;
    }
    const int64_t measured = int64_t(d.hops++) - 1;
    if (measured < 0) return;
    float* newest = d.levels[measured & (Detector::kRing - 1)];
    for (int b = 0; b < d.bands; ++b)
        newest[b] = float(10 * steadyLog10((d.recent[0][b] + d.recent[1][b] + d.recent[2][b]) / 3 + 1e-20));
    // Before the first word the look-ahead is long; once one is found the
    // hops it held back get their targets at once.
    while (d.nextTarget <= measured - (d.wordFound ? d.speechAhead : d.ahead)) targetHop(d, d.nextTarget++, measured);
}

// Hop j's target from its levels and the levels measured after it, up to
// `measured`; the offset moves on by one hop.
void targetHop(Detector& d, int64_t j, int64_t measured) {
    const float* levelDb = d.levels[j & (Detector::kRing - 1)];
    // (In digital silence, once it has lasted longer than a stop's
    // closure, the speech level falls faster: the next phrase, however
    // much quieter, is measured against its own level. Not in a room's
    // noise, where a knock on the stand or a swell far under the speech
    // would then count.)
    const bool pause = d.lastSoundHop >= 0 && levelDb[kSum] < kLowestDb &&
                       j - d.lastSoundHop > int64_t(std::lround(kLongestClosureSeconds / kHopSeconds));
    const double fallDb = (pause ? kPauseFallDbPerSecond : kSpeechFallDbPerSecond) * kHopSeconds;
    d.speechDb = std::max(double(levelDb[kSum]), d.speechDb - fallDb);
    double speechDb = d.speechDb;
    const bool wordYet = d.wordFound;
    const int64_t near = std::min(measured, j + d.speechAhead), lookTo = wordYet ? near : measured;
    for (int64_t k = j + 1; k <= lookTo; ++k) {
        const double levelAhead = d.levels[k & (Detector::kRing - 1)][kSum];
        speechDb = std::max(speechDb, k <= near ? levelAhead : levelAhead - kFarPeakLessDb);
    }
    if (!wordYet && j % kFlatEveryHops == 0) noteFlatStep(d, j, std::min(measured, j + d.ahead));
    double grade = 0, burstMargin = -200;
    // (A hop's level is smoothed with the next one's: the last hop of the
    // input would hear the step into the quiet.)
    // (Not the quiet past the input's end: the encoder's, no background.)
    if (d.frameCount < kYoungFrames && d.frameHops == 0) youngFloors(d, j, std::min(measured, d.inputEndHop - 2));
    // The levels that settle the first hops, where levelDb may point: it is
    // read again below the block.
    float settled[Detector::kBands];
    if (j + 1 < d.inputEndHop) {
        const int64_t after = std::min({2 * kSettlingHops - 1, measured, d.inputEndHop - 2});
        if (j < kSettlingHops && after >= kSettlingHops && !d.roomHeard) {
            for (int b = 0; b < d.bands; ++b) {
                float loudest = -400;
                for (int64_t k = kSettlingHops; k <= after; ++k) loudest = std::max(loudest, d.levels[k][b]);
                settled[b] = std::min(levelDb[b], loudest);
            }
            levelDb = settled;
        }
        grade = std::clamp(marginOf(d, levelDb, speechDb) / kFullMarginDb, 0.0, 1.0);
        burstMargin = marginOf(d, levelDb, speechDb, kBurstDeeperDb, kFirstBurstBand);
    }
    for (int b = 0; b < d.bands; ++b)
        d.frameLoudest[b] = d.frameHops == 0 ? levelDb[b] : std::max(d.frameLoudest[b], double(levelDb[b]));
    d.frameSound = (d.frameHops > 0 && d.frameSound) || grade > 0;
    if (++d.frameHops == Detector::kFrameHops) {
        d.frameHops = 0;
        // While the statistics are young, a frame that counted as sound is
        // none of the background: a recording that begins with its word
        // would otherwise learn the word as its room, and lose a phrase's
        // quieter end a second in. (Only for the first few seconds, so that
        // a room that grows louder then is learnt all the same.)
        const bool young = d.frameCount < kYoungFrames && j < kYoungestHops;
        if (!(young && d.frameSound)) addFrame(d);
    }

    const float value = float(kLargestOffset * grade);
    const int shortest = int(std::lround(kShortestBurstSeconds / kHopSeconds));
    if (value > 0) {
        if (d.runStart < 0) d.runStart = j, d.runPeak = 0;
        d.runPeak = std::max(d.runPeak, value);
    } else if (d.runStart >= 0) {
        if (j - d.runStart < shortest && d.runPeak >= kClearBurst * kLargestOffset) {
            d.holdUntil = d.runStart + shortest - 1;
            d.holdValue = d.runPeak;
        }
        d.runStart = -1;
    }
    // A stop's burst after its closure: it rises above the deeper floors
    // after at least kShortestClosureSeconds under them, no longer than
    // kLongestClosureSeconds after the sound before, and stands clearly
    // above them for two hops (10 ms) within 20 ms of rising.
    if (burstMargin > 0) {
        const int64_t closure = int64_t(std::lround(kShortestClosureSeconds / kHopSeconds));
        const int64_t longest = int64_t(std::lround(kLongestClosureSeconds / kHopSeconds));
        if (j - d.lastActiveHop > closure && d.lastSoundHop >= 0 && j - d.lastSoundHop <= longest)
            d.burstFrom = j, d.burstClearHops = 0;
        d.burstClearHops = burstMargin >= kClearBurstDb ? d.burstClearHops + 1 : 0;
        if (d.burstFrom >= 0 && j - d.burstFrom < 4 && d.burstClearHops >= 2 && j > d.holdUntil) {
            d.holdUntil = j + shortest - 1;
            d.holdValue = float(kLargestOffset);
            // From the end of the closure on, so that the ramp is up by the
            // burst (the offsets of those hops are not made yet).
            for (int k = 1; k < d.half; ++k) ringAt(d.held, j - k) = d.holdValue;
            d.burstFrom = -1;
        }
        d.lastActiveHop = j;
    }
    // The sound before a closure is a word's: it has lasted the shortest
    // burst's time at least (a blip of noise does not open a closure).
    if (value > 0 && d.runStart >= 0 && j - d.runStart + 1 >= shortest) {
        d.lastSoundHop = j;
        // The first word: a sound that lasted that long and stood clearly
        // above its floors (noise just peeking over the tracked background
        // is none).
        if (d.runPeak >= kClearBurst * kLargestOffset) d.wordFound = true;
    }
    ringAt(d.held, j) = j <= d.holdUntil ? std::max(value, d.holdValue) : value;

    // The offset of the hop `half` back: the held curve, smoothed.
    const int64_t o = j - d.half;
    if (o < 0) return;
    float sum = 0;
    for (int k = -d.half; k <= d.half; ++k) sum += d.weights[size_t(k + d.half)] * ringGet(d.held, o + k);
    d.offsets.push_back(sum);
    d.offsetsReady = o;
}
}  // namespace

void startDetector(Detector& d, double inputRate, double lowPassHz) {
    d = Detector{};
    d.thin = thinFor(inputRate);
    const double rate = inputRate / d.thin, top = 0.45 * rate;
    d.rate = rate;
    // Fourth order, as the recording has always had it.
    setLane(d.sections[0], Detector::kAudioLane, lowPassHz > 0 ? lowPass(lowPassHz, rate, 0.54119610) : identity());
    setLane(d.sections[1], Detector::kAudioLane, lowPassHz > 0 ? lowPass(lowPassHz, rate, 1.30656296) : identity());
    // Sixth order at the bands' lowest edge with each band's own section:
    // a knock on the stand or rumble stays out of them.
    for (int b = 0; b < 4; ++b) {
        setLane(d.pre[0], b, highPass(kBands[kSum].fromHz, rate, 0.54119610));
        setLane(d.pre[1], b, highPass(kBands[kSum].fromHz, rate, 1.30656296));
    }
    for (int b = 0; b < Detector::kBands; ++b) {
        const BandRow& row = kBands[b];
        if (row.fromHz >= top) break;
        const double to = std::min(row.toHz, top);
        setLane(d.sections[0], b, highPass(row.fromHz, rate, std::sqrt(0.5)));
        setLane(d.sections[1], b, lowPass(to, rate, std::sqrt(0.5)));
        d.bands = b + 1;
    }
    d.hopThinned = std::max(1, int(std::lround(kHopSeconds * rate)));
    d.hopLength = d.hopThinned * d.thin;
    d.half = int(std::lround(kRampSeconds / kHopSeconds / 2));
    d.ahead = int(std::lround(kFirstAheadSeconds / kHopSeconds));
    d.speechAhead = int(std::lround(kAheadSeconds / kHopSeconds));
    static_assert(kFirstAheadSeconds / kHopSeconds < Detector::kRing - 2, "the look-ahead's levels fit the ring");
    d.weights.assign(size_t(2 * d.half + 1), 0.0f);
    double sum = 0;
    for (int k = -d.half; k <= d.half; ++k) {
        float w = float(0.5 + 0.5 * steadyCos(kPi * k / (d.half + 1)));
        d.weights[size_t(k + d.half)] = w;
        sum += w;
    }
    for (float& w : d.weights) w = float(w / sum);
    for (double& f : d.topDb) f = -200;
    for (double& f : d.stepDb) f = -200;
    for (double& f : d.trackedDb) f = -200;
}

namespace {
// Four lanes, one SSE register: the eight lanes go through as two halves.
typedef float Quad __attribute__((vector_size(16)));
struct QuadBiquad {
    Quad b0, b1, b2, a1, a2;
};
QuadBiquad half(const LaneBiquad& f, int h) {
    QuadBiquad q;
    for (int k = 0; k < 4; ++k) {
        q.b0[k] = f.b0[4 * h + k];
        q.b1[k] = f.b1[4 * h + k];
        q.b2[k] = f.b2[4 * h + k];
        q.a1[k] = f.a1[4 * h + k];
        q.a2[k] = f.a2[4 * h + k];
    }
    return q;
}
Quad stateHalf(const Lanes& v, int h) { return Quad{v[4 * h], v[4 * h + 1], v[4 * h + 2], v[4 * h + 3]}; }
void setHalf(Lanes& v, int h, Quad q) {
    for (int k = 0; k < 4; ++k) v[4 * h + k] = q[k];
}

// The lanes through both sections over thinned samples `x`, adding each
// hop's energy into `low` and `high` (one Quad per hop for each half).
// The first half (the bands' sum and the bands below 1500 Hz) goes through
// the two sections of the high-pass ahead of them first; then all eight
// lanes through the two sections at once (one register where the
// processor has eight lanes of floats); the last lane is the audio,
// written to `audio`. Each sample's sections wait on the last sample's,
// and the chains of the high-pass and of the sections overlap.
CODEC_LANES_CLONES
void filterLanes(Detector& d, const float* x, size_t count, Quad* low, Quad* high, float* audio) {
    const LaneBiquad p = d.sections[0], q = d.sections[1];
    const QuadBiquad f = half(d.pre[0], 0), g = half(d.pre[1], 0);
    Quad f1 = stateHalf(d.pre[0].z1, 0), f2 = stateHalf(d.pre[0].z2, 0);
    Quad g1 = stateHalf(d.pre[1].z1, 0), g2 = stateHalf(d.pre[1].z2, 0);
    Lanes p1 = p.z1, p2 = p.z2, q1 = q.z1, q2 = q.z2;
    int inHop = d.hopSamples;
    Lanes energy = d.hopEnergy;
    size_t hop = 0;
    for (size_t i = 0; i < count; ++i) {
        const Quad v = Quad{} + x[i];
        // The first half's high-pass.
        const Quad u = f.b0 * v + f1;
        f1 = f.b1 * v - f.a1 * u + f2;
        f2 = f.b2 * v - f.a2 * u;
        const Quad w = g.b0 * u + g1;
        g1 = g.b1 * u - g.a1 * w + g2;
        g2 = g.b2 * u - g.a2 * w;
        // The sections: the high-passed first half, the second as it is.
        const Lanes in = __builtin_shufflevector(w, v, 0, 1, 2, 3, 4, 5, 6, 7);
        const Lanes y = p.b0 * in + p1;
        p1 = p.b1 * in - p.a1 * y + p2;
        p2 = p.b2 * in - p.a2 * y;
        const Lanes z = q.b0 * y + q1;
        q1 = q.b1 * y - q.a1 * z + q2;
        q2 = q.b2 * y - q.a2 * z;
        energy += z * z;
        audio[i] = z[7];
        if (++inHop == d.hopThinned) {
            low[hop] = __builtin_shufflevector(energy, energy, 0, 1, 2, 3);
            high[hop++] = __builtin_shufflevector(energy, energy, 4, 5, 6, 7);
            energy = Lanes{};
            inHop = 0;
        }
    }
    low[hop] = __builtin_shufflevector(energy, energy, 0, 1, 2, 3);
    high[hop] = __builtin_shufflevector(energy, energy, 4, 5, 6, 7);
    d.sections[0].z1 = p1;
    d.sections[0].z2 = p2;
    d.sections[1].z1 = q1;
    d.sections[1].z2 = q2;
    setHalf(d.pre[0].z1, 0, f1);
    setHalf(d.pre[0].z2, 0, f2);
    setHalf(d.pre[1].z1, 0, g1);
    setHalf(d.pre[1].z2, 0, g2);
}
}  // namespace

double thinnedRateFor(double inputRate) { return inputRate / thinFor(inputRate); }

namespace {
// A section's state as if its input had stood at `u` forever; its output
// then, the input of the next.
float settle(LaneBiquad& f, int lane, float u) {
    const float y = u * (f.b0[lane] + f.b1[lane] + f.b2[lane]) / (1 + f.a1[lane] + f.a2[lane]);
    f.z2[lane] = f.b2[lane] * u - f.a2[lane] * y;
    f.z1[lane] = y - f.b0[lane] * u;
    return y;
}

// The bands' filters as if the first sample had stood there forever: a
// recording begins where the input already stands off zero (a DC offset,
// a hum mid-swing), and the step from nothing into it is no sound of the
// recording. (The audio's lane is left as it was.)
void settleBands(Detector& d, float first) {
    for (int b = 0; b < d.bands; ++b) {
        float u = first;
        if (b < 4) u = settle(d.pre[1], b, settle(d.pre[0], b, u));
        settle(d.sections[1], b, settle(d.sections[0], b, u));
    }
}
}  // namespace

namespace {
// The input through the filters, hop by hop: the recording's (the thinned
// audio appended to `audio`, each hop to endHop), or, kRoom, the room's
// heard before it (no audio, each hop to endRoomHop).
template <bool kRoom>
void measure(Detector& d, const float* in, size_t count, std::vector<float>* audio) {
    // Thinned samples in pieces, so that the lanes' filters stay in
    // registers over a piece.
    constexpr size_t kPiece = 1024;
    float x[kPiece];
    Quad low[kPiece + 1], high[kPiece + 1];
    const double scale = 1.0 / d.thin;
    size_t at = 0;
    while (at < count) {
        size_t n = 0;
        if (d.thin == 1) {
            n = std::min(kPiece, count - at);
            std::copy(in + at, in + at + n, x);
            at += n;
        } else {
            for (; at < count && n < kPiece; ++at) {
                d.thinSum += in[at];
                if (++d.thinCount < d.thin) continue;
                x[n++] = float(d.thinSum * scale);
                d.thinSum = 0;
                d.thinCount = 0;
            }
        }
        if (n > 0 && d.hops == 0 && d.hopSamples == 0 && !d.settled) {
            settleBands(d, x[0]);
            d.settled = true;
        }
        // The room's audio is not kept: its lane goes to scratch.
        float scratch[kRoom ? kPiece : 1];
        float* out = scratch;
        if constexpr (!kRoom) {
            const size_t at0 = audio->size();
            audio->resize(at0 + n);
            out = audio->data() + at0;
        }
        filterLanes(d, x, n, low, high, out);
        // The hops the piece completes, in order; the last, unfinished one
        // carries on.
        const size_t hops = (size_t(d.hopSamples) + n) / size_t(d.hopThinned);
        for (size_t k = 0; k < hops; ++k) {
            setHalf(d.hopEnergy, 0, low[k]);
            setHalf(d.hopEnergy, 1, high[k]);
            if constexpr (kRoom)
                endRoomHop(d);
            else
                endHop(d);
        }
        setHalf(d.hopEnergy, 0, low[hops]);
        setHalf(d.hopEnergy, 1, high[hops]);
        d.hopSamples = int((size_t(d.hopSamples) + n) % size_t(d.hopThinned));
    }
}
}  // namespace

void detect(Detector& d, const float* in, size_t count, std::vector<float>& audio) { measure<false>(d, in, count, &audio); }

void hearRoom(Detector& d, const float* in, size_t count) {
    if (count == 0) return;
    measure<true>(d, in, count, nullptr);
    d.roomHeard = true;
    // The recording's hops start at its first sample: the room's last,
    // unfinished hop and frame go (the filters and the smoothing of the
    // levels go on from the room).
    d.hops = 0;
    d.hopSamples = 0;
    d.hopEnergy = Lanes{};
    d.thinSum = 0;
    d.thinCount = 0;
    d.frameHops = 0;
}

float offsetAt(const Detector& d, int64_t hop) {
    return hop < d.offsetsFirst ? 0.0f : d.offsets[size_t(hop - d.offsetsFirst)];
}

void forgetOffsetsBefore(Detector& d, int64_t hop) {
    if (hop - d.offsetsFirst <= 1024) return;
    d.offsets.erase(d.offsets.begin(), d.offsets.begin() + long(hop - d.offsetsFirst));
    d.offsetsFirst = hop;
}

}  // namespace codec
