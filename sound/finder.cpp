// The sound finder: slides a window of 1/16 second over the recording,
// forwards for the start of the sound and backwards for its end, and marks
// the stretch between them as the block.
#include <bit>
#include <cstdint>

#include "editor/loop.h"
#include "editor/state.h"
#include "editor/waveform.h"
#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/panel.h"
#include "screen/text.h"
#include "sound/commands.h"
#include "sound/finder.h"

namespace {

// A byte carries sound when it has fewer than 3 or more than 5 one bits;
// 3 to 5 is what quiet looks like in 1-bit samples.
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

// The recording as the searches read it. Positions outside it (the first
// window of a recording shorter than one window reaches past its end) count
// as quiet, so that nothing outside the SampleBuffer is ever read.
struct Recording {
    const uint8_t* bytes;
    int32_t length;
    bool soundAt(int32_t pos) const { return pos >= 0 && pos < length && SoundBytes.isSound[bytes[pos]]; }
};

Recording recording() {
    int32_t length = editorState.bufferBytes;
    if (length > editorState.maxBufferBytes) length = editorState.maxBufferBytes;
    if (length < 0) length = 0;
    const int32_t toMemoryEnd = int32_t(pc::kMemoryBytes - pc::linearOf(editorState.sampleBufferStart).value);
    if (length > toMemoryEnd) length = toMemoryEnd;
    return Recording{pc::hostAddress(editorState.sampleBufferStart), length};
}

void drawSeconds(int16_t column, int16_t row, int16_t seconds) {
    char text[4];
    formatDecimal16(seconds, 3, text);
    drawText(column, row, 3, text);
}

int16_t thresholdFor(int16_t sensitivity, int16_t window) {
    return int16_t(int16_t(sensitivity * window) / 40);
}

// Returns the start of the sound, or -1 when the window never crosses the
// threshold before the end of the recording.
int32_t findStart(const Recording& rec, int16_t window) {
    const int16_t bytesPerSecond = editorState.bytesPerSecond;
    const int32_t bufferBytes = editorState.bufferBytes;
    const int16_t threshold = thresholdFor(editorState.startSensitivity, window);
    int32_t pos = 0;
    int16_t count = 0, steps = 0, seconds = 1;
    drawText(0, 19, 3, "Looking for start:   1");
    for (int16_t i = 0; i < window; ++i, ++pos)
        if (rec.soundAt(pos)) ++count;
    for (;;) {
        if (count > threshold) break;
        if (pos >= bufferBytes) break;
        if (++steps == bytesPerSecond) {
            steps = 0;
            drawSeconds(19, 19, ++seconds);
        }
        if (rec.soundAt(pos - window)) --count;
        if (rec.soundAt(pos)) ++count;
        ++pos;
    }
    if (pos == bufferBytes) return -1;
    drawText(45, 19, 3, "Found");
    // The middle of the window that crossed the threshold.
    return pos - window / 2;
}

// Returns the end of the sound, or -1 when it was not found.
int32_t findEnd(const Recording& rec, int16_t window) {
    const int16_t bytesPerSecond = editorState.bytesPerSecond;
    const int32_t bufferBytes = editorState.bufferBytes;
    const int16_t threshold = thresholdFor(editorState.endSensitivity, window);
    int16_t count = 0, steps = 0;
    int16_t seconds = int16_t(bufferBytes / bytesPerSecond);
    drawText(0, 20, 3, "Looking for end:");
    drawSeconds(17, 20, seconds);
    int32_t pos = bufferBytes - 1;
    for (int16_t i = 0; i < window; ++i, --pos)
        if (rec.soundAt(pos)) ++count;
    for (;;) {
        if (count > threshold) break;
        if (pos <= 0) break;
        if (++steps == bytesPerSecond) {
            drawSeconds(17, 20, --seconds);
            steps = 0;
        }
        if (rec.soundAt(pos + window)) --count;
        if (rec.soundAt(pos)) ++count;
        --pos;
    }
    if (pos > 0) {
        drawText(45, 20, 3, "Found");
        return pos + window / 2;
    }
    drawText(0, 20, 3, "End of speech NOT FOUND!");
    return -1;
}

// Below 16 bytes per second the window would hold no byte at all (or, for
// a negative speed from a damaged file, a negative count), and no window
// could tell sound from quiet. The finder then says so, like the file
// errors, and leaves the marks as they were.
bool refuseSpeed(int16_t window) {
    if (window > 0) return false;
    drawText(0, 17, 3, "ERROR: Recording Speed too low to find sound");
    drawText(0, 18, 2, "press a key");
    pc::biosReadKey();
    return true;
}

}  // namespace

void locateSound() {
    clearBand(kMessageArea, kMessageAreaLines);
    const int16_t window = int16_t(editorState.bytesPerSecond / 16);
    if (refuseSpeed(window)) return;
    drawText(0, 17, 3, "Please Wait, locating word(s)");
    const Recording rec = recording();
    editorState.markStart = findStart(rec, window);
    if (editorState.markStart == -1) return;  // markEnd keeps its value
    editorState.markEnd = findEnd(rec, window);
    // An end before the start (or not found at all) leaves no block.
    if (editorState.markEnd < editorState.markStart) {
        editorState.markStart = -1;
        editorState.markEnd = -1;
    }
}

void findSound() {
    locateSound();
    // The messages stay only until the menu covers them; there is no wait.
    clearBand(kWaveformBand, kWaveformBandLines);
    drawWaveform(editorState.viewOffset);
    drawParameterPanel();
    drawMenu();
}
