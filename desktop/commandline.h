// The host's command line turned into the program's: the options (--help,
// -h, --version), names passed as typed where DOS opens them so, host paths
// turned into DOS names where it does not, and command tails that fit the
// PSP: murplay runs again for the words that did not fit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace desktop {

struct CommandLineProgram {
    const char* name;   // as its user types it ("murmex")
    const char* usage;  // what --help prints
    // murmex: the first argument that names a host file makes the start
    // directory that file's directory, and the program gets a name of it
    // there.
    bool startsInFileDirectory;
    // murmex: it records, so it takes --input (the microphone) and --kept
    // (the recordings kept before they were saved).
    bool records = false;
};

// Exit status of a command line that is not right (an unknown option).
constexpr int kUsageStatus = 2;

// The options, before the program starts. A word that starts with '-' and
// names no host file is an option: --help or -h prints the usage on `out`,
// --version the version, --list-devices the sound devices, --kept
// (murmex) the kept recordings, and the result is 0 (1 when `out` cannot
// take it, or there is nothing to list from); "--" ends the options.
// --output DEVICE (and murmex's --input DEVICE; or --output=DEVICE) picks
// the sound card's device by the name or the description --list-devices
// shows, in MURMEX_AUDIO_OUT_DEVICE (MURMEX_AUDIO_IN_DEVICE) over what the
// environment said; a device that the sound server does not have is said
// on `err` and the result is kUsageStatus, as for any other word that is
// no option. Otherwise the result is -1 and `args` holds the other words,
// in order.
int takeOptions(const CommandLineProgram& program, int argc, const char* const* argv, std::vector<std::string>& args,
                std::FILE* out = stdout, std::FILE* err = stderr);

// murmex's file when it is neither a .MUR nor a .BIN file: a sound file
// (one codec/audio_mark.h tells), or a file of no kind the editor takes
// (which libsndfile may still read). The editor then gets no name: it
// starts empty in the file's directory, and the host says what it made of
// the file (desktop::startWith).
struct StartFile {
    enum class Kind : uint8_t { None, Sound, Unknown };
    Kind kind = Kind::None;
    std::string hostPath;  // without symbolic links
    std::string typed;     // as the user typed it
};

// murmex's start: the options, then starts the DOS file services where the
// program begins, puts the words the program gets into `words` (without
// the program's name), says on `err` what it had to leave out, and returns
// -1; or the exit status when the program must not start.
int prepareCommandLine(const CommandLineProgram& program, int argc, const char* const* argv,
                       std::vector<std::string>& words, std::FILE* out = stdout, std::FILE* err = stderr,
                       StartFile* start = nullptr);

// The translation alone: each argument becomes what the program gets from
// where DOS stands after it (the start directory of the program, set here).
// A name that DOS opens as typed, to the host file the shell means by it,
// stays as typed; a host path that it does not becomes its DOS name;
// switches (a '/' and at most one character) and names of nothing stay as
// they are. What the user should know goes into `notes`, one line each.
// murmex's file that is no .MUR or .BIN file goes into `start` (when
// given) instead.
std::vector<std::string> translateArguments(const CommandLineProgram& program, const std::vector<std::string>& args,
                                            std::vector<std::string>& notes, StartFile* start = nullptr);

// murplay's command line, run by run: every argument is played, in order,
// however many there are and however deep their paths.
struct PlayerCommandLine {
    std::vector<std::string> args;  // after the options
    size_t next = 0;                // the first argument not yet given to a run
    bool descriptions = false;      // a /D went to an earlier run: the next ones start with one
    int notPlayed = 0;              // arguments said on stderr and left out
};

// The words of murplay's next run, from where DOS stands now (each run
// starts afresh in the start directory): as many arguments as fit into the
// command tail, names that DOS opens as typed as typed, others as DOS names
// (a directory whose path is too long gets a drive of its own, E: and on).
// An argument that cannot be played as a .MUR file and that the program
// would not report itself (a path of nothing, a directory, a device, a file
// of another kind) is said on `err` and counted in notPlayed. False when
// no argument is left for a run.
bool nextPlayerRun(PlayerCommandLine& line, std::vector<std::string>& words, std::FILE* err = stderr);

// `argv` for the program: its name and `words`, ended by a null pointer;
// valid while `words` is.
std::vector<char*> argumentVector(const char* programName, std::vector<std::string>& words);

}  // namespace desktop
