// murconv: sound files in and out of the .MUR and .BIN formats from the
// command line, with the editor's encoder, finder and file layouts and
// murplay's decoder.
#include <getopt.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/audio_mark.h"
#include "conv/convert.h"
#include "conv/files.h"
#include "conv/text.h"
#include "files/header.h"

#ifndef MURMEX_VERSION
#define MURMEX_VERSION "unknown"
#endif

namespace {

using namespace murconv;

constexpr int kExitFailure = 1, kExitUsage = 2;

constexpr const char* kHelp =
    "Usage: murconv [OPTION]... IN [OUT]\n"
    "  or:  murconv [OPTION]... IN -o OUT\n"
    "  or:  murconv [OPTION]... [-o DIR] IN...\n"
    "Converts sound files to and from the .MUR and .BIN files of murmex and murplay.\n"
    "\n"
    "The kind of each file comes from its extension: .MUR and .BIN are murmex's\n"
    "files, .WAV and .FLAC audio out; any other input is audio that libsndfile\n"
    "reads (WAV, FLAC, OGG, AIFF, ... any rate, any channels). Audio becomes sample\n"
    "bytes as murmex's Record makes them; .MUR and .BIN become audio as murplay\n"
    "plays them; .MUR and .BIN convert into each other as they are. With no OUT\n"
    "each IN is converted beside itself, named after it (hello.wav gives HELLO.MUR,\n"
    "HELLO.MUR gives HELLO.wav).\n"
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

enum LongOnly { kStartSensitivity = 256, kEndSensitivity, kFind, kFrom, kVersion, kOutputDirectory };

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

// ---- Messages and the progress line ----

bool quiet = false;
bool progressOnTerminal = false;
bool stderrIsTerminal = false;
size_t progressWidth = 0;  // characters of the progress line on the screen
double batchStart = 0, lastProgress = 0;
size_t fileIndex = 0, fileTotal = 0;
std::string fileName;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A line for standard error: the control characters in it (from host
// names) are shown as glyphs, so that none acts on a terminal; into a pipe
// or a log too, which are read on a terminal later.
std::string forStderr(const std::string& line) { return shownOnTerminal(line); }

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
                          forStderr(fileName).c_str(), int(done * 100));
    size_t width = size_t(n < 0 ? 0 : n);
    std::fprintf(stderr, "\r%s%*s", line, int(progressWidth > width ? progressWidth - width : 0), "");
    progressWidth = std::max(progressWidth, width);
    std::fflush(stderr);
}

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "%s", forStderr("murconv: " + message + " (murconv --help lists the options)\n").c_str());
    std::exit(kExitUsage);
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

// Text for standard output (--help, --version): a write that fails, to a
// closed pipe or a full disk, is an error.
int writeStdout(const char* text) {
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int e = errno;
        std::fprintf(stderr, "murconv: standard output: cannot write (%s)\n", std::strerror(e));
        return kExitFailure;
    }
    return 0;
}

// ---- Standard input ----

// The kind of a file on standard input from its first bytes: a BLOAD file
// starts with FDh and counts its bytes twice; audio files start with their
// format's mark; a .MUR file has none, but its header counts what follows:
// exactly, where the length is known (a file, or a pipe that ended within
// what was read ahead), else at least what was read ahead. False when the
// bytes tell nothing.
bool sniffedKind(const std::vector<uint8_t>& bytes, int64_t sizeBytes, Kind& kind) {
    // An ID3 tag is only a tag: the bytes behind it are still looked at as
    // a header, and are audio for libsndfile when they are none.
    const codec::AudioMark mark = codec::audioMarkOf(bytes.data(), bytes.size());
    if (mark != codec::AudioMark::None && mark != codec::AudioMark::Id3) {
        kind = Kind::Audio;
        return true;
    }
    const BinReading bin = readBinStart(bytes.data(), int64_t(bytes.size()), kUnknownLength);
    if (!bin.damages.hasAny({HeaderDamage::ShortHeader, HeaderDamage::NotBload, HeaderDamage::CountsDisagree})) {
        kind = Kind::Bin;
        return true;
    }
    const MurReading mur = readMurStart(bytes.data(), int64_t(bytes.size()), sizeBytes >= 0 ? sizeBytes : kUnknownLength);
    const bool counted = sizeBytes >= 0 ? !mur.damages.hasAny({HeaderDamage::CountBeyondFile, HeaderDamage::CountBelowFile})
                                        : mur.sampleBytes >= int64_t(bytes.size()) - int64_t(sizeof mur.header);
    if (!mur.damages.hasAny({HeaderDamage::ShortHeader, HeaderDamage::NoSpeed, HeaderDamage::NegativeCount}) && counted) {
        kind = Kind::Mur;
        return true;
    }
    return false;
}

