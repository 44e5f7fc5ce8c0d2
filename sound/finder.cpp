// The sound finder's two searches over the bytes of a recording.
//
// Speeds below 16 bytes per second give a window of 0 bytes, whose count
// never rises above its threshold of 0: the start search runs to the end of
// the recording and finds nothing. A negative speed (only a damaged file
// carries one) gives a negative window, which reaches ahead of the scan
// position, past the end of the recording and, when it fills the buffer,
// past the SampleBuffer; such a search is refused.
#include "sound/finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

struct SoundByteTable {
    bool isSound[256];
};
constexpr SoundByteTable makeSoundByteTable() {
    SoundByteTable t{};
    for (int b = 0; b < 256; ++b) {
        int ones = std::popcount(unsigned(b));
        t.isSound[b] = ones < 3 || ones > 5;
    }
    return t;
}
constexpr SoundByteTable SoundBytes = makeSoundByteTable();
static_assert(SoundBytes.isSound[0x03] && !SoundBytes.isSound[0x07] && !SoundBytes.isSound[0x1F] &&
              SoundBytes.isSound[0x3F]);

struct Recording {
    const uint8_t* bytes;
    int32_t length;
    bool soundAt(int32_t pos) const { return pos >= 0 && pos < length && SoundBytes.isSound[bytes[pos]]; }
};

int16_t thresholdFor(int16_t sensitivity, int16_t window) {
    return int16_t(int16_t(sensitivity * window) / 40);
}

// The sound bytes among positions [from, to) of the recording (those
// outside it are quiet). Sixteen bytes at a time: each byte's count of one
// bits by halves, quarters and nibbles, then the two comparisons.
int32_t soundBytesIn(const Recording& rec, int32_t from, int32_t to) {
    from = std::max(from, int32_t(0));
    to = std::min(to, rec.length);
    typedef uint8_t Lanes __attribute__((vector_size(16)));
    int32_t total = 0, pos = from;
    while (to - pos >= 16) {
        // A lane counts at most 255 before it is added up.
        const int32_t rounds = std::min((to - pos) / 16, int32_t(255));
        Lanes sum{};
        for (int32_t r = 0; r < rounds; ++r, pos += 16) {
            Lanes x;
            std::memcpy(&x, rec.bytes + pos, 16);
            x = x - ((x >> 1) & 0x55);
            x = (x & 0x33) + ((x >> 2) & 0x33);
            x = (x + (x >> 4)) & 0x0F;
            sum -= (Lanes)((x < 3) | (x > 5));  // each true lane is -1
        }
        for (int k = 0; k < 16; ++k) total += sum[k];
    }
    for (; pos < to; ++pos) total += SoundBytes.isSound[rec.bytes[pos]];
    return total;
}

// The second counter after `steps` steps of a search: one more second
// every bytesPerSecond steps, the counters kept in 16 bits as the search
// was written (a speed of 0 or below comes round when the step counter
// wraps to it).
int32_t secondsPeriod(int16_t bytesPerSecond) {
    return bytesPerSecond > 0 ? bytesPerSecond : 65536 + bytesPerSecond;
}

// Both searches slide the window one byte a step and stop at the first
// step where it holds more sound bytes than the threshold. They go a whole
// window at a time while the count cannot cross: a window's count rises by
// at most the sound bytes that come into it, and after a whole window's
// steps, the bytes that left it are those it held.

// Sets marks.markStart to the start of the sound, or -1 when the window
// never crosses the threshold before the end of the recording.
void findStart(const Recording& rec, const SoundSearch& s, int16_t window, SoundMarks& marks) {
    const int32_t threshold = thresholdFor(s.startSensitivity, window);
    // After k steps the window holds positions [k, k + window) and the scan
    // position is window + k; the search stops at the recording's end.
    const int32_t lastStep = std::max(int32_t(0), s.bufferBytes - window);
    int32_t k = 0;
    int32_t count = soundBytesIn(rec, 0, window);
    while (count <= threshold && k < lastStep) {
        if (window == 0) {  // nothing comes in, nothing goes
            k = lastStep;
            break;
        }
        const int32_t steps = std::min(int32_t(window), lastStep - k);
        const int32_t coming = soundBytesIn(rec, k + window, k + window + steps);
        if (count + coming <= threshold) {
            const int32_t leaving = steps == window ? count : soundBytesIn(rec, k, k + steps);
            count += coming - leaving;
            k += steps;
            continue;
        }
        for (int32_t i = 0; i < steps && count <= threshold; ++i, ++k) {
            if (rec.soundAt(k)) --count;
            if (rec.soundAt(k + window)) ++count;
        }
    }
    const int32_t pos = window + k;
    marks.startSeconds = int16_t(1 + k / secondsPeriod(s.bytesPerSecond));
    marks.startFound = pos != s.bufferBytes;
    // The middle of the window that crossed the threshold.
    marks.markStart = marks.startFound ? pos - window / 2 : -1;
}

// Sets marks.markEnd to the end of the sound, or -1 when it was not found.
void findEnd(const Recording& rec, const SoundSearch& s, int16_t window, SoundMarks& marks) {
    const int32_t threshold = thresholdFor(s.endSensitivity, window);
    const int32_t end = s.bufferBytes;
    // After j steps the scan position is end - 1 - window - j and the window
    // holds positions [end - window - j, end - j); the search stops at
    // position 0.
    const int32_t lastStep = std::max(int32_t(0), end - 1 - window);
    int32_t j = 0;
    int32_t count = soundBytesIn(rec, end - window, end);
    while (count <= threshold && j < lastStep) {
        if (window == 0) {  // nothing comes in, nothing goes
            j = lastStep;
            break;
        }
        const int32_t steps = std::min(int32_t(window), lastStep - j);
        const int32_t pos = end - 1 - window - j;
        const int32_t coming = soundBytesIn(rec, pos - steps + 1, pos + 1);
        if (count + coming <= threshold) {
            const int32_t leaving = steps == window ? count : soundBytesIn(rec, end - j - steps, end - j);
            count += coming - leaving;
            j += steps;
            continue;
        }
        for (int32_t i = 0; i < steps && count <= threshold; ++i, ++j) {
            const int32_t at = end - 1 - window - j;
            if (rec.soundAt(at + window)) --count;
            if (rec.soundAt(at)) ++count;
        }
    }
    const int32_t pos = end - 1 - window - j;
    const int16_t firstSeconds = s.bytesPerSecond == 0 ? 0 : int16_t(s.bufferBytes / s.bytesPerSecond);
    marks.endSeconds = int16_t(firstSeconds - j / secondsPeriod(s.bytesPerSecond));
    marks.endFound = pos > 0;
    marks.markEnd = marks.endFound ? pos + window / 2 : -1;
}

}  // namespace

bool isSoundByte(uint8_t sample) { return SoundBytes.isSound[sample]; }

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
    if (!marks.startFound) return marks;  // markEnd keeps its value
    findEnd(rec, search, window, marks);
    // An end before the start (or not found at all) leaves no block.
    if (marks.markEnd < marks.markStart) {
        marks.markStart = -1;
        marks.markEnd = -1;
    }
    return marks;
}
