// The waveform window (640 bytes of the SampleBuffer, one byte per pixel
// column, as a line graph between y 17 and 33) and the read-out of the
// window centre on row 0.
//
// What the window shows outside the recording: the moves of the command loop
// can put the window's first column as low as position -640 and its last
// one past the end of the recording (Home and End centre a mark, End and
// Ctrl-End with a recording shorter than a window, a Right step taken near the
// end). Column x shows the byte at viewOffset + x wherever that position lies
// in the SampleBuffer, also past bufferBytes: those are the bytes W plays
// there, so what is seen is what is heard. Positions before 0 or from
// maxBufferBytes on hold no samples (with the default buffer size the
// positions past the recording lie outside the SampleBuffer altogether):
// they are neither read nor plotted, a segment is drawn when both of its ends
// lie in the buffer, and those columns stay blank. Mark lines are drawn
// wherever a mark lies in the window, in the buffer or not.
#include "editor/waveform.h"

#include <array>
#include <cassert>
#include <cstddef>

#include "editor/state.h"
#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/text.h"

namespace {
constexpr int16_t kBaseY = 33;       // density 0; density 8 is at 17
constexpr int16_t kTopY = 17;
constexpr int16_t kLastColumn = 639;
constexpr int16_t kStepColumns = 8;
constexpr uint16_t kSolid = 0xFFFF, kDotted = 0xAAAA;
constexpr uint16_t kBlockPlanes = 3, kGraphPlanes = 2, kMarkPlanes = 1;

constexpr std::array<uint8_t, 256> makeDensityTable() {
    std::array<uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        for (int bit = 0; bit < 8; ++bit) t[std::size_t(b)] = uint8_t(t[std::size_t(b)] + ((b >> bit) & 1));
    return t;
}
constexpr std::array<uint8_t, 256> kDensity = makeDensityTable();
static_assert(kDensity[0x00] == 0 && kDensity[0x0F] == 4 && kDensity[0x55] == 4 && kDensity[0xFF] == 8);

// Positions are 32-bit and wrap as the 8088's do; a damaged speed can walk
// viewOffset anywhere, and nothing here may overflow on the way.
int32_t at(int32_t offset, int32_t x) { return int32_t(uint32_t(offset) + uint32_t(x)); }

// End of what may be read and plotted: the whole SampleBuffer.
int32_t bufferEnd() { return editorState.maxBufferBytes < 0 ? 0 : editorState.maxBufferBytes; }

int16_t heightAt(int32_t pos) {
    assert(pos >= 0 && pos < editorState.maxBufferBytes);
    return int16_t(kBaseY - 2 * kDensity[sampleByte(pos)]);
}

constexpr int16_t kNoPoint = -1;

// Segments firstX..lastX of the window whose column 0 shows `offset`. With
// `peek`, the keyboard is looked at before each segment and the drawing stops
// when a key waits (the key stays for the command loop).
void drawSegments(int32_t offset, int16_t firstX, int16_t lastX, bool peek) {
    const int32_t end = bufferEnd();
    const int32_t markStart = editorState.markStart, markEnd = editorState.markEnd;
    int32_t p = at(offset, firstX - 1);
    int16_t prevY = (p >= 0 && p < end) ? heightAt(p) : kNoPoint;
    for (int16_t x = firstX; x <= lastX; ++x) {
        if (peek && pc::biosKeyWaiting()) return;
        p = at(offset, x);
        if (p < 0 || p >= end) {
            prevY = kNoPoint;
            continue;
        }
        int16_t y = heightAt(p);
        if (prevY != kNoPoint) {
            uint16_t planes = (markStart < p && p < markEnd) ? kBlockPlanes : kGraphPlanes;
            drawLine(int16_t(x - 1), prevY, x, y, kSolid, planes);
        }
        prevY = y;
    }
}

// The dotted line of each set mark whose column lies strictly between
// `after` and `before`.
void drawMarkLines(int32_t offset, int32_t after, int32_t before) {
    for (int32_t m : {editorState.markStart, editorState.markEnd}) {
        if (m == -1) continue;
        int64_t x = int64_t(m) - int64_t(offset);
        if (x > after && x < before)
            drawLine(int16_t(x), kTopY, int16_t(x), kBaseY, kDotted, kMarkPlanes);
    }
}

// Turns the blank in front of the first digit of `text` (width characters)
// into '-', for the negative positions that the formatter writes unsigned.
void signNegative(char* text, int width) {
    for (int i = 0; i < width; ++i) {
        if (text[i] != ' ') {
            if (i > 0) text[i - 1] = '-';
            return;
        }
    }
}
}  // namespace

uint8_t byteDensity(uint8_t sample) { return kDensity[sample]; }

void drawWaveform(int32_t offset) {
    drawSegments(offset, 1, kLastColumn, true);
    // Also after an early stop. A mark in column 0 or 639 gets no line here.
    drawMarkLines(offset, 0, kLastColumn);
}

void stepWindowForward() {
    shiftBandLeft(kWaveformBand, kWaveformBandLines);
    editorState.viewOffset = at(editorState.viewOffset, kStepColumns);
    drawSegments(editorState.viewOffset, kLastColumn - kStepColumns + 1, kLastColumn, false);
    // Columns 631 to 639. Column 631 was column 639 before the shift, where a
    // full drawing puts no mark line, and segment 632 has just been drawn
    // into it: its mark line is drawn again, as the back step does for
    // column 8, so that the step shows what a full drawing would.
    drawMarkLines(editorState.viewOffset, kLastColumn - kStepColumns - 1, kLastColumn + 1);
}

void stepWindowBack() {
    shiftBandRight(kWaveformBand, kWaveformBandLines);
    editorState.viewOffset = at(editorState.viewOffset, -kStepColumns);
    drawSegments(editorState.viewOffset, 1, kStepColumns, false);
    drawMarkLines(editorState.viewOffset, 0, kStepColumns + 2);
}

// The window centre can lie below 0 (down to -320); the formatter writes no
// sign, so a '-' is put in front of the first digit of the bytes and of the
// whole seconds. Both fields keep their width, so the next read-out covers
// a sign drawn before.
void showPosition() {
    const int32_t pos = at(editorState.viewOffset, 320);
    char bytes[8];
    formatDecimal32(pos, 7, bytes);
    if (pos < 0) signNegative(bytes, 7);
    drawText(21, 0, 2, bytes);

    // Thousandths of a second; a division by a speed of 0 yields 0.
    const int32_t speed = editorState.bytesPerSecond;
    const int32_t ms = speed == 0 ? 0 : int32_t(int64_t(int32_t(uint32_t(pos) * 1000u)) / speed);
    char t[11];
    formatDecimal32(ms, 10, t);
    for (int i = 6; i < 10; ++i)
        if (t[i] == ' ') t[i] = '0';
    if (ms < 0) signNegative(t, 7);
    drawText(43, 0, 2, t + 7);
    drawText(42, 0, 2, ".");
    t[7] = 0;
    drawText(35, 0, 2, t);
}
