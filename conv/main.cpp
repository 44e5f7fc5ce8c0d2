// murconv: sound files in and out of the .MUR and .BIN formats from the
// command line, with the editor's encoder, finder and file layouts and
// murplay's decoder.
#include <getopt.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "conv/convert.h"
#include "conv/files.h"
#include "conv/text.h"

#ifndef MURMEX_VERSION
#define MURMEX_VERSION "unknown"
#endif

namespace {

using namespace murconv;

constexpr int kExitFailure = 1, kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: murconv [OPTION]... IN OUT\n"
    "  or:  murconv [OPTION]... -o DIR IN...\n"
    "Converts sound files to and from the .MUR and .BIN files of murmex and murplay.\n"
    "\n"
    "The kind of each file comes from its extension: .MUR and .BIN are murmex's\n"
    "files, .WAV and .FLAC audio out; any other input is audio that libsndfile\n"
    "reads (WAV, FLAC, OGG, AIFF, ... any rate, any channels). Audio becomes sample\n"
    "bytes as murmex's Record makes them; .MUR and .BIN become audio as murplay\n"
    "plays them; .MUR and .BIN convert into each other as they are.\n"
    "\n"
    "  -r, --rate=BYTES         sample bytes per second for audio in, 1000 to 20000\n"
    "                           (default 3600)\n"
    "      --find               keep only the block the sound finder (murmex's F)\n"
    "                           marks; no sound found is an error\n"
    "      --start-sensitivity=N, --end-sensitivity=N\n"
    "                           the finder's sensitivities, 1 to 9 (default 5)\n"
    "  -d, --description=TEXT   a .MUR file's description, at most 78 characters\n"
    "                           (default: the input's, else empty)\n"
    "  -s, --samplerate=HZ      the rate of audio out, 8000 to 192000 (default 48000)\n"
    "  -o, --output-directory=DIR\n"
    "                           convert every IN into DIR, named after it: .MUR and\n"
    "                           .BIN names in 8.3 form and upper case\n"
    "  -t, --to=KIND            the kind out: mur, bin, wav or flac (default: the\n"
    "                           extension of OUT; with -o or OUT -, mur for audio in\n"
    "                           and wav for .MUR and .BIN in)\n"
    "      --from=KIND          the kind of IN - (standard input): audio (default),\n"
    "                           mur or bin\n"
    "  -f, --force              replace existing files\n"
    "  -q, --quiet              no warnings, no progress line\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the version and exit\n"
    "\n"
    "IN or OUT may be - for standard input or output. Nothing is left half-written:\n"
    "an output appears whole or not at all. Exit status: 0 when every file was\n"
    "converted, 1 when any failed, 2 for a wrong command line.\n"
    "\n"
    "Examples:\n"
    "  murconv --find hello.wav HELLO.MUR\n"
    "  murconv -o sounds --find *.wav\n"
    "  murconv HELLO.MUR hello.wav\n"
    "  espeak-ng --stdout hello | murconv --find - HELLO.BIN\n"
    "\n"
    "See murconv(1) and docs/behaviour.md.\n";

enum LongOnly { kStartSensitivity = 256, kEndSensitivity, kFind, kFrom, kVersion };

const option kOptions[] = {
    // name                has_arg            flag     val
    {"rate",              required_argument, nullptr, 'r'},
    {"find",              no_argument,       nullptr, kFind},
    {"start-sensitivity", required_argument, nullptr, kStartSensitivity},
    {"end-sensitivity",   required_argument, nullptr, kEndSensitivity},
    {"description",       required_argument, nullptr, 'd'},
    {"samplerate",        required_argument, nullptr, 's'},
    {"output-directory",  required_argument, nullptr, 'o'},
    {"to",                required_argument, nullptr, 't'},
    {"from",              required_argument, nullptr, kFrom},
    {"force",             no_argument,       nullptr, 'f'},
    {"quiet",             no_argument,       nullptr, 'q'},
    {"help",              no_argument,       nullptr, 'h'},
    {"version",           no_argument,       nullptr, kVersion},
    {nullptr,             0,                 nullptr, 0},
};

// ---- Messages and the progress line ----

bool quiet = false;
bool progressOnTerminal = false;
size_t progressWidth = 0;  // characters of the progress line on the screen
double batchStart = 0, lastProgress = 0;
size_t fileIndex = 0, fileTotal = 0;
std::string fileName;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void clearProgress() {
    if (progressWidth == 0) return;
    std::fprintf(stderr, "\r%*s\r", int(progressWidth), "");
    progressWidth = 0;
}

void showProgress(double done) {
    if (!progressOnTerminal) return;
    double t = now();
    if (t - batchStart < 1.0 || t - lastProgress < 0.1) return;
    lastProgress = t;
    char line[256];
    int n = std::snprintf(line, sizeof line, "murconv: %zu/%zu %s %3d%%", fileIndex + 1, fileTotal,
                          fileName.c_str(), int(done * 100));
    size_t width = size_t(n < 0 ? 0 : n);
    std::fprintf(stderr, "\r%s%*s", line, int(progressWidth > width ? progressWidth - width : 0), "");
    progressWidth = std::max(progressWidth, width);
    std::fflush(stderr);
}

void usageError(const std::string& message) {
    std::fprintf(stderr, "murconv: %s (murconv --help lists the options)\n", message.c_str());
    std::exit(kExitUsage);
}

void fileError(const std::string& name, const std::string& message) {
    clearProgress();
    std::fprintf(stderr, "murconv: %s: %s\n", name.c_str(), message.c_str());
}

void fileWarning(const std::string& name, const std::string& message) {
    if (quiet) return;
    clearProgress();
    std::fprintf(stderr, "murconv: %s: warning: %s\n", name.c_str(), message.c_str());
}

std::string shownName(const std::string& path) { return path == "-" ? "standard input" : path; }

int number(const char* option, const char* text, int least, int most) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < least || v > most)
        usageError(std::string("--") + option + " " + text + ": must be a whole number from " + std::to_string(least) +
                   " to " + std::to_string(most));
    return int(v);
}

