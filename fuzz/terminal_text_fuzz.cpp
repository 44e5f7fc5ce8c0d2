// libFuzzer harness for the safe form of host names on a terminal: whatever
// the bytes, what comes out is valid UTF-8 that holds no C0 or C1 control
// and no DEL, and text that was printable UTF-8 already comes out unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pc/cp437.h"

namespace {

// Whether `s` is UTF-8 in shortest form with no control character.
bool printableUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        uint8_t b = uint8_t(s[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
            c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
        }
        constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string shown = pc::terminalTextOf(text);
    if (!printableUtf8(shown)) std::abort();
    if (printableUtf8(text) && shown != text) std::abort();
    return 0;
}
