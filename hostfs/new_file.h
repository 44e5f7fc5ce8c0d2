// New files that take their name only when they are complete, and the other
// file calls in which Linux differs from the rest of POSIX. The Linux calls
// (O_TMPFILE, linkat through /proc or the descriptor, renameat2's
// no-replace and exchange) are in hostfs/linux.cpp; hostfs/posix.cpp
// stands in for them on other hosts (and in a build with
// MURMEX_PORTABLE_FILES). The build takes one of the two.
//
// A file that must be whole or absent is written where it will stay: with
// no name at all where the host has unnamed files (openUnnamedFile), linked
// under its name at the end; elsewhere under a temporary name in the same
// directory, renamed at the end (rename(2) over an old file, or
// renameNoReplace where the name must still be free). The temporary names
// are the callers' own, since each has its own way of cleaning up after a
// kill (hostfs.cpp's hidden names marked with the process id, murconv's
// names noted for its signal handlers).
#pragma once

#include <string>

namespace hostfs {

// A new file in `directory` that has no name and vanishes with its
// descriptor (or the process), read and write; -1 where the host or its
// file system has no such files, or /proc cannot link them later: then the
// caller writes a file with a temporary name instead.
int openUnnamedFile(const std::string& directory);
// Gives the unnamed file `fd` the name `path`, which must be free: the link
// itself checks, so a file that another program made meanwhile is not lost.
// False with errno (EEXIST when the name is taken). Through /proc/self/fd.
bool nameUnnamedFile(int fd, const std::string& path);
// The same through the descriptor itself (linkat's AT_EMPTY_PATH), for
// when /proc is missing; where the kernel does not allow it (without
// CAP_DAC_READ_SEARCH it may answer ENOENT) or the host has no such call,
// false.
bool nameUnnamedFileByDescriptor(int fd, const std::string& path);

// Renames `from` to `to` only when `to` does not exist (checked by the
// rename itself): false with errno (EEXIST when it does), and then `from`
// is still there. renameat2's RENAME_NOREPLACE; a file system without it,
// and other hosts, link `to` and unlink `from`, which a taken name refuses
// the same way.
bool renameNoReplace(const std::string& from, const std::string& to);

// Swaps the files that `a` and `b` name, in one step that no other
// program can come between: renameat2's RENAME_EXCHANGE. False with errno;
// ENOTSUP where the host or its file system has no such call (then the
// caller renames, with a moment between its last look and the rename).
bool exchangeFiles(const std::string& a, const std::string& b);

// A file that holds bytes for a while and leaves nothing behind: unnamed
// where the host can, else made in `directory` as "PREFIX-xxxxxx" and
// unlinked at once. -1 with errno when neither can be made.
int openScratchFile(const std::string& directory, const std::string& prefix);

// Flushes a directory, so that the names it took last through a crash.
// The same call everywhere (in hostfs.cpp).
void flushDirectory(const std::string& directory);

}  // namespace hostfs
