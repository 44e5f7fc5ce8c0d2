// murconv's inputs: named files, and standard input read once, front to back.
#include "conv/source.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "conv/files.h"
#include "conv/text.h"
#include "hostfs/new_file.h"

namespace murconv {

namespace {

// Gives the converter one way to read named files and standard input, though a pipe's bytes come
// only once. lookAtStandardInput must run first: it records here what standard input is and which
// bytes it took, and openReader and openAudioInput choose their route for "-" from that record. A
// reader on a pipe replays those bytes before reading on. Audio from a pipe may need a feeder
// thread, which closeAudioInput joins, so each opened audio input has to be closed.
StandardInput stdinSeen;

std::string errorText(int error) { return std::strerror(error); }

bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the bytes, hence the loop; 0 counts as failure so that the
        // loop cannot spin.
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

// The marks of the formats libsndfile reads from a pipe, front to back;
// the others (FLAC, CAF, W64, VOC, ...) it reads only from a file it can
// seek in.
bool readsFromAPipe(const std::vector<uint8_t>& first) {
    static constexpr const char* kMarks[] = {"RIFF", "FORM", ".snd", "OggS"};
    for (const char* mark : kMarks)
        if (first.size() >= 4 && std::memcmp(first.data(), mark, 4) == 0) return true;
    return false;
}

// Copies what was read ahead and then the rest of standard input into
// `to`, until standard input ends or `to` is closed at its other end.
std::thread feeder;

void feed(int to) {
    const std::vector<uint8_t>& ahead = stdinSeen.ahead;
    bool open = writeAll(to, ahead.data(), ahead.size());
    uint8_t piece[65536];
    while (open) {
        // No events are asked of `to`, but poll reports errors and hang-ups regardless. So the
        // feeder notices a closed reader even while standard input stays silent; a plain read
        // would block there.
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {to, 0, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (waits[1].revents & (POLLERR | POLLHUP)) break;  // the reader is done
        ssize_t n = ::read(STDIN_FILENO, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        open = writeAll(to, piece, size_t(n));
    }
    ::close(to);
}

}  // namespace

bool lookAtStandardInput(std::string& why) {
    StandardInput& s = stdinSeen;
    s = StandardInput{};
    s.looked = true;
    struct stat st;
    if (::fstat(STDIN_FILENO, &st) != 0) {
        why = "cannot read (" + errorText(errno) + ")";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = "is a directory";
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // A file: looked at where it stands, without taking its bytes.
        off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        // If the position cannot be told, the file is taken from its start.
        if (at < 0) at = 0;
        s.regular = true;
        // Counts from the current offset: a 1000-byte file already read to 200 has 800 left.
        s.sizeBytes = std::max<int64_t>(0, int64_t(st.st_size) - int64_t(at));
        s.ahead.resize(size_t(std::min<int64_t>(s.sizeBytes, 86)));
        // pread leaves the shared file offset alone, so later reads still begin where the file
        // stood. A failed pread just leaves `ahead` empty.
        ssize_t n = ::pread(STDIN_FILENO, s.ahead.data(), s.ahead.size(), at);
        s.ahead.resize(size_t(std::max<ssize_t>(n, 0)));
        return true;
    }
    s.ahead.resize(kLookAheadBytes);
    size_t got = 0;
    // A pipe hands over whatever it has at the moment, so one read may be far short of the end.
    while (got < kLookAheadBytes) {
        ssize_t n = ::read(STDIN_FILENO, s.ahead.data() + got, kLookAheadBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read (" + errorText(errno) + ")";
            return false;
        }
        if (n == 0) {
            // Only an end seen inside the look-ahead makes the size known. A pipe of exactly
            // kLookAheadBytes fills the buffer first and keeps -1.
            s.sizeBytes = int64_t(got);
            break;
        }
        got += size_t(n);
    }
    s.ahead.resize(got);
    s.ahead.shrink_to_fit();
    return true;
}

const StandardInput& standardInput() { return stdinSeen; }

bool openReader(const std::string& path, ByteReader& r, std::string& why) {
    r = ByteReader{};
    if (path == "-") {
        r.fd = STDIN_FILENO;
        // A regular file's `ahead` was only peeked at, so replaying it would give those bytes
        // twice. For a pipe the reader points into stdinSeen, which must not be looked at anew
        // while the reader is in use.
        if (!stdinSeen.regular) r.ahead = &stdinSeen.ahead;
        r.leftBytes = stdinSeen.sizeBytes;
        return true;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open (" + errorText(errno) + ")";
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "is a directory";
        ::close(fd);
        return false;
    }
    r.fd = fd;
    r.ownsFd = true;
    if (S_ISREG(st.st_mode)) r.leftBytes = int64_t(st.st_size);
    return true;
}

// Fills `into` completely unless the input ends, so a short count means the end. An error after
// some bytes still returns -1, and those bytes are lost to the caller.
int64_t readBytes(ByteReader& r, uint8_t* into, size_t count) {
    size_t done = 0;
    if (r.ahead && r.aheadAt < r.ahead->size()) {
        // With 100 bytes left ahead and 65536 asked for, 100 come from memory and the loop below
        // reads the other 65436.
        done = std::min(count, r.ahead->size() - r.aheadAt);
        std::memcpy(into, r.ahead->data() + r.aheadAt, done);
        r.aheadAt += done;
    }
    while (done < count) {
        ssize_t n = ::read(r.fd, into + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    // Held at 0 because a file can grow after its size was taken; -1, an unknown size, stays as it
    // is.
    if (r.leftBytes >= 0) r.leftBytes = std::max<int64_t>(0, r.leftBytes - int64_t(done));
    return int64_t(done);
}

void closeReader(ByteReader& r) {
    // Standard input is not owned, so it stays open after its reader is closed.
    if (r.ownsFd && r.fd >= 0) ::close(r.fd);
    r = ByteReader{};
}

int unnamedTemporaryFile(std::string& why) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over in favour of /tmp.
    std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    int fd = hostfs::openScratchFile(dir, "murconv");
    if (fd < 0) why = "cannot make a temporary file in " + shownText(dir) + " (" + errorText(errno) + ")";
    return fd;
}

bool openAudioInput(const std::string& path, codec::SoundFileInput& in, bool& fromPipe, std::string& why) {
    fromPipe = false;
    std::string said;
    bool opened = false;
    if (path != "-") {
        if (!readableFile(path, why)) return false;
        opened = codec::openSoundFileInput(in, path.c_str(), said);
    } else if (stdinSeen.regular) {
        // A duplicate gives the sound input a descriptor of its own, so closing that one leaves
        // descriptor 0 open.
        int fd = ::dup(STDIN_FILENO);
        if (fd < 0) {
            why = "cannot read (" + errorText(errno) + ")";
            return false;
        }
        opened = codec::openSoundFileInputFromDescriptor(in, fd, said);
    } else if (stdinSeen.sizeBytes >= 0) {
        opened = codec::openSoundFileInputInMemory(in, stdinSeen.ahead, said);  // all of it was read ahead
    } else if (readsFromAPipe(stdinSeen.ahead)) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why = "cannot read (" + errorText(errno) + ")";
            return false;
        }
        // Started before the open, which reads the header from the pipe and would wait forever
        // with nobody writing. The previous input must have been closed by now: assigning to a
        // thread that is still joinable ends the program.
        feeder = std::thread(feed, fds[1]);
        fromPipe = true;
        opened = codec::openSoundFileInputFromDescriptor(in, fds[0], said);
        if (!opened) {
            // F_GETFD tells whether the failed open left the descriptor open. It has to be closed
            // before closeAudioInput joins the feeder, which could otherwise stay blocked writing
            // to a full pipe.
            if (::fcntl(fds[0], F_GETFD) >= 0) ::close(fds[0]);  // the feeder ends when its reader does
            closeAudioInput(in);
        }
    } else {
        int fd = unnamedTemporaryFile(why);
        if (fd < 0) return false;
        ByteReader reader;
        // Opening "-" replays the look-ahead first, so the copy holds the input from its first
        // byte.
        openReader("-", reader, why);
        std::vector<uint8_t> piece(65536);
        for (;;) {
            int64_t n = readBytes(reader, piece.data(), piece.size());
            if (n < 0) {
                why = "cannot read (" + errorText(errno) + ")";
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            if (!writeAll(fd, piece.data(), size_t(n))) {
                why = "cannot keep it in a temporary file (" + errorText(errno ? errno : ENOSPC) + ")";
                ::close(fd);
                return false;
            }
        }
        ::lseek(fd, 0, SEEK_SET);
        opened = codec::openSoundFileInputFromDescriptor(in, fd, said);
    }
    if (!opened) why = "not a sound file libsndfile reads (" + said + ")";
    // A refused rate returns false with `in` still open, and on the pipe route with the feeder
    // still running; closeAudioInput ends both.
    return opened && audioRateTaken(in, why);
}

bool audioRateTaken(const codec::SoundFileInput& in, std::string& why) {
    // Both limits are included: 1000 Hz passes, 999 Hz is refused.
    if (in.rate >= kLowestAudioRate && in.rate <= kHighestAudioRate) return true;
    why = "a sample rate of " + std::to_string(int64_t(in.rate)) + " Hz, which no sound card plays (murconv reads " +
          std::to_string(kLowestAudioRate) + " to " + std::to_string(kHighestAudioRate) + " Hz)";
    return false;
}

void closeAudioInput(codec::SoundFileInput& in) {
    // Closing the pipe's reading end ends the feeder, which may wait on standard input.
    codec::closeSoundFileInput(in);
    // Without a pipe there is no thread, and joining none would throw.
    if (feeder.joinable()) feeder.join();
}

}  // namespace murconv
