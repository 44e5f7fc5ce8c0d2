// Command-line text (UTF-8) in the PC's character set, code page 437.
#pragma once

#include <string>

namespace murconv {

// The code page 437 codes of UTF-8 text; false with the reason when it is
// not UTF-8 or holds a character the PC cannot show (control characters
// included: the editor's fields take none).
bool cp437FromUtf8(const char* text, std::string& out, std::string& why);

// A line as a terminal may show it: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 become the glyphs the PC's screen shows for
// those codes in code page 437, so that no byte of a host name acts on the
// terminal. The newline at the end of a line stays.
std::string shownOnTerminal(const std::string& line);

}  // namespace murconv
