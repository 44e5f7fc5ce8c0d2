// The host file system under the emulated DOS: every call that the DOS file
// services make into the host goes through here (POSIX). Paths are host
// paths; file descriptors are the host's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::hostfs {

enum class Kind : uint8_t { Missing, File, Directory, Other };

struct Status {
    Kind kind = Kind::Missing;
    int64_t sizeBytes = 0;
    int64_t modifiedTime = 0;  // seconds since 1970, host time
};

// Follows symbolic links; Other is anything that is neither a regular file
// nor a directory (devices, pipes, sockets).
Status statusOf(const std::string& path);
// The names in a directory, "." and ".." left out, in the host's order;
// false when it cannot be read.
bool listDirectory(const std::string& path, std::vector<std::string>& names);

// A descriptor, or -1.
int openFile(const std::string& path, int accessMode);  // 0 read, 1 write, 2 both
int createFile(const std::string& path);                // read and write, truncated
void closeFile(int fd);
// Counts of bytes moved; fewer than asked at the end of a file or when the
// disk is full, -1 when nothing could be moved because of an error.
int32_t readFile(int fd, void* buffer, uint32_t countBytes);
int32_t writeFile(int fd, const void* buffer, uint32_t countBytes);
int64_t seekFile(int fd, int64_t offset);  // from the start; the new position or -1
bool truncateFileHere(int fd);             // cuts the file at its position

// Absolute paths without symbolic links, "." or ".."; "" when unknown.
std::string currentDirectory();
std::string homeDirectory();  // from the user database, not the environment
std::string canonicalPath(const std::string& path);

}  // namespace pc::hostfs
