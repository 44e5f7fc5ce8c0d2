// The real-mode address space of the emulated PC: one 1 MiB byte array,
// addressed by segment:offset pairs that are normalised after every advance.
#pragma once

#include <cassert>
#include <cstdint>

namespace pc {

constexpr uint32_t kMemoryBytes = 1u << 20;

// A 20-bit linear address. Kept apart from FarPtr so that the compiler
// catches a segment:offset pair used where a linear address is meant.
struct Linear {
    uint32_t value = 0;
    friend bool operator==(Linear, Linear) = default;
};

// A real-mode far address, segment:offset.
struct FarPtr {
    uint16_t segment = 0;
    uint16_t offset = 0;
    friend bool operator==(FarPtr, FarPtr) = default;
};

inline Linear linearOf(FarPtr p) {
    return Linear{((uint32_t(p.segment) << 4) + p.offset) & (kMemoryBytes - 1)};
}

// The normalised form: segment = linear / 16, offset = linear mod 16.
inline FarPtr farOf(Linear a) {
    return FarPtr{uint16_t(a.value >> 4), uint16_t(a.value & 15)};
}

inline FarPtr normalise(FarPtr p) { return farOf(linearOf(p)); }

// p advanced by `bytes` (which may be negative), normalised, wrapping at 1 MiB.
inline FarPtr advance(FarPtr p, int32_t bytes) {
    return farOf(Linear{(linearOf(p).value + uint32_t(bytes)) & (kMemoryBytes - 1)});
}

// Signed distance in bytes from `from` to `to` (linear difference).
inline int32_t distance(FarPtr from, FarPtr to) {
    return int32_t(linearOf(to).value) - int32_t(linearOf(from).value);
}

// The one memory of the machine.
extern uint8_t memory[kMemoryBytes];

// Sets every byte of the memory to zero (the first call, the machine's
// first reset, finds it so and leaves it).
void clearMemory();

inline uint8_t* hostAddress(Linear a) {
    assert(a.value < kMemoryBytes);
    return &memory[a.value];
}
inline uint8_t* hostAddress(FarPtr p) { return hostAddress(linearOf(p)); }

inline uint8_t peekByte(FarPtr p) { return *hostAddress(p); }
inline void pokeByte(FarPtr p, uint8_t v) { *hostAddress(p) = v; }

// Words are little-endian; each byte is addressed on its own, so a word at
// offset FFFFh wraps inside its segment as it does on the 8088.
inline uint16_t peekWord(FarPtr p) {
    FarPtr hi{p.segment, uint16_t(p.offset + 1)};
    return uint16_t(peekByte(p) | (peekByte(hi) << 8));
}
inline void pokeWord(FarPtr p, uint16_t v) {
    pokeByte(p, uint8_t(v));
    pokeByte(FarPtr{p.segment, uint16_t(p.offset + 1)}, uint8_t(v >> 8));
}

// A far pointer stored in memory as offset word, then segment word.
inline FarPtr peekFar(FarPtr p) {
    return FarPtr{peekWord(FarPtr{p.segment, uint16_t(p.offset + 2)}), peekWord(p)};
}
inline void pokeFar(FarPtr p, FarPtr v) {
    pokeWord(p, v.offset);
    pokeWord(FarPtr{p.segment, uint16_t(p.offset + 2)}, v.segment);
}

// Copies between native storage and emulated memory, byte by byte with
// the linear address wrapping at 1 MiB.
void copyToMemory(FarPtr to, const void* from, uint32_t countBytes);
void copyFromMemory(void* to, FarPtr from, uint32_t countBytes);
void fillMemory(FarPtr to, uint8_t value, uint32_t countBytes);

}  // namespace pc
