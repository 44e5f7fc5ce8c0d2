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

#include <algorithm>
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
// ".NAME.xxxxxx", a note says which file was being written, what that file
// looked like after our last change to it, and the change being made now,
// written before the change is made; it is locked by the writing process
// for as long as it writes. At the next start a backup is resolved only
// when its writer is gone (putBackLeftBackups). The numbers have fixed
// widths, so each change rewrites the note in place with one write.
constexpr char kNoteMark[] = "murmex in-place save 2\n";
// The target after our last change (device, inode, size, mtime s and ns,
// ctime s and ns), whether any of our bytes went in, and the change being
// made: what, where, how many bytes, and their checksum.
constexpr int kStateFields = 7;
enum NoteField { kWroteField = kStateFields, kChangeField, kAtField, kBytesField, kChecksumField, kNoteFields };
constexpr size_t kNoteFieldChars = 20;
constexpr size_t kNoteNumbersBytes = kNoteFields * (kNoteFieldChars + 1);
enum class Change : uint64_t { Copying, None, Writing, Cutting };

struct FileState {
    uint64_t fields[kStateFields] = {};
    friend bool operator==(const FileState&, const FileState&) = default;
};

FileState stateOf(const struct stat& st) {
    return {{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size), uint64_t(st.st_mtim.tv_sec),
             uint64_t(st.st_mtim.tv_nsec), uint64_t(st.st_ctim.tv_sec), uint64_t(st.st_ctim.tv_nsec)}};
}

FileStamp stampOfStat(const struct stat& st) {
    return {uint64_t(st.st_dev),        uint64_t(st.st_ino),         int64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec), int64_t(st.st_ctim.tv_sec),
            int64_t(st.st_ctim.tv_nsec)};
}

// FNV-1a over the bytes of one write: at the next start it tells whether
// the write that a kill cut off went into the file whole.
uint64_t checksumOf(const void* bytes, size_t count) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < count; ++i) h = (h ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
    return h;
}

struct NoteNumbers {
    FileState state;
    bool wrote = false;
    Change change = Change::None;
    uint64_t at = 0, bytes = 0, checksum = 0;
};

std::string textOf(const NoteNumbers& n) {
    uint64_t v[kNoteFields];
    for (int i = 0; i < kStateFields; ++i) v[i] = n.state.fields[i];
    v[kWroteField] = n.wrote;
    v[kChangeField] = uint64_t(n.change);
    v[kAtField] = n.at;
    v[kBytesField] = n.bytes;
    v[kChecksumField] = n.checksum;
    std::string text;
    for (uint64_t x : v) {
        char field[32];
        std::snprintf(field, sizeof field, "%020llu\n", static_cast<unsigned long long>(x));
        text += field;
    }
    return text;
}

std::string notePathOf(const std::string& backup) { return directoryOf(backup) + "/." + baseNameOf(backup); }

void (*pauseHook)(Pause, const std::string&) = nullptr;
void pauseAt(Pause point, const std::string& path) {
    if (pauseHook) pauseHook(point, path);
}

// The files written in place now, and their notes.
struct InPlaceNote {
    int fd = -1, noteFd = -1;
    std::string target;
    FileState left;        // the file after our last change
    bool wrote = false;    // some of our bytes are in it
    bool changedByAnother = false;
};
constexpr int kInPlaceNotes = 16;
InPlaceNote inPlaceNotes[kInPlaceNotes];

InPlaceNote* inPlaceNoteOf(int fd) {
    if (fd < 0) return nullptr;
    for (InPlaceNote& n : inPlaceNotes)
        if (n.fd == fd) return &n;
    return nullptr;
}

void rewriteNote(const InPlaceNote& n, const NoteNumbers& numbers) {
    std::string text = textOf(numbers);
    ssize_t ignored = ::pwrite(n.noteFd, text.data(), text.size(), off_t(sizeof kNoteMark - 1));
    (void)ignored;  // a note that is out of date keeps the backup from being put back: the safe side
}

// Before a change to a file written in place: false (errno ESTALE) when
// another program changed it since our last change, which is then never
// written over. Else the note says what is about to be done.
bool beginChange(InPlaceNote& n, Change change, uint64_t at, const void* bytes, uint64_t count) {
    struct stat st;
    if (n.changedByAnother || ::fstat(n.fd, &st) != 0 || !(stateOf(st) == n.left)) {
        n.changedByAnother = true;
        errno = ESTALE;
        return false;
    }
    rewriteNote(n, {n.left, n.wrote, change, at, count, bytes ? checksumOf(bytes, size_t(count)) : 0});
    return true;
}

