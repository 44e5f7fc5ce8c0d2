// Kept recordings: the directory, the next free name, the writing.
#include "desktop/keep.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "desktop/signals.h"
#include "hostfs/hostfs.h"
#include "pc/cp437.h"

namespace desktop {

namespace {
constexpr int kLastNumber = 99999;  // five digits keep the name 8.3

// The number of a name of the form RECnnnnn.MUR (any case), else 0.
int keptNumber(const char* name) {
    // The length is tested first, so name + 8 is known to lie inside the string before the
    // extension is compared there.
    if (std::strlen(name) != 12 || strncasecmp(name, "REC", 3) != 0 || strcasecmp(name + 8, ".MUR") != 0) return 0;
    int n = 0;
    for (int i = 3; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + (name[i] - '0');
    }
    // "rec00012.mur" gives 0, 0, 0, 1 and then 12. REC00000.MUR gives 0, the same as a foreign
    // name, so it is neither listed nor removed; new names start at 1.
    return n;
}

// A snapshot of one file as the directory scan found it; the sort and the size bounds work from
// these values without asking the disk again.
struct KeptEntry {
    std::string name;
    int number;
    int64_t sizeBytes;
    timespec modified;
};

// The .MUR header's fields as Save writes them (files/formats.h's
// MurHeader, which this room does not reach): the description at 0, the
// speed at 80 (16-bit), the sample count at 82 (32-bit), the samples at 86.
constexpr size_t kHeaderBytes = 86, kSpeedAt = 80, kCountAt = 82, kDescriptionBytes = 80;

std::vector<uint8_t> contentOf(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t piece[65536];
    for (off_t at = 0;;) {
        ssize_t n = pread(fd, piece, sizeof piece, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), piece, piece + n);
        at += n;
    }
    return bytes;
}

std::vector<uint8_t> contentOf(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<uint8_t> bytes = contentOf(fd);
    close(fd);
    return bytes;
}

// Whether two .MUR files hold the same sound: the same speed and the same
// sample bytes, whatever their descriptions.
bool sameSound(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && a.size() >= kHeaderBytes && a[kSpeedAt] == b[kSpeedAt] &&
           a[kSpeedAt + 1] == b[kSpeedAt + 1] &&
           std::equal(a.begin() + long(kHeaderBytes), a.end(), b.begin() + long(kHeaderBytes));
}

int32_t le(const std::vector<uint8_t>& bytes, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bytes[at + size_t(i)];
    return n == 2 ? int32_t(int16_t(v)) : int32_t(v);
}

// The note beside a kept file that says where its sound was saved:
// REC00001.MUR's is REC00001.SAV.
std::string savedNoteName(const std::string& keptName) { return keptName.substr(0, 8) + ".SAV"; }

// Where a kept file's sound was saved, from its note, while that file
// still holds it (a save whose file did not take its place in the end, a
// copy removed or saved over since, count for nothing); "" for nowhere.
std::string savedAs(const std::string& dir, const KeptEntry& e) {
    std::FILE* f = std::fopen((dir + "/" + savedNoteName(e.name)).c_str(), "re");
    if (!f) return "";
    char line[4096] = "";
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    std::fclose(f);
    std::string path = line;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.empty() || !sameSound(contentOf(path), contentOf(dir + "/" + e.name))) return "";
    return path;
}

// Whether a kept file was written more than kAnnouncedDays ago.
bool isOld(const KeptEntry& e) { return std::time(nullptr) - e.modified.tv_sec > kAnnouncedDays * 24L * 3600; }

