// .MUR and .BIN files as bytes, for murconv.
#include "conv/recording.h"

#include <algorithm>
#include <cstring>

namespace murconv {

namespace {
constexpr uint8_t kFillMark = 0xFA;  // the field editor's mark of an empty position

// A file that ends at or before `from` gives 0, since the unsigned subtraction below would wrap.
// The INT32_MAX cap keeps the cast from turning a huge file's count negative.
int32_t available(const std::vector<uint8_t>& file, size_t from) {
    if (file.size() <= from) return 0;
    return int32_t(std::min<size_t>(file.size() - from, size_t(INT32_MAX)));
}
}  // namespace

Recording::Recording() { setDescription(*this, ""); }

void setDescription(Recording& r, const std::string& text) {
    std::memset(r.description, 0, sizeof r.description);
    size_t n = std::min<size_t>(text.size(), kDescriptionChars);
    std::memcpy(r.description, text.data(), n);
    // The loop starts one past the text, so the zero from memset stays as its NUL. "HELLO" fills
    // offsets 0 to 4, the NUL stands at 5 and the marks run from 6. A text of full length leaves
    // no room for marks, and the zeros behind it end it.
    for (size_t i = n + 1; i < size_t(kDescriptionChars); ++i) r.description[i] = char(kFillMark);
}

Damage readMur(const std::vector<uint8_t>& file, Recording& r) {
    MurHeader header{};
    // Only the bytes the file has are copied; the rest of the header keeps its zeros, so a short
    // file still gives defined fields.
    if (!file.empty()) std::memcpy(&header, file.data(), std::min(file.size(), sizeof header));
    r.bytesPerSecond = murBytesPerSecond(header);
    std::memcpy(r.description, header.description, sizeof r.description);
    int32_t claimed = murByteCount(header);
    bool damaged = claimed < 0;
    if (claimed < 0) claimed = 0;
    // A header that counts 1000 bytes in a file of 586 gets the 500 behind the 86-byte header, and
    // the result is Short.
    int32_t got = std::min(claimed, available(file, sizeof header));
    r.samples.clear();
    if (got > 0) r.samples.assign(file.begin() + long(sizeof header), file.begin() + long(sizeof header) + got);
    if (file.size() < sizeof header || got < claimed) return Damage::Short;
    return damaged ? Damage::DamagedHeader : Damage::None;
}

bool readBin(const std::vector<uint8_t>& file, Recording& r, Damage& damage) {
    BloadHeader header{};
    BinCounts counts{};
    constexpr size_t kHeaders = sizeof header + sizeof counts;
    if (!file.empty()) std::memcpy(&header, file.data(), std::min(file.size(), sizeof header));
    if (file.size() > sizeof header)
        std::memcpy(&counts, file.data() + sizeof header, std::min(file.size() - sizeof header, sizeof counts));
    // This must come before anything is stored in `r`, which a refused file leaves as it was.
    if (file.empty() || header.bloadId != kBloadId) return false;
    r.bytesPerSecond = speedOfTimingValue(readLe16(counts.timingValue));
    // The BLOAD length also covers the 4 bytes of counts ahead of the samples: a length of 1004
    // claims 1000 samples, and one below 4 goes negative and marks the header as damaged.
    int32_t claimed = int32_t(bloadLoadLength(header)) - 4;
    const int32_t wordCount = readLe16(counts.byteCount);
    bool damaged = claimed < 0 || wordCount != claimed;
    if (claimed < 0) claimed = 0;
    int32_t got = std::min(claimed, available(file, kHeaders));
    // With 1000 bytes claimed and present, a count word of 900 keeps 900 samples and a word of
    // 1100 keeps 1000. Both are reported as a damaged header.
    int32_t count = std::min(wordCount, got);
    r.samples.clear();
    if (count > 0) r.samples.assign(file.begin() + long(kHeaders), file.begin() + long(kHeaders) + count);
    setDescription(r, "");
    // Short outranks DamagedHeader, and it is judged by the BLOAD length, not by the count word.
    damage = file.size() < kHeaders || got < claimed ? Damage::Short
             : damaged                                ? Damage::DamagedHeader
                                                      : Damage::None;
    return true;
}

std::vector<uint8_t> murFile(const Recording& r) {
    MurHeader header{};
    std::memcpy(header.description, r.description, sizeof header.description);
    setMurBytesPerSecond(header, r.bytesPerSecond);
    setMurByteCount(header, int32_t(r.samples.size()));
    std::vector<uint8_t> out(sizeof header);
    std::memcpy(out.data(), &header, sizeof header);
    out.insert(out.end(), r.samples.begin(), r.samples.end());
    return out;
}

bool binFile(const Recording& r, std::vector<uint8_t>& out) {
    // The test must come before the cast to 16 bits, which would turn 65536 samples into a count
    // of 0. On false, `out` is untouched.
    if (r.samples.size() > size_t(kMaxBinSampleBytes)) return false;
    const uint16_t count = uint16_t(r.samples.size());
    BloadHeader header;
    BinCounts counts;
    makeBinHeaders(r.bytesPerSecond, count, header, counts);
    out.resize(sizeof header + sizeof counts);
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + sizeof header, &counts, sizeof counts);
    out.insert(out.end(), r.samples.begin(), r.samples.end());
    return true;
}

}  // namespace murconv
