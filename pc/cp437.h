// Code page 437, the character set of the emulated machine, and Unicode.
#pragma once

#include <cstdint>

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

}  // namespace pc
