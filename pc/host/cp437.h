// Code page 437, the character set of the emulated machine, and Unicode.
#pragma once

#include <cstdint>

namespace pchost {

// The Unicode character of a code page 437 code; codes below 80h are ASCII.
uint32_t unicodeOfCp437(uint8_t code);

// The character that the PC's screen shows for a code: as unicodeOfCp437,
// except that the control codes 01h-1Fh and 7Fh show their glyphs (U+263A,
// U+2665, ..., U+2302) and 00h shows a blank.
uint32_t glyphOfCp437(uint8_t code);

}  // namespace pchost
