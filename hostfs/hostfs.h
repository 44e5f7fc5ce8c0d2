// The host file system under the emulated DOS: every call that the DOS file
// services make into the host goes through here (POSIX). Paths are host
// paths; file descriptors are the host's. The calls in which Linux differs
// from other POSIX hosts (unnamed new files and their links, a rename that
// does not replace, scratch files) are hostfs/new_file.h, which murconv and
// the desktop's WAV output use too: Linux's in hostfs/linux.cpp, POSIX
// stand-ins in hostfs/posix.cpp, one of the two in a build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostfs {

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
// The same in one block of text, for directories of many thousand names:
// each name at `at` in `names`, `length` bytes, a NUL after it; the room
// for the names is taken once, from the directory's size.
struct DirectoryListing {
    struct Item {
        uint32_t at, length;
        EntryType type;
    };
    std::string names;
    std::vector<Item> items;
};
bool listDirectory(const std::string& path, DirectoryListing& listing);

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
// A new file, read and write; -1 (errno EEXIST) when the name is taken,
// also by a file that another program made since the caller looked.
int createFile(const std::string& path);
void closeFile(int fd);
// Counts of bytes moved; fewer than asked at the end of a file or when the
// disk is full, -1 when nothing could be moved because of an error.
int32_t readFile(int fd, void* buffer, uint32_t countBytes);
int32_t writeFile(int fd, const void* buffer, uint32_t countBytes);
int64_t seekFile(int fd, int64_t offset);  // from the start; the new position or -1
bool truncateFileHere(int fd);             // cuts the file at its position

// ---- Replacing a file whole --------------------------------------------------
// What a create over an existing file does. Refused where the plain open
// for writing would be refused (the effective ids have no write permission
// on the file). Otherwise, by rename: a new file in the target's directory
// takes the target's place only when it is complete (written, flushed,
// renamed over the target, the directory flushed), so until then the target
// keeps its old content, also when the program is killed: the new file has
// no name (O_TMPFILE) and vanishes with the process. Where the file system
// refuses unnamed files it has a hidden name (".NAME.pPID.xxxxxx"); a kill
// can also leave one between the link and the rename, and the next
// replacement in that directory removes such names of processes that are
// gone. The new file gets the target's mode, owner, group and extended
// attributes (ACLs among them).
//
// Where a rename cannot be made or would change what the file is (the
// directory is not writable, a sticky directory and another owner, more
// than one hard link, an owner, group or attribute that the new file cannot
// be given), the target is written in place, after its old content has been
// copied to the backup directory; a replacement that is dropped copies the
// old content back. Without a backup directory, or where no note can be
// written beside the backup (see setBackupDirectory), such a create is
// refused.
//
// Either way a replacement never overwrites a change it did not see: what
// the target was when the create looked at it (device, inode, size,
// modification and change times, to the nanosecond) is kept, and the
// replacement fails when any of it changed before the new file is in
// place: another program replaced, removed or rewrote the file meanwhile,
// and what it put there stays. By rename the last look and the rename are
// one step where the host can (the two names exchanged, the file that came
// out looked at, and renamed back over ours when it is not the one seen;
// hosts without the exchange look last and rename); in place
// the file is looked at before every write, so that another's change is
// never written over, and a replacement that finds one fails without
// putting its old content back over it.
struct FileStamp {
    uint64_t device = 0, inode = 0;
    int64_t sizeBytes = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
struct Replacement {
    int fd = -1;
    std::string target;     // the host path that the new file replaces
    std::string namedPath;  // the hidden name; empty for an unnamed file
    bool inPlace = false;   // writes go into the target itself
    std::string backupPath; // in place: the copy of the old content
    FileStamp seen;         // the target as the create saw it
};
enum class Begun : uint8_t { Replacing, Refused, Failed };
// Refused: no write permission (errno EACCES); Failed: no new file or
// backup could be made (errno set), or the target is no longer what
// `expected` says (errno ESTALE): what the caller saw of it earlier, when
// it asked whether to replace it (null: what the create sees now).
Begun beginReplacement(const std::string& target, Replacement& replacement, const FileStamp* expected = nullptr);
// What an open file is now (all zero when it cannot be looked at).
FileStamp fileStampOf(int fd);
// Puts the new content in place and closes it; `sizeBytes` is the length
// of the new content (the file in place is cut there). False when that
// failed: then the target is as it was (or as another program left it).
bool commitReplacement(Replacement& replacement, int64_t sizeBytes);
// Closes the new file and drops it; the target stays as it was (in place:
// its old content is copied back, unless another program changed the file
// meanwhile: then what it wrote stays).
void dropReplacement(Replacement& replacement);
// Where old content is copied before a write in place ("" for none).
// Beside each backup a note (".NAME.xxxxxx", locked while its writer
// writes) names the target, what it looked like after the writer's last
// change (device, inode, size and change times), and the change the writer
// is making, written before the change is made: the backup being copied,
// a write (where, how long, a checksum of its bytes) or the final cut.
void setBackupDirectory(const std::string& directory);
// At start-up, the backups that saves in place left in `directory` when
// they were cut off (the program was killed while it wrote), each
// resolved. Its writer gone, a backup is
//   PutBack  when the file is exactly as the writer left it (its last
//            change noted, or the change it was making found whole in the
//            file) and holds some of the new bytes: the old content is
//            copied back into it and the backup removed;
//   Removed  when the file is intact and the backup not needed: the save
//            was cut off before its first write (or while the backup was
//            copied), or after its final cut (the new file is whole);
//   Named    otherwise (the file changed since, is gone, or no note says):
//            the backup stays for the user to look at, and `target` says
//            which file it was ("" when no note says).
// Backups of saves that are still being written are not listed.
enum class Resolved : uint8_t { PutBack, Removed, Named };
struct LeftBackup {
    std::string backupPath;
    std::string target;  // "" when no note says
    Resolved resolved = Resolved::Named;
};
std::vector<LeftBackup> putBackLeftBackups(const std::string& directory);
// For tests: makes beginReplacement behave as on a file system without
// unnamed files, and as if no rename were possible.
void refuseUnnamedFiles(bool refuse);
void refuseRenames(bool refuse);
// For tests: called at the points where another program's change (or a
// kill) races a save, with the target's path: before a new name is
// created, between a rename's last look at its target and the rename,
// after a backup's copy is made but not yet noted as whole, after a write
// in place before its note says it is done, and after the final cut in
// place. Null for none.
enum class Pause : uint8_t { BeforeCreate, BeforeRename, BackupCopied, WrittenInPlace, CutInPlace };
void setPauseHook(void (*hook)(Pause point, const std::string& path));

// A file that a plain create made: false at the close when its name no
// longer points to it (another program replaced or removed it).
struct FileIdentity {
    uint64_t device = 0, inode = 0;
};
FileIdentity identityOf(int fd);
bool namesFile(const std::string& path, const FileIdentity& identity);

// Absolute paths without symbolic links, "." or ".."; "" when unknown.
std::string currentDirectory();
std::string homeDirectory();  // from the user database, not the environment
std::string canonicalPath(const std::string& path);

// Gives each of the standard descriptors 0-2 that the program was started
// with closed /dev/null, opened the wrong way round, so that no file the
// program opens later takes that number (a temporary file would become its
// standard output) and a write to a closed standard output or error still
// fails (EBADF) and is reported. Called first thing by murplay and murconv.
void holdClosedStandardStreams();

}  // namespace hostfs