// ---- One conversion ----

struct Job {
    std::string in, out;
    Kind inKind, outKind;
};

// What one conversion says on standard error, held until its turn.
struct Report {
    std::string lines;
    bool converted = false;
};

void fileError(Report& report, const std::string& name, const std::string& message) {
    report.lines += "murconv: " + name + ": " + message + "\n";
}

void fileWarning(Report& report, const std::string& name, const std::string& message) {
    if (!quiet) report.lines += "murconv: " + name + ": warning: " + message + "\n";
}

void warnIfTooLongForTheEditor(Report& report, const Job& job, const std::string& outName, int64_t sampleBytes) {
    if (job.outKind == Kind::Mur && sampleBytes > kEditorBufferBytes)
        fileWarning(report, outName,
                    std::to_string(sampleBytes) + " sample bytes; murmex loads the first " +
                        std::to_string(kEditorBufferBytes));
}

bool convert(const Job& job, const Options& options, bool force, Report& report) {
    const std::string inName = shownName(job.in);
    const std::string outName = job.out == "-" ? "standard output" : job.out;
    if (job.out != "-" && !force && exists(job.out)) {
        fileError(report, outName, "exists (--force replaces it)");
        return false;
    }
    Input in;
    Loaded opened = openInput(job.in, job.inKind, in);
    if (!opened.error.empty()) {
        std::string hint = job.in == "-" && job.inKind == Kind::Audio && opened.error.rfind("not a sound file", 0) == 0
                               ? " (--from=mur or --from=bin names another kind)"
                               : "";
        fileError(report, inName, opened.error + hint);
        closeInput(in);
        return false;
    }
    // A .MUR file's header and a FLAC file's are written last: into a pipe
    // through a temporary file.
    OutputFile out;
    std::string why;
    if (!beginOutput(job.out, force, out, why, job.outKind == Kind::Mur || job.outKind == Kind::Flac)) {
        fileError(report, outName, why);
        closeInput(in);
        return false;
    }
    Loaded loaded = convertInput(in, job.outKind, out, options);
    closeInput(in);
    for (const std::string& warning : loaded.warnings) fileWarning(report, inName, warning);
    if (!loaded.error.empty()) {
        abandonOutput(out);
        fileError(report, loaded.writing ? outName : inName, loaded.error);
        return false;
    }
    if (!finishOutput(out, why)) {
        abandonOutput(out);
        fileError(report, outName, why);
        return false;
    }
    warnIfTooLongForTheEditor(report, job, outName, loaded.sampleBytes);
    return true;
}

void reportProgress(double done) { showProgress(done); }

