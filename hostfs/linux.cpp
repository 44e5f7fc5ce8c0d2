// The file calls of new_file.h with Linux's own: unnamed files (O_TMPFILE)
// linked through /proc or their descriptor, renameat2's RENAME_NOREPLACE
// and RENAME_EXCHANGE.
// hostfs/posix.cpp is the same API for other hosts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>

#include "hostfs/new_file.h"

namespace hostfs {

namespace {
std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
}  // namespace

int openUnnamedFile(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Naming it at the end goes through /proc; without it, the caller's name.
    if (fd >= 0 && ::access(procPathOf(fd).c_str(), F_OK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool nameUnnamedFile(int fd, const std::string& path) {
    return ::linkat(AT_FDCWD, procPathOf(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool nameUnnamedFileByDescriptor(int fd, const std::string& path) {
    return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails the same way.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool exchangeFiles(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno == EINVAL || errno == ENOSYS) errno = ENOTSUP;  // a file system without the flag
    return false;
}

int openScratchFile(const std::string& directory, const std::string& prefix) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a name, taken away at once.
    std::string name = directory + "/" + prefix + "-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

}  // namespace hostfs
