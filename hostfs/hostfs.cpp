// The host file system calls of the emulated DOS, over POSIX; the calls in
// which Linux differs (unnamed files and their links) are new_file.h's.
#include "hostfs/hostfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#ifndef __EMSCRIPTEN__
#include <sys/xattr.h>
#endif
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostfs/new_file.h"

namespace hostfs {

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
// ".NAME.pPID.xxxxxx" with the first 40 bytes of the target's name. The
// process id tells a leftover of a process that is gone from a file that
// another one is still writing.
std::string hiddenNameBeside(const std::string& target, unsigned attempt) {
    static unsigned counter = 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned mix = unsigned(now.tv_nsec) ^ (++counter * 2654435761u) ^ attempt;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".p%ld.%06x", long(getpid()), mix & 0xFFFFFFu);
    std::string dir = directoryOf(target);
    return (dir == "/" ? "" : dir) + "/." + baseNameOf(target).substr(0, 40) + suffix;
}

// The process id in a hidden name of that pattern, else 0.
long hiddenNameProcess(const char* name) {
    size_t n = std::strlen(name);
    if (n < 12 || name[0] != '.') return 0;
    for (size_t i = n - 6; i < n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return 0;
    if (name[n - 7] != '.') return 0;
    size_t digitsEnd = n - 7, at = digitsEnd;
    while (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') --at;
    if (at == digitsEnd || at < 3 || name[at - 1] != 'p' || name[at - 2] != '.') return 0;
    return std::strtol(name + at, nullptr, 10);
}

// Removes the hidden names that replacements of processes now gone left
// in `dir` (a kill between the link and the rename).
void removeLeftovers(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> gone;
    while (const dirent* e = ::readdir(d)) {
        long pid = hiddenNameProcess(e->d_name);
        if (pid <= 0 || pid == long(getpid())) continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        gone.push_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : gone) {
        std::string path = (dir == "/" ? "" : dir) + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(path.c_str());
    }
}

bool refuseUnnamed = false;
bool refuseRename = false;
std::string backupDirectory;

// The owner where the host lets us give it, the group, the mode and the
// extended attributes (ACLs are among them) of the old file; false when
// any of them cannot be given, and the new file would not be what the old
// one was.
bool takeWhatTheFileIs(int fd, const std::string& target, const struct stat& st) {
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) return false;
    if (::fchmod(fd, st.st_mode & 07777) != 0) return false;  // after the owner: a chown clears set-id bits
#ifdef __EMSCRIPTEN__
    // The browser's memory file system keeps no extended attributes.
    (void)target;
    return true;
#else
    ssize_t listBytes = ::listxattr(target.c_str(), nullptr, 0);
    if (listBytes < 0) return errno == ENOTSUP;
    std::vector<char> names(size_t(listBytes) + 1);
    listBytes = ::listxattr(target.c_str(), names.data(), names.size());
    if (listBytes < 0) return false;
    for (size_t at = 0; at < size_t(listBytes); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        ssize_t valueBytes = ::getxattr(target.c_str(), name, nullptr, 0);
        if (valueBytes < 0) return false;
        std::vector<char> value(static_cast<size_t>(valueBytes));
        valueBytes = ::getxattr(target.c_str(), name, value.data(), value.size());
        if (valueBytes < 0 || ::fsetxattr(fd, name, value.data(), size_t(valueBytes), 0) != 0) return false;
    }
    return true;
#endif
}

// Whether a rename over `target` keeps it what it is: the directory takes
// a new name, the sticky bit lets us replace it, and no other name shares
// the file.
bool renameKeepsTheFile(const std::string& dir, const struct stat& st) {
    if (refuseRename || st.st_nlink > 1) return false;
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
    struct stat dirSt;
    if (::stat(dir.c_str(), &dirSt) != 0) return false;
    uid_t me = ::geteuid();
    if ((dirSt.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && dirSt.st_uid != me) return false;
    return true;
}

bool makeDirectories(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies all of `from` into `to` from its start; false on a short read or
// write.
bool copyAll(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) < 0 || ::lseek(to, 0, SEEK_SET) < 0) return false;
    char piece[65536];
    for (;;) {
        ssize_t n = ::read(from, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (writeFile(to, piece, uint32_t(n)) != int32_t(n)) return false;
    }
}

// ---- The note beside a backup ----
// A save in place that a kill cuts off leaves its backup. Beside it, as
// ".NAME.xxxxxx", a note says which file was being written and what that
// file looked like after our last change to it, and is locked by the
// writing process for as long as it writes: at the next start a backup is
// put back only when its writer is gone and the file is still exactly as
// the writer left it. The numbers have fixed widths, so each change of
// the file rewrites the note in place with one write.
constexpr char kNoteMark[] = "murmex in-place save\n";
constexpr int kNoteFields = 7;  // device, inode, size, mtime s and ns, ctime s and ns
constexpr size_t kNoteFieldChars = 20;
constexpr size_t kNoteNumbersBytes = kNoteFields * (kNoteFieldChars + 1);

struct FileState {
    uint64_t fields[kNoteFields] = {};
    friend bool operator==(const FileState&, const FileState&) = default;
};

FileState stateOf(const struct stat& st) {
    return {{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
             uint64_t(st.st_mtim.tv_nsec), uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec)}};
}

std::string numbersOf(const FileState& state) {
    std::string text;
    for (uint64_t v : state.fields) {
        char field[32];
        std::snprintf(field, sizeof field, "%020llu\n", static_cast<unsigned long long>(v));
        text += field;
    }
    return text;
}

std::string notePathOf(const std::string& backup) { return directoryOf(backup) + "/." + baseNameOf(backup); }

// The files written in place now, and their notes.
struct InPlaceNote {
    int fd = -1, noteFd = -1;
};
constexpr int kInPlaceNotes = 16;
InPlaceNote inPlaceNotes[kInPlaceNotes];

// Rewrites the note of `fd` after a change to it (nothing for other files).
void noteChange(int fd) {
    for (const InPlaceNote& n : inPlaceNotes) {
        if (n.fd != fd || fd < 0) continue;
        struct stat st;
        if (::fstat(fd, &st) != 0) return;
        std::string numbers = numbersOf(stateOf(st));
        ssize_t ignored = ::pwrite(n.noteFd, numbers.data(), numbers.size(), off_t(sizeof kNoteMark - 1));
        (void)ignored;  // a note that is out of date keeps the backup from being put back: the safe side
        return;
    }
}

// Writes the note for `target` (open as `fd`) beside `backup` and locks it;
// false when no note can be made (then no backup is ever put back by
// itself, and the save goes on as without one).
void beginNote(const std::string& backup, const std::string& target, int fd) {
    int slot = 0;
    while (slot < kInPlaceNotes && inPlaceNotes[slot].fd >= 0) ++slot;
    if (slot == kInPlaceNotes) return;
    const std::string notePath = notePathOf(backup);
    int noteFd = ::open(notePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (noteFd < 0) return;
    struct stat st;
    bool ok = ::flock(noteFd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0;
    std::string text = std::string(kNoteMark) + numbersOf(stateOf(st)) + target;
    ok = ok && writeFile(noteFd, text.data(), uint32_t(text.size())) == int32_t(text.size()) && ::fsync(noteFd) == 0;
    if (!ok) {
        ::unlink(notePath.c_str());
        ::close(noteFd);
        return;
    }
    inPlaceNotes[slot] = {fd, noteFd};
}

// Removes the note of `fd` with its backup's name.
void endNote(int fd, const std::string& backup) {
    for (InPlaceNote& n : inPlaceNotes) {
        if (n.fd != fd || fd < 0) continue;
        ::unlink(notePathOf(backup).c_str());
        ::close(n.noteFd);
        n = InPlaceNote{};
    }
}

// The old content of `target` copied to the backup directory, flushed;
// the file is written in place from then on.
bool beginInPlace(const std::string& target, const struct stat& st, Replacement& r) {
    if (backupDirectory.empty()) {
        errno = EACCES;
        return false;
    }
    if (!makeDirectories(backupDirectory)) return false;
    int old = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (old < 0) return false;
    std::string backup = backupDirectory + "/" + baseNameOf(target).substr(0, 40) + ".XXXXXX";
    int copy = ::mkostemp(backup.data(), O_CLOEXEC);
    bool ok = copy >= 0 && copyAll(old, copy) && ::fsync(copy) == 0;
    int e = errno;
    ::close(old);
    if (copy >= 0) ::close(copy);
    if (!ok) {
        if (copy >= 0) ::unlink(backup.c_str());
        errno = e;
        return false;
    }
    r.fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
    struct stat now;
    if (r.fd < 0 || ::fstat(r.fd, &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
        e = r.fd < 0 ? errno : EAGAIN;
        if (r.fd >= 0) ::close(r.fd);
        ::unlink(backup.c_str());
        r.fd = -1;
        errno = e;
        return false;
    }
    r.inPlace = true;
    r.backupPath = backup;
    r.oldSizeBytes = int64_t(st.st_size);
    beginNote(backup, target, r.fd);
    return true;
}

// The old content back into the file written in place; the backup is
// removed only when it is all back.
void restoreInPlace(Replacement& r) {
    int copy = ::open(r.backupPath.c_str(), O_RDONLY | O_CLOEXEC);
    bool back = copy >= 0 && copyAll(copy, r.fd) && ::ftruncate(r.fd, off_t(r.oldSizeBytes)) == 0 && ::fsync(r.fd) == 0;
    if (copy >= 0) ::close(copy);
    if (back) {
        ::unlink(r.backupPath.c_str());
        endNote(r.fd, r.backupPath);
    } else {
        noteChange(r.fd);
    }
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
        if (n <= 0) {
            if (done) noteChange(fd);
            return done ? int32_t(done) : -1;
        }
        done += uint32_t(n);
    }
    noteChange(fd);
    return int32_t(done);
}

int64_t seekFile(int fd, int64_t offset) {
    off_t at = ::lseek(fd, off_t(offset), SEEK_SET);
    return at < 0 ? -1 : int64_t(at);
}

bool truncateFileHere(int fd) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    bool cut = at >= 0 && ::ftruncate(fd, at) == 0;
    noteChange(fd);
    return cut;
}

// ---- Replacing a file whole ----

Begun beginReplacement(const std::string& target, Replacement& r) {
    r = Replacement{};
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return Begun::Failed;
    // As the plain open for writing would answer, for the effective ids.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Begun::Refused;
    r.target = target;
    r.device = uint64_t(st.st_dev);
    r.inode = uint64_t(st.st_ino);
    std::string dir = directoryOf(target);
    if (renameKeepsTheFile(dir, st)) {
        removeLeftovers(dir);
        if (!refuseUnnamed) r.fd = openUnnamedFile(dir);
        if (r.fd < 0) {
            for (unsigned attempt = 0; attempt < 100 && r.fd < 0; ++attempt) {
                r.namedPath = hiddenNameBeside(target, attempt);
                r.fd = ::open(r.namedPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                if (r.fd < 0 && errno != EEXIST) break;
            }
            if (r.fd < 0) r.namedPath.clear();
        }
        if (r.fd >= 0 && takeWhatTheFileIs(r.fd, target, st)) return Begun::Replacing;
        // The new file could not be what the old one is: in place instead.
        if (r.fd >= 0) ::close(r.fd);
        if (!r.namedPath.empty()) ::unlink(r.namedPath.c_str());
        r.fd = -1;
        r.namedPath.clear();
    }
    if (beginInPlace(target, st, r)) return Begun::Replacing;
    int e = errno;
    r = Replacement{};
    errno = e;
    return e == EACCES ? Begun::Refused : Begun::Failed;
}

bool commitReplacement(Replacement& r, int64_t sizeBytes) {
    if (r.fd < 0) return false;
    const FileIdentity seen{r.device, r.inode};
    if (r.inPlace) {
        if (::ftruncate(r.fd, off_t(sizeBytes)) != 0 || ::fsync(r.fd) != 0 || !namesFile(r.target, seen)) {
            dropReplacement(r);
            return false;
        }
        ::unlink(r.backupPath.c_str());
        endNote(r.fd, r.backupPath);
        ::close(r.fd);
        r = Replacement{};
        return true;
    }
    if (::fsync(r.fd) != 0 || !namesFile(r.target, seen)) {
        dropReplacement(r);
        return false;
    }
    std::string named = r.namedPath;
    if (named.empty()) {
        // The unnamed file gets a hidden name first: a link cannot replace
        // an existing name, a rename can.
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = hiddenNameBeside(r.target, attempt);
            if (nameUnnamedFile(r.fd, candidate)) {
                named = candidate;
                break;
            }
            if (errno == EEXIST) continue;
            // Without /proc: the descriptor itself, where the host allows it.
            if (nameUnnamedFileByDescriptor(r.fd, candidate)) {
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
    if (r.inPlace && r.fd >= 0) restoreInPlace(r);
    // A backup that could not be put back stays, its note saying what the
    // file now is: the next start tries again where nobody touched it.
    for (InPlaceNote& n : inPlaceNotes)
        if (r.fd >= 0 && n.fd == r.fd) {
            ::close(n.noteFd);
            n = InPlaceNote{};
        }
    if (r.fd >= 0) ::close(r.fd);
    if (!r.namedPath.empty()) ::unlink(r.namedPath.c_str());
    r = Replacement{};
}

void setBackupDirectory(const std::string& directory) { backupDirectory = directory; }

namespace {
// The note beside a backup: the file and its state; false when it is no
// note of ours.
bool readNote(int noteFd, FileState& state, std::string& target) {
    std::string text;
    char piece[4096];
    for (ssize_t n; (n = ::pread(noteFd, piece, sizeof piece, off_t(text.size()))) > 0;) text.append(piece, size_t(n));
    const size_t markBytes = sizeof kNoteMark - 1;
    if (text.size() <= markBytes + kNoteNumbersBytes || text.compare(0, markBytes, kNoteMark) != 0) return false;
    for (int i = 0; i < kNoteFields; ++i) {
        const char* field = text.data() + markBytes + size_t(i) * (kNoteFieldChars + 1);
        uint64_t v = 0;
        for (size_t k = 0; k < kNoteFieldChars; ++k) {
            if (field[k] < '0' || field[k] > '9') return false;
            v = v * 10 + uint64_t(field[k] - '0');
        }
        state.fields[i] = v;
    }
    target = text.substr(markBytes + kNoteNumbersBytes);
    return !target.empty() && target[0] == '/';
}

// Puts `backup` back into `target` when the target is still what the note
// says; true when it is back and the backup gone.
bool putBack(const std::string& backup, int noteFd, const std::string& target, const FileState& noted) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(stateOf(st) == noted)) return false;
    int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    int copy = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat copySt;
    bool back = copy >= 0 && ::fstat(fd, &st) == 0 && stateOf(st) == noted && ::fstat(copy, &copySt) == 0 &&
                copyAll(copy, fd) && ::ftruncate(fd, copySt.st_size) == 0 && ::fsync(fd) == 0;
    if (copy >= 0) ::close(copy);
    if (back) {
        ::unlink(backup.c_str());
        ::unlink(notePathOf(backup).c_str());
    } else if (::fstat(fd, &st) == 0 && !(stateOf(st) == noted)) {
        // Cut off while putting it back: the note says what the file now
        // is, so that a later start tries again.
        std::string numbers = numbersOf(stateOf(st));
        ssize_t ignored = ::pwrite(noteFd, numbers.data(), numbers.size(), off_t(sizeof kNoteMark - 1));
        (void)ignored;
    }
    ::close(fd);
    return back;
}
}  // namespace

std::vector<LeftBackup> putBackLeftBackups(const std::string& directory) {
    std::vector<LeftBackup> left;
    std::vector<DirectoryEntry> entries;
    if (directory.empty() || !listDirectory(directory, entries)) return left;
    for (const DirectoryEntry& e : entries) {
        if (e.name[0] == '.') continue;  // the notes
        const std::string backup = directory + "/" + e.name;
        struct stat st;
        if (::lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        LeftBackup b{backup, "", false};
        int noteFd = ::open(notePathOf(backup).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (noteFd >= 0) {
            // Locked: its writer is still at work, and the backup is its own.
            if (::flock(noteFd, LOCK_EX | LOCK_NB) != 0 || ::lstat(backup.c_str(), &st) != 0) {
                ::close(noteFd);  // (or another start put it back meanwhile)
                continue;
            }
            FileState noted;
            if (readNote(noteFd, noted, b.target)) b.putBack = putBack(backup, noteFd, b.target, noted);
            ::close(noteFd);
        }
        left.push_back(b);
    }
    return left;
}
void refuseUnnamedFiles(bool refuse) { refuseUnnamed = refuse; }
void refuseRenames(bool refuse) { refuseRename = refuse; }

FileIdentity identityOf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

bool namesFile(const std::string& path, const FileIdentity& identity) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && uint64_t(st.st_dev) == identity.device &&
           uint64_t(st.st_ino) == identity.inode;
}

void flushDirectory(const std::string& directory) {
    int d = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    ::fsync(d);
    ::close(d);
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
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string s = resolved;
    std::free(resolved);
    return s;
}

}  // namespace hostfs
