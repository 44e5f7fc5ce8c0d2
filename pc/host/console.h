// The terminal host of a command-line program (murplay): the standard output
// of the emulated DOS on the terminal, the keyboard read from it, and the
// sound driver behind software interrupt 4Dh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/startup.h"

namespace pchost {

// Resets the machine, installs the console host, runs `main` with the host's
// arguments as its command line and returns when the last sample played has
// been heard. The result is the program's exit code.
int runConsoleProgram(pc::ProgramMain main, const char* programName, int argc, const char* const* argv);

// The UTF-8 form of a code page 437 character (characters below 80h stay as
// they are): its bytes are put at `out` (room for 3); returns their count.
int cp437ToUtf8(uint8_t character, char out[3]);

// Whether a terminal with this character set (the name that the locale
// gives, such as "UTF-8") wants UTF-8 text.
bool isUtf8Codeset(const char* codeset);

}  // namespace pchost
