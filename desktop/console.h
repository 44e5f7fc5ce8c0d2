// The terminal host of a command-line program (murplay): the standard output
// of the emulated DOS on the terminal or in a pipe, the keyboard read from
// it, and the sound driver behind software interrupt 4Dh. It also holds how
// any program's standard output is written on the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/startup.h"

namespace desktop {

// Resets the machine, installs the console host, runs `main` with the host's
// arguments as its command line and returns when the last sample played has
// been heard. The result is the program's exit code.
int runConsoleProgram(pc::ProgramMain main, const char* programName, int argc, const char* const* argv);

// The words of the program's next run (without its name); false when no
// run is left. Called before the first run and after every run.
using NextRunWords = std::function<bool(std::vector<std::string>& words)>;

// The same for a command line that takes several runs of the program: one
// run for each set of words that `nextRun` gives (one run with no words
// when it gives none). The runs share one sound driver, so that what a run
// plays follows what the run before it played without a gap, and one text:
// a later run's opening, the text up to and including `opening` that every
// run writes first, and the line end that the run before it wrote last are
// left out, so that the runs read as one. Returns the last run's exit code.
int runConsoleProgramInRuns(pc::ProgramMain main, const char* programName, const char* opening,
                            const NextRunWords& nextRun);

// A program's standard output as the host writes it. As UTF-8 with LF line
// ends (the default), the text reads as the PC's screen shows it: code page
// 437 as its Unicode characters, control codes as their glyphs (U+263A,
// ..., U+2190 for ESC). As DOS text (MURMEX_DOS_TEXT=1) the program's own
// bytes go out (code page 437, CR LF), exactly, into a file or a pipe; on a
// terminal, where a control byte would act, the C0 and C1 control bytes
// (00h-1Fh, 7Fh, 80h-9Fh) are shown as their glyphs in UTF-8 there too, but
// for CR LF and LF. So no text can drive the user's terminal.
struct HostText {
    bool dosText = false;
    bool terminal = false;    // the text goes to a terminal
    bool heldReturn = false;  // a CR waits to see whether a LF follows
};
constexpr int kHostTextMaxBytes = 6;
// The bytes that stand for the program's byte `c` go to `out`; returns their
// count (0 while a CR is held).
int hostTextOf(HostText& text, uint8_t c, char out[kHostTextMaxBytes]);
// At the end of the text: what stands for a CR still held.
int hostTextEnd(HostText& text, char out[kHostTextMaxBytes]);

// The running program's standard output through HostText, chosen from the
// environment at the first byte: to standard output, or to standard error
// when played sound goes to standard output (MURMEX_SOUND_OUT=-).
void writeProgramText(uint8_t c);
// Flushes it; once the program has `ended`, a CR still held goes out too.
void flushProgramText(bool ended);
// The error number of the first write of the program's text that failed
// since the program started, or 0.
int programTextError();

// Puts /dev/null, opened the wrong way round, on each of the standard
// descriptors 0-2 that the program was started with closed: a file the
// program opens later cannot take that number (the sound's temporary file
// would become its standard output), and a write to a closed standard
// output or error still fails (EBADF) and is reported. Called first thing.
void holdClosedStandardStreams();

}  // namespace desktop
