// The .MUR and .BIN formats, their conversions, readers and writers.
#include "files/formats.h"

#include <cstring>

#include "pc/sound_call.h"
#include "sound/driver.h"

// The TimingValue the file stores is the one the driver is called with.
uint16_t timingValueOfSpeed(int16_t bytesPerSecond) { return uint16_t(timingValueFor(bytesPerSecond)); }

// Speeds are signed 16-bit, so TimingValues below 19 do not give back their true quotient: 18
// gives 33200, which reads as -32336, and 9 gives 66400, which wraps to 864. 166 gives 3600
// exactly.
int16_t speedOfTimingValue(uint16_t timingValue) {
    if (timingValue == 0) return 0;
    return int16_t(uint16_t(pc::kTimingDividend / int32_t(timingValue)));
}

// Without a point the scan stops on the NUL, which the new point overwrites, so "SONG" with "MUR"
// becomes "SONG.MUR". `extension` is passed without a point of its own.
void addDefaultExtension(char* name, const char* extension) {
    char* p = name;
    while (*p && *p != '.') ++p;
    if (*p == '.') return;  // any point counts, also one in "..\NAME"
    *p++ = '.';
    for (int i = 0; i < 3 && extension[i]; ++i) *p++ = extension[i];
    *p = 0;
}

bool writeSamples(pc::Handle file, pc::FarPtr start, int32_t count) {
    pc::FarPtr at = pc::normalise(start);
    // The last, shorter piece still takes off a full kPieceBytes, so `remaining` may end below 0;
    // it is signed for that. A count of 0 or less writes nothing and succeeds.
    for (int32_t remaining = count; remaining > 0; remaining -= kPieceBytes) {
        uint16_t piece = uint16_t(remaining > kPieceBytes ? kPieceBytes : remaining);
        if (pc::dosWrite(file, at, piece) != piece) return false;
        at = pc::advance(at, piece);
    }
    return true;
}

bool writeMurFile(pc::Handle file, const MurHeader& header, pc::FarPtr samples) {
    if (pc::dosWrite(file, &header, sizeof header) != sizeof header) return false;
    int32_t count = murByteCount(header);
    // The header goes out as given, even with a negative count; then no samples follow it.
    return writeSamples(file, samples, count < 0 ? 0 : count);
}

void makeBinHeaders(int16_t bytesPerSecond, uint16_t count, BloadHeader& header, BinCounts& counts) {
    header.bloadId = kBloadId;
    writeLe16(header.loadSegment, kBloadSegment);
    writeLe16(header.loadOffset, kBloadOffset);
    // The sum is cut to 16 bits: 65531 gives 65535, but 65532 would wrap to 0. Nothing here tests
    // that, so the caller keeps to kMaxBinSampleBytes.
    writeLe16(header.loadLength, uint16_t(count + 4));
    writeLe16(counts.timingValue, timingValueOfSpeed(bytesPerSecond));
    writeLe16(counts.byteCount, count);
}

bool writeBinFile(pc::Handle file, int16_t bytesPerSecond, pc::FarPtr samples, uint16_t count) {
    // Tested before the first write, so a refused count leaves the file untouched.
    if (count > kMaxBinSampleBytes) return false;
    BloadHeader header;
    BinCounts counts;
    makeBinHeaders(bytesPerSecond, count, header, counts);
    if (pc::dosWrite(file, &header, sizeof header) != sizeof header) return false;
    if (pc::dosWrite(file, &counts, sizeof counts) != sizeof counts) return false;
    if (count == 0) return true;  // a write of 0 bytes would cut the file, harmless but needless
    return pc::dosWrite(file, pc::normalise(samples), count) == count;
}

int32_t readMurHeader(pc::Handle file, MurHeader& header) {
    // Cleared first because a short read fills only the front: a file that ends before offset 82
    // then has a sample count of 0.
    std::memset(&header, 0, sizeof header);
    return pc::dosRead(file, &header, sizeof header);
}

int32_t readSamples(pc::Handle file, pc::FarPtr start, int32_t count) {
    pc::FarPtr at = pc::normalise(start);
    int32_t done = 0;
    while (done < count) {
        uint16_t piece = uint16_t(count - done > kPieceBytes ? kPieceBytes : count - done);
        uint16_t got = pc::dosRead(file, at, piece);
        done += got;
        // A short piece means there is no more to read. Its bytes are already in `done`, so the
        // result tells the caller how much arrived.
        if (got < piece) break;
        at = pc::advance(at, piece);
    }
    return done;
}

int32_t readBinHeader(pc::Handle file, BloadHeader& header, BinCounts& counts) {
    std::memset(&header, 0, sizeof header);
    std::memset(&counts, 0, sizeof counts);
    int32_t got = pc::dosRead(file, &header, sizeof header);
    // Ending inside the first 7 bytes leaves both words 0. A 9-byte file gets past this and
    // returns 9, with its TimingValue read and its count word 0.
    if (got < int32_t(sizeof header)) return got;
    return got + pc::dosRead(file, &counts, sizeof counts);
}

void descriptionText(const MurHeader& header, char out[kDescriptionBytes]) {
    int n = 0;
    // Stopping at 79 keeps the last place of `out` for the NUL; a field filled without a NUL loses
    // its 80th character.
    while (n < kDescriptionBytes - 1 && header.description[n]) {
        out[n] = header.description[n];
        ++n;
    }
    out[n] = 0;
}