// After the change: the note says what the file now is.
void endChange(InPlaceNote& n, bool wrote) {
    struct stat st;
    if (::fstat(n.fd, &st) != 0) return;
    n.left = stateOf(st);
    n.wrote = n.wrote || wrote;
    rewriteNote(n, {n.left, n.wrote, Change::None, 0, 0, 0});
}

// Cuts a file written in place at `length`, as a change of its own.
bool cutInPlace(int fd, off_t length) {
    InPlaceNote* n = inPlaceNoteOf(fd);
    if (n && !beginChange(*n, Change::Cutting, uint64_t(length), nullptr, 0)) return false;
    bool cut = ::ftruncate(fd, length) == 0;
    if (n) pauseAt(Pause::CutInPlace, n->target);
    if (n) endChange(*n, false);
    return cut;
}

// Writes the note for `target` beside `backup` (still to be copied) and
// locks it; null when no note can be made (then no save in place is
// made: a backup without a note could never be resolved).
InPlaceNote* beginNote(const std::string& backup, const std::string& target, const struct stat& st) {
    int slot = 0;
    while (slot < kInPlaceNotes && inPlaceNotes[slot].noteFd >= 0) ++slot;
    if (slot == kInPlaceNotes) {
        errno = EMFILE;
        return nullptr;
    }
    const std::string notePath = notePathOf(backup);
    int noteFd = ::open(notePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (noteFd < 0) return nullptr;
    NoteNumbers numbers{stateOf(st), false, Change::Copying, 0, 0, 0};
    std::string text = std::string(kNoteMark) + textOf(numbers) + target;
    bool ok = ::flock(noteFd, LOCK_EX | LOCK_NB) == 0 &&
              writeFile(noteFd, text.data(), uint32_t(text.size())) == int32_t(text.size()) && ::fsync(noteFd) == 0;
    if (!ok) {
        int e = errno;
        ::unlink(notePath.c_str());
        ::close(noteFd);
        errno = e;
        return nullptr;
    }
    inPlaceNotes[slot].noteFd = noteFd;
    inPlaceNotes[slot].target = target;
    inPlaceNotes[slot].left = stateOf(st);
    return &inPlaceNotes[slot];
}

// Closes the note of `fd`; with its backup's name it is removed too.
void endNote(int fd, const std::string* backup) {
    InPlaceNote* n = inPlaceNoteOf(fd);
    if (!n) return;
    if (backup) ::unlink(notePathOf(*backup).c_str());
    ::close(n->noteFd);
    *n = InPlaceNote{};
}

// The old content of `target` copied to the backup directory, flushed;
// the file is written in place from then on. The note comes first, so
// that a kill while the backup is copied leaves a backup that says so.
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
    int e = errno;
    InPlaceNote* slot = copy >= 0 ? beginNote(backup, target, st) : nullptr;
    if (copy >= 0 && !slot) e = errno;
    bool ok = slot && copyAll(old, copy) && ::fsync(copy) == 0;
    if (slot && !ok) e = errno;
    ::close(old);
    if (copy >= 0) ::close(copy);
    if (ok) pauseAt(Pause::BackupCopied, target);
    r.fd = ok ? ::open(target.c_str(), O_RDWR | O_CLOEXEC) : -1;
    struct stat now;
    if (ok && (r.fd < 0 || ::fstat(r.fd, &now) != 0 || !(stateOf(now) == stateOf(st)))) {
        e = r.fd < 0 ? errno : ESTALE;  // changed since it was looked at
        ok = false;
    }
    if (!ok) {
        if (r.fd >= 0) ::close(r.fd);
        r.fd = -1;
        if (copy >= 0) ::unlink(backup.c_str());
        if (slot) {
            ::unlink(notePathOf(backup).c_str());
            ::close(slot->noteFd);
            *slot = InPlaceNote{};
        }
        errno = e;
        return false;
    }
    slot->fd = r.fd;
    rewriteNote(*slot, {slot->left, false, Change::None, 0, 0, 0});  // the backup is whole
    r.inPlace = true;
    r.backupPath = backup;
    return true;
}

