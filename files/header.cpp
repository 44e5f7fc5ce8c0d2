// The .MUR and .BIN headers read from a file's first bytes.
#include "files/header.h"

#include <cstring>

namespace {

// Copies what the file holds of a header of `size` bytes that starts
// `from` bytes into it; the rest stays zero.
void copyHeld(void* into, size_t size, const uint8_t* bytes, int64_t count, int64_t from) {
    // Cleared before the early return, so a part the file does not reach at all is zero too.
    std::memset(into, 0, size);
    if (count <= from) return;
    // With 9 bytes of a .BIN file and `from` 7, 2 of the 4 bytes of BinCounts are held: the
    // TimingValue is copied and the count word stays 0.
    int64_t held = count - from < int64_t(size) ? count - from : int64_t(size);
    std::memcpy(into, bytes + from, size_t(held));
}

// The damages of what the header counts against the bytes behind it.
void checkCount(HeaderDamages& damages, int32_t sampleBytes, int64_t headerBytes, int64_t fileBytes,
                int32_t bufferBytes) {
    if (fileBytes != kUnknownLength) {
        // A file that ends inside its header has 0 bytes behind it, not a negative number. A .MUR
        // file of 586 bytes has 500, so a count of 1000 is CountBeyondFile and one of 400 is
        // CountBelowFile.
        int64_t behind = fileBytes > headerBytes ? fileBytes - headerBytes : 0;
        if (sampleBytes > behind) damages.add(HeaderDamage::CountBeyondFile);
        if (sampleBytes < behind) damages.add(HeaderDamage::CountBelowFile);
    }
    // Needs no file length, so it is tested for kUnknownLength as well.
    if (sampleBytes > bufferBytes) damages.add(HeaderDamage::TooLongForEditor);
}

}  // namespace

MurReading readMurStart(const uint8_t* bytes, int64_t count, int64_t fileBytes, int32_t bufferBytes) {
    MurReading r{};
    copyHeld(&r.header, sizeof r.header, bytes, count, 0);
    if (count < int64_t(sizeof r.header)) r.damages.add(HeaderDamage::ShortHeader);
    r.bytesPerSecond = murBytesPerSecond(r.header);
    if (r.bytesPerSecond <= 0) r.damages.add(HeaderDamage::NoSpeed);
    int32_t counted = murByteCount(r.header);
    if (counted < 0) r.damages.add(HeaderDamage::NegativeCount);
    // From here on a negative count is 0, so if sample bytes do follow, CountBelowFile joins
    // NegativeCount.
    r.sampleBytes = counted < 0 ? 0 : counted;
    checkCount(r.damages, r.sampleBytes, sizeof r.header, fileBytes, bufferBytes);
    return r;
}

BinReading readBinStart(const uint8_t* bytes, int64_t count, int64_t fileBytes, int32_t bufferBytes) {
    BinReading r{};
    constexpr int64_t kHeaders = sizeof r.header + sizeof r.counts;
    copyHeld(&r.header, sizeof r.header, bytes, count, 0);
    copyHeld(&r.counts, sizeof r.counts, bytes, count, sizeof r.header);
    // Damages add up, and reading goes on over the zeros: an empty file gets ShortHeader,
    // NotBload, NoSpeed and CountsDisagree together.
    if (count < kHeaders) r.damages.add(HeaderDamage::ShortHeader);
    if (r.header.bloadId != kBloadId) r.damages.add(HeaderDamage::NotBload);
    r.bytesPerSecond = speedOfTimingValue(readLe16(r.counts.timingValue));
    if (r.bytesPerSecond <= 0) r.damages.add(HeaderDamage::NoSpeed);
    // Widened before the subtraction, so a length of 2 gives -2 instead of wrapping to 65534.
    int32_t counted = int32_t(bloadLoadLength(r.header)) - 4;
    r.countWord = readLe16(r.counts.byteCount);
    if (counted < 0 || r.countWord != counted) r.damages.add(HeaderDamage::CountsDisagree);
    // The BLOAD length decides the sample count; a count word that differs is only reported and
    // kept in countWord.
    r.sampleBytes = counted < 0 ? 0 : counted;
    checkCount(r.damages, r.sampleBytes, kHeaders, fileBytes, bufferBytes);
    return r;
}
