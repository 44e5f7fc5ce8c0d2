// The parameter panel (the values beside the labels of rows 0 and 5 to 13)
// and the Edit Parms form, which edits six of them in the panel's places.
#include "editor/panel.h"

#include <cstdint>

#include "editor/state.h"
#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/text.h"

namespace {
constexpr int16_t kValueColumn = 25;
constexpr int16_t kMarkedColumn = 61;
constexpr int16_t kValueAttribute = 2;
constexpr int16_t kNoteRow = 21;

// A 32-bit division by zero yields 0: a damaged file can load a speed of 0,
// and every time shown then reads 0 instead of failing.
int32_t divide(int64_t value, int32_t by) { return by == 0 ? 0 : int32_t(value / by); }

int32_t hundredths(int32_t bytes) { return divide(int64_t(bytes) * 100, editorState.bytesPerSecond); }

// A time in hundredths as 7 cells of whole seconds, ".", 2 cells of hundredths.
void drawSeconds(int16_t column, int16_t row, int32_t h) {
    char t[10];
    formatDecimal32(h, 9, t);
    for (int i = 6; i < 9; ++i)
        if (t[i] == ' ') t[i] = '0';
    drawText(int16_t(column + 8), row, kValueAttribute, t + 7);
    t[7] = 0;
    drawText(column, row, kValueAttribute, t);
    drawText(int16_t(column + 7), row, kValueAttribute, ".");
}

void drawNumber32(int16_t column, int16_t row, int32_t value) {
    char t[8];
    formatDecimal32(value, 7, t);
    drawText(column, row, kValueAttribute, t);
}

void drawNumber16(int16_t column, int16_t row, int16_t value) {
    char t[8];
    formatDecimal16(value, 7, t);
    drawText(column, row, kValueAttribute, t);
}

const char* fileKindText() { return editorState.fileKind != 0 ? ".MUR" : ".BIN"; }

// ---- The form's fields ----------------------------------------------------

constexpr int32_t kMurNoteBytes = 60000;
constexpr int32_t kBinLimitBytes = 45000;
constexpr int16_t kSlowestSpeed = 1000, kFastestSpeed = 20000;
constexpr int16_t kLeastSensitivity = 1, kMostSensitivity = 9;

FieldExit editBufferSize() {
    int32_t v = editorState.bufferBytes;
    FieldExit exit = editNumber32(&v, 7, kValueColumn, 8, kValueAttribute);
    if (editorState.fileKind != 0) {
        if (v <= editorState.maxBufferBytes) {
            editorState.bufferBytes = v;
            if (v > kMurNoteBytes)
                drawText(0, kNoteRow, 3, "NOTE: .MUR files larger than 60000 bytes CANNOT by used by WAKEBELL");
        }
    } else if (v > kBinLimitBytes) {
        drawText(0, kNoteRow, 3, "NOTE: .BIN files Must Be 45000 bytes or smaller");
    } else if (v <= editorState.maxBufferBytes) {
        editorState.bufferBytes = v;
    }
    return exit;
}

FieldExit editSpeed() {
    int16_t v = editorState.bytesPerSecond;
    FieldExit exit = editNumber16(&v, 7, kValueColumn, 9, kValueAttribute);
    if (v >= kSlowestSpeed && v <= kFastestSpeed) editorState.bytesPerSecond = v;
    return exit;
}

// Whole seconds; typing the seconds already shown keeps the exact size.
FieldExit editRecordingTime() {
    const int32_t shown = divide(editorState.bufferBytes, editorState.bytesPerSecond);
    int16_t s = int16_t(shown);
    drawText(33, 10, kValueAttribute, "  ");
    FieldExit exit = editNumber16(&s, 7, kValueColumn, 10, kValueAttribute);
    if (s != int16_t(divide(editorState.bufferBytes, editorState.bytesPerSecond))) {
        int32_t p = int32_t(s) * int32_t(editorState.bytesPerSecond);
        // A negative product comes only from a damaged (negative) speed; a
        // negative buffer size would mean nothing, so it is refused too.
        if (p < editorState.maxBufferBytes && p >= 0) editorState.bufferBytes = p;
    }
    return exit;
}

FieldExit editSensitivity(int16_t* sensitivity, int16_t row) {
    int16_t v = *sensitivity;
    FieldExit exit = editNumber16(&v, 7, kValueColumn, row, kValueAttribute);
    if (v >= kLeastSensitivity && v <= kMostSensitivity) *sensitivity = v;
    return exit;
}

FieldExit editStartSensitivity() { return editSensitivity(&editorState.startSensitivity, 11); }
FieldExit editEndSensitivity() { return editSensitivity(&editorState.endSensitivity, 12); }

// B and M choose the kind; the field shows it in attribute 1 while it waits.
FieldExit editFileKind() {
    drawText(kValueColumn, 13, 1, fileKindText());
    for (;;) {
        switch (pc::biosReadKey()) {
        case 'B':
        case 'b':
            editorState.fileKind = 0;
            return Next;
        case 'M':
        case 'm':
            editorState.fileKind = 1;
            return Next;
        case pc::key::Enter:
        case pc::key::Down:
            return Next;
        case pc::key::Up:
            return Previous;
        case pc::key::Esc:
        case pc::key::F1:
            return Leave;
        default:
            break;  // every other key is ignored
        }
    }
}

// The fields in the order of ParmField, 0 to 5.
struct ParmField {
    FieldExit (*edit)();
};
constexpr ParmField ParmFields[] = {
    // editor of the field (applies what it accepts)
    {editBufferSize},
    {editSpeed},
    {editRecordingTime},
    {editStartSensitivity},
    {editEndSensitivity},
    {editFileKind},
};
constexpr int16_t kFieldCount = int16_t(sizeof ParmFields / sizeof ParmFields[0]);
static_assert(kFieldCount == 6);
}  // namespace

