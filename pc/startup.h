// The run-time start-up of both programs: the program segment prefix, the
// one block of free memory, and the command line split into words.
#pragma once

#include <cstdint>

#include "pc/memory.h"

namespace pc {

// The first paragraph after the program's stack, and the bytes from there
// to the end of the memory block that DOS gave the program.
extern FarPtr freeMemoryStart;
extern int32_t freeMemoryBytes;

constexpr int kMaxWords = 32;      // the program name included
constexpr int kMaxTailChars = 126;  // the PSP's 127 bytes hold the text and its CR

using ProgramMain = int (*)(int argc, char** argv);

// How many of `count` arguments fit into a command tail whole and in order:
// joined by blanks, at most 126 characters and 31 words. From the first one
// that does not fit on, none is taken.
int argumentsThatFit(int count, const char* const* arguments);

// Puts the host's arguments into the command tail of the program segment
// prefix (as DOS would: joined by blanks; only those that fit, never a part
// of one), computes the free memory, splits the tail at white space into at
// most 31 words after the program name, and calls `main`. Returns the exit
// code.
int runProgram(ProgramMain main, const char* programName, int hostArgc, const char* const* hostArgv);

// The same with a command tail given as DOS text.
int runProgramWithTail(ProgramMain main, const char* programName, const char* commandTail);

}  // namespace pc
