// The editor's one global record and the layout of its free memory.
#pragma once

#include <cstdint>

#include "files/formats.h"
#include "pc/memory.h"

constexpr int kNameEntries = 400;
constexpr int kNameEntryBytes = 13;
// The file name the recording is known by (editor/title.h), and its NUL.
constexpr int kFileNameBytes = 65;

struct EditorState {
    int32_t maxBufferBytes = 0;   // capacity of the SampleBuffer
    int32_t bufferBytes = 0;      // length of the current recording
    int16_t bytesPerSecond = 0;   // recording speed
    int16_t startSensitivity = 0;
    int16_t endSensitivity = 0;
    uint16_t fileKind = 0;        // 1 = .MUR, 0 = .BIN
    pc::FarPtr nameTableStart;
    pc::FarPtr sampleBufferStart;
    int32_t viewOffset = 0;       // position shown in the leftmost column
    int32_t markStart = -1;       // -1: not set
    int32_t markEnd = -1;
    uint16_t unsaved = 0;         // a recording made with Record not saved or cleared
    char fileName[kFileNameBytes] = {};  // the file last loaded or saved; empty after Record, Ctrl-C
};
extern EditorState editorState;

// Far address of position `pos` of the SampleBuffer, normalised.
inline pc::FarPtr samplePointer(int32_t pos) {
    return pc::advance(editorState.sampleBufferStart, pos);
}
inline uint8_t sampleByte(int32_t pos) { return pc::peekByte(samplePointer(pos)); }

// Sets the defaults, lays out the NameTable and the SampleBuffer, clears
// the buffer and draws the fixed screen.
void initEditor();
void clearSampleBuffer();
void drawFixedScreen();
// The program's entry, called by the run-time start-up.
int murmexMain(int argc, char** argv);
