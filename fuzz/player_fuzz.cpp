// libFuzzer harness for murplay: the input is split into several .MUR files
// that are loaded as a command line would name them, into a small free
// memory. Every span played must lie inside free memory, and the guard bytes
// behind it must stay as they were.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "player/player.h"

namespace {

constexpr int kMaxFiles = 6;
constexpr uint8_t kGuard = 0xA5;
constexpr uint32_t kGuardBytes = 4096;
constexpr char kSeparator[] = "FILE";  // between the files of one input
constexpr size_t kSeparatorBytes = 4;

uint32_t freeStartLinear = 0, freeEndLinear = 0;

void checkedPlay(pc::Registers& regs) {
    if (regs.ah != 1) std::abort();
    uint32_t at = (uint32_t(regs.ds) << 4) + regs.si;
    if (regs.si >= 16) std::abort();  // not normalised
    if (at < freeStartLinear || at + regs.cx > freeEndLinear) std::abort();
}

const pc::Host kFuzzHost{
    .waitForKey = nullptr,  // /P gets Esc at once
    .pollEvents = nullptr,
    .videoModeChanged = nullptr,
    .soundInterrupt = checkedPlay,
    .writeStdout = nullptr,
    .programEnded = nullptr,
};

std::filesystem::path scratch;

void removeScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

// The files of every input are written to one directory of this process,
// where DOS starts (its name is no 8.3 name, so it is the root of C:).
void makeScratchDirectory() {
    if (!scratch.empty()) return;
    scratch = std::filesystem::temp_directory_path() / ("murplay-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::atexit(removeScratchDirectory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    makeScratchDirectory();

    // Two bytes of free memory size (up to 65520 bytes), one of switches.
    uint16_t paragraphs = uint16_t((data[0] | (data[1] << 8)) % 0x1000);
    uint8_t switches = data[2];
    data += 3;
    size -= 3;

    std::string tail;
    int files = 0;
    while (files < kMaxFiles) {
        const uint8_t* end = data + size;
        const uint8_t* cut = end;
        for (const uint8_t* p = data; p + kSeparatorBytes <= end; ++p)
            if (std::memcmp(p, kSeparator, kSeparatorBytes) == 0) {
                cut = p;
                break;
            }
        std::string name = "F" + std::to_string(files);
        std::ofstream(scratch / (name + ".MUR"), std::ios::binary)
            .write(reinterpret_cast<const char*>(data), std::streamsize(cut - data));
        if (switches & (1 << files)) tail += (files & 1) ? "/D " : "/p ";
        tail += name + " ";
        ++files;
        if (cut == end) break;
        size -= size_t(cut - data) + kSeparatorBytes;
        data = cut + kSeparatorBytes;
    }
    if (switches & 0x80) tail += "MISSING";

    pc::Layout layout;
    layout.blockEndSegment = uint16_t(layout.freeSegment + paragraphs);
    pc::resetMachine(layout);
    pc::setHost(&kFuzzHost);
    pc::dosStartIn(scratch.c_str(), "");
    pc::FarPtr freeEnd{layout.blockEndSegment, 0};
    freeStartLinear = pc::linearOf(pc::FarPtr{layout.freeSegment, 0}).value;
    freeEndLinear = pc::linearOf(freeEnd).value;
    pc::fillMemory(freeEnd, kGuard, kGuardBytes);

    pc::runProgramWithTail(murplayMain, "MURPLAY.EXE", tail.c_str());

    for (uint32_t i = 0; i < kGuardBytes; ++i)
        if (pc::peekByte(pc::advance(freeEnd, int32_t(i))) != kGuard) std::abort();
    pc::setHost(nullptr);
    return 0;
}