// The old content back into the file written in place; the backup is
// removed only when it is all back. Where another program changed the
// file meanwhile, what it wrote stays: the backup is removed when none of
// our bytes went in, else kept for the next start to name.
void restoreInPlace(Replacement& r) {
    InPlaceNote* n = inPlaceNoteOf(r.fd);
    struct stat st;
    if (n && (n->changedByAnother || ::fstat(r.fd, &st) != 0 || !(stateOf(st) == n->left))) {
        if (!n->wrote) {
            ::unlink(r.backupPath.c_str());
            endNote(r.fd, &r.backupPath);
        }
        return;
    }
    if (n && !n->wrote) {  // nothing of ours in it: it is its old content
        ::unlink(r.backupPath.c_str());
        endNote(r.fd, &r.backupPath);
        return;
    }
    int copy = ::open(r.backupPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat copySt;
    bool back = copy >= 0 && ::fstat(copy, &copySt) == 0 && copyAll(copy, r.fd) &&
                cutInPlace(r.fd, copySt.st_size) && ::fsync(r.fd) == 0;
    if (copy >= 0) ::close(copy);
    if (back) {
        ::unlink(r.backupPath.c_str());
        endNote(r.fd, &r.backupPath);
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

namespace {
EntryType typeOf(const dirent* e) {
    return e->d_type == DT_REG                                ? EntryType::File
           : e->d_type == DT_DIR                              ? EntryType::Directory
           : e->d_type == DT_LNK || e->d_type == DT_UNKNOWN ? EntryType::Unknown
                                                              : EntryType::Other;
}
bool isDotOrDotDot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }
}  // namespace

bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (const dirent* e = ::readdir(dir)) {
        if (!isDotOrDotDot(e->d_name)) entries.push_back({e->d_name, typeOf(e)});
    }
    ::closedir(dir);
    return true;
}

bool listDirectory(const std::string& path, DirectoryListing& listing) {
    listing.names.clear();
    listing.items.clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    // A directory's size is about what its entries take (ext4, tmpfs and
    // the like count each name with a few bytes more): room for the names
    // at once, rather than copies as they grow.
    struct stat st;
    if (::fstat(::dirfd(dir), &st) == 0 && st.st_size > 0 && st.st_size < (int64_t(1) << 30)) {
        listing.names.reserve(size_t(st.st_size));
        listing.items.reserve(size_t(st.st_size) / 24);
    }
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (isDotOrDotDot(n)) continue;
        const size_t length = std::strlen(n);
        listing.items.push_back({uint32_t(listing.names.size()), uint32_t(length), typeOf(e)});
        listing.names.append(n, length + 1);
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
    pauseAt(Pause::BeforeCreate, path);
    // O_EXCL: a file that appeared since the caller looked is never cut.
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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
    // A file written in place: refused when another program changed it
    // since, and noted before and after.
    InPlaceNote* note = countBytes ? inPlaceNoteOf(fd) : nullptr;
    off_t at = note ? ::lseek(fd, 0, SEEK_CUR) : 0;
    if (note && (at < 0 || !beginChange(*note, Change::Writing, uint64_t(at), buffer, countBytes))) return -1;
    uint32_t done = 0;
    while (done < countBytes) {
        ssize_t n = ::write(fd, p + done, countBytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += uint32_t(n);
    }
    if (note) {
        pauseAt(Pause::WrittenInPlace, note->target);
        endChange(*note, done > 0);
    }
    return done || !countBytes ? int32_t(done) : -1;
}

int64_t seekFile(int fd, int64_t offset) {
    off_t at = ::lseek(fd, off_t(offset), SEEK_SET);
    return at < 0 ? -1 : int64_t(at);
}

bool truncateFileHere(int fd) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    return at >= 0 && cutInPlace(fd, at);
}

// ---- Replacing a file whole ----

FileStamp fileStampOf(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? stampOfStat(st) : FileStamp{};
}

Begun beginReplacement(const std::string& target, Replacement& r, const FileStamp* expected) {
    r = Replacement{};
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return Begun::Failed;
    if (expected && !(stampOfStat(st) == *expected)) {
        errno = ESTALE;  // changed since the caller looked: another's change, not to be replaced unseen
        return Begun::Failed;
    }
    // As the plain open for writing would answer, for the effective ids.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return Begun::Refused;
    r.target = target;
    r.seen = stampOfStat(st);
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

namespace {
// Whether `path` is still the file the replacement saw, to the change time.
bool stillAsSeen(const std::string& path, const FileStamp& seen) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && stampOfStat(st) == seen;
}

// The same for the old file after the exchange put it at `path`: the
// exchange itself changed its change time, so that is left out.
bool wasAsSeen(const std::string& path, const FileStamp& seen) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    FileStamp now = stampOfStat(st);
    now.changedSeconds = seen.changedSeconds;
    now.changedNanoseconds = seen.changedNanoseconds;
    return now == seen;
}
}  // namespace

