// The host's command line turned into the program's: --help and --version,
// host paths turned into DOS names, and a command tail that fits the PSP,
// with a word on standard error for whatever does not.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace pchost {

struct CommandLineProgram {
    const char* name;   // as its user types it ("murmex")
    const char* usage;  // what --help prints
    // murmex: the first argument that names a host file makes the start
    // directory that file's directory, and the program gets its 8.3 name.
    bool startsInFileDirectory;
};

// Before the program starts: answers --help or --version, when that is the
// only argument, on `out` and returns 0. Otherwise starts the DOS file
// services where the program begins, puts the words the program gets into
// `words` (without the program's name), says on `err` what it had to leave
// out, and returns -1.
int prepareCommandLine(const CommandLineProgram& program, int argc, const char* const* argv,
                       std::vector<std::string>& words, std::FILE* out = stdout, std::FILE* err = stderr);

// The translation alone: each argument that names a host file or directory
// (absolute or relative, or a name that does with ".mur" added) becomes its
// DOS name; switches (a '/' and one character) and names of nothing stay as
// they are. Starts the DOS file services in the program's start directory.
// What the user should know goes into `notes`, one line each.
std::vector<std::string> translateArguments(const CommandLineProgram& program, const std::vector<std::string>& args,
                                            std::vector<std::string>& notes);

// `argv` for the program: its name and `words`, ended by a null pointer;
// valid while `words` is.
std::vector<char*> argumentVector(const char* programName, std::vector<std::string>& words);

}  // namespace pchost
