// The DOS file services over the host file system: drives and DOS paths,
// handles, the directory search, the whole-file replacement behind a create,
// and the faults tests ask for. The names of a directory and their look-up
// are in pc/dos_names.cpp.
//
// The current directory of each drive is kept with the host names of its
// steps, so a relative name touches no directory above the one it is in.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostfs/hostfs.h"
#include "pc/dos.h"
#include "pc/dos_names.h"
#include "pc/machine.h"

namespace pc {

namespace {

using namespace dosnames;

// ---- Drives and paths ----

constexpr int kDrives = 26;
constexpr size_t kMaxDirectoryChars = 63;

struct Drive {
    bool exists = false;
    std::string hostRoot;
    std::vector<FcbName> current;         // the current directory below the root
    std::vector<std::string> currentHost;  // the host names of its steps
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

std::string hostPathOf(const Drive& d) {
    std::string path = d.hostRoot;
    for (const std::string& name : d.currentHost) path = join(path, name);
    return path;
}

struct DosPath {
    uint8_t drive = 0;
    std::vector<FcbName> parts;  // from the root of the drive
    size_t knownParts = 0;       // leading parts that are the drive's current directory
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
    const Drive& drive = drives[out.drive];
    bool fromRoot = !text.empty() && (text[0] == '\\' || text[0] == '/');
    out.parts = fromRoot ? std::vector<FcbName>{} : drive.current;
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
        // Each name cut to eight and three characters, as DOS cuts it.
        if (!parseName(n, fcb, wildcards && last, true)) return last ? kFileNotFound : kPathNotFound;
        out.parts.push_back(fcb);
    }
    out.knownParts = 0;
    while (out.knownParts < out.parts.size() && out.knownParts < drive.current.size() &&
           out.parts[out.knownParts] == drive.current[out.knownParts])
        ++out.knownParts;
    return 0;
}

// The host directory of the first `count` names of a path; every one must
// be a directory. The steps of the drive's current directory are known and
// not looked up again. With `hostNames` the host name of every step.
int16_t hostDirectory(const DosPath& p, size_t count, std::string& hostDir,
                      std::vector<std::string>* hostNames = nullptr) {
    const Drive& drive = drives[p.drive];
    hostDir = drive.hostRoot;
    if (hostNames) hostNames->clear();
    for (size_t i = 0; i < count; ++i) {
        std::string name;
        if (i < p.knownParts) {
            name = drive.currentHost[i];
        } else {
            hostfs::Status s;
            if (!lookUp(hostDir, p.parts[i], name, s) || s.kind != hostfs::Kind::Directory) return kPathNotFound;
        }
        hostDir = join(hostDir, name);
        if (hostNames) hostNames->push_back(name);
    }
    return 0;
}

// How `start` reads from `root` in DOS names, when it can: every step a
// visible 8.3 name of its own (not an alias), all of it within 63 characters.
bool reachable(const std::string& root, const std::string& start, std::vector<FcbName>& parts,
               std::vector<std::string>& hostNames) {
    parts.clear();
    hostNames.clear();
    if (root.empty() || start.empty()) return false;
    std::string rest;
    if (start != root) {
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
        hostfs::Status s;
        if (!parseName(name, fcb, false) || !lookUp(hostDir, fcb, seen, s) || seen != name) return false;
        parts.push_back(fcb);
        hostNames.push_back(name);
        hostDir = join(hostDir, name);
    }
    return directoryText(parts).size() <= kMaxDirectoryChars;
}

// The DOS names of the steps of `hostPath` below `base` (a prefix of it),
// joined by '\'; false when one has none.
bool dosStepsBelow(const std::string& base, const std::string& hostPath, std::string& out) {
    std::string prefix = base.back() == '/' ? base : base + '/';
    if (hostPath.compare(0, prefix.size(), prefix) != 0) return false;
    std::string rest = hostPath.substr(prefix.size()), dir = base;
    out.clear();
    for (size_t at = 0; at < rest.size();) {
        size_t slash = rest.find('/', at);
        if (slash == std::string::npos) slash = rest.size();
        std::string name = rest.substr(at, slash - at), dosName;
        at = slash + 1;
        if (name.empty()) continue;
        if (!dosNameOf(dir, name, dosName)) return false;
        if (!out.empty()) out += '\\';
        out += dosName;
        dir = join(dir, name);
    }
    return !out.empty();
}

// ---- Handles ----

constexpr int kFirstHandle = 5;  // 0-4 are the standard devices
constexpr int kHandles = 20;

struct OpenFile {
    int fd = -1;
    uint8_t accessMode = 0;
    int64_t position = 0;
    // A create over an existing file: the new file takes the old one's
    // place at the close, and only when every write was whole.
    bool replacing = false;
    bool writeFailed = false;
    hostfs::Replacement replacement;
    std::string hostDir;
    int64_t endBytes = 0;  // the length of what was written, for a file written in place
    // A file that the create made: the name must still point to it at the
    // close, else another program replaced it meanwhile.
    std::string createdPath;
    hostfs::FileIdentity identity;
    // Set for a file created or opened for writing: the host's copy is
    // made at the close (pc::fileClosing).
    std::string hostPath;
};
OpenFile files[kHandles];

OpenFile* fileOf(Handle h) {
    if (h < kFirstHandle || h >= kHandles || files[h].fd < 0) {
        lastError = kInvalidHandle;
        return nullptr;
    }
    return &files[h];
}

// Closes a file without putting a replacement in place.
void closeQuietly(OpenFile& f) {
    if (f.replacing)
        hostfs::dropReplacement(f.replacement);
    else
        hostfs::closeFile(f.fd);
    f = OpenFile{};
}

Handle newHandle(OpenFile file) {
    for (int h = kFirstHandle; h < kHandles; ++h) {
        if (files[h].fd < 0) {
            files[h] = std::move(file);
            return Handle(h);
        }
    }
    closeQuietly(file);
    lastError = kTooManyOpenFiles;
    return kNoHandle;
}

// A program that ends without closing a replacement leaves the old file:
// an unnamed new file vanishes by itself, a named one is removed here.
void dropUnclosedReplacements() {
    for (OpenFile& f : files)
        if (f.replacing) closeQuietly(f);
}

DosFaults faults;

// The file last opened to be read, as it was then: a create over it soon
// after (Save asks "File Exists! Overwrite?" between the two) replaces it
// only while it is still that file, so that a change made while the
// question waited is not overwritten unseen. Forgotten at a create or an
// open for writing.
struct LookedAt {
    std::string hostPath;  // canonical; empty for none
    hostfs::FileStamp stamp;
};
LookedAt lookedAt;

// ---- The search ----

struct Search {
    std::shared_ptr<Entries> entries;
    size_t next = 0;
    FcbName pattern{};
    uint16_t attribute = 0;
    std::string hostDir;
};
Search search;
uint8_t defaultDta[128];
uint8_t* dta = defaultDta;

void fillDta(const std::string& name, uint8_t attribute, int64_t sizeBytes, int64_t modifiedTime) {
    std::memset(dta, 0, kDtaBytes);
    dta[21] = attribute;
    std::time_t t = std::time_t(modifiedTime);
    uint16_t time = 0, date = (0 << 9) | (1 << 5) | 1;
    if (const std::tm* tm = std::localtime(&t); tm && tm->tm_year >= 80 && tm->tm_year < 80 + 128) {
        time = uint16_t((tm->tm_hour << 11) | (tm->tm_min << 5) | (tm->tm_sec / 2));
        date = uint16_t(((tm->tm_year - 80) << 9) | ((tm->tm_mon + 1) << 5) | tm->tm_mday);
    }
    uint32_t size = sizeBytes > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(sizeBytes);
    const uint8_t words[8] = {uint8_t(time), uint8_t(time >> 8), uint8_t(date), uint8_t(date >> 8),
                              uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    std::memcpy(dta + 22, words, 8);
    std::memcpy(dta + kDtaNameOffset, name.c_str(), name.size() + 1);  // at most 13 bytes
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
    for (OpenFile& f : files) closeQuietly(f);
    faults = DosFaults{};
    lookedAt = LookedAt{};
    search = Search{};
    forgetIndexes();
    dta = defaultDta;
    lastError = 0;
    started = true;
    for (Drive& d : drives) d = Drive{};

    std::string start = startDirectory ? startDirectory : "";
    std::string home = homeDirectory ? homeDirectory : "";
    Drive& c = drives[2];
    c.exists = true;
    if (reachable("/", start, c.current, c.currentHost)) {
        c.hostRoot = "/";
    } else if (reachable(home, start, c.current, c.currentHost)) {
        c.hostRoot = home;
    } else {
        c.hostRoot = start.empty() ? (home.empty() ? "/" : home) : start;
        c.current.clear();
        c.currentHost.clear();
    }
    drives[3].exists = true;
    drives[3].hostRoot = "/";
    currentDrive = 2;
}

void dosStartOnOneDrive(const char* root) {
    dosStartIn(root, "");
    drives[2].hostRoot = root;
    drives[2].current.clear();
    drives[2].currentHost.clear();
    drives[3] = Drive{};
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

void dosForgetAliases() { forgetAliases(); }

int16_t dosLastError() { return lastError; }

const DosCounts& dosCounts() { return counts(); }
void dosResetCounts() { counts() = DosCounts{}; }

// ---- Files ----

Handle dosCreate(const char* path, uint16_t /*attribute: the host keeps none*/) {
    DosPath p;
    std::string dir;
    if (int16_t e = parsePath(path, false, p); e) return fail(e), kNoHandle;
    if (p.parts.empty()) return fail(kAccessDenied), kNoHandle;
    if (int16_t e = hostDirectory(p, p.parts.size() - 1, dir); e) return fail(e), kNoHandle;
    if (faults.createFails) return fail(kAccessDenied), kNoHandle;
    std::string name;
    hostfs::Status status;
    hostfs::DirectoryStamp before;
    if (lookUp(dir, p.parts.back(), name, status)) {
        if (status.kind != hostfs::Kind::File) return fail(kAccessDenied), kNoHandle;
        // The old file stays until the new one is complete. A symbolic link
        // stays a link: the file it names is the one replaced.
        std::string target = hostfs::canonicalPath(join(dir, name));
        OpenFile f;
        f.accessMode = 2;
        f.replacing = true;
        f.hostDir = target.substr(0, std::max<size_t>(1, target.rfind('/')));
        hostfs::stampOf(f.hostDir, before);
        const LookedAt seen = std::exchange(lookedAt, LookedAt{});
        const hostfs::FileStamp* expected = !target.empty() && seen.hostPath == target ? &seen.stamp : nullptr;
        if (target.empty() || hostfs::beginReplacement(target, f.replacement, expected) != hostfs::Begun::Replacing)
            return fail(kAccessDenied), kNoHandle;
        f.fd = f.replacement.fd;
        f.hostPath = target;
        if (!f.replacement.namedPath.empty()) noteSameNames(f.hostDir, before);  // a hidden name is not listed
        static bool dropAtExit = (std::atexit(dropUnclosedReplacements), true);
        (void)dropAtExit;
        return newHandle(std::move(f));
    }
    lookedAt = LookedAt{};
    name = lowerCase(dosForm(p.parts.back()));
    hostfs::stampOf(dir, before);
    int fd = hostfs::createFile(join(dir, name));
    if (fd < 0) return fail(kAccessDenied), kNoHandle;
    noteCreated(dir, before, p.parts.back(), name);
    OpenFile f;
    f.fd = fd;
    f.accessMode = 2;
    f.createdPath = join(dir, name);
    f.identity = hostfs::identityOf(fd);
    f.hostPath = join(dir, name);
    return newHandle(std::move(f));
}

Handle dosOpen(const char* path, uint8_t accessMode) {
    DosPath p;
    std::string dir, name;
    if (accessMode > 2) return fail(kAccessDenied), kNoHandle;
    if (int16_t e = parsePath(path, false, p); e) return fail(e), kNoHandle;
    if (p.parts.empty()) return fail(kAccessDenied), kNoHandle;
    if (int16_t e = hostDirectory(p, p.parts.size() - 1, dir); e) return fail(e), kNoHandle;
    if (faults.openFails) return fail(kFileNotFound), kNoHandle;
    hostfs::Status status;
    if (!lookUp(dir, p.parts.back(), name, status) || status.kind == hostfs::Kind::Missing)
        return fail(kFileNotFound), kNoHandle;
    // Only regular files: a directory, a device or a pipe is not a DOS file.
    if (status.kind != hostfs::Kind::File) return fail(kAccessDenied), kNoHandle;
    int fd = hostfs::openFile(join(dir, name), accessMode);
    if (fd < 0) return fail(kAccessDenied), kNoHandle;
    lookedAt = LookedAt{};
    if (accessMode == 0) lookedAt = {hostfs::canonicalPath(join(dir, name)), hostfs::fileStampOf(fd)};
    OpenFile f;
    f.fd = fd;
    f.accessMode = accessMode;
    if (accessMode != 0) f.hostPath = join(dir, name);
    return newHandle(std::move(f));
}

int16_t dosClose(Handle handle) {
    OpenFile* f = fileOf(handle);
    if (!f) return kInvalidHandle;
    if (!f->replacing) {
        // A file made by the create that another program has replaced or
        // removed since: what was written is not where the name points.
        bool stillNamed = f->createdPath.empty() || hostfs::namesFile(f->createdPath, f->identity);
        bool kept = true;
        if (stillNamed && !f->hostPath.empty()) {
            // A file opened to write only is read for the host through a
            // descriptor of its own.
            int readFd = f->accessMode == 1 ? hostfs::openFile(f->hostPath, 0) : f->fd;
            kept = readFd >= 0 && fileClosing(f->hostPath.c_str(), readFd);
            if (readFd != f->fd && readFd >= 0) hostfs::closeFile(readFd);
        }
        hostfs::closeFile(f->fd);
        *f = OpenFile{};
        return stillNamed && kept ? 0 : fail(kWriteFault);
    }
    // The new content takes the old one's place only when it is whole.
    bool whole = !f->writeFailed && !faults.replaceFails;
    whole = whole && fileClosing(f->hostPath.c_str(), f->fd);
    std::string dir = f->hostDir;
    hostfs::DirectoryStamp before;
    hostfs::stampOf(dir, before);
    bool replaced = whole && hostfs::commitReplacement(f->replacement, f->endBytes);
    if (!replaced) hostfs::dropReplacement(f->replacement);
    *f = OpenFile{};
    if (replaced) noteSameNames(dir, before);
    return replaced ? 0 : fail(kWriteFault);
}

uint16_t dosRead(Handle handle, void* buffer, uint16_t count) {
    OpenFile* f = fileOf(handle);
    if (!f) return 0;
    if (f->accessMode == 1) return fail(kAccessDenied), 0;
    // A file written in place reads as a created one: only what was written.
    if (f->replacing && f->replacement.inPlace)
        count = uint16_t(std::clamp<int64_t>(f->endBytes - f->position, 0, count));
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
        f->endBytes = f->position;
        return 0;
    }
    if (faults.beforeWrite) faults.beforeWrite(f->position, count);
    int64_t allowed = count;
    if (faults.diskFreeBytes >= 0) allowed = std::min(allowed, faults.diskFreeBytes);
    if (faults.fileSizeLimitBytes >= 0)
        allowed = std::min(allowed, std::max<int64_t>(0, faults.fileSizeLimitBytes - f->position));
    int32_t n = allowed > 0 ? hostfs::writeFile(f->fd, buffer, uint32_t(allowed)) : 0;
    if (n < count) f->writeFailed = true;
    if (n < 0) return fail(kAccessDenied), 0;
    f->position += n;
    f->endBytes = std::max(f->endBytes, f->position);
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
    search = Search{};
    DosPath p;
    std::string dir;
    if (int16_t e = parsePath(pattern, true, p); e) return fail(e == kFileNotFound ? kNoMoreFiles : e);
    if (p.parts.empty()) return fail(kNoMoreFiles);
    if (int16_t e = hostDirectory(p, p.parts.size() - 1, dir); e) return fail(e);
    search.entries = entriesOf(dir, true);
    search.pattern = p.parts.back();
    search.attribute = attribute;
    search.hostDir = dir;
    return dosFindNext();
}

// Each name is looked at on the host only when its turn comes, so a caller
// that takes the first names pays for those alone.
int16_t dosFindNext() {
    while (search.entries && search.next < search.entries->size()) {
        const DosEntry& e = (*search.entries)[search.next++];
        if (!matches(search.pattern, e.fcb)) continue;
        bool directories = search.attribute & 0x10;
        if (e.type == hostfs::EntryType::Other || (e.type == hostfs::EntryType::Directory && !directories)) continue;
        hostfs::Status s = statusOf(join(search.hostDir, e.hostName));
        if (s.kind == hostfs::Kind::File) {
            fillDta(dosForm(e.fcb), 0x20, s.sizeBytes, s.modifiedTime);
            return 0;
        }
        if (s.kind == hostfs::Kind::Directory && directories) {
            fillDta(dosForm(e.fcb), 0x10, 0, s.modifiedTime);
            return 0;
        }
    }
    return fail(kNoMoreFiles);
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
    std::vector<std::string> hostNames;
    const char* rest = path[0] && path[1] == ':' ? path + 2 : path;
    if (!rest[0]) return fail(kPathNotFound);
    if (int16_t e = parsePath(path, false, p); e) return fail(e == kFileNotFound ? kPathNotFound : e);
    if (int16_t e = hostDirectory(p, p.parts.size(), dir, &hostNames); e) return fail(e);
    if (directoryText(p.parts).size() > kMaxDirectoryChars) return fail(kPathNotFound);
    drives[p.drive].current = p.parts;
    drives[p.drive].currentHost = hostNames;
    return 0;
}

// ---- For the host's start ----

bool dosNameOfHostPath(const char* hostPath, char* out, size_t outBytes) {
    ensureStarted();
    std::string path = hostPath ? hostPath : "";
    if (path.empty() || path[0] != '/' || outBytes == 0) return false;
    const Drive& drive = drives[currentDrive];
    std::string best, steps;
    auto consider = [&](const std::string& candidate) {
        if (best.empty() || candidate.size() < best.size()) best = candidate;
    };
    if (dosStepsBelow(hostPathOf(drive), path, steps)) consider(steps);
    if (dosStepsBelow(drive.hostRoot, path, steps)) consider("\\" + steps);
    if (dosStepsBelow("/", path, steps)) consider("D:\\" + steps);
    if (best.empty() || best.size() + 1 > outBytes) return false;
    std::memcpy(out, best.c_str(), best.size() + 1);
    return true;
}

bool dosHostPathOf(const char* dosPath, char* out, size_t outBytes) {
    DosPath p;
    std::string dir, name;
    hostfs::Status status;
    if (!dosPath || outBytes == 0 || parsePath(dosPath, false, p) != 0 || p.parts.empty()) return false;
    if (hostDirectory(p, p.parts.size() - 1, dir) != 0) return false;
    if (!lookUp(dir, p.parts.back(), name, status) || status.kind == hostfs::Kind::Missing) return false;
    std::string path = join(dir, name);
    if (path.size() + 1 > outBytes) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

namespace {
constexpr int kFirstOwnDrive = 4;  // E:
}

bool dosNameOnOwnDrive(const char* hostPath, char* out, size_t outBytes, bool* noDriveLeft) {
    if (noDriveLeft) *noDriveLeft = false;
    ensureStarted();
    std::string path = hostPath ? hostPath : "";
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    std::string dir = slash == 0 ? "/" : path.substr(0, slash), dosName;
    if (!dosNameOf(dir, path.substr(slash + 1), dosName)) return false;
    int drive = -1;
    for (int d = kFirstOwnDrive; d < kDrives && drive < 0; ++d)
        if (drives[d].exists && drives[d].hostRoot == dir) drive = d;
    for (int d = kFirstOwnDrive; d < kDrives && drive < 0; ++d) {
        if (!drives[d].exists) {
            drives[d] = Drive{};
            drives[d].exists = true;
            drives[d].hostRoot = dir;
            drive = d;
        }
    }
    if (drive < 0) {
        if (noDriveLeft) *noDriveLeft = true;
        return false;
    }
    std::string name = std::string(1, char('A' + drive)) + ":" + dosName;
    if (name.size() + 1 > outBytes) return false;
    std::memcpy(out, name.c_str(), name.size() + 1);
    return true;
}

void dosDropOwnDrives() {
    for (int d = kFirstOwnDrive; d < kDrives; ++d) drives[d] = Drive{};
    if (currentDrive >= kFirstOwnDrive) currentDrive = 2;
}

}  // namespace pc
