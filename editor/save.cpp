// The Save command. Every write is checked, the header and the last piece
// of a .MUR file and every write of a .BIN file included: a save that the
// disk did not take completely is reported and leaves `unsaved` as it was,
// so that the recording is not lost at exit unnoticed. Over an existing
// file DOS writes a new one and puts it in place at the close, so a save
// that fails leaves the old file as it was.
#include "editor/save.h"

#include "editor/state.h"
#include "editor/title.h"
#include "files/formats.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/text.h"

namespace {

constexpr int16_t kNameWidth = 70;
constexpr char kBlankLine[] =
    "                                                                                ";
static_assert(sizeof kBlankLine == 81);

// A failure: the message in colour 3, "press a key" below it, one key.
void showFailure(const char* message) {
    drawText(0, 21, 3, message);
    drawText(0, 22, 2, "press a key");
    pc::biosReadKey();
}

// Asks before an existing file is replaced; true when it may be.
bool mayOverwrite() {
    drawText(0, 18, 3, "File Exists! Overwrite? (Y/N)?");
    pc::KeyCode k;
    do {
        k = pc::biosReadKey();
        if (pc::terminating()) return false;  // the program is ending: the file stays as it is
    } while (k != 'Y' && k != 'y' && k != 'N' && k != 'n');
    const char echo[2] = {char(k), 0};
    drawText(30, 18, 3, echo);
    return k == 'Y' || k == 'y';
}

}  // namespace

void saveCommand() {
    clearBand(kMessageArea, kMessageAreaLines);
    drawText(0, 16, 3, "Please Enter the file name to Save to:");
    char name[kNameWidth + 1 + 4] = {};  // the typed name, then room for ".EXT"
    if (editLine(name, kNameWidth, 0, 17, 2) == Leave) return;
    drawText(0, 17, 2, kBlankLine);
    drawText(0, 17, 2, name);
    bool mur = editorState.fileKind == 1;
    addDefaultExtension(name, mur ? "MUR" : "BIN");

    // The block: the marked one when both marks are set, else the whole
    // recording (the byte at markEnd is not part of the block).
    int32_t start = 0;
    int32_t length = editorState.bufferBytes;
    if (editorState.markStart != -1 && editorState.markEnd != -1) {
        start = editorState.markStart;
        length = editorState.markEnd - editorState.markStart;
    }
    if (length < 0) length = 0;

    // loadLength cannot count more; refused before any file is touched, so
    // that an existing file is not lost to a save that cannot be made.
    if (!mur && length > kMaxBinSampleBytes) {
        showFailure("ERROR: Block over 65531 bytes, .BIN file NOT saved");
        return;
    }

    pc::Handle existing = pc::dosOpen(name, 0);
    if (existing != pc::kNoHandle) {
        pc::dosClose(existing);
        if (!mayOverwrite()) return;
    }
    pc::Handle file = pc::dosCreate(name, 0);
    if (file == pc::kNoHandle) {
        showFailure("ERROR: Cannot create file");
        return;
    }

    bool saved;
    if (!mur) {
        saved = writeBinFile(file, editorState.bytesPerSecond, samplePointer(start), uint16_t(length));
    } else {
        // The description: what editLine leaves, the text, its NUL, fill
        // marks up to offset 77 and a NUL at 78; offset 79 is written as 0.
        MurHeader header{};
        setMurBytesPerSecond(header, editorState.bytesPerSecond);
        setMurByteCount(header, length);
        drawText(0, 19, 3, "Please enter a small description of the 'speech':");
        editLine(header.description, kDescriptionChars, 0, 20, 2);  // every exit keeps the text
        drawText(0, 20, 2, kBlankLine);
        drawText(0, 20, 2, header.description);
        saved = writeMurFile(file, header, samplePointer(start));
    }
    if (!saved) {
        showFailure("ERROR: Disk full, file NOT successfully saved");
        pc::dosClose(file);  // a new file keeps what the disk took; a replaced one stays as it was
        return;
    }
    // Over an existing file the close puts the new one in place; when that
    // fails the old file is still there and the recording is not saved.
    if (pc::dosClose(file) != 0) {
        showFailure("ERROR: Disk full, file NOT successfully saved");
        return;
    }
    editorState.unsaved = 0;
    nameRecording(name);
}
