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

// What a directory entry is, as far as the directory itself tells (no stat):
// Unknown for symbolic links and where the file system does not say.
enum class EntryType : uint8_t { Unknown, File, Directory, Other };
struct DirectoryEntry {
    std::string name;
    EntryType type;
};
// The entries of a directory, "." and ".." left out, in the host's order;
// false when it cannot be read.
bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

// What changes whenever an entry of a directory is added, removed or
// renamed: its identity and its change times to the nanosecond.
struct DirectoryStamp {
    uint64_t device = 0, inode = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;
    friend bool operator==(const DirectoryStamp&, const DirectoryStamp&) = default;
};
// False when `path` is not a directory that can be looked at.
bool stampOf(const std::string& path, DirectoryStamp& stamp);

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

// ---- Replacing a file whole --------------------------------------------------
// A new file in the target's directory that takes the target's place only
// when it is complete: written, flushed to the disk, renamed over the target,
// and the directory flushed. Until then the target keeps its old content, also
// when the program is killed: the new file has no name (O_TMPFILE) and
// vanishes with the process. Where the file system refuses unnamed files it
// has a hidden name (".NAME.XXXXXX") that is removed when the replacement is
// dropped. The new file gets the target's mode and, where the host allows,
// its owner and group.
struct Replacement {
    int fd = -1;
    std::string target;     // the host path that the new file replaces
    std::string namedPath;  // the hidden name; empty for an unnamed file
};
// False (and errno set) when no new file can be made beside the target.
bool beginReplacement(const std::string& target, Replacement& replacement);
// Puts the new file in place of the target and closes it; false when that
// failed, and then the target is as it was and the new file is gone.
bool commitReplacement(Replacement& replacement);
// Closes the new file and drops it; the target stays as it was.
void dropReplacement(Replacement& replacement);
// For tests: makes beginReplacement behave as on a file system without
// unnamed files.
void refuseUnnamedFiles(bool refuse);

// Absolute paths without symbolic links, "." or ".."; "" when unknown.
std::string currentDirectory();
std::string homeDirectory();  // from the user database, not the environment
std::string canonicalPath(const std::string& path);

}  // namespace pc::hostfs
