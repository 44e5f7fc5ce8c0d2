// murmex start-up: the editor's state, the layout of free memory, the fixed
// part of the screen, and the program's entry.
#include <cstring>

#include "editor/load.h"
#include "editor/loop.h"
#include "editor/panel.h"
#include "editor/state.h"
#include "editor/title.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/startup.h"
#include "screen/graphics.h"
#include "screen/text.h"
#include "sound/driver.h"

EditorState editorState;

namespace {
// Kind of item, position, colour, content of the fixed screen, top to bottom.
struct FixedItem {
    enum Kind { Text, Line } kind;
    int16_t x0, y0, x1, y1;  // text: column, row; line: end points
    int16_t colour;
    const char* text;
};
constexpr FixedItem kFixedScreen[] = {
    // kind        x0   y0   x1   y1  colour  content
    {FixedItem::Text, 0, 0, 0, 0, 3, "View Window: Offset:"},
    {FixedItem::Text, 29, 0, 0, 0, 3, "Bytes"},
    {FixedItem::Text, 47, 0, 0, 0, 3, "Secs  Width:"},
    {FixedItem::Text, 67, 0, 0, 0, 3, "Secs"},
    {FixedItem::Line, 0, 10, 639, 10, 1, nullptr},    // top rule of the waveform band
    {FixedItem::Line, 0, 38, 639, 38, 1, nullptr},    // bottom rule of the waveform band
    {FixedItem::Line, 319, 36, 319, 124, 1, nullptr}, // divider of the parameter panel
    {FixedItem::Line, 319, 10, 319, 12, 1, nullptr},  // tick at the window centre
    {FixedItem::Text, 0, 5, 0, 0, 3, "Max Buffer Size (Bytes):"},
    {FixedItem::Text, 0, 6, 0, 0, 3, "Max Record Time (Secs):"},
    {FixedItem::Line, 0, 60, 639, 60, 1, nullptr},    // rule under rows 5 and 6
    {FixedItem::Text, 0, 8, 0, 0, 3, "Buffer Size (Bytes):"},
    {FixedItem::Text, 0, 9, 0, 0, 3, "Recording Speed:"},
    {FixedItem::Text, 0, 10, 0, 0, 3, "Recording Time:"},
    {FixedItem::Text, 0, 11, 0, 0, 3, "Start Sensitivity:"},
    {FixedItem::Text, 0, 12, 0, 0, 3, "End Sensitivity:"},
    {FixedItem::Text, 0, 13, 0, 0, 3, ".MUR or .BIN file:"},
    {FixedItem::Text, 41, 5, 0, 0, 3, "Marked Buffer Size:"},
    {FixedItem::Text, 41, 6, 0, 0, 3, "Marked Record Time:"},
    {FixedItem::Text, 41, 8, 0, 0, 2, "Other Commands:"},
    {FixedItem::Text, 41, 9, 0, 0, 2, "[] - Mark start([), end(]) of Block"},
    {FixedItem::Text, 41, 10, 0, 0, 2, "C - Clear Marks"},
    {FixedItem::Text, 41, 11, 0, 0, 2, "W - Listen to window"},
    {FixedItem::Text, 41, 12, 0, 0, 2, "1-9 - Listen to # seconds"},
    {FixedItem::Text, 41, 13, 0, 0, 2, "B - Playback marked block"},
    {FixedItem::Text, 41, 14, 0, 0, 2, "F - Find Sound(s)"},
    {FixedItem::Text, 0, 24, 0, 0, 1, "Murmex - records, edits and saves 1-bit sound"},
    {FixedItem::Line, 0, 124, 639, 124, 1, nullptr},  // rule under the parameter panel
};
static_assert(sizeof kFixedScreen / sizeof kFixedScreen[0] == 28);

constexpr int kMaxCommandLineName = 19;
}  // namespace

void clearSampleBuffer() {
    int32_t remaining = editorState.maxBufferBytes;
    pc::FarPtr p = editorState.sampleBufferStart;
    while (remaining > kPieceBytes) {
        pc::fillMemory(p, 0, uint32_t(kPieceBytes));
        p = pc::advance(p, kPieceBytes);
        remaining -= kPieceBytes;
    }
    if (remaining > 0) pc::fillMemory(p, 0, uint32_t(remaining));
}

void drawFixedScreen() {
    initGraphics(14, 12, 9, 0);
    for (const FixedItem& item : kFixedScreen) {
        if (item.kind == FixedItem::Text)
            drawText(item.x0, item.y0, item.colour, item.text);
        else
            drawLine(item.x0, item.y0, item.x1, item.y1, 0xFFFF, uint16_t(item.colour));
    }
}

namespace {
// The host's word on the command line (a sound file for the next Record,
// a file it could not take) on the error row, as Load's messages are,
// until a key; that key is not lost: it goes on to the menu (R records),
// unless it is Esc.
void showStartNote() {
    char note[81];
    bool error = pc::startNote(note, int(sizeof note));
    if (note[0] == 0) return;
    drawParameterPanel();  // the values the Record it speaks of will take
    drawText(0, 20, error ? 3 : 2, note);
    drawText(0, 21, 2, "press a key");
    pc::KeyCode key = pc::biosReadKey();
    clearBand(kMessageArea, kMessageAreaLines);
    if (key != pc::key::Esc && !pc::terminating()) pc::pushKey(key);
}
}  // namespace

void initEditor() {
    editorState.maxBufferBytes = pc::freeMemoryBytes - kNameTableBytes;
    editorState.bufferBytes = editorState.maxBufferBytes;
    editorState.bytesPerSecond = 3600;
    editorState.fileKind = 1;
    editorState.startSensitivity = 5;
    editorState.endSensitivity = 5;
    editorState.markStart = -1;
    editorState.markEnd = -1;
    editorState.unsaved = 0;
    forgetRecordingName();
    editorState.viewOffset = 0;
    editorState.nameTableStart = pc::freeMemoryStart;
    editorState.sampleBufferStart = pc::advance(pc::freeMemoryStart, kNameTableBytes);
    clearSampleBuffer();
    drawFixedScreen();
}

int murmexMain(int argc, char** argv) {
    // The NameTable takes the first 5200 bytes; without room for at least
    // one second of samples behind it there is nothing to record into, so
    // the program says so and ends before it touches the screen.
    if (pc::freeMemoryBytes - kNameTableBytes < 3600) {
        pc::dosWriteText("Murmex: not enough free memory for the sample buffer\r\n");
        return 0;
    }
    initEditor();
    showStartNote();
    if (argc > 1) {
        char name[kMaxCommandLineName + 1] = {};
        std::strncpy(name, argv[1], kMaxCommandLineName);
        pc::copyToMemory(editorState.nameTableStart, name, kMaxCommandLineName + 1);
        loadCommand(true);  // a failed load has shown its message; start-up goes on
    }
    commandLoop();
    restoreTextMode();
    return 0;
}
