// .MUR and .BIN files as bytes, for murconv.
#include "conv/recording.h"

#include <algorithm>
#include <cstring>

namespace murconv {

namespace {
// Turns whole .MUR and .BIN images into a Recording and back, with no file access here. Both
// readers have the shared header parser decode the start, cut the promised sample count to the
// bytes present, and reduce the header's damages to one Damage. The writers rebuild the headers
// from the Recording's speed, description and sample count.
constexpr uint8_t kFillMark = 0xFA;  // the field editor's mark of an empty position

int32_t available(const std::vector<uint8_t>& file, size_t from) {
    // Tested first because the unsigned subtraction below would wrap for a file shorter than its
    // header. A 100-byte file leaves 14 bytes from offset 86.
    if (file.size() <= from) return 0;
    return int32_t(std::min<size_t>(file.size() - from, size_t(INT32_MAX)));
}

// A header cut short or counting more than follows it makes a short file;
// else one whose count cannot be right (`damaged`) is a damaged header.
Damage damageOf(const HeaderDamages& damages, HeaderDamage damaged) {
    // Short wins when both kinds of damage are present.
    if (damages.hasAny({HeaderDamage::ShortHeader, HeaderDamage::CountBeyondFile})) return Damage::Short;
    return damages.has(damaged) ? Damage::DamagedHeader : Damage::None;
}
}  // namespace

Recording::Recording() { setDescription(*this, ""); }

void setDescription(Recording& r, const std::string& text) {
    std::memset(r.description, 0, sizeof r.description);
    size_t n = std::min<size_t>(text.size(), kDescriptionChars);
    std::memcpy(r.description, text.data(), n);
    // Starts at n + 1 so that the zero at n stays as the text's end: "ab" gives two letters, a NUL
    // at 2 and marks from 3 on.
    for (size_t i = n + 1; i < size_t(kDescriptionChars); ++i) r.description[i] = char(kFillMark);
}

Damage readMur(const std::vector<uint8_t>& file, Recording& r) {
    const MurReading mur = readMurStart(file.data(), int64_t(file.size()), int64_t(file.size()));
    r.bytesPerSecond = mur.bytesPerSecond;
    std::memcpy(r.description, mur.header.description, sizeof r.description);
    int32_t got = std::min(mur.sampleBytes, available(file, sizeof mur.header));
    r.samples.clear();
    // A negative count survives the min above, so it must be stopped here before it reaches the
    // iterators.
    if (got > 0) r.samples.assign(file.begin() + long(sizeof mur.header), file.begin() + long(sizeof mur.header) + got);
    return damageOf(mur.damages, HeaderDamage::NegativeCount);
}

bool readBin(const std::vector<uint8_t>& file, Recording& r, Damage& damage) {
    const BinReading bin = readBinStart(file.data(), int64_t(file.size()), int64_t(file.size()));
    constexpr size_t kHeaders = sizeof bin.header + sizeof bin.counts;
    // Must come before the first write to `r`, which stays unchanged on false; `damage` is not set
    // then either.
    if (bin.damages.has(HeaderDamage::NotBload)) return false;
    r.bytesPerSecond = bin.bytesPerSecond;
    int32_t got = std::min(bin.sampleBytes, available(file, kHeaders));
    int32_t count = std::min(int32_t(bin.countWord), got);
    r.samples.clear();
    if (count > 0) r.samples.assign(file.begin() + long(kHeaders), file.begin() + long(kHeaders) + count);
    setDescription(r, "");
    damage = damageOf(bin.damages, HeaderDamage::CountsDisagree);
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
    // Checked before the cast to 16 bits, which would turn 65537 samples into a count of 1. `out`
    // is untouched on false.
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