// The kept files of `dir`, oldest first (by their change of content, then
// their number).
std::vector<KeptEntry> keptEntries(const std::string& dir) {
    std::vector<KeptEntry> entries;
    DIR* d = opendir(dir.c_str());
    // A directory that does not exist yet, as before the first recording is kept, counts as
    // holding nothing.
    if (!d) return entries;
    while (dirent* e = readdir(d)) {
        int n = keptNumber(e->d_name);
        if (n == 0) continue;
        struct stat st;
        // lstat does not follow a symbolic link, so a link with a fitting name is not listed and
        // never removed. takenNumbers still counts it, because its name cannot be used for a new
        // file.
        if (lstat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        entries.push_back({e->d_name, n, int64_t(st.st_size), st.st_mtim});
    }
    closedir(d);
    std::sort(entries.begin(), entries.end(), [](const KeptEntry& a, const KeptEntry& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
        // Files written within the same second are told apart by nanoseconds; equal times fall
        // back to the number, so the order of removal is definite.
        if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.number < b.number;
    });
    return entries;
}

// The numbers of the names taken in `dir`, whatever the entry is.
std::set<int> takenNumbers(const std::string& dir) {
    std::set<int> taken;
    DIR* d = opendir(dir.c_str());
    if (!d) return taken;
    while (dirent* e = readdir(d))
        if (int n = keptNumber(e->d_name)) taken.insert(n);
    closedir(d);
    return taken;
}

// Removes the oldest kept files until the newest are within the bounds;
// `newest` is never removed.
void keepWithinBounds(const std::string& dir, const std::string& newest) {
    std::vector<KeptEntry> entries = keptEntries(dir);
    int64_t total = 0;
    for (const KeptEntry& e : entries) total += e.sizeBytes;
    size_t count = entries.size();
    for (const KeptEntry& e : entries) {
        if (count <= size_t(kKeptCount) && total <= kKeptBytes) break;
        if (e.name == newest) continue;
        if (unlink((dir + "/" + e.name).c_str()) != 0) continue;
        unlink((dir + "/" + savedNoteName(e.name)).c_str());
        total -= e.sizeBytes;
        --count;
    }
}

// Makes `dir` and its parents (0700, as state directories are made).
bool makeDirectories(const std::string& dir) {
    // Each slash after the first character, and the end of the path, closes one part to make:
    // "/home/u/.local" makes "/home", "/home/u" and "/home/u/.local" in turn. Starting at 1 skips
    // the root's own slash.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST above is also what mkdir gives for a plain file of that name, so the last part is
    // checked to be a directory.
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A host path as it may be shown on stderr: control characters as the
// PC's glyphs, so that no name acts on the terminal.
std::string shown(const std::string& path) { return pc::terminalTextOf(path); }

// Why no file can be made in `dir` (an errno), or 0: the directory, or
// where it is not there yet the nearest part of its path that is, must be
// a directory this process may write in. Nothing is made.
int writingError(const std::string& dir) {
    std::string at = dir;
    for (;;) {
        struct stat st;
        if (stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
            return access(at.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
        }
        if (errno != ENOENT) return errno;
        size_t slash = at.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return 0;
        at.resize(slash);
    }
}

// Goes on after a short write or an interrupted one until all bytes are out. It adds to `*written`
// and never resets it, so one counter can run over several calls; the caller sets it to 0 first.
bool writeAll(int fd, const uint8_t* bytes, size_t count, size_t* written) {
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
        *written += size_t(n);
    }
    return true;
}
}  // namespace

std::string keptDirectory(const char* program) {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // A relative XDG_STATE_HOME is passed over as if it were not set, since the result would
    // depend on the current directory.
    if (state && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            // Also reached when HOME is relative, not only when it is missing.
            const passwd* pw = getpwuid(geteuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return "";
        base = std::string(home) + "/.local/state";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + program;
}

bool keepFile(const char* program, const uint8_t* header, size_t headerBytes, const uint8_t* data,
              size_t dataBytes, bool ending) {
    std::string dir = keptDirectory(program);
    if (dir.empty()) {
        std::fprintf(stderr,
                     "%s: the recording that was not saved cannot be kept: neither XDG_STATE_HOME, HOME nor the "
                     "password database names a home\n",
                     program);
        return false;
    }
    if (!makeDirectories(dir)) {
        std::fprintf(stderr, "%s: the recording that was not saved cannot be kept in %s: %s\n", program,
                     shown(dir).c_str(), std::strerror(errno));
        return false;
    }
    int fd = -1;
    std::string path, name;
    const std::set<int> taken = takenNumbers(dir);
    for (int n = 1; n <= kLastNumber && fd < 0; ++n) {
        if (taken.count(n)) continue;
        char room[24];
        std::snprintf(room, sizeof room, "REC%05d.MUR", n);
        name = room;
        path = dir + "/" + name;
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);  // never over another file
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        std::fprintf(stderr, "%s: the recording that was not saved cannot be kept in %s: %s\n", program,
                     shown(dir).c_str(), errno == EEXIST ? "every name is taken" : std::strerror(errno));
        return false;
    }
    // A note left by an earlier file of this number is not this one's.
    unlink((dir + "/" + savedNoteName(name)).c_str());
    size_t written = 0;
    bool whole = writeAll(fd, header, headerBytes, &written) && writeAll(fd, data, dataBytes, &written);
    int error = errno;
    whole = fsync(fd) == 0 && whole;
    if (close(fd) != 0) whole = false;
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    if (whole) {
        keepWithinBounds(dir, name);
        std::fprintf(stderr, "%s: the recording that was not saved is kept in %s\n", program, shown(path).c_str());
    } else if (ending && written > 0) {
        std::fprintf(stderr, "%s: only %zu of %zu bytes of the recording that was not saved are kept in %s: %s\n",
                     program, written, headerBytes + dataBytes, shown(path).c_str(), std::strerror(error));
    } else {
        unlink(path.c_str());
        std::fprintf(stderr, "%s: the recording that was not saved cannot be kept in %s: %s\n", program,
                     shown(dir).c_str(), std::strerror(error));
    }
    return whole;
}

void noteKeptFiles(const char* program) {
    std::string dir = keptDirectory(program);
    if (dir.empty()) {
        std::fprintf(stderr,
                     "%s: recordings not saved cannot be kept: neither XDG_STATE_HOME, HOME nor the password "
                     "database names a home\n",
                     program);
        return;
    }
    int count = 0;
    for (const KeptEntry& e : keptEntries(dir))
        if (!isOld(e) && savedAs(dir, e).empty()) ++count;
    if (count > 0)
        std::fprintf(stderr, "%s: %d recording%s not saved %s kept in %s (%s --kept lists them)\n", program, count,
                     count == 1 ? "" : "s", count == 1 ? "is" : "are", shown(dir).c_str(), program);
    if (int error = writingError(dir))
        std::fprintf(stderr, "%s: recordings not saved cannot be kept in %s: %s\n", program, shown(dir).c_str(),
                     std::strerror(error));
    // Old content of files that were being written in place when the
    // program was killed: a save that never ended. Put back where the file
    // is still as the save left it, removed without a word where the file
    // is intact, else named with its file and what to do with it.
    for (const hostfs::LeftBackup& b : hostfs::putBackLeftBackups(dir + "/replaced")) {
        if (b.resolved == hostfs::Resolved::PutBack)
            std::fprintf(stderr, "%s: %s: a save into it did not end; its old content is put back\n", program,
                         shown(b.target).c_str());
        else if (b.resolved == hostfs::Resolved::Named && !b.target.empty())
            std::fprintf(stderr,
                         "%s: %s: a save into it did not end and the file %s since; its old content is in %s: "
                         "copy it back, or remove it when it is not needed\n",
                         program, shown(b.target).c_str(),
                         hostfs::statusOf(b.target).kind == hostfs::Kind::Missing ? "was removed" : "changed",
                         shown(b.backupPath).c_str());
        else if (b.resolved == hostfs::Resolved::Named)
            std::fprintf(stderr,
                         "%s: %s: the old content of a file whose save did not end, no note says which: "
                         "remove it when it is not needed\n",
                         program, shown(b.backupPath).c_str());
    }
}

void noteSavedCopy(const char* program, const char* hostPath, int fd) {
    std::string dir = keptDirectory(program);
    std::string path = hostfs::canonicalPath(hostPath);
    // A save into the kept directory itself is no save elsewhere.
    if (dir.empty() || path.empty() || path.substr(0, path.rfind('/')) == hostfs::canonicalPath(dir)) return;
    std::vector<KeptEntry> entries = keptEntries(dir);
    struct stat st;
    if (entries.empty() || fstat(fd, &st) != 0 || st.st_size < off_t(kHeaderBytes)) return;
    std::vector<uint8_t> saved;
    for (const KeptEntry& e : entries) {
        if (e.sizeBytes != int64_t(st.st_size)) continue;
        if (saved.empty()) saved = contentOf(fd);
        if (!sameSound(saved, contentOf(dir + "/" + e.name))) continue;
        std::string note = dir + "/" + savedNoteName(e.name);
        if (std::FILE* f = std::fopen(note.c_str(), "we")) {
            std::fprintf(f, "%s\n", path.c_str());
            std::fclose(f);
        }
    }
}

bool listKeptFiles(const char* program, std::FILE* out, std::FILE* err) {
    std::string dir = keptDirectory(program);
    if (dir.empty()) {
        std::fprintf(err, "%s: no kept recordings: neither XDG_STATE_HOME, HOME nor the password database names a home\n",
                     program);
        return false;
    }
    std::vector<KeptEntry> entries = keptEntries(dir);
    if (entries.empty()) {
        DIR* d = opendir(dir.c_str());
        if (!d && errno != ENOENT) {
            std::fprintf(err, "%s: cannot read %s: %s\n", program, shown(dir).c_str(), std::strerror(errno));
            return false;
        }
        if (d) closedir(d);
        std::fprintf(out, "No recordings not saved are kept in %s.\n", shown(dir).c_str());
        return true;
    }
    std::fprintf(out, "Recordings not saved, kept in %s (oldest first):\n", shown(dir).c_str());
    int notAnnounced = 0;
    for (const KeptEntry& e : entries) {
        std::vector<uint8_t> bytes = contentOf(dir + "/" + e.name);
        char when[32] = "";
        std::tm local{};
        std::time_t t = e.modified.tv_sec;
        if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
        // Its length: what the header counts, of what the file holds, at its speed.
        char length[32] = "?";
        std::string description;
        if (bytes.size() >= kHeaderBytes) {
            int32_t speed = le(bytes, kSpeedAt, 2);
            int64_t count = std::clamp<int64_t>(le(bytes, kCountAt, 4), 0, int64_t(bytes.size() - kHeaderBytes));
            // In hundredths, cut as the editor's panel cuts them.
            if (speed > 0) {
                const long long hundredths = (long long)(count * 100 / speed);
                std::snprintf(length, sizeof length, "%lld.%02lld s", hundredths / 100, hundredths % 100);
            }
            for (size_t i = 0; i < kDescriptionBytes && bytes[i] != 0; ++i) {
                char glyph[3];
                description.append(glyph, size_t(pc::utf8OfGlyph(bytes[i], glyph)));
            }
        }
        std::string saved = savedAs(dir, e);
        std::string state;
        if (!saved.empty()) state = "  [saved as " + shown(saved) + "]";
        else if (isOld(e)) state = "  [old: more than " + std::to_string(kAnnouncedDays) + " days]";
        if (!state.empty()) ++notAnnounced;
        std::fprintf(out, "  %s  %s  %8s  %s%s\n", e.name.c_str(), when, length, description.c_str(), state.c_str());
    }
    if (notAnnounced > 0)
        std::fprintf(out,
                     "Those saved elsewhere or older than %d days are not counted at start-up; none is removed "
                     "until newer ones take its room (the newest %d within %d MiB stay).\n",
                     kAnnouncedDays, kKeptCount, int(kKeptBytes >> 20));
    return true;
}

namespace {
std::string nowText() {
    char when[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // When the local time cannot be had, `when` stays empty and the note carries no time.
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    return when;
}
}  // namespace

std::string keepingNote(const char* reason) { return "Kept " + nowText() + ", not saved " + reason; }

std::string keepingNote(const char* program, int signalNumber) {
    char when[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    char room[24];
    char note[128];
    // `room` is filled only for a signal without a name of its own in signalName, and must live
    // until the note is formatted. A long program name cuts the note at 127 characters.
    std::snprintf(note, sizeof note, "Kept %s, not saved when %s got %s", when, program,
                  signalName(signalNumber, room, sizeof room));
    return note;
}

}  // namespace desktop
