// What the page's import buttons accept onto drive C:: a .MUR or .BIN file
// whose header tells the truth about what follows it.
#pragma once

#include <cstdint>
#include <string>

namespace web {

// Why `bytes` (the file `name`) cannot be imported as a sound file, or null
// when it can.
const char* importProblem(const char* name, const uint8_t* bytes, int32_t count);

// The name of a file in drive C:'s store: the file's name in capitals, as
// DOS shows it.
std::string importName(const char* name);

// Whether `name` ends in .MUR or .BIN (in either case): such a file is
// imported as it is; anything else is audio for the next recording.
bool isSoundFileName(const char* name);

}  // namespace web
