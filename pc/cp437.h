// Code page 437, the character set of the emulated machine, and Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The Unicode character of a code page 437 code; codes below 80h are ASCII.
uint32_t unicodeOfCp437(uint8_t code);

// The character that the PC's screen shows for a code: as unicodeOfCp437,
// except that the control codes 01h-1Fh and 7Fh show their glyphs (U+263A,
// U+2665, ..., U+2302) and 00h shows a blank.
uint32_t glyphOfCp437(uint8_t code);

// The printable code page 437 code of a Unicode character (20h-7Eh and the
// upper half), or -1 when the PC has none.
int cp437OfUnicode(uint32_t c);

// Reads one UTF-8 character at `s` into `c` and moves `s` past it. False,
// with `s` past a byte that cannot start one or left on a byte that cannot
// continue one, when the text is not UTF-8 there.
bool nextUtf8(const uint8_t*& s, uint32_t& c);

// The UTF-8 bytes of the glyph that the PC's screen shows for `code`
// (glyphOfCp437); returns their count, at most 3.
int utf8OfGlyph(uint8_t code, char out[3]);

// Host text (a file name as the host spells it) made safe for a terminal:
// UTF-8 characters stay as they are, and every byte that a terminal would
// act on instead (C0 and C1 controls, DEL, a byte that is not UTF-8) is
// shown as the PC's glyph for that byte, so that no name can move the
// cursor, set a title or ring the bell.
std::string terminalTextOf(std::string_view text);

}  // namespace pc
