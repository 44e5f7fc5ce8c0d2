// The sound finder's search, which skips a window at a time where the
// count cannot cross its threshold, against the search that steps one byte
// at a time (kept here as it was written): the same marks, flags and second
// counters on random and recorded buffers, at every speed and sensitivity.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "sound/finder.h"
#include "tests/sound_signals.h"

namespace {

// ---- The search as it was first written: one byte a step -----------------
namespace stepwise {

bool isSound(uint8_t b) {
    int ones = std::popcount(unsigned(b));
    return ones < 3 || ones > 5;
}

struct Recording {
    const uint8_t* bytes;
    int32_t length;
    bool soundAt(int32_t pos) const { return pos >= 0 && pos < length && isSound(bytes[pos]); }
};

int16_t thresholdFor(int16_t sensitivity, int16_t window) { return int16_t(int16_t(sensitivity * window) / 40); }

void findStart(const Recording& rec, const SoundSearch& s, int16_t window, SoundMarks& marks) {
    const int16_t threshold = thresholdFor(s.startSensitivity, window);
    int32_t pos = 0;
    int16_t count = 0, steps = 0, seconds = 1;
    for (int16_t i = 0; i < window; ++i, ++pos)
        if (rec.soundAt(pos)) ++count;
    for (;;) {
        if (count > threshold) break;
        if (pos >= s.bufferBytes) break;
        if (++steps == s.bytesPerSecond) {
            steps = 0;
            ++seconds;
        }
        if (rec.soundAt(pos - window)) --count;
        if (rec.soundAt(pos)) ++count;
        ++pos;
    }
    marks.startSeconds = seconds;
    marks.startFound = pos != s.bufferBytes;
    marks.markStart = marks.startFound ? pos - window / 2 : -1;
}

void findEnd(const Recording& rec, const SoundSearch& s, int16_t window, SoundMarks& marks) {
    const int16_t threshold = thresholdFor(s.endSensitivity, window);
    int16_t count = 0, steps = 0;
    int16_t seconds = s.bytesPerSecond == 0 ? 0 : int16_t(s.bufferBytes / s.bytesPerSecond);
    int32_t pos = s.bufferBytes - 1;
    for (int16_t i = 0; i < window; ++i, --pos)
        if (rec.soundAt(pos)) ++count;
    for (;;) {
        if (count > threshold) break;
        if (pos <= 0) break;
        if (++steps == s.bytesPerSecond) {
            --seconds;
            steps = 0;
        }
        if (rec.soundAt(pos + window)) --count;
        if (rec.soundAt(pos)) ++count;
        --pos;
    }
    marks.endSeconds = seconds;
    marks.endFound = pos > 0;
    marks.markEnd = marks.endFound ? pos + window / 2 : -1;
}

SoundMarks searchSound(const uint8_t* bytes, int32_t readableBytes, const SoundSearch& search) {
    SoundMarks marks{};
    marks.markStart = search.markStart;
    marks.markEnd = search.markEnd;
    const int16_t window = int16_t(search.bytesPerSecond / 16);
    if (window < 0) {
        marks.refused = true;
        return marks;
    }
    const Recording rec{bytes, readableBytes < 0 ? 0 : readableBytes};
    findStart(rec, search, window, marks);
    if (!marks.startFound) return marks;
    findEnd(rec, search, window, marks);
    if (marks.markEnd < marks.markStart) {
        marks.markStart = -1;
        marks.markEnd = -1;
    }
    return marks;
}

}  // namespace stepwise

// ---- Buffers ------------------------------------------------------------------

// Bytes of 4 one bits (quiet) with sound bytes (0 to 2 or 6 to 8 one bits)
// at `density`, in bursts of about `burstBytes` when that is above 0.
std::vector<uint8_t> randomBuffer(size_t length, double density, int burstBytes, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> quiet, sound;
    for (int b = 0; b < 256; ++b) (stepwise::isSound(uint8_t(b)) ? sound : quiet).push_back(uint8_t(b));
    std::vector<uint8_t> out(length);
    std::uniform_real_distribution<double> unit(0, 1);
    bool inBurst = false;
    for (size_t i = 0; i < length; ++i) {
        if (burstBytes > 0 && i % size_t(burstBytes) == 0) inBurst = unit(random) < 0.3;
        double p = burstBytes > 0 ? (inBurst ? density : density / 20) : density;
        const std::vector<uint8_t>& from = unit(random) < p ? sound : quiet;
        out[i] = from[random() % from.size()];
    }
    return out;
}

// What Record makes of quiet with spoken-like bursts (tones in noise) at
// `bytesPerSecond`.
std::vector<uint8_t> recordedBuffer(double bytesPerSecond, double seconds) {
    const double rate = 48000;
    std::vector<float> audio = soundsignals::noise(size_t(rate * seconds), -50);
    for (double at : {1.0, 2.6, 4.1}) {
        std::vector<float> burst = soundsignals::tone(size_t(rate * 0.7), 220 + 180 * at, rate, 0.4);
        for (size_t i = 0; i < burst.size() && size_t(rate * at) + i < audio.size(); ++i)
            audio[size_t(rate * at) + i] += burst[i] * float(std::sin(M_PI * double(i) / double(burst.size())));
    }
    codec::Encoder e;
    codec::startEncoder(e, bytesPerSecond, rate);
    std::vector<uint8_t> bytes;
    codec::encode(e, audio.data(), audio.size(), bytes);
    codec::finishEncoder(e, bytes);
    codec::stopEncoder(e);
    return bytes;
}

std::string describe(const SoundMarks& m) {
    return "start " + std::to_string(m.markStart) + " end " + std::to_string(m.markEnd) + " refused " +
           std::to_string(m.refused) + " found " + std::to_string(m.startFound) + "/" + std::to_string(m.endFound) +
           " seconds " + std::to_string(m.startSeconds) + "/" + std::to_string(m.endSeconds);
}

bool same(const SoundMarks& a, const SoundMarks& b) {
    return a.markStart == b.markStart && a.markEnd == b.markEnd && a.refused == b.refused &&
           a.startFound == b.startFound && a.endFound == b.endFound && a.startSeconds == b.startSeconds &&
           a.endSeconds == b.endSeconds;
}

// Every pair of sensitivities 1 to 9 (and a few no form allows) over `bytes`
// searched as a recording of bufferBytes, of which readableBytes can be read.
void expectSameMarks(const std::string& name, const std::vector<uint8_t>& bytes, int32_t bufferBytes,
                     int32_t readableBytes, int16_t bytesPerSecond) {
    std::vector<int16_t> sensitivities = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (bytesPerSecond == 3600) sensitivities.insert(sensitivities.end(), {0, -4, 10, 40});
    int failures = 0;
    for (int16_t start : sensitivities)
        for (int16_t end : sensitivities) {
            const SoundSearch search{bufferBytes, bytesPerSecond, start, end, 123, 4567};
            const SoundMarks want = stepwise::searchSound(bytes.data(), readableBytes, search);
            const SoundMarks got = searchSound(bytes.data(), readableBytes, search);
            if (!same(want, got) && ++failures <= 3)
                ADD_FAILURE() << name << " at " << bytesPerSecond << " bytes/s, sensitivities " << start << "/" << end
                              << ", " << bufferBytes << " bytes (" << readableBytes << " readable): "
                              << describe(got) << ", stepwise " << describe(want);
        }
}

TEST(FinderSearch, SameMarksAsTheStepwiseSearchOnRandomBuffers) {
    struct Case {
        const char* name;
        double density;  // of sound bytes (within bursts)
        int burstBytes;  // 0: no bursts, sound bytes spread evenly
    } const cases[] = {
        // name                 density  burstBytes
        {"quiet", 0.0, 0},
        {"sparse sound bytes", 0.05, 0},
        {"near the threshold", 0.125, 0},
        {"half sound", 0.5, 0},
        {"all sound", 1.0, 0},
        {"short bursts", 0.6, 90},
        {"long bursts", 0.4, 4000},
        {"faint long bursts", 0.15, 20000},
    };
    const int16_t speeds[] = {-15, -1, 0, 1, 15, 16, 17, 31, 100, 1000, 3600, 8000, 20000, 32767};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = randomBuffer(30000, c.density, c.burstBytes, seed++);
        for (int16_t speed : speeds)
            expectSameMarks(c.name, bytes, int32_t(bytes.size()), int32_t(bytes.size()), speed);
    }
}

