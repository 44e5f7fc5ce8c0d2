// 8.3 names, aliases and the look-up of a name in a host directory.
//
// What a look-up costs does not grow with the directory: a name is tried
// directly on the host in its upper-case and its lower-case form, and only
// when neither exists does the directory's index (its DOS names, made by one
// reading of the directory and kept until the directory changes) answer.
#include "pc/dos_names.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace pc::dosnames {

namespace {

bool isNameChar(uint8_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// One field of a name: at most `width` characters, or cut to them; with
// wildcards '*' fills the rest of the field with '?' and '?' stands for itself.
bool parseField(const std::string& text, char* out, size_t width, bool wildcards, bool cutToFit) {
    std::fill(out, out + width, ' ');
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (wildcards && c == '*') {
            std::fill(out + n, out + width, '?');
            return true;  // DOS ignores what follows a '*' in its field
        }
        if (!(wildcards && c == '?') && !isNameChar(uint8_t(c))) return false;
        if (n == width) {
            if (!cutToFit) return false;
            continue;
        }
        out[n++] = upper(c);
    }
    return true;
}

// ---- Aliases ----

// The characters of a host name part that can stand in an 8.3 name, upper
// case: blanks and points are left out, any other character becomes '_'
// (a character of several UTF-8 bytes once).
std::string aliasCharacters(const std::string& part) {
    std::string s;
    for (char c : part) {
        uint8_t b = uint8_t(c);
        if (b == ' ' || b == '.' || (b & 0xC0) == 0x80) continue;
        s += isNameChar(b) ? upper(c) : '_';
    }
    return s;
}

// The base and extension an alias is made from: the extension is what
// follows the last point, cut to three characters.
void aliasParts(const std::string& hostName, std::string& base, std::string& ext) {
    size_t point = hostName.rfind('.');
    if (point == std::string::npos || point == 0) point = hostName.size();
    base = aliasCharacters(hostName.substr(0, point));
    ext = point < hostName.size() ? aliasCharacters(hostName.substr(point + 1)).substr(0, 3) : "";
    if (base.empty()) base = "_";
}

// "BASE~N": as much of the base as leaves room for '~' and the number.
bool aliasName(const std::string& base, const std::string& ext, unsigned n, FcbName& fcb) {
    std::string number = "~" + std::to_string(n);
    if (number.size() > 7) return false;
    std::string name = base.substr(0, 8 - number.size()) + number;
    if (!ext.empty()) name += "." + ext;
    return parseName(name, fcb, false);
}

// The aliases given so far, by host directory: once listed or looked up, an
// alias keeps naming its host file for as long as the program runs, and its
// number is never given to another file, even after the file is gone.
struct GivenAliases {
    std::map<std::string, FcbName> byHostName;
    std::map<FcbName, std::string> byAlias;
};
std::map<std::string, GivenAliases> givenAliases;

// ---- Reading a directory ----

bool byName(const DosEntry& a, const DosEntry& b) { return a.fcb < b.fcb; }

DosCounts theCounts;

// Which of the host names that share an 8.3 name DOS sees: the upper-case
// one, else the lower-case one, else the first in byte order. So the two
// direct look-ups settle most names without reading the directory.
int preference(const DosEntry& e) {
    std::string form = dosForm(e.fcb);
    return e.hostName == form ? 0 : e.hostName == lowerCase(form) ? 1 : 2;
}

// The DOS names of a host directory, sorted: its valid 8.3 names (one for
// each 8.3 name), and an alias for every other name that does not start
// with a point. A name keeps the alias it was given before; the others get
// theirs in byte order, each the smallest "~N" free in its group, so a
// directory with the same names gives the same aliases on every run. An
// alias given before wins over an 8.3 name that appeared later.
std::shared_ptr<Entries> readEntries(const std::string& hostDir) {
    ++theCounts.directoryReadings;
    auto entries = std::make_shared<Entries>();
    std::vector<hostfs::DirectoryEntry> names;
    if (!hostfs::listDirectory(hostDir, names)) return entries;
    GivenAliases& given = givenAliases[hostDir];
    std::set<FcbName> keptAliases;
    for (const hostfs::DirectoryEntry& n : names) {
        auto kept = given.byHostName.find(n.name);
        if (kept != given.byHostName.end()) keptAliases.insert(kept->second);
    }
    std::vector<const hostfs::DirectoryEntry*> others;
    for (const hostfs::DirectoryEntry& n : names) {
        if (n.name[0] == '.') continue;  // hidden, as on the host
        FcbName fcb;
        auto kept = given.byHostName.find(n.name);
        if (kept != given.byHostName.end())
            entries->push_back({kept->second, n.name, n.type});
        else if (parseName(n.name, fcb, false) && !keptAliases.count(fcb))
            entries->push_back({fcb, n.name, n.type});
        else if (!parseName(n.name, fcb, false))
            others.push_back(&n);
    }
    std::sort(entries->begin(), entries->end(), [](const DosEntry& a, const DosEntry& b) {
        if (a.fcb != b.fcb) return a.fcb < b.fcb;
        int pa = preference(a), pb = preference(b);
        return pa != pb ? pa < pb : a.hostName < b.hostName;
    });
    entries->erase(std::unique(entries->begin(), entries->end(),
                               [](const DosEntry& a, const DosEntry& b) { return a.fcb == b.fcb; }),
                   entries->end());
    if (others.empty()) return entries;

    std::sort(others.begin(), others.end(),
              [](const hostfs::DirectoryEntry* a, const hostfs::DirectoryEntry* b) { return a->name < b->name; });
    std::set<FcbName> taken;
    for (const DosEntry& e : *entries) taken.insert(e.fcb);
    for (const auto& [alias, hostName] : given.byAlias) taken.insert(alias);
    // The next number to try, by the first six characters and the
    // extension: names alike in those take numbers one after the other.
    std::map<std::string, unsigned> nextNumber;
    for (const hostfs::DirectoryEntry* n : others) {
        std::string base, ext;
        aliasParts(n->name, base, ext);
        unsigned& next = nextNumber[base.substr(0, 6) + "." + ext];
        if (next == 0) next = 1;
        FcbName fcb;
        while (aliasName(base, ext, next, fcb) && !taken.insert(fcb).second) ++next;
        if (!aliasName(base, ext, next, fcb)) continue;  // ten million alike: no alias left
        ++next;
        entries->push_back({fcb, n->name, n->type});
        given.byHostName[n->name] = fcb;
        given.byAlias[fcb] = n->name;
    }
    std::sort(entries->begin(), entries->end(), byName);
    return entries;
}

// ---- Kept indexes ----

// The indexes of the directories used lately, each valid while the
// directory's stamp is the one it was read with.
struct DirectoryIndex {
    std::string hostDir;
    hostfs::DirectoryStamp stamp;
    std::shared_ptr<Entries> entries;
    uint64_t lastUse = 0;
};
constexpr size_t kKeptIndexes = 8;
std::vector<DirectoryIndex> indexes;
uint64_t useCount = 0;

DirectoryIndex* keptIndex(const std::string& hostDir) {
    for (DirectoryIndex& i : indexes)
        if (i.hostDir == hostDir) return &i;
    return nullptr;
}

const DosEntry* findIn(const Entries& entries, const FcbName& fcb) {
    auto at = std::lower_bound(entries.begin(), entries.end(), DosEntry{fcb, {}, {}}, byName);
    return at != entries.end() && at->fcb == fcb ? &*at : nullptr;
}

template <typename Change>
void noteOwnChange(const std::string& hostDir, const hostfs::DirectoryStamp& before, Change change) {
    DirectoryIndex* index = keptIndex(hostDir);
    if (!index || !index->entries) return;
    hostfs::DirectoryStamp after;
    if (!(index->stamp == before) || !hostfs::stampOf(hostDir, after)) {
        index->entries = nullptr;
        return;
    }
    if (index->entries.use_count() > 1) index->entries = std::make_shared<Entries>(*index->entries);
    change(*index->entries);
    index->stamp = after;
}

}  // namespace