// ---- One conversion ----

struct Job {
    std::string in, out;
    Kind inKind, outKind;
};

bool convert(const Job& job, const Options& options, bool force) {
    const std::string inName = shownName(job.in);
    const std::string outName = job.out == "-" ? "standard output" : job.out;
    if (job.out != "-" && !force && exists(job.out)) {
        fileError(outName, "exists (--force replaces it)");
        return false;
    }
    Recording r;
    Loaded loaded = loadRecording(job.in, job.inKind, options, r);
    if (!loaded.error.empty()) {
        fileError(inName, loaded.error);
        return false;
    }
    if (!loaded.warning.empty()) fileWarning(inName, loaded.warning + "; converting what it holds");
    std::string error;
    if (options.find && !keepFoundBlock(r, options, error)) {
        fileError(inName, error);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!outputFile(r, job.outKind, options, bytes, error)) {
        fileError(outName, error);
        return false;
    }
    if (!writeWholeFile(job.out, bytes, force, error)) {
        fileError(outName, error);
        return false;
    }
    if (job.outKind == Kind::Mur && int64_t(r.samples.size()) > kEditorBufferBytes)
        fileWarning(outName, std::to_string(r.samples.size()) + " sample bytes; murmex loads the first " +
                                 std::to_string(kEditorBufferBytes));
    return true;
}

