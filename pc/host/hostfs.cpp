// The host file system calls of the emulated DOS, over POSIX.
#include "pc/host/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace pc::hostfs {

Status statusOf(const std::string& path) {
    struct stat st;
    // Any failure of stat gives the default Status, Missing with size 0: a link that leads
    // nowhere, but also a path that may not be searched.
    if (::stat(path.c_str(), &st) != 0) return {};
    Status s;
    s.kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Directory : Kind::Other;
    s.sizeBytes = int64_t(st.st_size);
    s.modifiedTime = int64_t(st.st_mtime);
    return s;
}

bool listDirectory(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    return true;
}

int openFile(const std::string& path, int accessMode) {
    // A mode other than 1 or 2 opens for reading only.
    int flags = accessMode == 1 ? O_WRONLY : accessMode == 2 ? O_RDWR : O_RDONLY;
    // O_NONBLOCK: a pipe that slipped past the caller's check must not hang us.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    // The flag served the open alone; left on, a read from an empty pipe would fail with EAGAIN,
    // which readFile takes as an error.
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
    // One read may give less than asked, so it repeats until the count is full or the file ends:
    // of 512 bytes wanted, 300 and then 0 return 300.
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
        // Zero ends the loop here too, or it could spin without progress. If 100 of 512 bytes fit
        // before an error, the result is 100, not -1.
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
    // Moving by 0 only reports the position. When that lies past the end, ftruncate lengthens the
    // file with zeros instead.
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 && ::ftruncate(fd, at) == 0;
}

std::string currentDirectory() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? canonicalPath(buffer) : std::string();
}

std::string homeDirectory() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? canonicalPath(pw->pw_dir) : std::string();
}

std::string canonicalPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result, hence the free below. Every component
    // must exist, so the path of a file yet to be created gives "".
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string s = resolved;
    std::free(resolved);
    return s;
}

}  // namespace pc::hostfs