// ---- 8.3 names ----

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string lowerCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), lower);
    return s;
}

bool parseName(const std::string& text, FcbName& fcb, bool wildcards, bool cutToFit) {
    size_t point = text.find('.');
    std::string base = text.substr(0, point);
    std::string ext = point == std::string::npos ? std::string() : text.substr(point + 1);
    if (base.empty() || ext.find('.') != std::string::npos) return false;
    return parseField(base, fcb.data(), 8, wildcards, cutToFit) &&
           parseField(ext, fcb.data() + 8, 3, wildcards, cutToFit);
}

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

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + '/' + name;
}

// ---- Directories ----

std::shared_ptr<Entries> entriesOf(const std::string& hostDir, bool fresh) {
    hostfs::DirectoryStamp now;
    bool stamped = hostfs::stampOf(hostDir, now);
    DirectoryIndex* index = keptIndex(hostDir);
    if (!index) {
        if (indexes.size() >= kKeptIndexes)
            indexes.erase(std::min_element(indexes.begin(), indexes.end(),
                                           [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; }));
        indexes.push_back({hostDir, {}, nullptr, 0});
        index = &indexes.back();
    }
    index->lastUse = ++useCount;
    if (fresh || !index->entries || !stamped || !(index->stamp == now)) {
        // The stamp from before the reading: a change while it reads makes
        // the next look-up read again.
        index->stamp = stamped ? now : hostfs::DirectoryStamp{};
        index->entries = readEntries(hostDir);
    }
    return index->entries;
}

