// The two sound file formats: the .MUR sound file (an 86-byte MurHeader,
// then the samples) and the .BIN BASIC BLOAD image (a 7-byte BloadHeader,
// the TimingValue and the sample count, then the samples); the speed and
// TimingValue conversions; the default extension of a file name; and the
// readers and writers that Save, Load and murplay share.
#pragma once

#include <cstdint>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memory.h"

// Multi-byte numbers in both files are little-endian, whatever the host.
inline uint16_t readLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t readLe32(const uint8_t* p) { return uint32_t(readLe16(p)) | (uint32_t(readLe16(p + 2)) << 16); }
inline void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void writeLe32(uint8_t* p, uint32_t v) {
    writeLe16(p, uint16_t(v));
    writeLe16(p + 2, uint16_t(v >> 16));
}

// murmex's free memory holds the NameTable (Load's 400 names of 13 bytes)
// and then the SampleBuffer: no recording longer than kEditorBufferBytes
// can be loaded into the editor, and murconv keeps to that.
constexpr int32_t kNameTableBytes = 5200;
constexpr int32_t kEditorBufferBytes =
    int32_t(pc::Layout{}.blockEndSegment - pc::Layout{}.freeSegment) * 16 - kNameTableBytes;

// .MUR: the header as it lies in the file.
constexpr int kDescriptionBytes = 80;
constexpr int kDescriptionChars = 78;  // the width Save gives the editor
struct MurHeader {
    char description[kDescriptionBytes];  // offset 0: text, NUL-terminated
    uint8_t bytesPerSecond[2];            // offset 80: int16
    uint8_t byteCount[4];                 // offset 82: int32, sample bytes behind the header
};
static_assert(sizeof(MurHeader) == 86);

inline int16_t murBytesPerSecond(const MurHeader& h) { return int16_t(readLe16(h.bytesPerSecond)); }
inline int32_t murByteCount(const MurHeader& h) { return int32_t(readLe32(h.byteCount)); }
inline void setMurBytesPerSecond(MurHeader& h, int16_t v) { writeLe16(h.bytesPerSecond, uint16_t(v)); }
inline void setMurByteCount(MurHeader& h, int32_t v) { writeLe32(h.byteCount, uint32_t(v)); }

// .BIN: the BLOAD header, then two words (TimingValue, sample count).
constexpr uint8_t kBloadId = 0xFD;
constexpr uint16_t kBloadSegment = 0x1000;
constexpr uint16_t kBloadOffset = 0x0000;
constexpr int32_t kMaxBinSampleBytes = 0xFFFF - 4;  // loadLength is 16-bit and counts the two words
struct BloadHeader {
    uint8_t bloadId;        // offset 0: FDh
    uint8_t loadSegment[2]; // offset 1
    uint8_t loadOffset[2];  // offset 3
    uint8_t loadLength[2];  // offset 5: bytes behind the header = sample bytes + 4
};
static_assert(sizeof(BloadHeader) == 7);
struct BinCounts {
    uint8_t timingValue[2];  // offset 7
    uint8_t byteCount[2];    // offset 9: loadLength - 4
};
static_assert(sizeof(BinCounts) == 4);

inline uint16_t bloadLoadLength(const BloadHeader& h) { return readLe16(h.loadLength); }

// The SoundDriver's TimingValue of a speed and back: pc::kTimingDividend
// (597600, pc/sound_call.h) divided by it, truncated, low 16 bits. The speed
// is taken as signed, the TimingValue as unsigned; a division by 0 gives 0.
uint16_t timingValueOfSpeed(int16_t bytesPerSecond);
int16_t speedOfTimingValue(uint16_t timingValue);

// Gives a name that has no '.' anywhere (a directory part included) a '.'
// and the first three characters of `extension`. `name` must have room for
// four more characters.
void addDefaultExtension(char* name, const char* extension);

// ---- Writers ----
// Every write is checked: each returns false as soon as the disk took
// fewer bytes than it was given (the file then holds what it took).

// `count` bytes of emulated memory from `start`, in pieces of kPieceBytes
// (sound/driver.h) and a last piece of the rest.
bool writeSamples(pc::Handle file, pc::FarPtr start, int32_t count);
// The 86-byte header, then the samples.
bool writeMurFile(pc::Handle file, const MurHeader& header, pc::FarPtr samples);
// The 7-byte header for `count` sample bytes (at most kMaxBinSampleBytes),
// the TimingValue of `bytesPerSecond`, the count, and the samples in one
// write.
// The two headers of a .BIN file of `count` sample bytes at `bytesPerSecond`.
void makeBinHeaders(int16_t bytesPerSecond, uint16_t count, BloadHeader& header, BinCounts& counts);
bool writeBinFile(pc::Handle file, int16_t bytesPerSecond, pc::FarPtr samples, uint16_t count);

// ---- Readers ----
// Reads return the number of bytes actually read; the caller decides what
// a short file means.

// Fills the header from the file; bytes the file does not hold are zero.
int32_t readMurHeader(pc::Handle file, MurHeader& header);
// Reads up to `count` bytes into emulated memory at `start`, in pieces of
// kPieceBytes; stops at the end of the file.
int32_t readSamples(pc::Handle file, pc::FarPtr start, int32_t count);
// The BLOAD header and the two words behind it (zero where the file ends).
int32_t readBinHeader(pc::Handle file, BloadHeader& header, BinCounts& counts);

// The description as far as its NUL, never beyond the field: copies at
// most 79 characters and a NUL into `out` (80 bytes).
void descriptionText(const MurHeader& header, char out[kDescriptionBytes]);
