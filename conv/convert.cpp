// murconv's conversions.
#include "conv/convert.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include "conv/files.h"
#include "sound/driver.h"
#include "sound/finder.h"

namespace murconv {

void (*onProgress)(double done) = nullptr;

namespace {
constexpr int32_t kPlayPieceBytes = 16384;  // murplay plays a file in pieces of this size
constexpr double kTimingDividend = 597600;
constexpr double kSlowestDriverSpeed = 100;

std::string lowerExtension(const std::string& name) {
    size_t slash = name.find_last_of('/');
    size_t point = name.find_last_of('.');
    if (point == std::string::npos || (slash != std::string::npos && point < slash)) return "";
    std::string e = name.substr(point);
    for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

struct KindName {
    const char* word;
    const char* extension;  // as a name ends, in lower case
    Kind kind;
};
constexpr KindName kKinds[] = {
    // word    extension  kind
    {"mur", ".mur", Kind::Mur},
    {"bin", ".bin", Kind::Bin},
    {"wav", ".wav", Kind::Wav},
    {"flac", ".flac", Kind::Flac},
};
}  // namespace

Kind inputKindOf(const std::string& name) {
    const std::string e = lowerExtension(name);
    if (e == ".mur") return Kind::Mur;
    if (e == ".bin") return Kind::Bin;
    return Kind::Audio;
}

bool outputKindOf(const std::string& name, Kind& kind) {
    const std::string e = lowerExtension(name);
    for (const KindName& k : kKinds)
        if (e == k.extension) {
            kind = k.kind;
            return true;
        }
    return false;
}

bool kindNamed(const std::string& word, Kind& kind) {
    for (const KindName& k : kKinds)
        if (word == k.word) {
            kind = k.kind;
            return true;
        }
    if (word == "audio") {
        kind = Kind::Audio;
        return true;
    }
    return false;
}

const char* extensionOf(Kind kind) {
    switch (kind) {
    case Kind::Mur: return ".MUR";
    case Kind::Bin: return ".BIN";
    case Kind::Flac: return ".flac";
    default: return ".wav";
    }
}

bool isAudio(Kind kind) { return kind == Kind::Wav || kind == Kind::Flac || kind == Kind::Audio; }

double driverBytesPerSecond(int16_t timingValue) {
    if (timingValue <= 0) return 0;
    return std::max(kTimingDividend / timingValue, kSlowestDriverSpeed);
}

int64_t sampleBytesFor(int64_t frames, int rateHz, int16_t bytesPerSecond) {
    const int16_t t = timingValueFor(bytesPerSecond);
    if (frames <= 0 || rateHz <= 0 || t <= 0) return 0;
    if (kTimingDividend / t >= kSlowestDriverSpeed) {
        // Whole numbers: frames x 597600 / (T x rate), to the nearest.
        const int64_t divisor = int64_t(t) * rateHz;
        return (2 * frames * int64_t(kTimingDividend) + divisor) / (2 * divisor);
    }
    return std::llround(double(frames) * kSlowestDriverSpeed / rateHz);
}

bool encodeAudio(codec::SoundFileInput& in, int16_t bytesPerSecond, Recording& r, std::string& error) {
    const double speed = driverBytesPerSecond(timingValueFor(bytesPerSecond));
    const size_t piece = size_t(bytesPerSecond);
    r.bytesPerSecond = bytesPerSecond;
    setDescription(r, "");
    r.samples.clear();
    // Until the file has given all it holds, one second at a time; then
    // the count its frames need, which may take more quiet after its end or
    // leave some unused.
    while (!in.ended) {
        size_t at = r.samples.size();
        r.samples.resize(at + piece);
        codec::readSampleBytes(in, r.samples.data() + at, piece, speed);
        if (r.samples.size() > size_t(INT32_MAX)) break;
        if (onProgress && in.headerFrames > 0) onProgress(std::min(1.0, double(in.framesRead) / in.headerFrames));
    }
    const int64_t count = sampleBytesFor(in.framesRead, int(in.rate), bytesPerSecond);
    if (count > INT32_MAX) {
        error = "too long for a sound file (more than 2147483647 sample bytes)";
        return false;
    }
    if (size_t(count) > r.samples.size()) {
        size_t at = r.samples.size();
        r.samples.resize(size_t(count));
        codec::readSampleBytes(in, r.samples.data() + at, size_t(count) - at, speed);
    }
    r.samples.resize(size_t(count));
    return true;
}

Loaded loadRecording(const std::string& path, Kind kind, const Options& options, Recording& r) {
    Loaded result;
    if (kind == Kind::Audio || kind == Kind::Wav || kind == Kind::Flac) {
        codec::SoundFileInput in;
        std::string why;
        bool opened;
        if (path == "-") {
            std::vector<uint8_t> bytes;
            if (!readWholeFile(path, bytes, why)) {
                result.error = why;
                return result;
            }
            opened = codec::openSoundFileInputInMemory(in, std::move(bytes), why);
        } else {
            if (!readableFile(path, why)) {
                result.error = why;
                return result;
            }
            opened = codec::openSoundFileInput(in, path.c_str(), why);
        }
        if (!opened) {
            result.error = "not a sound file libsndfile reads (" + why + ")";
            return result;
        }
        if (!encodeAudio(in, options.bytesPerSecond, r, result.error)) {
            codec::closeSoundFileInput(in);
            return result;
        }
        if (in.headerFrames > 0 && in.framesRead < in.headerFrames) result.warning = kShortFileWarning;
        codec::closeSoundFileInput(in);
        return result;
    }
    std::vector<uint8_t> file;
    if (!readWholeFile(path, file, result.error)) return result;
    Damage damage = Damage::None;
    if (kind == Kind::Mur) {
        damage = readMur(file, r);
    } else if (!readBin(file, r, damage)) {
        result.error = kNotBloadError;
        return result;
    }
    if (damage == Damage::Short) result.warning = kShortFileWarning;
    if (damage == Damage::DamagedHeader) result.warning = kDamagedHeaderWarning;
    return result;
}

bool keepFoundBlock(Recording& r, const Options& options, std::string& error) {
    const int32_t length = int32_t(r.samples.size());
    const SoundSearch search{length, r.bytesPerSecond, options.startSensitivity, options.endSensitivity, -1, -1};
    const SoundMarks marks = searchSound(r.samples.data(), length, search);
    if (marks.refused) {
        error = "recording speed too low to find sound";
        return false;
    }
    if (marks.markStart == -1 || marks.markEnd == -1) {
        error = "no sound found";
        return false;
    }
    // The block as Save writes it: from the start mark up to the end mark,
    // the byte at the end mark not included.
    r.samples = std::vector<uint8_t>(r.samples.begin() + marks.markStart, r.samples.begin() + marks.markEnd);
    return true;
}

bool outputFile(const Recording& r, Kind kind, const Options& options, std::vector<uint8_t>& out,
                std::string& error) {
    if (kind == Kind::Mur) {
        Recording withText = r;
        if (options.hasDescription) setDescription(withText, options.description);
        out = murFile(withText);
        return true;
    }
    if (kind == Kind::Bin) {
        if (binFile(r, out)) return true;
        error = kBinTooLongError;
        return false;
    }
    const double speed = driverBytesPerSecond(timingValueFor(r.bytesPerSecond));
    if (speed <= 0) {
        error = "a recording speed of " + std::to_string(r.bytesPerSecond) + " bytes per second plays nothing";
        return false;
    }
    codec::SoundFileOutput file;
    if (!codec::openSoundFileOutput(file, kind == Kind::Flac ? codec::AudioKind::Flac : codec::AudioKind::Wav,
                                     options.sampleRate, error))
        return false;
    // As murplay hands them to the driver: pieces of 16384 bytes and the
    // rest; an empty recording plays nothing at all.
    const size_t total = r.samples.size();
    for (size_t at = 0; at < total; at += kPlayPieceBytes)
        codec::writeSampleBytes(file, r.samples.data() + at, std::min<size_t>(kPlayPieceBytes, total - at), speed);
    if (!codec::closeSoundFileOutput(file, out)) {
        error = "the audio could not be written";
        return false;
    }
    return true;
}

}  // namespace murconv
