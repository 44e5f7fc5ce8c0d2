// The editor on the test machine, set up as murmex sets itself up: free
// memory where the run-time start-up puts it, then initEditor (the
// defaults, the NameTable and the SampleBuffer laid out, the buffer
// cleared, the fixed screen drawn). A test of the whole program runs
// murmexMain through pc::runProgramWithTail instead.
#pragma once

#include <cstdint>

#include "editor/state.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "tests/machine.h"

namespace testmachine {

// What the start-up gives a program under the machine's layout: free
// memory from 3000:0000 to A000:0000, 458752 bytes.
constexpr int32_t kFreeMemoryBytes = int32_t(pc::Layout{}.blockEndSegment - pc::Layout{}.freeSegment) * 16;
static_assert(kFreeMemoryBytes == 458752);

// Free memory of `freeBytes` from where the start-up puts it, as the
// editor finds it before initEditor.
inline void layOutFreeMemory(int32_t freeBytes = kFreeMemoryBytes) {
    pc::freeMemoryStart = pc::FarPtr{pc::Layout{}.freeSegment, 0};
    pc::freeMemoryBytes = freeBytes;
}

// The editor started on the booted machine, with `freeBytes` of free memory.
inline void startEditor(int32_t freeBytes = kFreeMemoryBytes) {
    layOutFreeMemory(freeBytes);
    initEditor();
}

// A recording not saved: the whole SampleBuffer holds `sampleAt` of each
// position, and the recording is its first `bufferBytes`.
inline void holdRecording(int32_t bufferBytes, uint8_t (*sampleAt)(int32_t)) {
    for (int32_t i = 0; i < editorState.maxBufferBytes; ++i) pc::pokeByte(samplePointer(i), sampleAt(i));
    editorState.bufferBytes = bufferBytes;
    editorState.unsaved = 1;
}

// gtest fixtures: the machine booted and the editor started for every
// test, the screen written as a PNG when it fails; and the same with DOS
// over a fresh scratch directory.
class StartedEditor : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        startEditor();
    }
};

class StartedEditorOnDisk : public DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        startEditor();
    }
};

}  // namespace testmachine
