// murconv's own readers of .MUR and .BIN files (byte spans, not the
// editor's DOS reads), and the sound finder over whatever they give. What
// must hold: no crash and no read outside the input (ASan), a recording no
// longer than the file's sample bytes, a clean file written back byte for
// byte, and a found block inside the recording.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "conv/convert.h"
#include "conv/recording.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);

    murconv::Recording mur;
    murconv::Damage damage = murconv::readMur(file, mur);
    check(mur.samples.size() + 86 <= size || (size < 86 && mur.samples.empty()));
    if (damage == murconv::Damage::None)
        check(murconv::murFile(mur) ==
              std::vector<uint8_t>(file.begin(), file.begin() + long(86 + mur.samples.size())));

    murconv::Recording bin;
    murconv::Damage binDamage = murconv::Damage::None;
    if (murconv::readBin(file, bin, binDamage)) {
        check(size >= 1 && data[0] == 0xFD);
        check(bin.samples.size() + 11 <= size || bin.samples.empty());
        std::vector<uint8_t> written;
        check(murconv::binFile(bin, written));
        if (binDamage == murconv::Damage::None) {
            // The same length words and samples. The load segment and
            // offset are written as 1000h and 0 and never read; the
            // TimingValue goes through the speed, which keeps it only where
            // 597600 / T is a speed a recording can have.
            check(written.size() == 11 + bin.samples.size());
            check(std::memcmp(written.data() + 5, data + 5, 2) == 0);
            check(std::memcmp(written.data() + 9, data + 9, 2 + bin.samples.size()) == 0);
        }
    }

    // The finder over the .MUR reading, at its own speed and sensitivities
    // from the first bytes.
    murconv::Options options;
    options.startSensitivity = int16_t(1 + (size > 0 ? data[0] % 9 : 0));
    options.endSensitivity = int16_t(1 + (size > 1 ? data[1] % 9 : 0));
    const size_t before = mur.samples.size();
    std::string error;
    if (murconv::keepFoundBlock(mur, options, error)) check(mur.samples.size() <= before);
    return 0;
}