void drawParameterPanel() {
    const EditorState& s = editorState;
    char t[8];
    drawText(60, 0, kValueAttribute, "0.");
    formatDecimal32(divide(6400000, s.bytesPerSecond), 4, t);
    for (int i = 0; i < 4; ++i)
        if (t[i] == ' ') t[i] = '0';
    drawText(62, 0, kValueAttribute, t);

    drawNumber32(kValueColumn, 5, s.maxBufferBytes);
    drawSeconds(kValueColumn, 6, hundredths(s.maxBufferBytes));
    drawNumber32(kValueColumn, 8, s.bufferBytes);
    drawNumber16(kValueColumn, 9, s.bytesPerSecond);
    drawSeconds(kValueColumn, 10, hundredths(s.bufferBytes));
    drawNumber16(kValueColumn, 11, s.startSensitivity);
    drawNumber16(kValueColumn, 12, s.endSensitivity);
    drawText(kValueColumn, 13, kValueAttribute, fileKindText());

    if (s.markStart == -1 || s.markEnd == -1) {
        drawText(kMarkedColumn, 5, kValueAttribute, "NA      ");
        drawText(kMarkedColumn, 6, kValueAttribute, "NA         ");
    } else {
        int32_t marked = int32_t(uint32_t(s.markEnd) - uint32_t(s.markStart));
        drawNumber32(kMarkedColumn, 5, marked);
        drawSeconds(kMarkedColumn, 6, hundredths(marked));
    }
}

void editParms() {
    clearBand(kMessageArea, kMessageAreaLines);
    drawText(0, 17, 2, "Use up and down arrow keys to move cursor");
    drawText(0, 18, 2, "Change the options you wish, then press ESC to exit");
    int16_t field = 0;
    for (;;) {
        drawParameterPanel();
        FieldExit exit = ParmFields[field].edit();
        if (exit == Leave) break;
        field = int16_t(field + exit);
        if (field < 0) field = 0;
        if (field > kFieldCount - 1) field = kFieldCount - 1;
    }
    drawParameterPanel();
}
