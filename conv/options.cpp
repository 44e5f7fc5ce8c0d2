// murconv's command line.
#include "conv/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "conv/text.h"

#ifndef MURMEX_VERSION
// Used when the build passes no version of its own. A build that does must define a quoted string,
// since --version joins it to other text.
#define MURMEX_VERSION "unknown"
#endif

namespace murconv {

namespace {

// The ranges and defaults in this text are typed by hand, not taken from the constants that
// readCommandLine checks against, so a changed limit has to be changed here too.
constexpr const char* kHelp =
    "Usage: murconv [OPTION]... IN [OUT]\n"
    "  or:  murconv [OPTION]... IN -o OUT\n"
    "  or:  murconv [OPTION]... [-o DIR] IN...\n"
    "Converts sound files to and from the .MUR and .BIN files of murmex and murplay.\n"
    "\n"
    "The kind of each file comes from its extension: .MUR and .BIN are murmex's\n"
    "files, .WAV and .FLAC audio out; any other input is audio that libsndfile\n"
    "reads (WAV, FLAC, OGG, AIFF, ... at 1000 to 768000 Hz, any channels). Audio\n"
    "becomes sample bytes as murmex's Record makes them; .MUR and .BIN become audio\n"
    "as murplay plays them; .MUR and .BIN convert into each other as they are. With\n"
    "no OUT each IN is converted beside itself, named after it (hello.wav gives\n"
    "HELLO.MUR, HELLO.MUR gives HELLO.wav).\n"
    "\n"
    "  -r, --rate=BYTES         sample bytes per second for audio in, 1000 to 20000\n"
    "                           (default 3600)\n"
    "      --find               keep only the block the sound finder (murmex's F)\n"
    "                           marks in what murmex loads (453552 bytes at most);\n"
    "                           no sound found is an error\n"
    "      --start-sensitivity=N, --end-sensitivity=N\n"
    "                           the finder's sensitivities, 1 to 9 (default 5)\n"
    "  -d, --description=TEXT   a .MUR file's description, at most 78 characters\n"
    "                           (default: the input's, else empty)\n"
    "  -s, --samplerate=HZ      the rate of audio out, 8000 to 192000 (default 48000)\n"
    "  -o, --output=OUT|DIR     with one IN that is not an existing directory: the\n"
    "                           file to write; else convert every IN into DIR,\n"
    "                           named after it: .MUR and .BIN names in 8.3 form and\n"
    "                           upper case\n"
    "  -t, --to=KIND            the kind out: mur, bin, wav or flac (default: the\n"
    "                           extension of OUT; else mur for audio in and wav for\n"
    "                           .MUR and .BIN in)\n"
    "      --from=KIND          the kind of IN - (standard input): audio, mur or bin\n"
    "                           (default: told from its first bytes)\n"
    "  -j, --jobs=N             convert N files at once (default: the cores)\n"
    "  -f, --force              replace existing files (a symbolic link stays a\n"
    "                           link: the file it names is replaced)\n"
    "  -q, --quiet              no warnings, no progress line\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "IN or OUT may be - for standard input or output (pipes too: long files are\n"
    "converted as they come, in a few MB; a .MUR or FLAC file into a pipe, and\n"
    "FLAC from one, pass through an unnamed file in $TMPDIR); output to a terminal\n"
    "is refused. Nothing is left half-written: an output appears whole or not at all.\n"
    "Exit status: 0 when every file was converted, 1 when any failed (a write to a\n"
    "closed pipe included), 2 for a wrong command line.\n"
    "\n"
    "Examples:\n"
    "  murconv --find hello.wav HELLO.MUR\n"
    "  murconv -o sounds --find *.wav\n"
    "  murconv HELLO.MUR\n"
    "  espeak-ng --stdout hello | murconv --find - -o HELLO.BIN\n"
    "\n"
    "See murconv(1) and docs/behaviour.md.\n";

// Values for options without a short letter. They start at 256, above any character code, so none
// can equal a letter that getopt_long returns: kFind is 258 and cannot be taken for a short
// option.
enum LongOnly { kStartSensitivity = 256, kEndSensitivity, kFind, kFrom, kVersion, kOutputDirectory };

// With a null flag getopt_long returns val, so --rate and -r reach the same case. A letter here
// also has to stand in the short option string of readCommandLine, with a colon if it takes a
// value. getopt_long accepts unique beginnings of the long names (--desc), so a new name can make
// a short form ambiguous. The row of zeros ends the table.
const option kOptions[] = {
    // name                has_arg            flag     val
    {"rate",              required_argument, nullptr, 'r'},
    {"find",              no_argument,       nullptr, kFind},
    {"start-sensitivity", required_argument, nullptr, kStartSensitivity},
    {"end-sensitivity",   required_argument, nullptr, kEndSensitivity},
    {"description",       required_argument, nullptr, 'd'},
    {"samplerate",        required_argument, nullptr, 's'},
    {"output",            required_argument, nullptr, 'o'},
    {"output-directory",  required_argument, nullptr, kOutputDirectory},
    {"jobs",              required_argument, nullptr, 'j'},
    {"to",                required_argument, nullptr, 't'},
    {"from",              required_argument, nullptr, kFrom},
    {"force",             no_argument,       nullptr, 'f'},
    {"quiet",             no_argument,       nullptr, 'q'},
    {"help",              no_argument,       nullptr, 'h'},
    {"version",           no_argument,       nullptr, kVersion},
    {nullptr,             0,                 nullptr, 0},
};

// A whole number from `least` to `most`; false when `text` is none.
bool number(const char* text, int least, int most, int& value) {
    char* end = nullptr;
    // Base 10 keeps "010" at ten, not octal eight. A number too large for a long comes back as the
    // largest long, which the range test then refuses, so errno needs no look.
    long v = std::strtol(text, &end, 10);
    // `*end` refuses trailing text: "12x" gives 12 but stops at the x. An empty text stops at its
    // own end with 0, so it needs the first test wherever 0 is in range. `value` is left alone on
    // failure.
    if (!*text || *end || v < least || v > most) return false;
    value = int(v);
    return true;
}

// `option` comes without its dashes and is the long name even when the letter was typed: -j 0
// gives "--jobs 0: must be a whole number from 1 to 256".
EarlyExit wrongNumber(const char* option, const char* text, int least, int most) {
    return usageError(std::string("--") + option + " " + shownText(text) + ": must be a whole number from " +
                      std::to_string(least) + " to " + std::to_string(most));
}

}  // namespace

// Prints nothing: the text travels in the result, and main writes it to standard error and exits
// with the status. `message` comes without the program's name or a line feed, both added here.
// planJobs uses it too.
EarlyExit usageError(const std::string& message) {
    return {true, kExitUsage, "", "murconv: " + message + " (murconv --help lists the options)\n"};
}

// Options are taken left to right and a repeated one replaces its earlier value. The first wrong
// option, --help or --version returns at once, so what follows it is not looked at.
EarlyExit readCommandLine(int argc, char** argv, CommandLine& line) {
    line = CommandLine{};
    // hardware_concurrency may return 0 when the count is unknown; at least one worker is kept.
    line.workers = int(std::max(1u, std::thread::hardware_concurrency()));
    std::string toWord, fromWord;
    optind = 0;  // from the first argument on, however often it is called
    // Silences getopt's own messages; the cases below word the errors.
    opterr = 0;
    for (;;) {
        // The leading colon makes a missing value return ':' instead of '?', so the two errors can
        // be told apart.
        int c = getopt_long(argc, argv, ":r:d:s:o:t:j:fqh", kOptions, nullptr);
        if (c == -1) break;
        int value = 0;
        switch (c) {
        case 'r':
            if (!number(optarg, kSlowestSpeed, kFastestSpeed, value))
                return wrongNumber("rate", optarg, kSlowestSpeed, kFastestSpeed);
            // The range test comes first, so the narrowing loses nothing as long as kFastestSpeed
            // stays within 32767.
            line.options.bytesPerSecond = int16_t(value);
            break;
        case kFind:
            line.options.find = true;
            break;
        case kStartSensitivity:
            if (!number(optarg, kLeastSensitivity, kMostSensitivity, value))
                return wrongNumber("start-sensitivity", optarg, kLeastSensitivity, kMostSensitivity);
            line.options.startSensitivity = int16_t(value);
            break;
        case kEndSensitivity:
            if (!number(optarg, kLeastSensitivity, kMostSensitivity, value))
                return wrongNumber("end-sensitivity", optarg, kLeastSensitivity, kMostSensitivity);
            line.options.endSensitivity = int16_t(value);
            break;
        case 'd': {
            std::string why;
            // Converted before it is measured: code page 437 has one byte per character, so an é,
            // two bytes in UTF-8, counts once against the limit.
            if (!cp437FromUtf8(optarg, line.options.description, why)) return usageError("--description: " + why);
            if (line.options.description.size() > size_t(kDescriptionChars))
                return usageError("--description: " + std::to_string(line.options.description.size()) +
                                  " characters, at most 78 fit");
            // Lets an empty description that was asked for be told from none given.
            line.options.hasDescription = true;
            break;
        }
        case 's':
            if (!number(optarg, kLowestSampleRate, kHighestSampleRate, value))
                return wrongNumber("samplerate", optarg, kLowestSampleRate, kHighestSampleRate);
            line.options.sampleRate = value;
            break;
        case 'o':
            line.output = optarg;
            line.haveOutput = true;
            break;
        case kOutputDirectory:
            line.output = optarg;
            // The flag makes planJobs treat the name as a directory even with a single IN, so a
            // missing one is an error and never becomes a file name.
            line.haveOutput = line.outputIsDirectory = true;
            break;
        case 'j':
            if (!number(optarg, 1, 256, value)) return wrongNumber("jobs", optarg, 1, 256);
            line.workers = value;
            break;
        case 't':
            // Only kept here; the word is checked after the loop, so --to=xyz --help still shows
            // the help.
            toWord = optarg;
            break;
        case kFrom:
            fromWord = optarg;
            break;
        case 'f':
            line.force = true;
            break;
        case 'q':
            line.quiet = true;
            break;
        case 'h':
            return {true, 0, kHelp, ""};
        case kVersion:
            return {true, 0, std::string("murconv (murmex) ") + MURMEX_VERSION + "\n", ""};
        case ':':
            return usageError("option " + shownText(argv[optind - 1]) + " needs a value");
        default:
            // getopt_long's '?' lands here: an unknown name, an ambiguous beginning, or a value
            // given to an option that takes none (--find=1).
            return usageError("unknown option " + shownText(argv[optind - 1]));
        }
    }
    // GNU getopt has moved the operands behind the options, in their own order: "a.wav -f b.wav"
    // leaves a.wav and b.wav.
    line.operands.assign(argv + optind, argv + argc);

    // An empty word (--to=) counts as not given.
    line.haveTo = !toWord.empty();
    line.haveFrom = !fromWord.empty();
    // kindNamed fills line.to before the second test reads it. Audio stands for whatever
    // libsndfile reads, so it names no format to write.
    if (line.haveTo && (!kindNamed(toWord, line.to) || line.to == Kind::Audio))
        return usageError("--to " + shownText(toWord) + ": the kinds out are mur, bin, wav and flac");
    // WAV or FLAC on standard input is given as audio.
    if (line.haveFrom && (!kindNamed(fromWord, line.from) || line.from == Kind::Wav || line.from == Kind::Flac))
        return usageError("--from " + shownText(fromWord) + ": the kinds in are audio, mur and bin");
    // planJobs has no test of its own for an empty list, so it relies on this one.
    if (line.operands.empty()) return usageError("IN is needed");
    return {};
}

}  // namespace murconv
