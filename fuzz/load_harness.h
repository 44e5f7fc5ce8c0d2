// The shared body of the Load harnesses: the input becomes a file that
// the real Load path reads, in named mode, into the emulated memory. What
// must hold whatever the file holds: no crash, nothing written outside the
// SampleBuffer and the NameTable (guard bytes around free memory stay),
// and bufferBytes between 0 and maxBufferBytes.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "editor/load.h"
#include "editor/state.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "tests/scratch.h"

namespace loadharness {

constexpr uint8_t kGuard = 0xC5;
constexpr int32_t kGuardBytes = 4096;

// A key whenever Load waits for one (after a message or a warning).
inline void pressAKey() { pc::pushKey(pc::key::Enter); }
inline const pc::Host kHost{.waitForKey = pressAKey};

// A temporary directory for the whole run, removed at exit.
inline char dirPath[4096];
inline const char* directory() {
    if (!dirPath[0]) {
        std::string pattern = makeScratchDirectory();
        if (pattern.empty() || pattern.size() >= sizeof dirPath) std::abort();
        std::snprintf(dirPath, sizeof dirPath, "%s", pattern.c_str());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dirPath, ignored);
        });
    }
    return dirPath;
}

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "load harness: %s\n", what);
        std::abort();
    }
}

// fileKind 1 lists .MUR, 0 .BIN; named mode turns 1 into 0 on a first byte FDh.
inline int run(const uint8_t* data, size_t size, uint16_t fileKind) {
    {
        std::ofstream out(std::string(directory()) + "/f.x", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    // A full-size buffer, or a small one (5200 + 30000 bytes of free
    // memory) that a .BIN file can overflow.
    pc::Layout layout;
    if (size % 2) layout.blockEndSegment = uint16_t(layout.freeSegment + (5200 + 30000) / 16);
    pc::resetMachine(layout);
    pc::setHost(&kHost);
    pc::freeMemoryStart = pc::FarPtr{layout.freeSegment, 0};
    pc::freeMemoryBytes = int32_t(layout.blockEndSegment - layout.freeSegment) * 16;
    pc::dosStartIn(directory(), "");
    initEditor();
    pc::FarPtr freeEnd = pc::advance(pc::freeMemoryStart, pc::freeMemoryBytes);
    pc::fillMemory(pc::advance(pc::freeMemoryStart, -kGuardBytes), kGuard, kGuardBytes);
    pc::fillMemory(freeEnd, kGuard, kGuardBytes);

    editorState.fileKind = fileKind;
    pc::copyToMemory(editorState.nameTableStart, "F.X", 4);
    loadCommand(true);

    for (int32_t i = 1; i <= kGuardBytes; ++i)
        check(pc::peekByte(pc::advance(pc::freeMemoryStart, -i)) == kGuard, "guard before free memory");
    for (int32_t i = 0; i < kGuardBytes; ++i)
        check(pc::peekByte(pc::advance(freeEnd, i)) == kGuard, "guard behind the SampleBuffer");
    check(editorState.bufferBytes >= 0, "bufferBytes below 0");
    check(editorState.bufferBytes <= editorState.maxBufferBytes, "bufferBytes above maxBufferBytes");
    check(editorState.markStart == -1 && editorState.markEnd == -1, "marks kept");
    return 0;
}

}  // namespace loadharness
