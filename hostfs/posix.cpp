// The file calls of new_file.h with POSIX's alone, for hosts other than
// Linux and for a build with MURMEX_PORTABLE_FILES: no unnamed files (the
// callers write under a temporary name and rename it), link(2) and unlink
// for a rename that must not replace, no exchange of two names.
// hostfs/linux.cpp is the Linux one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "hostfs/new_file.h"

namespace hostfs {

int openUnnamedFile(const std::string&) {
    errno = ENOTSUP;
    return -1;
}

bool nameUnnamedFile(int, const std::string&) {
    errno = ENOTSUP;
    return false;
}

bool nameUnnamedFileByDescriptor(int, const std::string&) {
    errno = ENOTSUP;
    return false;
}

bool renameNoReplace(const std::string& from, const std::string& to) {
    // link(2) refuses a taken name (EEXIST), which rename(2) would replace.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

bool exchangeFiles(const std::string&, const std::string&) {
    errno = ENOTSUP;
    return false;
}

int openScratchFile(const std::string& directory, const std::string& prefix) {
    std::string name = directory + "/" + prefix + "-XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) return -1;
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

}  // namespace hostfs
