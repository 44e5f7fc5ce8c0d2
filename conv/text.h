// Command-line text (UTF-8) in the PC's character set, code page 437.
#pragma once

#include <string>

namespace murconv {

// The code page 437 codes of UTF-8 text; false with the reason when it is
// not UTF-8 or holds a character the PC cannot show (control characters
// included: the editor's fields take none).
bool cp437FromUtf8(const char* text, std::string& out, std::string& why);

// Lines as a terminal may show them: in each line, control characters (C0,
// DEL, C1) and bytes that are not UTF-8 become the glyphs the PC's screen
// shows for those bytes (pc::terminalTextOf), so that no byte of a host
// name acts on the terminal; the newlines between the lines stay.
std::string shownOnTerminal(const std::string& line);
// Text from the host (a file name, an argument) as a part of one line of a
// message: every control character in it becomes its glyph, a line feed
// too, so that no name can begin a line of its own (pc::terminalTextOf).
std::string shownText(const std::string& text);

}  // namespace murconv
