// Writes codec/resampler_table.cpp on standard output: the resampler's
// table for a rise in rate as the codec computes it, as the bits of each
// coefficient (tools/make-resampler-table.sh).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/codec.h"
#include "codec/resampler_table.h"

int main() {
    const std::vector<float> table = codec::computedResamplerTable(codec::kRisingTableTaps, 0.5);
    if (table.size() != std::size(codec::kRisingTableBits)) return 1;
    std::printf("// Made by tools/make-resampler-table.sh from codec::computedResamplerTable(8, 0.5):\n"
                "// the resampler's table for every rise in rate (codec/resampler_table.h). Do not edit.\n"
                "#include \"codec/resampler_table.h\"\n\nnamespace codec {\n\n"
                "const uint32_t kRisingTableBits[1025 * kRisingTableTaps] = {\n");
    for (size_t row = 0; row * codec::kRisingTableTaps < table.size(); ++row) {
        std::printf("   ");
        for (int j = 0; j < codec::kRisingTableTaps; ++j) {
            uint32_t bits;
            std::memcpy(&bits, &table[row * codec::kRisingTableTaps + size_t(j)], sizeof bits);
            std::printf(" 0x%08x,", bits);
        }
        std::printf("\n");
    }
    std::printf("};\n\n}  // namespace codec\n");
    return 0;
}
