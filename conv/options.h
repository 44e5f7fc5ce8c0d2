// murconv's command line: its options and what is wrong with them,
// --help and --version, read without printing or exiting, so that main
// says what comes of it and a test can call it.
#pragma once

#include <string>
#include <vector>

#include "conv/convert.h"

namespace murconv {

constexpr int kExitFailure = 1, kExitUsage = 2;

// The command line as given, every option's value checked.
struct CommandLine {
    Options options;
    bool force = false;
    bool quiet = false;
    std::string output;  // -o or --output-directory
    bool haveOutput = false, outputIsDirectory = false;
    int workers = 1;  // -j; the cores when not given
    bool haveTo = false, haveFrom = false;
    Kind to = Kind::Mur, from = Kind::Audio;
    std::vector<std::string> operands;  // the INs, and OUT
};

// A run that ends before any conversion: a text for standard output
// (--help, --version), or lines for standard error, and the exit status.
// `ends` is false when the run goes on.
struct EarlyExit {
    bool ends = false;
    int status = 0;
    std::string out, err;
};

// A wrong command line: the line murconv writes for `message`, exit status 2.
EarlyExit usageError(const std::string& message);

// Reads the options in order, as getopt_long permutes them: the first
// wrong one ends the reading, and so do --help and --version. Then --to
// and --from are checked, and that an IN is given.
EarlyExit readCommandLine(int argc, char** argv, CommandLine& line);

}  // namespace murconv
