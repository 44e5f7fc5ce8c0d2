// The sound files of the host's sound driver: recording reads a sound file
// of any rate and format (pc/host/sound_file: libsndfile, mixed to mono, the
// encoder) as fast as it can; playing writes a WAV file, in real time or,
// when asked, as fast as it can, or a whole WAV on standard output.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/host/codec.h"
#include "pc/host/sound_backend.h"
#include "pc/host/sound_file.h"

namespace pchost {

namespace {
constexpr int kOutputRate = 48000;

SoundFileInput input;
SNDFILE* output = nullptr;
bool unpacedRun = false;
Pacer playPacer;
// A WAV for standard output when that is a pipe: written to a file of its
// own first, as a WAV's header must give its length, then copied out whole.
int heldOutput = -1;

Decoder decoder;
double decoderSpeed = 0;
std::vector<float> audio;
std::vector<short> pcm;

// Moves what `audio` holds to `pcm` as 16-bit samples, clipped.
void convertAudio() {
    size_t at = pcm.size();
    pcm.resize(at + audio.size());
    pcm16FromFloat(audio.data(), audio.size(), pcm.data() + at);
    audio.clear();
}

// Writes `pcm` in one block (a driver call's worth: libsndfile then writes
// it with one system call).
void writeAudio() {
    convertAudio();
    if (output && !pcm.empty()) sf_writef_short(output, pcm.data(), sf_count_t(pcm.size()));
    pcm.clear();
}

void wavPlay(const uint8_t* bytes, size_t count, double bytesPerSecond) {
    if (output) {
        if (bytesPerSecond != decoderSpeed) {
            if (decoderSpeed > 0) finishDecoder(decoder, audio);
            startDecoder(decoder, bytesPerSecond, kOutputRate);
            decoderSpeed = bytesPerSecond;
        }
        // A few thousand bytes at a time, so that the float audio stays in
        // the cache on its way to 16 bits.
        constexpr size_t kPiece = 2048;
        for (size_t at = 0; at < count; at += kPiece) {
            decode(decoder, bytes + at, std::min(kPiece, count - at), audio);
            convertAudio();
        }
        writeAudio();
    }
    if (!unpacedRun) pace(playPacer, double(count) / bytesPerSecond);
}

void wavPlayClose() {
    if (decoderSpeed > 0) {
        finishDecoder(decoder, audio);
        writeAudio();
        stopDecoder(decoder);
    }
    if (!unpacedRun) waitUntil(playPacer.streamEnd);
    if (output) sf_close(output);
    output = nullptr;
    decoderSpeed = 0;
    if (heldOutput >= 0) {
        // The WAV is whole now: out it goes, from its first byte.
        char block[65536];
        lseek(heldOutput, 0, SEEK_SET);
        for (ssize_t got; (got = read(heldOutput, block, sizeof block)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                ssize_t put = write(STDOUT_FILENO, block + at, size_t(got - at));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    std::fprintf(stderr, "%s: cannot write the sound to standard output: %s\n", programName(),
                                 std::strerror(errno));
                    got = 0;
                    break;
                }
                at += put;
            }
            if (got == 0) break;
        }
        close(heldOutput);
        heldOutput = -1;
    }
}

void wavRecord(uint8_t* bytes, size_t count, double bytesPerSecond) {
    readSampleBytes(input, bytes, count, bytesPerSecond);
    // A file gives its sound at once; the window still shows each second
    // that the program counts down.
    showWhatWasDrawn();
}

void wavRecordClose() { closeSoundFileInput(input); }

// A file of our own for a WAV that must be whole before it goes out: in the
// temporary directory, with no name, so nothing is left behind.
int unnamedFile() {
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = std::string(dir) + "/murmex-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.c_str());
    return fd;
}

// Says on stderr why the sound file at `path` cannot be used and what the
// driver does instead.
void sayUnusable(const char* path, bool playing, const char* what, const char* why) {
    const char* instead = playing ? "playing silence" : "recording quiet";
    if (what)
        std::fprintf(stderr, "%s: the sound file %s is %s, not a regular file; %s\n", programName(), path, what,
                     instead);
    else
        std::fprintf(stderr, "%s: cannot %s the sound file %s (%s); %s\n", programName(),
                     playing ? "write" : "read", path, why, instead);
}

// Opens `path` for reading or writing without blocking (should a FIFO have
// taken the file's place since the look) and checks again that it is a
// regular file; -1 when not, with the reason said on stderr.
int openRegularFile(const char* path, bool playing) {
    if (const char* what = notARegularFile(path)) {
        sayUnusable(path, playing, what, nullptr);
        return -1;
    }
    int flags = playing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        sayUnusable(path, playing, nullptr, std::strerror(errno));
        return -1;
    }
    struct stat s;
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        close(fd);
        sayUnusable(path, playing, "something else now", nullptr);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Standard output for played sound: a file as it is, whose header can follow
// every write; a pipe through a file of our own, copied out at the end.
// -1 when it cannot be used (said on stderr).
int openStandardOutput() {
    if (isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "%s: standard output is a terminal, not a sound file; playing silence\n",
                     programName());
        return -1;
    }
    struct stat s;
    if (fstat(STDOUT_FILENO, &s) == 0 && S_ISREG(s.st_mode) && lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0)
        return STDOUT_FILENO;
    heldOutput = unnamedFile();
    if (heldOutput < 0)
        std::fprintf(stderr, "%s: cannot hold the sound for standard output (%s); playing silence\n",
                     programName(), std::strerror(errno));
    return heldOutput;
}
}  // namespace

bool openWavInput(SoundInput& i, const char* path, bool unpaced) {
    int fd = openRegularFile(path, false);
    if (fd >= 0) {
        std::string why;
        if (openSoundFileInputFromDescriptor(input, fd, why)) {
            i = SoundInput{"wav", wavRecord, wavRecordClose};
            return true;
        }
        sayUnusable(path, false, nullptr, why.c_str());
    }
    openSilentInput(i, unpaced);
    return false;
}

bool openWavOutput(SoundOutput& o, const char* path, bool unpaced) {
    unpacedRun = unpaced;
    playPacer = Pacer{};
    decoderSpeed = 0;
    bool toStdout = std::strcmp(path, "-") == 0;
    int fd = toStdout ? openStandardOutput() : openRegularFile(path, true);
    if (fd >= 0) {
        SF_INFO info{};
        info.samplerate = kOutputRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        output = sf_open_fd(fd, SFM_WRITE, &info, toStdout ? SF_FALSE : SF_TRUE);
        if (output) {
            // The header follows every write, so the file is a whole WAV at
            // every moment, even when the program is ended from outside.
            sf_command(output, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
            o = SoundOutput{"wav", wavPlay, wavPlayClose};
            return true;
        }
        // libsndfile has closed a descriptor it was given to own.
        sayUnusable(toStdout ? "on standard output" : path, true, nullptr, sf_strerror(nullptr));
        if (heldOutput >= 0) close(heldOutput);
        heldOutput = -1;
    }
    openSilentOutput(o, unpaced);
    return false;
}

}  // namespace pchost
