// murconv's jobs: which file goes where, as which kind, settled for every
// file before any work starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conv/convert.h"
#include "conv/options.h"

namespace murconv {

struct Job {
    std::string in, out;
    Kind inKind, outKind;
};

// A file's name as messages give it: "-" is standard input (for an output,
// standard output); any other name with its control characters, line feeds
// included, as glyphs (shownText), so that a name is always one line.
std::string shownName(const std::string& path);
std::string shownOutputName(const std::string& path);

// The kind of a file on standard input from its first bytes: a BLOAD file
// starts with FDh and counts its bytes twice; audio files start with their
// format's mark; a .MUR file has none, but its header counts what follows:
// exactly or more (a short file, when its description ends with a NUL),
// where the length is known (a file, or a pipe that ended within what was
// read ahead; `sizeBytes` is -1 where it is not), else at least what was
// read ahead. False when the bytes tell nothing.
bool sniffedKind(const std::vector<uint8_t>& bytes, int64_t sizeBytes, Kind& kind);

// Standard input's kind, where an IN is "-": what --from names, else what
// its first bytes tell (read ahead here), else audio, for libsndfile to
// have the last word. False with the reason when it cannot be read.
bool standardInputKind(const CommandLine& line, Kind& kind, std::string& why);

// The jobs the command line asks for, in the order of its INs, with `from`
// the kind of standard input: OUT, or -o FILE, for one IN; each IN named
// after itself in -o DIR, or beside itself. A wrong command line ends the
// run with exit status 2; a -o DIR that is no directory with 1.
EarlyExit planJobs(const CommandLine& line, Kind from, std::vector<Job>& jobs);

}  // namespace murconv
