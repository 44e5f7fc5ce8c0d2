// Program start-up: command tail, free memory and the words of argv.
#include "pc/startup.h"

#include <cstring>
#include <string>

#include "pc/machine.h"

namespace pc {

FarPtr freeMemoryStart;
int32_t freeMemoryBytes = 0;

namespace {
char wordStore[128 + kMaxWords];
char* words[kMaxWords + 1];

bool isBlank(uint8_t c) { return c == ' ' || c == '\t'; }
}  // namespace

int runProgramWithTail(ProgramMain main, const char* programName, const char* commandTail) {
    const Layout& l = layout();

    // Command tail at PSP:80h: a length byte, the text, then CR.
    size_t n = std::strlen(commandTail);
    if (n > size_t(kMaxTailChars)) n = kMaxTailChars;
    FarPtr tail{l.pspSegment, 0x80};
    pokeByte(tail, uint8_t(n));
    copyToMemory(FarPtr{l.pspSegment, 0x81}, commandTail, uint32_t(n));
    pokeByte(FarPtr{l.pspSegment, uint16_t(0x81 + n)}, 0x0D);

    // Free memory: from the paragraph after the stack to the end of the
    // block named at PSP offset 2.
    uint16_t blockEnd = peekWord(FarPtr{l.pspSegment, 2});
    freeMemoryStart = FarPtr{l.freeSegment, 0};
    freeMemoryBytes = blockEnd > l.freeSegment ? int32_t(blockEnd - l.freeSegment) * 16 : 0;

    // argv: the program name, then the words of the tail.
    int argc = 0;
    size_t used = 0;
    auto keep = [&](const char* from, size_t len) {
        words[argc++] = &wordStore[used];
        std::memcpy(&wordStore[used], from, len);
        wordStore[used + len] = 0;
        used += len + 1;
    };
    size_t nameLen = std::strlen(programName);
    keep(programName, nameLen > 12 ? 12 : nameLen);
    uint8_t text[128];
    copyFromMemory(text, FarPtr{l.pspSegment, 0x81}, uint32_t(n));
    for (size_t i = 0; i < n && argc < kMaxWords;) {
        while (i < n && isBlank(text[i])) ++i;
        size_t start = i;
        while (i < n && !isBlank(text[i])) ++i;
        if (i > start) keep(reinterpret_cast<const char*>(text + start), i - start);
    }
    words[argc] = nullptr;

    int code = main(argc, words);
    if (host().programEnded) host().programEnded();
    return code;
}

int argumentsThatFit(int count, const char* const* arguments) {
    size_t chars = 0;
    int words = 0;
    for (int i = 0; i < count; ++i) {
        const char* a = arguments[i];
        size_t length = std::strlen(a);
        for (size_t j = 0; j < length; ++j)
            if (!isBlank(uint8_t(a[j])) && (j == 0 || isBlank(uint8_t(a[j - 1])))) ++words;
        chars += (i > 0 ? 1 : 0) + length;
        if (chars > size_t(kMaxTailChars) || words > kMaxWords - 1) return i;
    }
    return count;
}

int runProgram(ProgramMain main, const char* programName, int hostArgc, const char* const* hostArgv) {
    int fitting = hostArgc > 1 ? argumentsThatFit(hostArgc - 1, hostArgv + 1) : 0;
    std::string tail;
    for (int i = 1; i <= fitting; ++i) {
        if (i > 1) tail += ' ';
        tail += hostArgv[i];
    }
    return runProgramWithTail(main, programName, tail.c_str());
}

}  // namespace pc
