// Whole reads, atomic writes and batch names for murconv.
#include "conv/files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include "conv/source.h"
#include "conv/text.h"
#include "hostfs/new_file.h"

namespace murconv {

namespace {

// The temporary files being written (one a worker), for the signal
// handlers to remove.
constexpr int kSlots = 256;
char pendingTemporary[kSlots][4096];
volatile sig_atomic_t temporaryPending[kSlots] = {};
std::mutex slotLock;
// Directories that took new names, flushed once at the end of a run rather
// than after every file of a batch (each file is flushed before its rename).
std::set<std::string> directoriesToSync;

void removePendingAndDie(int signalNumber) {
    for (int i = 0; i < kSlots; ++i)
        if (temporaryPending[i]) unlink(pendingTemporary[i]);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

std::string errorText(int error) { return std::strerror(error); }

bool writeAll(int fd, const uint8_t* bytes, size_t count, std::string& why) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = "cannot write (" + errorText(n < 0 ? errno : ENOSPC) + ")";
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t creationMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Puts the temporary file in place: over `path` with `force`, else only
// when `path` does not exist (checked by the rename itself, so that a file
// made meanwhile is not lost either).
bool putInPlace(const std::string& temporary, const std::string& path, bool force, std::string& why) {
    if (force) {
        if (rename(temporary.c_str(), path.c_str()) == 0) return true;
        why = "cannot write (" + errorText(errno) + ")";
        return false;
    }
    if (hostfs::renameNoReplace(temporary, path)) return true;
    why = errno == EEXIST ? "exists (--force replaces it)" : "cannot write (" + errorText(errno) + ")";
    return false;
}

}  // namespace

bool isDirectory(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

bool exists(const std::string& path) {
    struct stat s;
    return lstat(path.c_str(), &s) == 0;
}

bool readableFile(const std::string& path, std::string& why) {
    struct stat s;
    if (stat(path.c_str(), &s) != 0) {
        why = "cannot open (" + errorText(errno) + ")";
        return false;
    }
    if (S_ISDIR(s.st_mode)) {
        why = "is a directory";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        why = "cannot open (" + errorText(errno) + ")";
        return false;
    }
    return true;
}

void prepareSignals() {
    signal(SIGXFSZ, SIG_IGN);
    // A closed pipe is a write error that murconv reports, not its end.
    signal(SIGPIPE, SIG_IGN);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, removePendingAndDie);
}

bool beginOutput(const std::string& path, bool force, OutputFile& out, std::string& why, bool spoolStandardOutput) {
    out = OutputFile{};
    if (path == "-") {
        out.toStdout = true;
        out.spooled = spoolStandardOutput;
        out.fd = spoolStandardOutput ? unnamedTemporaryFile(why) : STDOUT_FILENO;
        return out.fd >= 0;
    }
    if (!force && exists(path)) {
        why = "exists (--force replaces it)";
        return false;
    }
    if (isDirectory(path)) {
        why = "is a directory";
        return false;
    }
    // A symbolic link stays a link: the file it names is the one written.
    std::string target = path;
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) {
            why = "is a symbolic link to nothing that exists";
            return false;
        }
        target = resolved;
        std::free(resolved);
    }
    const std::string dir = directoryOf(target);
    if (!isDirectory(dir)) {
        why = "its directory " + shownText(dir) + " does not exist";
        return false;
    }
    // A file with no name where the host has them, so that a run killed
    // by any signal leaves nothing behind: a new output is linked under its
    // name at the end, a replacement (--force) under a temporary name that
    // is at once renamed over the old file.
    int unnamed = hostfs::openUnnamedFile(dir);
    if (unnamed >= 0) {
        out.fd = unnamed;
        out.path = target;
        out.force = force;
        return true;
    }
    std::string temporary = dir + "/." + baseOf(target) + ".murconv-XXXXXX";
    if (temporary.size() >= sizeof pendingTemporary[0]) {
        why = "cannot write (the name is too long)";
        return false;
    }
    // Blocked while the name is noted, so that a signal finds either no
    // file or one it knows.
    sigset_t all, previous;
    sigfillset(&all);
    std::lock_guard<std::mutex> hold(slotLock);
    int slot = 0;
    while (slot < kSlots && temporaryPending[slot]) ++slot;
    if (slot == kSlots) {
        why = "cannot write (too many files at once)";
        return false;
    }
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    int made = errno;
    if (fd >= 0) {
        std::memcpy(pendingTemporary[slot], temporary.c_str(), temporary.size() + 1);
        temporaryPending[slot] = 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        why = "cannot create a file in " + shownText(dir) + " (" + errorText(made) + ")";
        return false;
    }
    out.fd = fd;
    out.path = target;
    out.temporary = temporary;
    out.slot = slot;
    out.force = force;
    return true;
}

