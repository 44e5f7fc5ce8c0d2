// What the page's import buttons accept onto drive C:: a .MUR or .BIN file
// whose header tells the truth about what follows it, or that only ends
// early (Load takes what it holds, with its warning), under the name that
// Load shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace web {

// Why `bytes` (the file `name`) cannot be imported as a sound file, or null
// when it can.
const char* importProblem(const char* name, const uint8_t* bytes, int32_t count);

// What Load will say of a file that can be imported (its warning for a
// file that ends before the samples its header counts), or null.
const char* importWarning(const char* name, const uint8_t* bytes, int32_t count);

// The name an imported file takes on drive C:, which is the name Load shows:
// an 8.3 name in capitals as it is; any other name (too long, a blank, two
// points) as DOS shows a long host name: its first six characters that can
// stand in a name, '~' and the smallest number that `taken` (a name on
// drive C:) does not refuse, and the first three of its extension
// ("my recording (1).mur" is MYRECO~1.MUR). Importing the same long name
// again gives it the next number: an import never replaces a file it was
// not named as.
std::string driveName(const char* name, const std::function<bool(const std::string&)>& taken);

// The name of a file in drive C:'s store: the file's name in capitals, as
// DOS shows it.
std::string importName(const char* name);

// Whether `name` ends in .MUR or .BIN (in either case): such a file is
// imported as it is; anything else is audio for the next recording.
bool isSoundFileName(const char* name);

}  // namespace web
