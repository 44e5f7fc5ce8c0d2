// Which file goes where: murconv's jobs from its command line.
#include "conv/jobs.h"

#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "codec/audio_mark.h"
#include "conv/files.h"
#include "conv/source.h"
#include "conv/text.h"
#include "files/header.h"

namespace murconv {

namespace {

Kind inputKind(Kind from, const std::string& in) { return in == "-" ? from : inputKindOf(in); }

Kind defaultTo(const CommandLine& line, Kind in) { return line.haveTo ? line.to : isAudio(in) ? Kind::Mur : Kind::Wav; }

// IN into the file OUT, of the kind --to names or OUT's extension gives.
EarlyExit addJob(const CommandLine& line, Kind from, const std::string& in, const std::string& out,
                 std::vector<Job>& jobs) {
    Kind k = inputKind(from, in), outKind = line.to;
    if (!line.haveTo && out == "-")
        outKind = defaultTo(line, k);
    else if (!line.haveTo && !outputKindOf(out, outKind))
        return usageError(shownText(out) + ": the kind out comes from the extension .MUR, .BIN, .WAV or .FLAC (or --to)");
    jobs.push_back({in, out, k, outKind});
    return {};
}

// Each IN named after itself in `dir` ("" for beside itself).
EarlyExit intoDirectory(const CommandLine& line, Kind from, const std::string& dir, std::vector<Job>& jobs) {
    std::map<std::string, std::set<std::string>> used;  // the names taken in each directory
    for (const std::string& in : line.operands) {
        if (in == "-") return usageError("- (standard input) has no name to be named after; give OUT or -o FILE");
        Kind k = inputKind(from, in), out = defaultTo(line, k);
        std::string into = dir;
        if (into.empty()) {
            size_t slash = in.find_last_of('/');
            into = slash == std::string::npos ? "." : slash == 0 ? "/" : in.substr(0, slash);
        }
        std::string name = batchOutputName(in, extensionOf(out), !isAudio(out), used[into]);
        jobs.push_back({in, into == "." && dir.empty() ? name : into + "/" + name, k, out});
    }
    return {};
}

}  // namespace

std::string shownName(const std::string& path) { return path == "-" ? "standard input" : shownText(path); }

std::string shownOutputName(const std::string& path) { return path == "-" ? "standard output" : shownText(path); }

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
    // A count beyond what the input holds is a short .MUR file, converted
    // with a warning as the same file by its name is, when its description
    // ends (a NUL within its 80 bytes) as every .MUR file's does and it is
    // no damaged BLOAD header: bytes of no kind rarely pass for one. A count
    // below what it holds leaves bytes over, which no .MUR file has.
    const bool textEnds = std::memchr(mur.header.description, 0, sizeof mur.header.description) != nullptr &&
                          !bytes.empty() && bytes[0] != kBloadId;
    const bool counted = sizeBytes >= 0 ? !mur.damages.has(HeaderDamage::CountBelowFile) &&
                                              (!mur.damages.has(HeaderDamage::CountBeyondFile) || textEnds)
                                        : mur.sampleBytes >= int64_t(bytes.size()) - int64_t(sizeof mur.header);
    if (!mur.damages.hasAny({HeaderDamage::ShortHeader, HeaderDamage::NoSpeed, HeaderDamage::NegativeCount}) && counted) {
        kind = Kind::Mur;
        return true;
    }
    return false;
}

bool standardInputKind(const CommandLine& line, Kind& kind, std::string& why) {
    kind = line.from;
    for (const std::string& in : line.operands) {
        if (in != "-") continue;
        // Its first bytes only: the rest is read as the conversion goes.
        if (!lookAtStandardInput(why)) return false;
        if (!line.haveFrom && !sniffedKind(standardInput().ahead, standardInput().sizeBytes, kind))
            kind = Kind::Audio;  // libsndfile has the last word
        break;
    }
    return true;
}

EarlyExit planJobs(const CommandLine& line, Kind from, std::vector<Job>& jobs) {
    jobs.clear();
    const std::vector<std::string>& operands = line.operands;
    const std::string& output = line.output;
    EarlyExit planned;
    if (line.haveOutput) {
        bool oneFile = !line.outputIsDirectory && operands.size() == 1 && !isDirectory(output);
        if (oneFile) {
            if (output != "-" && !output.empty() && output.back() == '/')
                return usageError(shownText(output) + ": no such directory");
            planned = addJob(line, from, operands[0], output, jobs);
        } else {
            if (!isDirectory(output))
                return {true, kExitFailure, "",
                        "murconv: " + shownText(output) + (exists(output) ? ": not a directory\n" : ": no such directory\n")};
            planned = intoDirectory(line, from, output, jobs);
        }
    } else if (operands.size() == 2) {
        if (operands[1] != "-" && isDirectory(operands[1]))
            return usageError(shownText(operands[1]) + ": a directory (-o " + shownText(operands[1]) + " converts into it)");
        planned = addJob(line, from, operands[0], operands[1], jobs);
    } else if (operands.size() == 1 && operands[0] == "-") {
        planned = addJob(line, from, "-", "-", jobs);
    } else {
        planned = intoDirectory(line, from, "", jobs);
    }
    if (planned.ends) return planned;
    for (const Job& j : jobs) {
        if (isAudio(j.inKind) && isAudio(j.outKind))
            return usageError(shownName(j.in) + " and " + shownOutputName(j.out) +
                              " are both audio; murconv turns audio into .MUR or .BIN");
        if (j.out == "-" && isatty(STDOUT_FILENO))
            return usageError(
                "standard output is a terminal: murconv writes no sound files onto it (give OUT, or redirect)");
    }
    return {};
}

}  // namespace murconv