bool lookUp(const std::string& hostDir, const FcbName& fcb, std::string& hostName, hostfs::Status& status) {
    // An alias given before names its file, even where an 8.3 name alike
    // appeared since.
    if (auto dir = givenAliases.find(hostDir); dir != givenAliases.end()) {
        if (auto given = dir->second.byAlias.find(fcb); given != dir->second.byAlias.end()) {
            status = statusOf(join(hostDir, given->second));
            if (status.kind != hostfs::Kind::Missing) {
                hostName = given->second;
                return true;
            }
        }
    }
    std::string form = dosForm(fcb);
    for (const std::string& direct : {form, lowerCase(form)}) {
        status = statusOf(join(hostDir, direct));
        if (status.kind != hostfs::Kind::Missing) {
            hostName = direct;
            return true;
        }
    }
    for (bool fresh : {false, true}) {
        std::shared_ptr<Entries> entries = entriesOf(hostDir, fresh);
        const DosEntry* e = findIn(*entries, fcb);
        if (!e) return false;
        hostName = e->hostName;
        status = statusOf(join(hostDir, hostName));
        // Gone since the index was read (within the stamp's resolution):
        // one fresh reading decides.
        if (status.kind != hostfs::Kind::Missing) return true;
    }
    return true;
}

bool dosNameOf(const std::string& hostDir, const std::string& hostName, std::string& dosName) {
    FcbName fcb;
    std::string seen;
    hostfs::Status s;
    if (parseName(hostName, fcb, false)) {
        if (!lookUp(hostDir, fcb, seen, s) || seen != hostName) return false;
        dosName = dosForm(fcb);
        return true;
    }
    for (const DosEntry& e : *entriesOf(hostDir, false)) {
        if (e.hostName == hostName) {
            dosName = dosForm(e.fcb);
            return true;
        }
    }
    return false;
}

void noteCreated(const std::string& hostDir, const hostfs::DirectoryStamp& before, const FcbName& fcb,
                 const std::string& hostName) {
    noteOwnChange(hostDir, before, [&](Entries& entries) {
        DosEntry e{fcb, hostName, hostfs::EntryType::File};
        entries.insert(std::lower_bound(entries.begin(), entries.end(), e, byName), e);
    });
}

void noteSameNames(const std::string& hostDir, const hostfs::DirectoryStamp& before) {
    noteOwnChange(hostDir, before, [](Entries&) {});
}

hostfs::Status statusOf(const std::string& path) {
    ++theCounts.nameLooks;
    return hostfs::statusOf(path);
}

DosCounts& counts() { return theCounts; }

void forgetIndexes() { indexes.clear(); }

void forgetAliases() {
    indexes.clear();
    givenAliases.clear();
}

}  // namespace pc::dosnames
