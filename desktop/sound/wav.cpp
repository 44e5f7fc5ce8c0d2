// Playing into a WAV file (48000 Hz, mono, 16-bit), in real time or, when
// asked, as fast as it can; or a whole WAV on standard output. The WAV is
// written here, without libsndfile, so that murplay is built without it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "codec/pcm16.h"
#include "desktop/sound/backend.h"
#include "hostfs/new_file.h"
#include "pc/cp437.h"

namespace desktop {

namespace {
constexpr int kOutputRate = 48000;
constexpr uint32_t kHeaderBytes = 44;
// A WAV's sizes are 32-bit: about 12 hours at 96000 bytes per second.
constexpr uint32_t kMostDataBytes = 0xFFFFFFFFu - kHeaderBytes;

int output = -1;       // the WAV being written, or -1
bool ownOutput = false;  // closed at the end (standard output is not)
off_t outputStart = 0;   // where the WAV starts in it
uint32_t dataBytes = 0;
std::string outputName;
bool unpacedRun = false;
Pacer playPacer;
// A WAV for standard output when that is a pipe: written to a file of its
// own first, as a WAV's header must give its length, then copied out whole.
bool heldForStdout = false;

codec::Decoder decoder;
double decoderSpeed = 0;
std::vector<float> audio;
std::vector<short> pcm;
size_t pcmCount = 0;

void put16(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
void put32(uint8_t* at, uint32_t v) {
    put16(at, v);
    put16(at + 2, v >> 16);
}

// Writes all of `count` bytes; false when a write fails, with `written`
// (when given) the bytes that went out before it.
bool writeAll(int fd, const void* from, size_t count, size_t* written = nullptr) {
    const char* p = static_cast<const char*>(from);
    size_t done = 0;
    bool whole = true;
    while (done < count) {
        ssize_t put = write(fd, p + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            whole = false;
            break;
        }
        done += size_t(put);
    }
    if (written) *written = done;
    return whole;
}

// Set once the sound asked for could not all be written.
bool outputFailed = false;

// The canonical 44-byte header of a 16-bit mono PCM WAV holding `data` bytes.
bool writeHeader(uint32_t data) {
    uint8_t h[kHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, data + kHeaderBytes - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, kOutputRate);
    put32(h + 28, kOutputRate * 2);
    put16(h + 32, 2);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    return pwrite(output, h, sizeof h, outputStart) == ssize_t(sizeof h);
}

void stopWriting(const char* why) {
    outputFailed = true;
    std::fprintf(stderr, "%s: cannot write the sound file %s (%s); playing silence from here\n", programName(),
                 pc::terminalTextOf(outputName).c_str(), why);
    if (ownOutput || heldForStdout) close(output);
    output = -1;
    heldForStdout = false;
}

// Moves what `audio` holds to `pcm` as 16-bit samples.
void convertAudio() {
    size_t n = audio.size();
    if (pcm.size() < pcmCount + n) pcm.resize(pcmCount + n);
    codec::pcm16FromFloat(audio.data(), n, pcm.data() + pcmCount);
    pcmCount += n;
    audio.clear();
}

// Writes `pcm` in one block (a driver call's worth, one system call), then
// the header with the new sizes, so that the file is a whole WAV at every
// moment, even when the program is ended from outside.
void writeAudio() {
    convertAudio();
    uint32_t bytes = uint32_t(std::min<size_t>(pcmCount * 2, kMostDataBytes - dataBytes));
    pcmCount = 0;
    if (output < 0 || bytes == 0) return;
    size_t written = 0;
    if (!writeAll(output, pcm.data(), bytes, &written)) {
        // What did go out stays a readable WAV: the header gives the whole
        // samples written before the write failed.
        int why = errno;
        dataBytes += uint32_t(written & ~size_t(1));
        writeHeader(dataBytes);
        return stopWriting(std::strerror(why));
    }
    dataBytes += bytes;
    if (!writeHeader(dataBytes)) stopWriting(std::strerror(errno));
}

void wavPlay(const uint8_t* bytes, size_t count, double bytesPerSecond) {
    if (output >= 0) {
        if (bytesPerSecond != decoderSpeed) {
            if (decoderSpeed > 0) codec::finishDecoder(decoder, audio);
            codec::startDecoder(decoder, bytesPerSecond, kOutputRate);
            decoderSpeed = bytesPerSecond;
        }
        // A few thousand bytes at a time, so that the float audio stays in
        // the cache on its way to 16 bits.
        constexpr size_t kPiece = 2048;
        for (size_t at = 0; at < count; at += kPiece) {
            codec::decode(decoder, bytes + at, std::min(kPiece, count - at), audio);
            convertAudio();
        }
        writeAudio();
    }
    if (!unpacedRun) pace(playPacer, double(count) / bytesPerSecond);
}

// The held WAV, whole now, out to standard output from its first byte.
void copyHeldToStdout() {
    char block[65536];
    lseek(output, 0, SEEK_SET);
    for (ssize_t got; (got = read(output, block, sizeof block)) > 0;) {
        if (!writeAll(STDOUT_FILENO, block, size_t(got))) {
            outputFailed = true;
            std::fprintf(stderr, "%s: cannot write the sound to standard output (%s)\n", programName(),
                         std::strerror(errno));
            return;
        }
    }
}

void wavPlayClose() {
    if (decoderSpeed > 0) {
        codec::finishDecoder(decoder, audio);
        if (output >= 0) writeAudio();
        codec::stopDecoder(decoder);
    }
    if (!unpacedRun) waitUntil(playPacer.streamEnd);
    if (heldForStdout) copyHeldToStdout();
    if (output >= 0 && (ownOutput || heldForStdout)) close(output);
    output = -1;
    heldForStdout = false;
    decoderSpeed = 0;
    audio.clear();
    pcmCount = 0;
}

// A file of our own for a WAV that must be whole before it goes out: in the
// temporary directory, with no name, so nothing is left behind.
int unnamedFile() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    return hostfs::openScratchFile(dir, "murmex");
}

// Standard output for played sound: a file as it is, at its place; a pipe
// through a file of our own, copied out at the end. -1 when it cannot be
// used (said on stderr).
int openStandardOutput() {
    if (isatty(STDOUT_FILENO)) {
        outputFailed = true;
        std::fprintf(stderr, "%s: standard output is a terminal, not a sound file; playing silence\n",
                     programName());
        return -1;
    }
    struct stat s;
    off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (fstat(STDOUT_FILENO, &s) == 0 && S_ISREG(s.st_mode) && at >= 0 && !(fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND)) {
        outputStart = at;
        return STDOUT_FILENO;
    }
    int fd = unnamedFile();
    if (fd < 0) {
        outputFailed = true;
        std::fprintf(stderr, "%s: cannot hold the sound for standard output (%s); playing silence\n",
                     programName(), std::strerror(errno));
        return -1;
    }
    heldForStdout = true;
    return fd;
}
}  // namespace

bool openWavOutput(SoundOutput& o, const char* path, bool unpaced) {
    unpacedRun = unpaced;
    playPacer = Pacer{};
    decoderSpeed = 0;
    dataBytes = 0;
    outputStart = 0;
    heldForStdout = false;
    bool toStdout = std::strcmp(path, "-") == 0;
    outputName = toStdout ? "on standard output" : path;
    ownOutput = !toStdout;
    output = toStdout ? openStandardOutput() : openSoundFile(path, true);
    // The samples follow the header; pwrite keeps it up to date.
    if (output >= 0 && (!writeHeader(0) || lseek(output, outputStart + kHeaderBytes, SEEK_SET) < 0)) {
        stopWriting(std::strerror(errno));
        openSilentOutput(o, unpaced);
        return false;
    }
    if (output < 0) {
        outputFailed = true;
        openSilentOutput(o, unpaced);
        return false;
    }
    o = SoundOutput{"wav", wavPlay, wavPlayClose};
    return true;
}

bool soundOutputFailed() { return outputFailed; }

}  // namespace desktop
