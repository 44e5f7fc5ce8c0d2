// The emulated PC's memory and its block copies.
#include "pc/memory.h"

#include <cstring>

namespace pc {

uint8_t memory[kMemoryBytes];

namespace {
// No reset has run yet: the memory is as the process began, all zero.
bool neverCleared = true;
}  // namespace

void clearMemory() {
    // The first reset has nothing to clear, and does not look: reading a
    // page the program has never touched maps the system's page of zeros
    // into it, a page fault each (256 of them, a third of a short murplay's
    // faults). Nothing writes the memory before the machine's first reset.
    if (neverCleared) {
        neverCleared = false;
        return;
    }
    // Later, only the pages that hold something are written. A page the
    // program has never touched reads as the system's one page of zeros;
    // writing it would make it a page of the program's own (all 256 of
    // them: 0.7 ms of murplay's 2.5).
    constexpr size_t kPage = 4096;
    for (size_t at = 0; at < kMemoryBytes; at += kPage) {
        uint64_t any = 0;
        for (size_t i = 0; i < kPage; i += sizeof(uint64_t)) {
            uint64_t word;
            std::memcpy(&word, memory + at + i, sizeof word);
            any |= word;
        }
        if (any) std::memset(memory + at, 0, kPage);
    }
}

namespace {
// Runs `f(linear, n)` over the pieces of a span that do not cross the 1 MiB wrap.
template <typename F>
void forEachPiece(FarPtr start, uint32_t countBytes, F f) {
    uint32_t a = linearOf(start).value;
    uint32_t done = 0;
    while (done < countBytes) {
        uint32_t n = countBytes - done;
        if (n > kMemoryBytes - a) n = kMemoryBytes - a;
        f(a, done, n);
        done += n;
        a = (a + n) & (kMemoryBytes - 1);
    }
}
}  // namespace

void copyToMemory(FarPtr to, const void* from, uint32_t countBytes) {
    auto src = static_cast<const uint8_t*>(from);
    forEachPiece(to, countBytes, [&](uint32_t a, uint32_t done, uint32_t n) {
        std::memmove(&memory[a], src + done, n);
    });
}

void copyFromMemory(void* to, FarPtr from, uint32_t countBytes) {
    auto dst = static_cast<uint8_t*>(to);
    forEachPiece(from, countBytes, [&](uint32_t a, uint32_t done, uint32_t n) {
        std::memmove(dst + done, &memory[a], n);
    });
}

void fillMemory(FarPtr to, uint8_t value, uint32_t countBytes) {
    forEachPiece(to, countBytes, [&](uint32_t a, uint32_t, uint32_t n) {
        std::memset(&memory[a], value, n);
    });
}

}  // namespace pc
