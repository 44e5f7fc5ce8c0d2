// UTF-8 to code page 437 for murconv's descriptions.
#include "conv/text.h"

#include <cstdint>
#include <cstdio>

#include "pc/host/cp437.h"

namespace murconv {

namespace {
int codeOf(uint32_t c) {
    if (c >= 0x20 && c < 0x7F) return int(c);
    for (int code = 0x80; code <= 0xFF; ++code)
        if (pchost::unicodeOfCp437(uint8_t(code)) == c) return code;
    return -1;
}
}  // namespace

bool cp437FromUtf8(const char* text, std::string& out, std::string& why) {
    out.clear();
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    while (*s) {
        uint32_t c;
        int more;
        if (*s < 0x80) c = *s, more = 0;
        else if ((*s & 0xE0) == 0xC0) c = *s & 0x1F, more = 1;
        else if ((*s & 0xF0) == 0xE0) c = *s & 0x0F, more = 2;
        else if ((*s & 0xF8) == 0xF0) c = *s & 0x07, more = 3;
        else {
            why = "not UTF-8 text";
            return false;
        }
        ++s;
        for (int i = 0; i < more; ++i, ++s) {
            if ((*s & 0xC0) != 0x80) {
                why = "not UTF-8 text";
                return false;
            }
            c = (c << 6) | (*s & 0x3F);
        }
        int code = codeOf(c);
        if (code < 0) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "U+%04X", unsigned(c));
            why = std::string("the character ") + hex + " is not in the PC's character set";
            return false;
        }
        out += char(code);
    }
    return true;
}

}  // namespace murconv
