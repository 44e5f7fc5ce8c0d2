// Code page 437, the character set of the emulated machine, and Unicode.
#pragma once

#include <cstdint>

namespace pchost {

// The Unicode character of a code page 437 code; codes below 80h are ASCII.
uint32_t unicodeOfCp437(uint8_t code);

}  // namespace pchost
