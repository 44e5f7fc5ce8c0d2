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
#include "conv/wav_stream.h"
#include "pc/sound_call.h"
#include "sound/driver.h"
#include "sound/finder.h"

namespace murconv {

void (*onProgress)(double done) = nullptr;

namespace {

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

double driverBytesPerSecond(int16_t timingValue) { return pc::bytesPerSecondFor(uint16_t(timingValue)); }

int64_t sampleBytesFor(int64_t frames, int rateHz, int16_t bytesPerSecond) {
    const int16_t t = timingValueFor(bytesPerSecond);
    if (frames <= 0 || rateHz <= 0 || t <= 0) return 0;
    if (double(pc::kTimingDividend) / t >= pc::kSlowestBytesPerSecond) {
        // Whole numbers: frames x 597600 / (T x rate), to the nearest, in
        // 128 bits, as a header may claim any number of frames.
        const __int128 divisor = __int128(t) * rateHz;
        const __int128 bytes = (2 * __int128(frames) * pc::kTimingDividend + divisor) / (2 * divisor);
        return bytes > INT64_MAX ? INT64_MAX : int64_t(bytes);
    }
    return std::llround(double(frames) * pc::kSlowestBytesPerSecond / rateHz);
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

codec::AudioKind audioKindFor(Kind kind, int64_t sampleBytes, int16_t bytesPerSecond, int rateHz) {
    if (kind == Kind::Flac) return codec::AudioKind::Flac;
    const double speed = driverBytesPerSecond(timingValueFor(bytesPerSecond));
    if (speed <= 0) return codec::AudioKind::Wav;
    const double dataBytes = (double(sampleBytes) / speed + 1.0) * rateHz * 2;
    return dataBytes + 44 > double(UINT32_MAX) ? codec::AudioKind::Rf64 : codec::AudioKind::Wav;
}


namespace {

std::string writeError(int error) { return std::string("cannot write (") + std::strerror(error ? error : ENOSPC) + ")"; }
std::string readError() { return std::string("cannot read (") + std::strerror(errno) + ")"; }

bool writeAllTo(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

const std::string kConverting = "; converting what it holds";

void noteDamage(Loaded& result, Damage damage) {
    if (damage == Damage::Short) result.warnings.push_back(kShortFileWarning + kConverting);
    if (damage == Damage::DamagedHeader) result.warnings.push_back(kDamagedHeaderWarning + kConverting);
}

// ---- Audio out ----

// Audio decoded as murplay plays it, into a file libsndfile writes (a
// temporary file: seekable), or straight into a pipe with the header first.
struct AudioOut {
    bool streaming = false;
    double speed = 0;
    WavStream wav;
    codec::SoundFileOutput file;
};

bool openAudioOut(AudioOut& a, Kind outKind, int64_t sampleBytes, int16_t bytesPerSecond, const Options& options,
                  OutputFile& out, Loaded& result) {
    a.speed = driverBytesPerSecond(timingValueFor(bytesPerSecond));
    if (a.speed <= 0) {
        result.error = "a recording speed of " + std::to_string(bytesPerSecond) + " bytes per second plays nothing";
        return false;
    }
    const codec::AudioKind kind = audioKindFor(outKind, sampleBytes, bytesPerSecond, options.sampleRate);
    if (out.toStdout && !out.spooled) {
        a.streaming = true;
        if (startWavStream(a.wav, out.fd, kind, options.sampleRate, sampleBytes, a.speed)) return true;
        result.error = writeError(a.wav.error);
        result.writing = true;
        return false;
    }
    if (codec::openSoundFileOutputToDescriptor(a.file, kind, options.sampleRate, out.fd, result.error)) return true;
    result.writing = true;
    return false;
}

void writeAudioOut(AudioOut& a, const uint8_t* bytes, size_t count) {
    if (a.streaming)
        writeWavStream(a.wav, bytes, count);
    else
        codec::writeSampleBytes(a.file, bytes, count, a.speed);
}

// A write into the pipe failed: nothing more needs decoding.
bool audioOutFailed(const AudioOut& a) { return a.streaming && a.wav.error != 0; }

bool closeAudioOut(AudioOut& a, Loaded& result) {
    if (a.streaming) {
        if (finishWavStream(a.wav)) return true;
        result.error = writeError(a.wav.error);
    } else {
        std::vector<uint8_t> none;
        if (codec::closeSoundFileOutput(a.file, none)) return true;
        result.error = writeError(a.file.error);
    }
    result.writing = true;
    return false;
}

// ---- A recording whole, for --find and the .BIN kind ----

// Encodes audio at `bytesPerSecond` into r.samples, in the one-second
// pieces Record asks the driver for, up to `cap` bytes; `longer` when the
// input holds more.
bool encodeAudio(Input& in, int16_t bytesPerSecond, int32_t cap, Recording& r, bool& longer, Loaded& result) {
    codec::SoundFileInput& audio = in.audio;
    const double speed = driverBytesPerSecond(timingValueFor(bytesPerSecond));
    const size_t piece = size_t(bytesPerSecond);
    r.bytesPerSecond = bytesPerSecond;
    setDescription(r, "");
    r.samples.clear();
    longer = false;
    // Until the file has given all it holds, one second at a time; then
    // the count its frames need, which may take more quiet after its end or
    // leave some unused.
    while (!audio.ended) {
        size_t at = r.samples.size();
        r.samples.resize(at + piece);
        codec::readSampleBytes(audio, r.samples.data() + at, piece, speed);
        if (sampleBytesFor(audio.framesRead, int(audio.rate), bytesPerSecond) > cap) {
            longer = true;
            break;
        }
        if (onProgress && audio.headerFrames > 0 && !in.audioFromPipe)
            onProgress(std::min(1.0, double(audio.framesRead) / double(audio.headerFrames)));
    }
    const int64_t count = longer ? cap : sampleBytesFor(audio.framesRead, int(audio.rate), bytesPerSecond);
    if (size_t(count) > r.samples.size()) {
        size_t at = r.samples.size();
        r.samples.resize(size_t(count));
        codec::readSampleBytes(audio, r.samples.data() + at, size_t(count) - at, speed);
    }
    r.samples.resize(size_t(count));
    if (!longer && !in.audioFromPipe && audio.headerFrames > 0 && audio.framesRead < audio.headerFrames)
        noteDamage(result, Damage::Short);
    return true;
}

// The input's recording, at most `cap` sample bytes of it.
bool readRecording(Input& in, const Options& options, int32_t cap, Recording& r, bool& longer, Loaded& result) {
    longer = false;
    if (in.kind == Kind::Bin) {
        r = in.bin;
        noteDamage(result, in.binDamage);
        longer = r.samples.size() > size_t(cap);
        if (longer) r.samples.resize(size_t(cap));
        return true;
    }
    if (isAudio(in.kind)) return encodeAudio(in, options.bytesPerSecond, cap, r, longer, result);
    r.bytesPerSecond = in.mur.bytesPerSecond;
    std::memcpy(r.description, in.mur.header.description, sizeof r.description);
    const int32_t claimed = in.mur.sampleBytes;
    const int64_t want = std::min<int64_t>(claimed, int64_t(cap) + 1);
    r.samples.resize(size_t(want));
    int64_t got = readBytes(in.reader, r.samples.data(), r.samples.size());
    if (got < 0) {
        result.error = readError();
        return false;
    }
    r.samples.resize(size_t(got));
    longer = got > cap;
    if (longer) r.samples.resize(size_t(cap));
    const bool shortFile = in.mur.damages.has(HeaderDamage::ShortHeader) || (!longer && got < claimed) ||
                           (longer && in.reader.leftBytes >= 0 && got + in.reader.leftBytes < claimed);
    noteDamage(result, shortFile                                              ? Damage::Short
                       : in.mur.damages.has(HeaderDamage::NegativeCount) ? Damage::DamagedHeader
                                                                          : Damage::None);
    return true;
}

bool writeRecording(const Recording& r, Kind outKind, OutputFile& out, const Options& options, Loaded& result) {
    result.sampleBytes = int64_t(r.samples.size());
    std::vector<uint8_t> bytes;
    if (outKind == Kind::Mur) {
        Recording withText = r;
        if (options.hasDescription) setDescription(withText, options.description);
        bytes = murFile(withText);
    } else if (outKind == Kind::Bin) {
        if (!binFile(r, bytes)) {
            result.error = kBinTooLongError;
            result.writing = true;
            return false;
        }
    } else {
        AudioOut a;
        if (!openAudioOut(a, outKind, int64_t(r.samples.size()), r.bytesPerSecond, options, out, result)) return false;
        // As murplay hands them to the driver: pieces of kPieceBytes and the
        // rest; an empty recording plays nothing at all.
        const size_t total = r.samples.size();
        for (size_t at = 0; at < total && !audioOutFailed(a); at += kPieceBytes)
            writeAudioOut(a, r.samples.data() + at, std::min<size_t>(kPieceBytes, total - at));
        return closeAudioOut(a, result);
    }
    std::string why;
    if (writeOutput(out, bytes.data(), bytes.size(), why)) return true;
    result.error = why;
    result.writing = true;
    return false;
}

// ---- Piece by piece ----

// A .MUR file into audio or into a .MUR file, kPieceBytes at a time as
// murplay plays it. The count the output's header gives is what the input
// holds where that is known (a file), else what its header says.
void murInto(Input& in, Kind outKind, OutputFile& out, const Options& options, Loaded& result) {
    const int16_t bytesPerSecond = in.mur.bytesPerSecond;
    const int32_t claimed = in.mur.sampleBytes;
    const int64_t promised = in.reader.leftBytes >= 0 ? std::min<int64_t>(claimed, in.reader.leftBytes) : claimed;
    AudioOut a;
    std::vector<uint8_t> header(sizeof(MurHeader));
    if (outKind == Kind::Mur) {
        MurHeader h = in.mur.header;
        if (options.hasDescription) {
            Recording forText;
            setDescription(forText, options.description);
            std::memcpy(h.description, forText.description, sizeof h.description);
        }
        setMurByteCount(h, int32_t(promised));
        std::memcpy(header.data(), &h, sizeof h);
        if (!writeAllTo(out.fd, header.data(), header.size())) {
            result.error = writeError(errno);
            result.writing = true;
            return;
        }
    } else if (!openAudioOut(a, outKind, promised, bytesPerSecond, options, out, result)) {
        return;
    }
    std::vector<uint8_t> piece(kPieceBytes);
    int64_t got = 0;
    while (got < claimed && !audioOutFailed(a)) {
        size_t want = size_t(std::min<int64_t>(kPieceBytes, claimed - got));
        int64_t n = readBytes(in.reader, piece.data(), want);
        if (n < 0) {
            result.error = readError();
            break;
        }
        if (outKind != Kind::Mur) {
            if (n > 0) writeAudioOut(a, piece.data(), size_t(n));
        } else if (!writeAllTo(out.fd, piece.data(), size_t(n))) {
            result.error = writeError(errno);
            result.writing = true;
            return;
        }
        got += n;
        if (onProgress && claimed > 0) onProgress(double(got) / double(claimed));
        if (size_t(n) < want) break;
    }
    if (outKind != Kind::Mur) {
        Loaded closing;
        if (!closeAudioOut(a, closing) && result.error.empty()) result = closing;
    } else if (result.error.empty() && got != promised) {
        // The count a pipe's header promised was more than it held.
        MurHeader* h = reinterpret_cast<MurHeader*>(header.data());
        setMurByteCount(*h, int32_t(got));
        if (::ftruncate(out.fd, off_t(header.size() + size_t(got))) != 0 ||
            ::pwrite(out.fd, header.data(), header.size(), 0) != ssize_t(header.size())) {
            result.error = writeError(errno);
            result.writing = true;
        }
    }
    if (!result.error.empty()) return;
    result.sampleBytes = got;
    noteDamage(result, in.mur.damages.has(HeaderDamage::ShortHeader) || got < claimed ? Damage::Short
                       : in.mur.damages.has(HeaderDamage::NegativeCount)                ? Damage::DamagedHeader
                                                                                         : Damage::None);
}

// Audio into a .MUR file, one second at a time as Record asks for it; the
// header's count is written last, once the length is known (standard
// output gets a temporary file, copied out at the end).
void audioIntoMur(Input& in, OutputFile& out, const Options& options, Loaded& result) {
    codec::SoundFileInput& audio = in.audio;
    const int16_t bytesPerSecond = options.bytesPerSecond;
    const double speed = driverBytesPerSecond(timingValueFor(bytesPerSecond));
    Recording r;  // for the header's fields
    r.bytesPerSecond = bytesPerSecond;
    setDescription(r, options.hasDescription ? options.description : "");
    std::vector<uint8_t> header = murFile(r);  // the header alone: no samples yet
    bool ok = writeAllTo(out.fd, header.data(), header.size());
    std::vector<uint8_t> piece(static_cast<size_t>(bytesPerSecond));
    int64_t written = 0;
    // Until the file has given all it holds, one second at a time; then the
    // count its frames need, which may take more quiet or leave some unused.
    while (ok && !audio.ended) {
        codec::readSampleBytes(audio, piece.data(), piece.size(), speed);
        ok = writeAllTo(out.fd, piece.data(), piece.size());
        written += int64_t(piece.size());
        if (written > INT32_MAX) break;
        if (onProgress && audio.headerFrames > 0 && !in.audioFromPipe)
            onProgress(std::min(1.0, double(audio.framesRead) / double(audio.headerFrames)));
    }
    if (!ok) {
        result.error = writeError(errno);
        result.writing = true;
        return;
    }
    const int64_t count = sampleBytesFor(audio.framesRead, int(audio.rate), bytesPerSecond);
    if (count > INT32_MAX) {
        result.error = "too long for a sound file (more than 2147483647 sample bytes)";
        return;
    }
    while (ok && written < count) {
        size_t more = size_t(std::min<int64_t>(int64_t(piece.size()), count - written));
        codec::readSampleBytes(audio, piece.data(), more, speed);
        ok = writeAllTo(out.fd, piece.data(), more);
        written += int64_t(more);
    }
    if (!in.audioFromPipe && audio.headerFrames > 0 && audio.framesRead < audio.headerFrames)
        noteDamage(result, Damage::Short);
    MurHeader* h = reinterpret_cast<MurHeader*>(header.data());
    setMurByteCount(*h, int32_t(count));
    ok = ok && ::ftruncate(out.fd, off_t(header.size() + size_t(count))) == 0 &&
         ::pwrite(out.fd, header.data(), header.size(), 0) == ssize_t(header.size());
    if (!ok) {
        result.error = writeError(errno);
        result.writing = true;
        return;
    }
    result.sampleBytes = count;
}

}  // namespace

Loaded openInput(const std::string& path, Kind kind, Input& in) {
    Loaded result;
    in = Input{};
    in.kind = kind;
    if (isAudio(kind)) {
        if (!openAudioInput(path, in.audio, in.audioFromPipe, result.error)) closeAudioInput(in.audio);
        return result;
    }
    if (!openReader(path, in.reader, result.error)) return result;
    if (kind == Kind::Mur) {
        uint8_t header[sizeof(MurHeader)];
        const int64_t headerBytes = readBytes(in.reader, header, sizeof header);
        if (headerBytes < 0)
            result.error = readError();
        else
            in.mur = readMurStart(header, headerBytes, kUnknownLength);
        return result;
    }
    // A .BIN file counts at most 65535 bytes after its 7-byte header.
    std::vector<uint8_t> file(7 + 0xFFFF);
    int64_t got = readBytes(in.reader, file.data(), file.size());
    if (got < 0) {
        result.error = readError();
        return result;
    }
    file.resize(size_t(got));
    if (!readBin(file, in.bin, in.binDamage)) result.error = kNotBloadError;
    return result;
}

void closeInput(Input& in) {
    closeAudioInput(in.audio);
    closeReader(in.reader);
}

Loaded convertInput(Input& in, Kind outKind, OutputFile& out, const Options& options) {
    Loaded result;
    if (options.find || in.kind == Kind::Bin || outKind == Kind::Bin) {
        // The recording whole: the finder looks at all of it, up to what
        // murmex's buffer holds; a .BIN file holds 65531 bytes at most.
        const int32_t cap = options.find ? kEditorBufferBytes : outKind == Kind::Bin ? kMaxBinSampleBytes : INT32_MAX;
        Recording r;
        bool longer = false;
        if (!readRecording(in, options, cap, r, longer, result)) return result;
        if (longer && !options.find) {
            result.error = kBinTooLongError;
            result.writing = true;
            return result;
        }
        if (longer)
            result.warnings.push_back("longer than murmex's buffer: the sound is looked for in its first " +
                                      std::to_string(kEditorBufferBytes) + " sample bytes, as murmex loads them");
        if (options.find && !keepFoundBlock(r, options, result.error)) return result;
        writeRecording(r, outKind, out, options, result);
        return result;
    }
    if (in.kind == Kind::Mur)
        murInto(in, outKind, out, options, result);
    else
        audioIntoMur(in, out, options, result);
    return result;
}

}  // namespace murconv