void reportProgress(double done) { showProgress(done); }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool force = false;
    std::string directory, toWord, fromWord;
    bool haveDirectory = false;
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, ":r:d:s:o:t:fqh", kOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'r':
            options.bytesPerSecond = int16_t(number("rate", optarg, kSlowestSpeed, kFastestSpeed));
            break;
        case kFind:
            options.find = true;
            break;
        case kStartSensitivity:
            options.startSensitivity =
                int16_t(number("start-sensitivity", optarg, kLeastSensitivity, kMostSensitivity));
            break;
        case kEndSensitivity:
            options.endSensitivity = int16_t(number("end-sensitivity", optarg, kLeastSensitivity, kMostSensitivity));
            break;
        case 'd': {
            std::string why;
            if (!cp437FromUtf8(optarg, options.description, why)) usageError("--description: " + why);
            if (options.description.size() > size_t(kDescriptionChars))
                usageError("--description: " + std::to_string(options.description.size()) +
                           " characters, at most 78 fit");
            options.hasDescription = true;
            break;
        }
        case 's':
            options.sampleRate = number("samplerate", optarg, kLowestSampleRate, kHighestSampleRate);
            break;
        case 'o':
            directory = optarg;
            haveDirectory = true;
            break;
        case 't':
            toWord = optarg;
            break;
        case kFrom:
            fromWord = optarg;
            break;
        case 'f':
            force = true;
            break;
        case 'q':
            quiet = true;
            break;
        case 'h':
            std::fputs(kHelp, stdout);
            return 0;
        case kVersion:
            std::printf("murconv (murmex) %s\n", MURMEX_VERSION);
            return 0;
        case ':':
            usageError(std::string("option ") + argv[optind - 1] + " needs a value");
            break;
        default:
            usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    std::vector<std::string> operands(argv + optind, argv + argc);

    Kind to = Kind::Mur, from = Kind::Audio;
    const bool haveTo = !toWord.empty();
    if (haveTo && (!kindNamed(toWord, to) || to == Kind::Audio))
        usageError("--to " + toWord + ": the kinds out are mur, bin, wav and flac");
    if (!fromWord.empty() && (!kindNamed(fromWord, from) || from == Kind::Wav || from == Kind::Flac))
        usageError("--from " + fromWord + ": the kinds in are audio, mur and bin");

    // The conversions, every kind settled before any work starts.
    std::vector<Job> jobs;
    auto inputKind = [&](const std::string& in) { return in == "-" ? from : inputKindOf(in); };
    auto defaultTo = [](Kind in) { return isAudio(in) ? Kind::Mur : Kind::Wav; };
    if (haveDirectory) {
        if (operands.empty()) usageError("-o " + directory + " needs at least one IN");
        std::set<std::string> used;
        for (const std::string& in : operands) {
            if (in == "-") usageError("- (standard input) cannot be named after itself in -o " + directory);
            Kind k = inputKind(in), out = haveTo ? to : defaultTo(k);
            std::string name = batchOutputName(in, extensionOf(out), !isAudio(out), used);
            jobs.push_back({in, directory + "/" + name, k, out});
        }
    } else {
        if (operands.size() != 2)
            usageError(operands.size() < 2 ? "IN and OUT are needed" : "one IN and one OUT, or -o DIR and INs");
        const std::string& in = operands[0];
        const std::string& out = operands[1];
        Kind k = inputKind(in), outKind = to;
        if (out != "-" && isDirectory(out)) usageError(out + ": a directory (-o " + out + " converts into it)");
        if (!haveTo && out == "-")
            outKind = defaultTo(k);
        else if (!haveTo && !outputKindOf(out, outKind))
            usageError(out + ": the kind out comes from the extension .MUR, .BIN, .WAV or .FLAC (or --to)");
        jobs.push_back({in, out, k, outKind});
    }
    for (const Job& j : jobs)
        if (isAudio(j.inKind) && isAudio(j.outKind))
            usageError(shownName(j.in) + " and " + j.out + " are both audio; murconv turns audio into .MUR or .BIN");

    if (haveDirectory && !isDirectory(directory)) {
        std::fprintf(stderr, "murconv: %s: not a directory\n", directory.c_str());
        return kExitFailure;
    }

    prepareSignals();
    progressOnTerminal = !quiet && isatty(STDERR_FILENO);
    batchStart = now();
    fileTotal = jobs.size();
    onProgress = reportProgress;
    bool allConverted = true;
    for (fileIndex = 0; fileIndex < jobs.size(); ++fileIndex) {
        fileName = shownName(jobs[fileIndex].in);
        showProgress(0);
        allConverted = convert(jobs[fileIndex], options, force) && allConverted;
        showProgress(1);
    }
    clearProgress();
    return allConverted ? 0 : kExitFailure;
}
