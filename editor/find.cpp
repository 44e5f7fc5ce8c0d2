// The sound finder as the editor's command "Find Sound(s)": the search of
// sound/finder.cpp over the SampleBuffer, its texts in the message area,
// and the closing redraw of the waveform, the panel and the menu.
#include <cstdint>

#include "editor/loop.h"
#include "editor/panel.h"
#include "editor/sound_commands.h"
#include "editor/state.h"
#include "editor/waveform.h"
#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/text.h"
#include "sound/finder.h"

namespace {

// The recording as far as it can be read: never past the SampleBuffer
// (a bufferBytes above it is read only as far as the buffer goes), nor past
// the end of memory. The SampleBuffer is one run of linear addresses, so the
// search reads it straight from memory rather than normalising a far address
// for each of its two reads per byte.
int32_t readableBytes() {
    int32_t length = editorState.bufferBytes;
    if (length > editorState.maxBufferBytes) length = editorState.maxBufferBytes;
    if (length < 0) length = 0;
    const int32_t toMemoryEnd = int32_t(pc::kMemoryBytes - pc::linearOf(editorState.sampleBufferStart).value);
    if (length > toMemoryEnd) length = toMemoryEnd;
    return length;
}

void drawSeconds(int16_t column, int16_t row, int16_t seconds) {
    char text[4];
    formatDecimal16(seconds, 3, text);
    drawText(column, row, 3, text);
}

// A negative window (a damaged file's speed) cannot be searched: the
// finder says so, like the file errors, and leaves the marks as they were.
void showRefusal() {
    drawText(0, 17, 3, "ERROR: Recording Speed too low to find sound");
    drawText(0, 18, 2, "press a key");
    pc::biosReadKey();
}

}  // namespace

void locateSound() {
    clearBand(kMessageArea, kMessageAreaLines);
    const SoundSearch search{editorState.bufferBytes, editorState.bytesPerSecond, editorState.startSensitivity,
                             editorState.endSensitivity, editorState.markStart, editorState.markEnd};
    const SoundMarks marks = searchSound(pc::hostAddress(editorState.sampleBufferStart), readableBytes(), search);
    if (marks.refused) {
        showRefusal();
        return;
    }
    // Each second counter is drawn where its search stopped: nothing is shown
    // while the search runs (it reads no key and calls no driver), so the
    // screen ends as it would had every second been drawn as it passed.
    drawText(0, 17, 3, "Please Wait, locating word(s)");
    drawText(0, 19, 3, "Looking for start:   1");
    drawSeconds(19, 19, marks.startSeconds);
    if (marks.startFound) {
        drawText(45, 19, 3, "Found");
        drawText(0, 20, 3, "Looking for end:");
        drawSeconds(17, 20, marks.endSeconds);
        if (marks.endFound)
            drawText(45, 20, 3, "Found");
        else
            drawText(0, 20, 3, "End of speech NOT FOUND!");
    }
    editorState.markStart = marks.markStart;
    editorState.markEnd = marks.markEnd;
}

void findSound() {
    locateSound();
    // The texts stay only until the menu covers them; there is no wait.
    clearBand(kWaveformBand, kWaveformBandLines);
    drawWaveform(editorState.viewOffset);
    drawParameterPanel();
    drawMenu();
}
