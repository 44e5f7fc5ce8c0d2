// The DOS file services over the host file system: drives, DOS paths and
// 8.3 names, handles, the directory search, and the faults tests ask for.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/host/hostfs.h"

namespace pc {

namespace {

// ---- 8.3 names ----

// A name as DOS keeps it in a directory: eight and three characters, upper
// case, padded with blanks; '?' matches any character.
using FcbName = std::array<char, 11>;

bool isNameChar(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// One field of a name: at most `width` characters; with wildcards '*'
// fills the rest of the field with '?' and '?' stands for itself.
bool parseField(const std::string& text, char* out, size_t width, bool wildcards) {
    std::fill(out, out + width, ' ');
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (wildcards && c == '*') {
            std::fill(out + n, out + width, '?');
            return true;  // DOS ignores what follows a '*' in its field
        }
        if (!(wildcards && c == '?') && !isNameChar(uint8_t(c))) return false;
        if (n == width) return false;
        out[n++] = upper(c);
    }
    return true;
}

// A component of a path as an 8.3 name; "NAME", "NAME.EXT" and "NAME." are
// valid, a name with no base, two points or a bad character is not.
bool parseName(const std::string& text, FcbName& fcb, bool wildcards) {
    size_t point = text.find('.');
    std::string base = text.substr(0, point);
    std::string ext = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (base.empty() || ext.find('.') != std::string::npos) return false;
    return parseField(base, fcb.data(), 8, wildcards) && parseField(ext, fcb.data() + 8, 3, wildcards);
}

// "NAME.EXT", or "NAME" when the extension is blank: at most 12 characters.
std::string dosForm(const FcbName& fcb) {
    std::string s;
    for (int i = 0; i < 8 && fcb[i] != ' '; ++i) s += fcb[i];
    if (fcb[8] != ' ') {
        s += '.';
        for (int i = 8; i < 11 && fcb[i] != ' '; ++i) s += fcb[i];
    }
    return s;
}

bool matches(const FcbName& pattern, const FcbName& name) {
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

// ---- Host directories seen through DOS ----

struct DosEntry {
    FcbName fcb;
    std::string hostName;
};

// The entries of a host directory that DOS can see: valid 8.3 names, of
// names that differ only in case the first in byte order; sorted by name.
std::vector<DosEntry> dosEntries(const std::string& hostDir) {
    std::vector<std::string> names;
    std::vector<DosEntry> entries;
    if (!hostfs::listDirectory(hostDir, names)) return entries;
    std::sort(names.begin(), names.end());
    std::set<FcbName> seen;
    for (const std::string& name : names) {
        FcbName fcb;
        if (!parseName(name, fcb, false) || !seen.insert(fcb).second) continue;
        entries.push_back({fcb, name});
    }
    std::sort(entries.begin(), entries.end(),
              [](const DosEntry& a, const DosEntry& b) { return a.fcb < b.fcb; });
    return entries;
}

bool findEntry(const std::string& hostDir, const FcbName& fcb, std::string& hostName) {
    for (const DosEntry& e : dosEntries(hostDir)) {
        if (e.fcb == fcb) {
            hostName = e.hostName;
            return true;
        }
    }
    return false;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + '/' + name;
}

// ---- Drives and paths ----

constexpr int kDrives = 26;
constexpr size_t kMaxDirectoryChars = 63;

struct Drive {
    bool exists = false;
    std::string hostRoot;
    std::vector<FcbName> current;  // the current directory below the root
};

Drive drives[kDrives];
uint8_t currentDrive = 2;
bool started = false;
int16_t lastError = 0;

void ensureStarted() {
    if (!started) dosResetFiles();
}

int16_t fail(int16_t code) {
    lastError = code;
    return code;
}

std::string directoryText(const std::vector<FcbName>& parts) {
    std::string s;
    for (const FcbName& p : parts) {
        if (!s.empty()) s += '\\';
        s += dosForm(p);
    }
    return s;
}

struct DosPath {
    uint8_t drive = 0;
    std::vector<FcbName> parts;  // from the root of the drive
};

// Splits a DOS path into its drive and the names from the drive's root.
// With `wildcards` the last name may hold '*' and '?'.
int16_t parsePath(const char* path, bool wildcards, DosPath& out) {
    ensureStarted();
    std::string text = path;
    out.drive = currentDrive;
    if (text.size() >= 2 && text[1] == ':') {
        char letter = upper(text[0]);
        if (letter < 'A' || letter > 'Z' || !drives[letter - 'A'].exists) return kInvalidDrive;
        out.drive = uint8_t(letter - 'A');
        text = text.substr(2);
    }
    bool fromRoot = !text.empty() && (text[0] == '\\' || text[0] == '/');
    out.parts = fromRoot ? std::vector<FcbName>{} : drives[out.drive].current;
    std::vector<std::string> names;
    std::string name;
    for (char c : text + '\\') {
        if (c == '\\' || c == '/') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& n = names[i];
        if (n == ".") continue;
        if (n == "..") {
            if (out.parts.empty()) return kPathNotFound;  // DOS has nothing above a root
            out.parts.pop_back();
            continue;
        }
        FcbName fcb;
        bool last = i + 1 == names.size();
        if (!parseName(n, fcb, wildcards && last)) return last ? kFileNotFound : kPathNotFound;
        out.parts.push_back(fcb);
    }
    return 0;
}

// The host directory of the first `count` names of a path; every one must
// be a directory.
int16_t hostDirectory(const DosPath& p, size_t count, std::string& hostDir) {
    hostDir = drives[p.drive].hostRoot;
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        if (!findEntry(hostDir, p.parts[i], name)) return kPathNotFound;
        hostDir = join(hostDir, name);
        if (hostfs::statusOf(hostDir).kind != hostfs::Kind::Directory) return kPathNotFound;
    }
    return 0;
}

// How `start` reads from `root` in DOS names, when it can: every step a
// visible 8.3 name, all of it within 63 characters.
bool reachable(const std::string& root, const std::string& start, std::vector<FcbName>& parts) {
    parts.clear();
    if (root.empty() || start.empty()) return false;
    std::string rest;
    if (start == root) {
        rest = "";
    } else {
        std::string prefix = root.back() == '/' ? root : root + '/';
        if (start.compare(0, prefix.size(), prefix) != 0) return false;
        rest = start.substr(prefix.size());
    }
    std::string hostDir = root;
    size_t at = 0;
    while (at < rest.size()) {
        size_t slash = rest.find('/', at);
        if (slash == std::string::npos) slash = rest.size();
        std::string name = rest.substr(at, slash - at);
        at = slash + 1;
        FcbName fcb;
        std::string seen;
        if (!parseName(name, fcb, false) || !findEntry(hostDir, fcb, seen) || seen != name) return false;
        parts.push_back(fcb);
        hostDir = join(hostDir, name);
    }
    return directoryText(parts).size() <= kMaxDirectoryChars;
}

// ---- Handles ----

constexpr int kFirstHandle = 5;  // 0-4 are the standard devices
constexpr int kHandles = 20;

struct OpenFile {
    int fd = -1;
    uint8_t accessMode = 0;
    int64_t position = 0;
};
OpenFile files[kHandles];

OpenFile* fileOf(Handle h) {
    if (h < kFirstHandle || h >= kHandles || files[h].fd < 0) {
        lastError = kInvalidHandle;
        return nullptr;
    }
    return &files[h];
}

Handle newHandle(int fd, uint8_t accessMode) {
    for (int h = kFirstHandle; h < kHandles; ++h) {
        if (files[h].fd < 0) {
            files[h] = OpenFile{fd, accessMode, 0};
            return Handle(h);
        }
    }
    hostfs::closeFile(fd);
    lastError = kTooManyOpenFiles;
    return kNoHandle;
}

DosFaults faults;

// ---- The search ----

struct Found {
    std::string name;
    uint8_t attribute;
    int64_t sizeBytes;
    int64_t modifiedTime;
};
std::vector<Found> found;
size_t nextFound = 0;
uint8_t defaultDta[128];
uint8_t* dta = defaultDta;

void fillDta(const Found& f) {
    std::memset(dta, 0, kDtaBytes);
    dta[21] = f.attribute;
    std::time_t t = std::time_t(f.modifiedTime);
    uint16_t time = 0, date = (0 << 9) | (1 << 5) | 1;
    if (const std::tm* tm = std::localtime(&t); tm && tm->tm_year >= 80 && tm->tm_year < 80 + 128) {
        time = uint16_t((tm->tm_hour << 11) | (tm->tm_min << 5) | (tm->tm_sec / 2));
        date = uint16_t(((tm->tm_year - 80) << 9) | ((tm->tm_mon + 1) << 5) | tm->tm_mday);
    }
    uint32_t size = f.sizeBytes > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(f.sizeBytes);
    const uint8_t words[8] = {uint8_t(time), uint8_t(time >> 8), uint8_t(date), uint8_t(date >> 8),
                              uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    std::memcpy(dta + 22, words, 8);
    std::memcpy(dta + kDtaNameOffset, f.name.c_str(), f.name.size() + 1);  // at most 13 bytes
}

// Bytes of emulated memory at `buffer` as the 8088 addresses them: the
// offset wraps inside the segment.
template <typename F>
void forSegmentPieces(FarPtr buffer, uint16_t count, F f) {
    uint32_t first = std::min<uint32_t>(count, 0x10000u - buffer.offset);
    f(buffer, 0u, first);
    if (first < count) f(FarPtr{buffer.segment, 0}, first, count - first);
}

uint8_t transfer[0x10000];

}  // namespace

// ---- Set-up ----

void dosStartIn(const char* startDirectory, const char* homeDirectory) {
    for (OpenFile& f : files) {
        hostfs::closeFile(f.fd);
        f = OpenFile{};
    }
    faults = DosFaults{};
    found.clear();
    nextFound = 0;
    dta = defaultDta;
    lastError = 0;
    started = true;
    for (Drive& d : drives) d = Drive{};

    std::string start = startDirectory ? startDirectory : "";
    std::string home = homeDirectory ? homeDirectory : "";
    Drive& c = drives[2];
    c.exists = true;
    std::vector<FcbName> parts;
    if (reachable("/", start, parts)) {
        c.hostRoot = "/";
    } else if (reachable(home, start, parts)) {
        c.hostRoot = home;
    } else {
        c.hostRoot = start.empty() ? (home.empty() ? "/" : home) : start;
        parts.clear();
    }
    c.current = parts;
    drives[3].exists = true;
    drives[3].hostRoot = "/";
    currentDrive = 2;
}

void dosResetFiles() {
    std::string start = hostfs::currentDirectory();
    std::string home = hostfs::homeDirectory();
    dosStartIn(start.c_str(), home.c_str());
}

void dosSetFaults(const DosFaults& f) {
    ensureStarted();
    faults = f;
}

int16_t dosLastError() { return lastError; }

// ---- Files ----

Handle dosCreate(const char* path, uint16_t /*attribute: the host keeps none*/) {
    DosPath p;
    std::string dir;
    if (int16_t e = parsePath(path, false, p); e) return fail(e), kNoHandle;
    if (p.parts.empty()) return fail(kAccessDenied), kNoHandle;
    if (int16_t e = hostDirectory(p, p.parts.size() - 1, dir); e) return fail(e), kNoHandle;
    if (faults.createFails) return fail(kAccessDenied), kNoHandle;
    std::string name;
    if (findEntry(dir, p.parts.back(), name)) {
        if (hostfs::statusOf(join(dir, name)).kind != hostfs::Kind::File) return fail(kAccessDenied), kNoHandle;
    } else {
        name = dosForm(p.parts.back());
        std::transform(name.begin(), name.end(), name.begin(), lower);
    }
    int fd = hostfs::createFile(join(dir, name));
    if (fd < 0) return fail(kAccessDenied), kNoHandle;
    return newHandle(fd, 2);
}

Handle dosOpen(const char* path, uint8_t accessMode) {
    DosPath p;
    std::string dir, name;
    if (accessMode > 2) return fail(kAccessDenied), kNoHandle;
    if (int16_t e = parsePath(path, false, p); e) return fail(e), kNoHandle;
    if (p.parts.empty()) return fail(kAccessDenied), kNoHandle;
    if (int16_t e = hostDirectory(p, p.parts.size() - 1, dir); e) return fail(e), kNoHandle;
    if (faults.openFails) return fail(kFileNotFound), kNoHandle;
    if (!findEntry(dir, p.parts.back(), name)) return fail(kFileNotFound), kNoHandle;
    // Only regular files: a directory, a device or a pipe is not a DOS file.
    if (hostfs::statusOf(join(dir, name)).kind != hostfs::Kind::File) return fail(kAccessDenied), kNoHandle;
    int fd = hostfs::openFile(join(dir, name), accessMode);
    if (fd < 0) return fail(kAccessDenied), kNoHandle;
    return newHandle(fd, accessMode);
}

void dosClose(Handle handle) {
    if (OpenFile* f = fileOf(handle)) {
        hostfs::closeFile(f->fd);
        *f = OpenFile{};
    }
}

uint16_t dosRead(Handle handle, void* buffer, uint16_t count) {
    OpenFile* f = fileOf(handle);
    if (!f) return 0;
    if (f->accessMode == 1) return fail(kAccessDenied), 0;
    int32_t n = hostfs::readFile(f->fd, buffer, count);
    if (n < 0) return fail(kAccessDenied), 0;
    f->position += n;
    return uint16_t(n);
}

uint16_t dosRead(Handle handle, FarPtr buffer, uint16_t count) {
    uint16_t n = dosRead(handle, static_cast<void*>(transfer), count);
    forSegmentPieces(buffer, n, [](FarPtr at, uint32_t done, uint32_t bytes) {
        copyToMemory(at, transfer + done, bytes);
    });
    return n;
}

uint16_t dosWrite(Handle handle, const void* buffer, uint16_t count) {
    OpenFile* f = fileOf(handle);
    if (!f) return 0;
    if (f->accessMode == 0) return fail(kAccessDenied), 0;
    if (count == 0) {
        hostfs::truncateFileHere(f->fd);
        return 0;
    }
    int64_t allowed = count;
    if (faults.diskFreeBytes >= 0) allowed = std::min(allowed, faults.diskFreeBytes);
    if (faults.fileSizeLimitBytes >= 0)
        allowed = std::min(allowed, std::max<int64_t>(0, faults.fileSizeLimitBytes - f->position));
    int32_t n = allowed > 0 ? hostfs::writeFile(f->fd, buffer, uint32_t(allowed)) : 0;
    if (n < 0) return fail(kAccessDenied), 0;
    f->position += n;
    if (faults.diskFreeBytes >= 0) faults.diskFreeBytes -= n;
    return uint16_t(n);
}

uint16_t dosWrite(Handle handle, FarPtr buffer, uint16_t count) {
    forSegmentPieces(buffer, count, [](FarPtr at, uint32_t done, uint32_t bytes) {
        copyFromMemory(transfer + done, at, bytes);
    });
    return dosWrite(handle, static_cast<const void*>(transfer), count);
}

int32_t dosSeek(Handle handle, int32_t offset) {
    OpenFile* f = fileOf(handle);
    if (!f) return -1;
    int64_t at = offset < 0 ? -1 : hostfs::seekFile(f->fd, offset);
    if (at < 0) return fail(kAccessDenied), -1;
    f->position = at;
    return int32_t(at);
}

// ---- The directory search ----

void dosSetDiskTransferArea(uint8_t* area) { dta = area ? area : defaultDta; }

int16_t dosFindFirst(const char* pattern, uint16_t attribute) {
    found.clear();
    nextFound = 0;
    DosPath p;
    std::string dir;
    if (int16_t e = parsePath(pattern, true, p); e) return fail(e == kFileNotFound ? kNoMoreFiles : e);
    if (p.parts.empty()) return fail(kNoMoreFiles);
    if (int16_t e = hostDirectory(p, p.parts.size() - 1, dir); e) return fail(e);
    const FcbName& wanted = p.parts.back();
    for (const DosEntry& e : dosEntries(dir)) {
        if (!matches(wanted, e.fcb)) continue;
        hostfs::Status s = hostfs::statusOf(join(dir, e.hostName));
        bool listed = s.kind == hostfs::Kind::File ||
                      (s.kind == hostfs::Kind::Directory && (attribute & 0x10));
        if (listed)
            found.push_back({dosForm(e.fcb), uint8_t(s.kind == hostfs::Kind::File ? 0x20 : 0x10),
                             s.kind == hostfs::Kind::File ? s.sizeBytes : 0, s.modifiedTime});
    }
    return dosFindNext();
}

int16_t dosFindNext() {
    if (nextFound >= found.size()) return fail(kNoMoreFiles);
    fillDta(found[nextFound++]);
    return 0;
}

// ---- Drives and directories ----

uint8_t dosGetCurrentDrive() {
    ensureStarted();
    return currentDrive;
}

void dosSelectDisk(uint8_t drive) {
    ensureStarted();
    if (drive < kDrives && drives[drive].exists) currentDrive = drive;
}

int16_t dosGetCurrentDirectory(uint8_t driveNumber, char out[64]) {
    ensureStarted();
    int d = driveNumber == 0 ? currentDrive : driveNumber - 1;
    if (d >= kDrives || !drives[d].exists) return fail(kInvalidDrive);
    std::string text = directoryText(drives[d].current);
    std::memcpy(out, text.c_str(), std::min(text.size(), kMaxDirectoryChars) + 1);
    out[kMaxDirectoryChars] = 0;
    return 0;
}

int16_t dosChangeDirectory(const char* path) {
    DosPath p;
    std::string dir;
    const char* rest = path[0] && path[1] == ':' ? path + 2 : path;
    if (!rest[0]) return fail(kPathNotFound);
    if (int16_t e = parsePath(path, false, p); e) return fail(e == kFileNotFound ? kPathNotFound : e);
    if (int16_t e = hostDirectory(p, p.parts.size(), dir); e) return fail(e);
    if (directoryText(p.parts).size() > kMaxDirectoryChars) return fail(kPathNotFound);
    drives[p.drive].current = p.parts;
    return 0;
}

}  // namespace pc