// Runs the jobs on `workers` threads; each one's report is written in the
// order of the jobs, as soon as those before it are done.
bool runJobs(const std::vector<Job>& jobs, const Options& options, bool force, int workers) {
    std::vector<Report> reports(jobs.size());
    std::vector<char> done(jobs.size(), 0);
    std::mutex lock;
    size_t nextJob = 0, nextReport = 0;
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (nextJob == jobs.size()) return;
                i = nextJob++;
                if (workers == 1) {
                    fileIndex = i;
                    fileName = shownName(jobs[i].in);
                    showProgress(0);
                }
            }
            Report report;
            report.converted = convert(jobs[i], options, force, report);
            std::lock_guard<std::mutex> hold(lock);
            reports[i] = std::move(report);
            done[i] = 1;
            while (nextReport < jobs.size() && done[nextReport]) {
                if (!reports[nextReport].lines.empty()) {
                    clearProgress();
                    std::fputs(forStderr(reports[nextReport].lines).c_str(), stderr);
                }
                ++nextReport;
            }
            if (workers == 1) showProgress(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    clearProgress();
    bool all = true;
    for (const Report& r : reports) all = all && r.converted;
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool force = false;
    std::string output, toWord, fromWord;
    bool haveOutput = false, outputIsDirectory = false;
    int workers = int(std::max(1u, std::thread::hardware_concurrency()));
    stderrIsTerminal = isatty(STDERR_FILENO);
    opterr = 0;
    for (;;) {
        int c = getopt_long(argc, argv, ":r:d:s:o:t:j:fqh", kOptions, nullptr);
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
            output = optarg;
            haveOutput = true;
            break;
        case kOutputDirectory:
            output = optarg;
            haveOutput = outputIsDirectory = true;
            break;
        case 'j':
            workers = number("jobs", optarg, 1, 256);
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
            return writeStdout(kHelp);
        case kVersion:
            return writeStdout((std::string("murconv (murmex) ") + MURMEX_VERSION + "\n").c_str());
        case ':':
            usageError(std::string("option ") + argv[optind - 1] + " needs a value");
            break;
        default:
            usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    std::vector<std::string> operands(argv + optind, argv + argc);

    Kind to = Kind::Mur, from = Kind::Audio;
    const bool haveTo = !toWord.empty(), haveFrom = !fromWord.empty();
    if (haveTo && (!kindNamed(toWord, to) || to == Kind::Audio))
        usageError("--to " + toWord + ": the kinds out are mur, bin, wav and flac");
    if (haveFrom && (!kindNamed(fromWord, from) || from == Kind::Wav || from == Kind::Flac))
        usageError("--from " + fromWord + ": the kinds in are audio, mur and bin");
    if (operands.empty()) usageError("IN is needed");

    // Standard input's first bytes tell its kind, unless --from names it;
    // the rest is read as the conversion goes.
    for (const std::string& in : operands) {
        if (in != "-") continue;
        std::string why;
        if (!lookAtStandardInput(why)) {
            std::fprintf(stderr, "murconv: standard input: %s\n", why.c_str());
            return kExitFailure;
        }
        if (!haveFrom && !sniffedKind(standardInput().ahead, standardInput().sizeBytes, from))
            from = Kind::Audio;  // libsndfile has the last word
        break;
    }

    // The conversions, every kind settled before any work starts.
    std::vector<Job> jobs;
    auto inputKind = [&](const std::string& in) { return in == "-" ? from : inputKindOf(in); };
    auto defaultTo = [&](Kind in) { return haveTo ? to : isAudio(in) ? Kind::Mur : Kind::Wav; };
    auto kindOfOutput = [&](const std::string& in, const std::string& out) {
        Kind k = inputKind(in), outKind = to;
        if (!haveTo && out == "-")
            outKind = defaultTo(k);
        else if (!haveTo && !outputKindOf(out, outKind))
            usageError(out + ": the kind out comes from the extension .MUR, .BIN, .WAV or .FLAC (or --to)");
        return Job{in, out, k, outKind};
    };
    // Each IN named after itself in `dir` ("" for beside itself).
    auto intoDirectory = [&](const std::string& dir) {
        std::map<std::string, std::set<std::string>> used;  // the names taken in each directory
        for (const std::string& in : operands) {
            if (in == "-") usageError("- (standard input) has no name to be named after; give OUT or -o FILE");
            Kind k = inputKind(in), out = defaultTo(k);
            std::string into = dir;
            if (into.empty()) {
                size_t slash = in.find_last_of('/');
                into = slash == std::string::npos ? "." : slash == 0 ? "/" : in.substr(0, slash);
            }
            std::string name = batchOutputName(in, extensionOf(out), !isAudio(out), used[into]);
            jobs.push_back({in, into == "." && dir.empty() ? name : into + "/" + name, k, out});
        }
    };
    if (haveOutput) {
        bool oneFile = !outputIsDirectory && operands.size() == 1 && !isDirectory(output);
        if (oneFile) {
            if (output != "-" && output.back() == '/') usageError(output + ": no such directory");
            jobs.push_back(kindOfOutput(operands[0], output));
        } else {
            if (!isDirectory(output)) {
                std::fprintf(stderr, "%s",
                             forStderr("murconv: " + output + (exists(output) ? ": not a directory\n" : ": no such directory\n"))
                                 .c_str());
                return kExitFailure;
            }
            intoDirectory(output);
        }
    } else if (operands.size() == 2) {
        if (operands[1] != "-" && isDirectory(operands[1]))
            usageError(operands[1] + ": a directory (-o " + operands[1] + " converts into it)");
        jobs.push_back(kindOfOutput(operands[0], operands[1]));
    } else if (operands.size() == 1 && operands[0] == "-") {
        jobs.push_back(kindOfOutput("-", "-"));
    } else {
        intoDirectory("");
    }
    for (const Job& j : jobs) {
        if (isAudio(j.inKind) && isAudio(j.outKind))
            usageError(shownName(j.in) + " and " + j.out + " are both audio; murconv turns audio into .MUR or .BIN");
        if (j.out == "-" && isatty(STDOUT_FILENO))
            usageError("standard output is a terminal: murconv writes no sound files onto it (give OUT, or redirect)");
    }

    prepareSignals();
    progressOnTerminal = !quiet && stderrIsTerminal;
    batchStart = now();
    fileTotal = jobs.size();
    workers = int(std::min<size_t>(size_t(workers), jobs.size()));
    onProgress = workers == 1 ? reportProgress : nullptr;
    bool all = runJobs(jobs, options, force, workers);
    syncWrittenDirectories();
    return all ? 0 : kExitFailure;
}
