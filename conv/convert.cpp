// murconv's conversions.
#include "conv/convert.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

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
    if (!codec::openSoundFileOutput(
            file, audioKindFor(kind, int64_t(r.samples.size()), r.bytesPerSecond, options.sampleRate),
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

codec::AudioKind audioKindFor(Kind kind, int64_t sampleBytes, int16_t bytesPerSecond, int rateHz) {
    if (kind == Kind::Flac) return codec::AudioKind::Flac;
    const double speed = driverBytesPerSecond(timingValueFor(bytesPerSecond));
    if (speed <= 0) return codec::AudioKind::Wav;
    const double dataBytes = (double(sampleBytes) / speed + 1.0) * rateHz * 2;
    return dataBytes + 44 > double(UINT32_MAX) ? codec::AudioKind::Rf64 : codec::AudioKind::Wav;
}

bool streams(Kind in, Kind out, bool fromStandardInput, bool toStandardOutput, const Options& options) {
    if (options.find || fromStandardInput || toStandardOutput) return false;
    return (in == Kind::Mur && isAudio(out)) || (isAudio(in) && out == Kind::Mur);
}

namespace {

// Reads up to `count` bytes; the number read, -1 on an error.
int64_t readUpTo(int fd, uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return int64_t(done);
}

bool writeAllTo(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

std::string writeError() { return std::string("cannot write (") + std::strerror(errno ? errno : ENOSPC) + ")"; }

// A .MUR file into audio, 16384 bytes at a time as murplay plays it.
Loaded murIntoAudio(const std::string& path, Kind outKind, int outFd, const Options& options, int64_t& sampleBytes) {
    Loaded result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.error = std::string("cannot open (") + std::strerror(errno) + ")";
        return result;
    }
    MurHeader header{};
    int64_t headerBytes = readUpTo(fd, reinterpret_cast<uint8_t*>(&header), sizeof header);
    if (headerBytes < 0) {
        result.error = std::string("cannot read (") + std::strerror(errno) + ")";
        ::close(fd);
        return result;
    }
    const int16_t bytesPerSecond = murBytesPerSecond(header);
    int32_t claimed = murByteCount(header);
    bool damaged = claimed < 0;
    if (claimed < 0) claimed = 0;
    const double speed = driverBytesPerSecond(timingValueFor(bytesPerSecond));
    if (speed <= 0) {
        result.error = "a recording speed of " + std::to_string(bytesPerSecond) + " bytes per second plays nothing";
        ::close(fd);
        return result;
    }
    codec::SoundFileOutput file;
    if (!codec::openSoundFileOutputToDescriptor(file, audioKindFor(outKind, claimed, bytesPerSecond, options.sampleRate),
                                                options.sampleRate, outFd, result.error)) {
        ::close(fd);
        return result;
    }
    std::vector<uint8_t> piece(kPlayPieceBytes);
    int64_t got = 0;
    while (got < claimed) {
        size_t want = size_t(std::min<int64_t>(kPlayPieceBytes, claimed - got));
        int64_t n = readUpTo(fd, piece.data(), want);
        if (n < 0) {
            result.error = std::string("cannot read (") + std::strerror(errno) + ")";
            break;
        }
        if (n > 0) codec::writeSampleBytes(file, piece.data(), size_t(n), speed);
        got += n;
        if (onProgress) onProgress(double(got) / double(claimed));
        if (size_t(n) < want) break;
    }
    ::close(fd);
    std::vector<uint8_t> none;
    bool closed = codec::closeSoundFileOutput(file, none);
    if (!result.error.empty()) return result;
    if (!closed) {
        result.error = "the audio could not be written";
        return result;
    }
    sampleBytes = got;
    if (headerBytes < int64_t(sizeof header) || got < claimed)
        result.warning = kShortFileWarning;
    else if (damaged)
        result.warning = kDamagedHeaderWarning;
    return result;
}

// Audio into a .MUR file, one second at a time as Record asks for it; the
// header's count is written last, once the length is known.
Loaded audioIntoMur(const std::string& path, int outFd, const Options& options, int64_t& sampleBytes) {
    Loaded result;
    std::string why;
    if (!readableFile(path, why)) {
        result.error = why;
        return result;
    }
    codec::SoundFileInput in;
    if (!codec::openSoundFileInput(in, path.c_str(), why)) {
        result.error = "not a sound file libsndfile reads (" + why + ")";
        return result;
    }
    const int16_t bytesPerSecond = options.bytesPerSecond;
    const double speed = driverBytesPerSecond(timingValueFor(bytesPerSecond));
    Recording r;  // for the header's fields
    r.bytesPerSecond = bytesPerSecond;
    setDescription(r, options.hasDescription ? options.description : "");
    std::vector<uint8_t> header = murFile(r);  // the header alone: no samples yet
    bool ok = writeAllTo(outFd, header.data(), header.size());
    std::vector<uint8_t> piece(static_cast<size_t>(bytesPerSecond));
    int64_t written = 0;
    // Until the file has given all it holds, one second at a time; then the
    // count its frames need, which may take more quiet or leave some unused.
    while (ok && !in.ended) {
        codec::readSampleBytes(in, piece.data(), piece.size(), speed);
        ok = writeAllTo(outFd, piece.data(), piece.size());
        written += int64_t(piece.size());
        if (written > INT32_MAX) break;
        if (onProgress && in.headerFrames > 0) onProgress(std::min(1.0, double(in.framesRead) / in.headerFrames));
    }
    if (!ok) {
        result.error = writeError();
        codec::closeSoundFileInput(in);
        return result;
    }
    const int64_t count = sampleBytesFor(in.framesRead, int(in.rate), bytesPerSecond);
    if (count > INT32_MAX) {
        result.error = "too long for a sound file (more than 2147483647 sample bytes)";
        codec::closeSoundFileInput(in);
        return result;
    }
    while (ok && written < count) {
        size_t more = size_t(std::min<int64_t>(int64_t(piece.size()), count - written));
        codec::readSampleBytes(in, piece.data(), more, speed);
        ok = writeAllTo(outFd, piece.data(), more);
        written += int64_t(more);
    }
    if (in.headerFrames > 0 && in.framesRead < in.headerFrames) result.warning = kShortFileWarning;
    codec::closeSoundFileInput(in);
    MurHeader* h = reinterpret_cast<MurHeader*>(header.data());
    setMurByteCount(*h, int32_t(count));
    ok = ok && ::ftruncate(outFd, off_t(header.size() + size_t(count))) == 0 &&
         ::pwrite(outFd, header.data(), header.size(), 0) == ssize_t(header.size());
    if (!ok) {
        result.error = writeError();
        return result;
    }
    sampleBytes = count;
    return result;
}

}  // namespace

Loaded streamConversion(const std::string& path, Kind in, Kind outKind, int outFd, const Options& options,
                        int64_t& sampleBytes) {
    sampleBytes = 0;
    if (in == Kind::Mur) return murIntoAudio(path, outKind, outFd, options, sampleBytes);
    return audioIntoMur(path, outFd, options, sampleBytes);
}

}  // namespace murconv
