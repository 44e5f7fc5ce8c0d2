// The sound finder's two searches over the bytes of a recording.
//
// Speeds below 16 bytes per second give a window of 0 bytes, whose count
// never rises above its threshold of 0: the start search runs to the end of
// the recording and finds nothing. A negative speed (only a damaged file
// carries one) gives a negative window, which reaches ahead of the scan
// position, past the end of the recording and, when it fills the buffer,
// past the SampleBuffer; such a search is refused.
#include "sound/finder.h"

#include <bit>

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

// Sets marks.markStart to the start of the sound, or -1 when the window
// never crosses the threshold before the end of the recording.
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
    // The middle of the window that crossed the threshold.
    marks.markStart = marks.startFound ? pos - window / 2 : -1;
}

// Sets marks.markEnd to the end of the sound, or -1 when it was not found.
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
