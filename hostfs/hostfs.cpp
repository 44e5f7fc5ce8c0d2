// The host file system calls of the emulated DOS, over POSIX.
#include "hostfs/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace pc::hostfs {

namespace {

Kind kindOf(mode_t mode) { return S_ISREG(mode) ? Kind::File : S_ISDIR(mode) ? Kind::Directory : Kind::Other; }

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A hidden name beside `target` that no one else is likely to pick:
// ".NAME.xxxxxx" with the first 40 bytes of the target's name.
std::string hiddenNameBeside(const std::string& target, unsigned attempt) {
    static unsigned counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned mix = unsigned(now.tv_nsec) ^ (unsigned(getpid()) << 12) ^ (++counter * 2654435761u) ^ attempt;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%06x", mix & 0xFFFFFFu);
    std::string dir = directoryOf(target);
    return (dir == "/" ? "" : dir) + "/." + baseNameOf(target).substr(0, 40) + suffix;
}

bool refuseUnnamed = false;

void takeModeAndOwner(int fd, const struct stat& st) {
    // The owner only where the host lets us give it (root can; others keep
    // their own, and the group where they belong to it).
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
    ::fchmod(fd, st.st_mode & 07777);  // after the owner: a chown clears set-id bits
}

void flushDirectory(const std::string& dir) {
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    ::fsync(d);
    ::close(d);
}

}  // namespace

Status statusOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    Status s;
    s.kind = kindOf(st.st_mode);
    s.sizeBytes = int64_t(st.st_size);
    s.modifiedTime = int64_t(st.st_mtime);
    return s;
}

bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        EntryType type = e->d_type == DT_REG   ? EntryType::File
                         : e->d_type == DT_DIR ? EntryType::Directory
                         : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? EntryType::Unknown
                                                                          : EntryType::Other;
        entries.push_back({n, type});
    }
    ::closedir(dir);
    return true;
}

bool stampOf(const std::string& path, DirectoryStamp& stamp) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    stamp.modifiedSeconds = int64_t(st.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = int64_t(st.st_mtim.tv_nsec);
    stamp.changedSeconds = int64_t(st.st_ctim.tv_sec);
    stamp.changedNanoseconds = int64_t(st.st_ctim.tv_nsec);
    return true;
}

int openFile(const std::string& path, int accessMode) {
    int flags = accessMode == 1 ? O_WRONLY : accessMode == 2 ? O_RDWR : O_RDONLY;
    // O_NONBLOCK: a pipe that slipped past the caller's check must not hang us.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int createFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

void closeFile(int fd) {
    if (fd >= 0) ::close(fd);
}

int32_t readFile(int fd, void* buffer, uint32_t countBytes) {
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < countBytes) {
        ssize_t n = ::read(fd, p + done, countBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? int32_t(done) : -1;
        if (n == 0) break;
        done += uint32_t(n);
    }
    return int32_t(done);
}

int32_t writeFile(int fd, const void* buffer, uint32_t countBytes) {
    auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < countBytes) {
        ssize_t n = ::write(fd, p + done, countBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done ? int32_t(done) : -1;
        done += uint32_t(n);
    }
    return int32_t(done);
}

int64_t seekFile(int fd, int64_t offset) {
    off_t at = ::lseek(fd, off_t(offset), SEEK_SET);
    return at < 0 ? -1 : int64_t(at);
}

bool truncateFileHere(int fd) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 && ::ftruncate(fd, at) == 0;
}

// ---- Replacing a file whole ----

bool beginReplacement(const std::string& target, Replacement& r) {
    r = Replacement{};
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return false;
    r.target = target;
    std::string dir = directoryOf(target);
    if (!refuseUnnamed) {
        r.fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Linking it at the end goes through /proc; without it, a name.
        if (r.fd >= 0 && ::access(("/proc/self/fd/" + std::to_string(r.fd)).c_str(), F_OK) != 0) {
            ::close(r.fd);
            r.fd = -1;
        }
    }
    if (r.fd < 0) {
        for (unsigned attempt = 0; attempt < 100 && r.fd < 0; ++attempt) {
            r.namedPath = hiddenNameBeside(target, attempt);
            r.fd = ::open(r.namedPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (r.fd < 0 && errno != EEXIST) break;
        }
        if (r.fd < 0) {
            int e = errno;
            r = Replacement{};
            errno = e;
            return false;
        }
    }
    takeModeAndOwner(r.fd, st);
    return true;
}

bool commitReplacement(Replacement& r) {
    if (r.fd < 0) return false;
    if (::fsync(r.fd) != 0) {
        dropReplacement(r);
        return false;
    }
    std::string named = r.namedPath;
    if (named.empty()) {
        // The unnamed file gets a hidden name first: a link cannot replace
        // an existing name, a rename can.
        std::string self = "/proc/self/fd/" + std::to_string(r.fd);
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = hiddenNameBeside(r.target, attempt);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                named = candidate;
                break;
            }
            if (errno == EEXIST) continue;
            // Without /proc: the descriptor itself, where the host allows it.
            if (::linkat(r.fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
                named = candidate;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (named.empty()) {
            dropReplacement(r);
            return false;
        }
    }
    if (::rename(named.c_str(), r.target.c_str()) != 0) {
        ::unlink(named.c_str());
        ::close(r.fd);
        r = Replacement{};
        return false;
    }
    // The new file is in place; flushing the directory makes the rename
    // last through a crash. Its failure cannot take the new file back.
    flushDirectory(directoryOf(r.target));
    ::close(r.fd);
    r = Replacement{};
    return true;
}

void dropReplacement(Replacement& r) {
    if (r.fd >= 0) ::close(r.fd);
    if (!r.namedPath.empty()) ::unlink(r.namedPath.c_str());
    r = Replacement{};
}

void refuseUnnamedFiles(bool refuse) { refuseUnnamed = refuse; }

std::string currentDirectory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? canonicalPath(buffer) : std::string();
}

std::string homeDirectory() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? canonicalPath(pw->pw_dir) : std::string();
}

std::string canonicalPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string s = resolved;
    std::free(resolved);
    return s;
}

}  // namespace pc::hostfs