bool commitReplacement(Replacement& r, int64_t sizeBytes) {
    if (r.fd < 0) return false;
    if (r.inPlace) {
        // The cut is noted first; after it, the file is the new one whole.
        if (!cutInPlace(r.fd, off_t(sizeBytes)) || ::fsync(r.fd) != 0 ||
            !namesFile(r.target, {r.seen.device, r.seen.inode})) {
            dropReplacement(r);
            return false;
        }
        ::unlink(r.backupPath.c_str());
        endNote(r.fd, &r.backupPath);
        ::close(r.fd);
        r = Replacement{};
        return true;
    }
    if (::fsync(r.fd) != 0 || !stillAsSeen(r.target, r.seen)) {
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
    pauseAt(Pause::BeforeRename, r.target);
    bool placed = false;
    if (exchangeFiles(named, r.target)) {
        // The old file is at the hidden name now: when it is not the one
        // the create saw, another program's file took its place meanwhile,
        // and goes back there over ours. (Should that rename fail, theirs
        // stays at the hidden name rather than being removed.)
        placed = wasAsSeen(named, r.seen);
        if (placed) {
            ::unlink(named.c_str());
        } else {
            ::rename(named.c_str(), r.target.c_str());
            named.clear();
        }
    } else if (errno == ENOTSUP) {
        // No exchange on this host: a last look, then the rename.
        placed = stillAsSeen(r.target, r.seen) && ::rename(named.c_str(), r.target.c_str()) == 0;
    }
    if (!placed) {
        if (!named.empty()) ::unlink(named.c_str());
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
    endNote(r.fd, nullptr);
    if (r.fd >= 0) ::close(r.fd);
    if (!r.namedPath.empty()) ::unlink(r.namedPath.c_str());
    r = Replacement{};
}

void setBackupDirectory(const std::string& directory) { backupDirectory = directory; }

namespace {
constexpr char kFirstNoteMark[] = "murmex in-place save\n";  // an older note: the target alone is read

// The note beside a backup: its numbers and the file; false when it is no
// note of ours (`target` is still set from an older note).
bool readNote(int noteFd, NoteNumbers& numbers, std::string& target) {
    std::string text;
    char piece[4096];
    for (ssize_t n; (n = ::pread(noteFd, piece, sizeof piece, off_t(text.size()))) > 0;) text.append(piece, size_t(n));
    const size_t firstMarkBytes = sizeof kFirstNoteMark - 1, firstNumbersBytes = kStateFields * (kNoteFieldChars + 1);
    if (text.size() > firstMarkBytes + firstNumbersBytes && text.compare(0, firstMarkBytes, kFirstNoteMark) == 0) {
        target = text.substr(firstMarkBytes + firstNumbersBytes);
        if (target.empty() || target[0] != '/') target.clear();
        return false;
    }
    const size_t markBytes = sizeof kNoteMark - 1;
    if (text.size() <= markBytes + kNoteNumbersBytes || text.compare(0, markBytes, kNoteMark) != 0) return false;
    uint64_t v[kNoteFields];
    for (int i = 0; i < kNoteFields; ++i) {
        const char* field = text.data() + markBytes + size_t(i) * (kNoteFieldChars + 1);
        v[i] = 0;
        for (size_t k = 0; k < kNoteFieldChars; ++k) {
            if (field[k] < '0' || field[k] > '9') return false;
            v[i] = v[i] * 10 + uint64_t(field[k] - '0');
        }
    }
    for (int i = 0; i < kStateFields; ++i) numbers.state.fields[i] = v[i];
    numbers.wrote = v[kWroteField] != 0;
    if (v[kChangeField] > uint64_t(Change::Cutting)) return false;
    numbers.change = Change(v[kChangeField]);
    numbers.at = v[kAtField];
    numbers.bytes = v[kBytesField];
    numbers.checksum = v[kChecksumField];
    target = text.substr(markBytes + kNoteNumbersBytes);
    return !target.empty() && target[0] == '/';
}

// Whether the write that the note says was being made is in `fd` whole:
// the same file, the length it gave, and its bytes where it put them.
bool writeIsIn(int fd, const struct stat& st, const NoteNumbers& n) {
    const FileState& before = n.state;
    if (uint64_t(st.st_dev) != before.fields[0] || uint64_t(st.st_ino) != before.fields[1]) return false;
    if (uint64_t(st.st_size) != std::max(before.fields[2], n.at + n.bytes) || n.bytes > (uint64_t(1) << 32)) return false;
    std::vector<uint8_t> bytes(size_t(n.bytes));
    return ::pread(fd, bytes.data(), bytes.size(), off_t(n.at)) == ssize_t(bytes.size()) &&
           checksumOf(bytes.data(), bytes.size()) == n.checksum;
}

// What to do with a backup whose writer is gone, from its note and the
// file (`st`, open as `fd`) as it is now.
Resolved resolutionOf(int fd, const struct stat& st, const NoteNumbers& n) {
    const bool asLeft = stateOf(st) == n.state;
    const bool sameFile = uint64_t(st.st_dev) == n.state.fields[0] && uint64_t(st.st_ino) == n.state.fields[1];
    switch (n.change) {
    case Change::Copying: return Resolved::Removed;  // the file was not yet opened for writing
    case Change::None: return !n.wrote ? Resolved::Removed : asLeft ? Resolved::PutBack : Resolved::Named;
    case Change::Writing:
        if (asLeft) return n.wrote ? Resolved::PutBack : Resolved::Removed;
        return writeIsIn(fd, st, n) ? Resolved::PutBack : Resolved::Named;
    case Change::Cutting:
        if (asLeft) return n.wrote ? Resolved::PutBack : Resolved::Removed;
        // Cut: the new content whole after a save's last cut, or the old
        // one after it was copied back.
        return sameFile && uint64_t(st.st_size) == n.at ? Resolved::Removed : Resolved::Named;
    }
    return Resolved::Named;
}

// Copies `backup` back into `fd`, which must still be as `st` says; true
// when it is back. Cut off meanwhile, the note says what the file now is
// (and that some of the old content is not back), so a later start tries
// again.
bool putBack(const std::string& backup, int noteFd, int fd, const struct stat& st) {
    int copy = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat now, copySt;
    bool ok = copy >= 0 && ::fstat(fd, &now) == 0 && stateOf(now) == stateOf(st) && ::fstat(copy, &copySt) == 0;
    InPlaceNote note{fd, noteFd, "", stateOf(st), true, false};
    bool back = ok && copyAll(copy, fd) && ::ftruncate(fd, copySt.st_size) == 0 && ::fsync(fd) == 0;
    if (copy >= 0) ::close(copy);
    if (ok && !back && ::fstat(fd, &now) == 0) {
        note.left = stateOf(now);
        rewriteNote(note, {note.left, true, Change::None, 0, 0, 0});
    }
    return back;
}
}  // namespace

std::vector<LeftBackup> putBackLeftBackups(const std::string& directory) {
    std::vector<LeftBackup> left;
    std::vector<DirectoryEntry> entries;
    if (directory.empty() || !listDirectory(directory, entries)) return left;
    for (const DirectoryEntry& e : entries) {
        const std::string path = directory + "/" + e.name;
        struct stat st;
        if (e.name[0] == '.') {
            // A note whose backup is gone (a kill between the two removals)
            // and whose writer is gone too.
            const std::string backup = directory + "/" + e.name.substr(1);
            int noteFd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (noteFd >= 0 && ::lstat(backup.c_str(), &st) != 0 && errno == ENOENT &&
                ::flock(noteFd, LOCK_EX | LOCK_NB) == 0 && ::lstat(backup.c_str(), &st) != 0)
                ::unlink(path.c_str());
            if (noteFd >= 0) ::close(noteFd);
            continue;
        }
        const std::string& backup = path;
        if (::lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        LeftBackup b{backup, "", Resolved::Named};
        int noteFd = ::open(notePathOf(backup).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (noteFd >= 0) {
            // Locked: its writer is still at work, and the backup is its own.
            if (::flock(noteFd, LOCK_EX | LOCK_NB) != 0 || ::lstat(backup.c_str(), &st) != 0) {
                ::close(noteFd);  // (or another start resolved it meanwhile)
                continue;
            }
            NoteNumbers noted;
            if (readNote(noteFd, noted, b.target)) {
                int fd = ::open(b.target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
                struct stat targetSt;
                if (noted.change == Change::Copying) {
                    b.resolved = Resolved::Removed;
                } else if (fd >= 0 && ::fstat(fd, &targetSt) == 0 && S_ISREG(targetSt.st_mode)) {
                    b.resolved = resolutionOf(fd, targetSt, noted);
                    if (b.resolved == Resolved::PutBack && !putBack(backup, noteFd, fd, targetSt))
                        b.resolved = Resolved::Named;
                }
                if (fd >= 0) ::close(fd);
            }
            if (b.resolved != Resolved::Named) {
                ::unlink(backup.c_str());
                ::unlink(notePathOf(backup).c_str());
            }
            ::close(noteFd);
        }
        left.push_back(b);
    }
    return left;
}
void setPauseHook(void (*hook)(Pause, const std::string&)) { pauseHook = hook; }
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

void holdClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number: `fd` itself, as those below it are open.
        int held = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace hostfs
