// The upper half of code page 437 as Unicode, shared by the keyboard's text
// input and the programs' text output, and the glyphs of the control codes.
#include "pc/cp437.h"

#include <cstddef>

namespace pc {

namespace {
constexpr uint16_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8h
};

// What the screen shows for 00h-1Fh.
constexpr uint16_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08h
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18h
};
constexpr uint16_t kDeleteGlyph = 0x2302;
}  // namespace

uint32_t glyphOfCp437(uint8_t code) {
    if (code < 0x20) return kControlGlyphs[code];
    if (code == 0x7F) return kDeleteGlyph;
    return unicodeOfCp437(code);
}

uint32_t unicodeOfCp437(uint8_t code) { return code < 0x80 ? code : kUpperHalf[code - 0x80]; }

int cp437OfUnicode(uint32_t c) {
    if (c >= 0x20 && c < 0x7F) return int(c);
    if (c < 0xA0) return -1;
    for (int code = 0x80; code <= 0xFF; ++code)
        if (kUpperHalf[code - 0x80] == c) return code;
    return -1;
}

bool nextUtf8(const uint8_t*& s, uint32_t& c) {
    int more;
    if (*s < 0x80) c = *s, more = 0;
    else if ((*s & 0xE0) == 0xC0) c = *s & 0x1F, more = 1;
    else if ((*s & 0xF0) == 0xE0) c = *s & 0x0F, more = 2;
    else if ((*s & 0xF8) == 0xF0) c = *s & 0x07, more = 3;
    else {
        ++s;
        return false;
    }
    ++s;
    for (int i = 0; i < more; ++i, ++s) {
        if ((*s & 0xC0) != 0x80) return false;
        c = (c << 6) | (*s & 0x3F);
    }
    return true;
}

int utf8OfGlyph(uint8_t code, char out[3]) {
    uint32_t u = glyphOfCp437(code);
    if (u < 0x80) {
        out[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = char(0xC0 | (u >> 6));
        out[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (u >> 12));
    out[1] = char(0x80 | ((u >> 6) & 0x3F));
    out[2] = char(0x80 | (u & 0x3F));
    return 3;
}

namespace {
// The length of the UTF-8 character at `s` (of `left` bytes) when it is one
// that a terminal prints: shortest form, no C1 control, no surrogate; else 0.
size_t printableUtf8At(const uint8_t* s, size_t left) {
    uint8_t b = s[0];
    if (b >= 0x20 && b < 0x7F) return 1;
    size_t n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || n > left) return 0;
    uint32_t c = b & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    constexpr uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    if (c < 0xA0) return 0;  // U+0080-U+009F: the C1 controls
    return n;
}
}  // namespace

std::string terminalTextOf(std::string_view text) {
    std::string shown;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size();) {
        size_t n = printableUtf8At(s + at, text.size() - at);
        if (n > 0) {
            shown.append(text.substr(at, n));
            at += n;
            continue;
        }
        char glyph[3];
        shown.append(glyph, size_t(utf8OfGlyph(s[at], glyph)));
        ++at;
    }
    return shown;
}

}  // namespace pc