bool writeOutput(OutputFile& out, const uint8_t* bytes, size_t count, std::string& why) {
    return writeAll(out.fd, bytes, count, why);
}

namespace {
void releaseSlot(OutputFile& out, bool removeTemporary) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    if (removeTemporary) unlink(out.temporary.c_str());
    {
        std::lock_guard<std::mutex> hold(slotLock);
        if (out.slot >= 0) temporaryPending[out.slot] = 0;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    out.slot = -1;
}

// Puts the unnamed file `out` over out.path: linked under a free temporary
// name beside it (noted for the signal handlers while it has that name)
// and renamed over the old file; a kill between the two, a moment, is all
// that could leave the temporary name behind.
bool replaceWithUnnamed(OutputFile& out, std::string& why) {
    const std::string stem = directoryOf(out.path) + "/." + baseOf(out.path) + ".murconv-";
    if (stem.size() + 6 >= sizeof pendingTemporary[0]) {
        why = "cannot write (the name is too long)";
        return false;
    }
    sigset_t all, previous;
    sigfillset(&all);
    std::unique_lock<std::mutex> hold(slotLock);
    int slot = 0;
    while (slot < kSlots && temporaryPending[slot]) ++slot;
    if (slot == kSlots) {
        why = "cannot write (too many files at once)";
        return false;
    }
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned seed = unsigned(getpid()) * 2654435761u ^ unsigned(uintptr_t(&out)) ^ unsigned(time(nullptr));
    bool linked = false;
    int made = EEXIST;
    std::string temporary;
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    for (int tries = 0; tries < 100 && !linked && made == EEXIST; ++tries) {
        temporary = stem;
        for (int i = 0; i < 6; ++i) temporary += kLetters[rand_r(&seed) % (sizeof kLetters - 1)];
        linked = hostfs::nameUnnamedFile(out.fd, temporary);
        made = errno;
    }
    if (linked) {
        std::memcpy(pendingTemporary[slot], temporary.c_str(), temporary.size() + 1);
        temporaryPending[slot] = 1;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    hold.unlock();
    if (!linked) {
        why = "cannot write (" + errorText(made) + ")";
        return false;
    }
    out.temporary = temporary;
    out.slot = slot;
    const bool ok = putInPlace(temporary, out.path, true, why);
    releaseSlot(out, !ok);
    out.temporary.clear();
    return ok;
}
}  // namespace

bool finishOutput(OutputFile& out, std::string& why) {
    if (out.toStdout && out.spooled) {
        // The whole file, its header now written, out to standard output.
        bool ok = ::lseek(out.fd, 0, SEEK_SET) == 0;
        uint8_t piece[65536];
        while (ok) {
            ssize_t n = read(out.fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            ok = writeAll(STDOUT_FILENO, piece, size_t(n), why);
        }
        if (!ok && why.empty()) why = "cannot read a temporary file (" + errorText(errno) + ")";
        close(out.fd);
        out.fd = -1;
        return ok;
    }
    if (out.toStdout) return true;
    if (out.temporary.empty()) {
        // Unnamed: linked under its name, which must not exist (the link
        // itself checks, so a file made meanwhile is not lost); with --force
        // under a temporary name renamed over it, keeping its permissions.
        struct stat old;
        const mode_t mode = out.force && stat(out.path.c_str(), &old) == 0 ? (old.st_mode & 07777) : creationMode();
        bool ok = fchmod(out.fd, mode) == 0 && fdatasync(out.fd) == 0;
        if (!ok) why = "cannot write (" + errorText(errno) + ")";
        if (ok && out.force) {
            ok = replaceWithUnnamed(out, why);
        } else if (ok && !hostfs::nameUnnamedFile(out.fd, out.path)) {
            why = errno == EEXIST ? "exists (--force replaces it)" : "cannot write (" + errorText(errno) + ")";
            ok = false;
        }
        if (close(out.fd) != 0 && ok) {
            why = "cannot write (" + errorText(errno) + ")";
            ok = false;
        }
        out.fd = -1;
        if (ok) {
            std::lock_guard<std::mutex> hold(slotLock);
            directoriesToSync.insert(directoryOf(out.path));
        }
        return ok;
    }
    struct stat old;
    mode_t mode = out.force && stat(out.path.c_str(), &old) == 0 ? (old.st_mode & 07777) : creationMode();
    bool ok = fchmod(out.fd, mode) == 0;
    if (ok && fdatasync(out.fd) != 0) {
        why = "cannot write (" + errorText(errno) + ")";
        ok = false;
    }
    if (close(out.fd) != 0 && ok) {
        why = "cannot write (" + errorText(errno) + ")";
        ok = false;
    }
    out.fd = -1;
    ok = ok && putInPlace(out.temporary, out.path, out.force, why);
    releaseSlot(out, !ok);
    if (ok) {
        std::lock_guard<std::mutex> hold(slotLock);
        directoriesToSync.insert(directoryOf(out.path));
    }
    return ok;
}

void syncWrittenDirectories() {
    std::lock_guard<std::mutex> hold(slotLock);
    for (const std::string& dir : directoriesToSync) hostfs::flushDirectory(dir);
    directoriesToSync.clear();
}

void abandonOutput(OutputFile& out) {
    if (out.toStdout) {
        if (out.spooled && out.fd >= 0) close(out.fd);
        out.fd = -1;
        return;
    }
    if (out.temporary.empty()) {  // unnamed: it goes with its descriptor
        if (out.fd >= 0) close(out.fd);
        out.fd = -1;
        return;
    }
    if (out.slot < 0) return;
    if (out.fd >= 0) close(out.fd);
    out.fd = -1;
    releaseSlot(out, true);
}

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, bool force, std::string& why) {
    OutputFile out;
    if (!beginOutput(path, force, out, why)) return false;
    if (!writeOutput(out, bytes.data(), bytes.size(), why)) {
        abandonOutput(out);
        return false;
    }
    if (finishOutput(out, why)) return true;
    abandonOutput(out);
    return false;
}

std::string batchOutputName(const std::string& input, const char* extension, bool dosName,
                            std::set<std::string>& used) {
    std::string stem = baseOf(input);
    size_t point = stem.find_last_of('.');
    if (point != std::string::npos && point > 0) stem = stem.substr(0, point);
    auto upper = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return s;
    };
    if (!dosName) {
        std::string name = stem + extension;
        for (int n = 1; used.count(upper(name)); ++n) name = stem + "~" + std::to_string(n) + extension;
        used.insert(upper(name));
        return name;
    }
    std::string base;
    for (char c : upper(stem)) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
        if (allowed && base.size() < 8) base += c;
    }
    if (base.empty()) base = "SOUND";
    std::string name = base + extension;
    for (int n = 1; used.count(name); ++n) {
        std::string tail = "~" + std::to_string(n);
        name = base.substr(0, 8 - tail.size()) + tail + extension;
    }
    used.insert(name);
    return name;
}

}  // namespace murconv