// Recordings shorter than a window, a window long, read only in part, or
// read past their end (the SampleBuffer goes on behind the recording).
TEST(FinderSearch, SameMarksAtTheEdgesOfTheRecording) {
    const std::vector<uint8_t> bytes = randomBuffer(40000, 0.5, 300, 99);
    struct Case {
        const char* name;
        int32_t bufferBytes, readableBytes;
    } const cases[] = {
        // name                       bufferBytes readableBytes
        {"empty", 0, 0},
        {"one byte", 1, 1},
        {"shorter than a window", 100, 100},
        {"a window long", 225, 225},
        {"a window and one byte", 226, 226},
        {"read in part", 30000, 12000},
        {"read past its end", 20000, 40000},
        {"none readable", 5000, 0},
        {"negative readable", 5000, -7},
    };
    for (const Case& c : cases)
        for (int16_t speed : {int16_t(16), int16_t(1000), int16_t(3600), int16_t(20000)})
            expectSameMarks(c.name, bytes, c.bufferBytes, c.readableBytes, speed);
}

TEST(FinderSearch, SameMarksOnRecordedBuffers) {
    for (int16_t speed : {int16_t(1000), int16_t(3600), int16_t(8000), int16_t(20000)}) {
        const std::vector<uint8_t> bytes = recordedBuffer(speed, 6);
        ASSERT_GT(bytes.size(), size_t(speed) * 5);
        expectSameMarks("recorded", bytes, int32_t(bytes.size()), int32_t(bytes.size()), speed);
    }
}

}  // namespace
