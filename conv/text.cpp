// UTF-8 to code page 437 for murconv's descriptions.
#include "conv/text.h"

#include <cstdint>
#include <cstdio>

#include "pc/cp437.h"

namespace murconv {

// Prepares text for two places: host text for the terminal, where control characters become
// glyphs, and argument text for code page 437 fields. Only this function keeps newlines, by
// converting the pieces between them; shownText converts them too.
std::string shownOnTerminal(const std::string& line) {
    // Line by line, so that the newlines that end them stay newlines.
    std::string out;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find('\n', at);
        if (end == std::string::npos) {
            out += pc::terminalTextOf(std::string_view(line).substr(at));
            break;
        }
        out += pc::terminalTextOf(std::string_view(line).substr(at, end - at));
        out += '\n';
        at = end + 1;
    }
    return out;
}

std::string shownText(const std::string& text) { return pc::terminalTextOf(text); }

bool cp437FromUtf8(const char* text, std::string& out, std::string& why) {
    out.clear();
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    while (*s) {
        uint32_t c;
        if (!pc::nextUtf8(s, c)) {
            why = "not UTF-8 text";
            // On either failure `out` keeps the characters converted so far, so it is of use only
            // after true.
            return false;
        }
        int code = pc::cp437OfUnicode(c);
        // The euro sign, for one, has no code there and is reported as U+20AC.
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
