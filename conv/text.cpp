// UTF-8 to code page 437 for murconv's descriptions.
#include "conv/text.h"

#include <cstdint>
#include <cstdio>

#include "pc/cp437.h"

namespace murconv {

namespace {
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The glyph of a code that must not reach a terminal as it is; 00h, which
// the screen shows blank, shows as the PC's blank too.
uint32_t visibleGlyph(uint8_t code) {
    uint32_t g = pc::glyphOfCp437(code);
    return g == ' ' && code != ' ' ? 0x2400 : g;  // U+2400, the symbol for NUL
}
}  // namespace

std::string shownOnTerminal(const std::string& line) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(line.c_str());
    const auto* end = s + line.size();
    while (s < end) {
        if (*s == '\n' && s + 1 == end) {
            out += '\n';
            break;
        }
        const uint8_t* at = s;
        uint32_t c;
        if (*s == 0) {
            appendUtf8(out, visibleGlyph(0));
            ++s;
        } else if (!pc::nextUtf8(s, c)) {
            s = at + 1;  // one byte that is not UTF-8: its code page 437 glyph
            appendUtf8(out, visibleGlyph(*at));
        } else if (c < 0x20 || c == 0x7F) {
            appendUtf8(out, visibleGlyph(uint8_t(c)));
        } else if (c >= 0x80 && c < 0xA0) {
            appendUtf8(out, visibleGlyph(uint8_t(c)));  // C1: the glyph of the same code
        } else {
            out.append(reinterpret_cast<const char*>(at), size_t(s - at));
        }
    }
    return out;
}

bool cp437FromUtf8(const char* text, std::string& out, std::string& why) {
    out.clear();
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    while (*s) {
        uint32_t c;
        if (!pc::nextUtf8(s, c)) {
            why = "not UTF-8 text";
            return false;
        }
        int code = pc::cp437OfUnicode(c);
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
