// Whole reads, atomic writes and batch names for murconv.
#include "conv/files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace murconv {

namespace {

// The temporary file being written, for the signal handlers to remove.
char pendingTemporary[4096];
volatile sig_atomic_t temporaryPending = 0;

void removePendingAndDie(int signalNumber) {
    if (temporaryPending) unlink(pendingTemporary);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

std::string errorText(int error) { return std::strerror(error); }

bool writeAll(int fd, const std::vector<uint8_t>& bytes, std::string& why) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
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
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        why = "exists (--force replaces it)";
        return false;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        why = "cannot write (" + errorText(errno) + ")";
        return false;
    }
    // A file system without the flag: a hard link fails the same way.
    if (link(temporary.c_str(), path.c_str()) != 0) {
        why = errno == EEXIST ? "exists (--force replaces it)" : "cannot write (" + errorText(errno) + ")";
        return false;
    }
    unlink(temporary.c_str());
    return true;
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

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    bytes.clear();
    int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open (" + errorText(errno) + ")";
        return false;
    }
    struct stat s;
    if (fstat(fd, &s) == 0 && S_ISDIR(s.st_mode)) {
        why = "is a directory";
        if (fd != STDIN_FILENO) close(fd);
        return false;
    }
    if (fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && s.st_size > 0) bytes.reserve(size_t(s.st_size));
    uint8_t piece[65536];
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = "cannot read (" + errorText(errno) + ")";
            if (fd != STDIN_FILENO) close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), piece, piece + n);
    }
    if (fd != STDIN_FILENO) close(fd);
    return true;
}

void prepareSignals() {
    signal(SIGXFSZ, SIG_IGN);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, removePendingAndDie);
}

bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, bool force, std::string& why) {
    if (path == "-") return writeAll(STDOUT_FILENO, bytes, why);
    if (!force && exists(path)) {
        why = "exists (--force replaces it)";
        return false;
    }
    if (isDirectory(path)) {
        why = "is a directory";
        return false;
    }
    const std::string dir = directoryOf(path);
    std::string temporary = dir + "/." + baseOf(path) + ".murconv-XXXXXX";
    if (temporary.size() >= sizeof pendingTemporary) {
        why = "cannot write (the name is too long)";
        return false;
    }
    // Blocked while the name is noted, so that a signal finds either no
    // file or one it knows.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    int fd = mkstemp(temporary.data());
    int made = errno;
    if (fd >= 0) {
        std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
        temporaryPending = 1;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) {
        why = "cannot create a file in " + dir + " (" + errorText(made) + ")";
        return false;
    }

    struct stat old;
    mode_t mode = force && stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : creationMode();
    bool ok = writeAll(fd, bytes, why) && fchmod(fd, mode) == 0;
    if (ok && fsync(fd) != 0) {
        why = "cannot write (" + errorText(errno) + ")";
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        why = "cannot write (" + errorText(errno) + ")";
        ok = false;
    }
    ok = ok && putInPlace(temporary, path, force, why);

    sigprocmask(SIG_BLOCK, &all, &previous);
    if (!ok) unlink(temporary.c_str());
    temporaryPending = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (ok) {
        // The new name is on the disk too.
        int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            fsync(d);
            close(d);
        }
    }
    return ok;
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
