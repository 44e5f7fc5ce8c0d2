// 8.3 names, aliases and the look-up of a name in a host directory.
//
// What a look-up costs does not grow with the directory: a name is tried
// directly on the host in its upper-case and its lower-case form, and only
// when neither exists does the directory's index (its DOS names, made by one
// reading of the directory and kept until the directory changes) answer.
// The index costs about a sort of the names beside the reading itself:
// the names stay in the one block the listing read them into, sorted as
// small keys, and the aliases are numbered in rows of bits, not in trees.
#include "pc/dos_names.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace pc::dosnames {

namespace {

// The characters of an 8.3 name: letters, digits and these marks.
constexpr std::array<bool, 256> kNameChars = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (const char* c = "!#$%&'()-@^_`{}~"; *c; ++c) t[uint8_t(*c)] = true;
    return t;
}();
bool isNameChar(uint8_t c) { return kNameChars[c]; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// One field of a name: at most `width` characters, or cut to them; with
// wildcards '*' fills the rest of the field with '?' and '?' stands for itself.
bool parseField(std::string_view text, char* out, size_t width, bool wildcards, bool cutToFit) {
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

// ---- Tables of 8.3 names ----

// 8.3 names compared as two numbers, in the order of their characters
// (every character of one is ASCII).
uint64_t headOf(const FcbName& k) {
    uint64_t a;
    std::memcpy(&a, k.data(), 8);
    return __builtin_bswap64(a);
}
uint32_t tailOf(const FcbName& k) {
    return uint32_t(uint8_t(k[8])) << 16 | uint32_t(uint8_t(k[9])) << 8 | uint8_t(k[10]);
}
bool fcbLess(const FcbName& a, const FcbName& b) {
    const uint64_t x = headOf(a), y = headOf(b);
    return x != y ? x < y : tailOf(a) < tailOf(b);
}
bool sameFcb(const FcbName& a, const FcbName& b) { return headOf(a) == headOf(b) && tailOf(a) == tailOf(b); }

// A hash table of 8.3 names (open addressing in one array, no tree), each
// with a number: the names a directory's aliases must not take, and the
// next number of each group of aliases. A name of all NULs marks a free
// slot; no 8.3 name or group starts with one.
struct FcbTable {
    std::vector<FcbName> keys;
    std::vector<uint32_t> values;
    size_t count = 0;
    explicit FcbTable(size_t expected = 0) { grow(expected); }
    static size_t hashOf(const FcbName& k) {
        uint64_t a;
        uint32_t b = 0;
        std::memcpy(&a, k.data(), 8);
        std::memcpy(&b, k.data() + 8, 3);
        // Every byte reaches the low bits (a finalizer of MurmurHash3):
        // aliases differ in their last characters.
        uint64_t h = a ^ (uint64_t(b) * 0x9E3779B97F4A7C15ull);
        h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
        h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
        return size_t(h ^ (h >> 33));
    }
    void grow(size_t expected) {
        size_t size = 16;
        while (size < 2 * expected + 2) size *= 2;
        if (size <= keys.size()) return;
        std::vector<FcbName> oldKeys(size, FcbName{});
        std::vector<uint32_t> oldValues(size, 0);
        oldKeys.swap(keys);
        oldValues.swap(values);
        count = 0;
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (oldKeys[i][0] != 0) *slot(oldKeys[i]) = oldValues[i];
    }
    // The value of `k`, inserted as 0 where it was not there (`added`).
    uint32_t* slot(const FcbName& k, bool* added = nullptr) {
        if (2 * (count + 1) > keys.size()) grow(count + 1);
        const size_t mask = keys.size() - 1;
        for (size_t i = hashOf(k) & mask;; i = (i + 1) & mask) {
            if (sameFcb(keys[i], k)) {
                if (added) *added = false;
                return &values[i];
            }
            if (keys[i][0] == 0) {
                keys[i] = k;
                values[i] = 0;
                ++count;
                if (added) *added = true;
                return &values[i];
            }
        }
    }
    bool insert(const FcbName& k) {
        bool added;
        slot(k, &added);
        return added;
    }
    const uint32_t* find(const FcbName& k) const {
        if (keys.empty()) return nullptr;
        const size_t mask = keys.size() - 1;
        for (size_t i = hashOf(k) & mask;; i = (i + 1) & mask) {
            if (sameFcb(keys[i], k)) return &values[i];
            if (keys[i][0] == 0) return nullptr;
        }
    }
};

// ---- Aliases ----

// The parts of a host name an alias is made from, as far as an alias uses
// them: the characters that can stand in an 8.3 name, upper case (blanks
// and points left out, any other character '_', a character of several
// UTF-8 bytes once), of the base (all but what follows the last point, "_"
// when nothing is left of it) and of the extension, cut to three.
struct AliasParts {
    char base[6];
    int baseLength = 0;  // at most 6: an alias keeps at most six of the base
    char ext[3];
    int extLength = 0;
};

// Appends the alias characters of `part` to `out`, up to `room`.
void aliasCharacters(std::string_view part, char* out, int& length, int room) {
    for (char c : part) {
        if (length == room) return;
        uint8_t b = uint8_t(c);
        if (b == ' ' || b == '.' || (b & 0xC0) == 0x80) continue;
        out[length++] = isNameChar(b) ? upper(c) : '_';
    }
}

AliasParts aliasParts(std::string_view hostName) {
    size_t point = hostName.rfind('.');
    if (point == std::string_view::npos || point == 0) point = hostName.size();
    AliasParts a;
    aliasCharacters(hostName.substr(0, point), a.base, a.baseLength, 6);
    if (point < hostName.size()) aliasCharacters(hostName.substr(point + 1), a.ext, a.extLength, 3);
    if (a.baseLength == 0) a.base[a.baseLength++] = '_';
    return a;
}

// The group whose aliases are numbered one after the other: names alike
// in the first six characters of the base and in the extension.
FcbName aliasGroup(const AliasParts& a) {
    FcbName g;
    g.fill('\x01');  // no alias character
    std::memcpy(g.data(), a.base, size_t(a.baseLength));
    std::memcpy(g.data() + 6, a.ext, size_t(a.extLength));
    return g;
}

// "BASE~N": as much of the base as leaves room for '~' and the number.
bool aliasName(const AliasParts& a, unsigned n, FcbName& fcb) {
    char number[12];
    int digits = 0;
    for (unsigned v = n; digits == 0 || v > 0; v /= 10) number[digits++] = char('0' + v % 10);
    if (digits + 1 > 7) return false;
    fcb.fill(' ');
    const int keep = std::min(a.baseLength, 8 - (digits + 1));
    std::memcpy(fcb.data(), a.base, size_t(keep));
    fcb[size_t(keep)] = '~';
    for (int i = 0; i < digits; ++i) fcb[size_t(keep + 1 + i)] = number[digits - 1 - i];
    std::memcpy(fcb.data() + 8, a.ext, size_t(a.extLength));
    return true;
}

// The names an alias may not take, as aliases are made of them: what
// stands before the last '~' of the base (the prefix, one to six
// characters), the number after it and the extension. The numbers taken
// of each prefix and extension are a row of bits, so that looking past
// the numbers taken in a crowded group ("TAKE1~10" for Take10000.mur,
// Take11000.mur, ...) reads neighbouring bits rather than one hashed slot
// a number. A name of another shape (no '~', no number, a number with a
// leading zero) is no alias and can take none.
struct TakenAliases {
    FcbTable rows;  // the row of each prefix and extension
    std::vector<std::vector<uint64_t>> bits;
    static FcbName rowKey(const char* prefix, size_t length, const char* ext) {
        FcbName k;
        k.fill('\x01');  // no name character
        std::memcpy(k.data(), prefix, length);
        std::memcpy(k.data() + 8, ext, 3);
        return k;
    }
    FcbName lastKey{};  // the row asked for last: names in order are mostly of one group
    uint32_t lastRow = 0;
    std::vector<uint64_t>& rowOf(const FcbName& key) {
        if (!bits.empty() && sameFcb(key, lastKey)) return bits[lastRow];
        bool added;
        uint32_t* at = rows.slot(key, &added);
        if (added) {
            *at = uint32_t(bits.size());
            bits.emplace_back();
        }
        lastKey = key;
        lastRow = *at;
        return bits[*at];
    }
    static bool has(const std::vector<uint64_t>& row, unsigned n) {
        return n / 64 < row.size() && (row[n / 64] >> (n % 64) & 1);
    }
    static void set(std::vector<uint64_t>& row, unsigned n) {
        if (n / 64 >= row.size()) row.resize(n / 64 + 1, 0);
        row[n / 64] |= uint64_t(1) << (n % 64);
    }
    void take(const FcbName& f) {
        const char* tilde = static_cast<const char*>(std::memchr(f.data(), '~', 8));
        if (!tilde) return;
        for (const char* t = tilde + 1; t < f.data() + 8; ++t)
            if (*t == '~') tilde = t;
        const size_t prefix = size_t(tilde - f.data());
        unsigned n = 0;
        size_t at = prefix + 1;
        for (; at < 8 && f[at] >= '0' && f[at] <= '9'; ++at) n = n * 10 + unsigned(f[at] - '0');
        if (prefix == 0 || at == prefix + 1 || f[prefix + 1] == '0') return;
        for (size_t rest = at; rest < 8; ++rest)
            if (f[rest] != ' ') return;
        set(rowOf(rowKey(f.data(), prefix, f.data() + 8)), n);
    }
    // The first alias from number `next` on that is not taken, taken now
    // (`next` its number); false when the numbers run out.
    bool takeFirstFree(const AliasParts& parts, uint32_t& next, FcbName& fcb) {
        for (;;) {
            if (!aliasName(parts, next, fcb)) return false;
            // The numbers of as many digits as next's share its prefix.
            int digits = 1;
            uint32_t end = 10;
            for (; end <= next; end *= 10) ++digits;
            const size_t keep = size_t(std::min(parts.baseLength, 7 - digits));
            std::vector<uint64_t>& row = rowOf(rowKey(fcb.data(), keep, fcb.data() + 8));
            // The first number from next on that is free in the row, a word of
            // numbers at a time.
            uint32_t n = next;
            while (n < end && n / 64 < row.size()) {
                const uint64_t free = ~row[n / 64] >> (n % 64);
                if (free != 0) {
                    n += uint32_t(__builtin_ctzll(free));
                    break;
                }
                n += 64 - n % 64;
            }
            if (n >= end) {
                next = end;  // every number of this length is taken
                continue;
            }
            next = n;
            aliasName(parts, next, fcb);
            set(row, next);
            return true;
        }
    }
};

// The aliases given so far, by host directory: once listed or looked up, an
// alias keeps naming its host file for as long as the program runs, and its
// number is never given to another file, even after the file is gone.
// Alias i names the host name at hostNameAt[i] in `names` (each followed by
// a NUL). A host name's alias is found by a hash table, a name's by a
// binary search in each reading's aliases, which a reading makes in order.
struct GivenAliases {
    std::string names;
    std::vector<uint32_t> hostNameAt;
    std::vector<FcbName> aliases;
    std::vector<uint32_t> byAlias;         // the indices of each reading's aliases, in the order of the aliases
    std::vector<size_t> byAliasRuns{0};    // where each reading's begin in byAlias, and the end
    std::vector<uint32_t> byHostName;  // open addressing: index + 1, 0 free
    std::string_view nameAt(size_t i) const { return std::string_view(names.data() + hostNameAt[i]); }
    static size_t hashOf(std::string_view name) {
        uint64_t h = name.size();
        size_t at = 0;
        for (; at + 8 <= name.size(); at += 8) {
            uint64_t w;
            std::memcpy(&w, name.data() + at, 8);
            h = (h ^ w) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 32;
        }
        uint64_t w = 0;
        std::memcpy(&w, name.data() + at, name.size() - at);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
        return size_t(h ^ (h >> 33));
    }
    const FcbName* aliasOf(std::string_view hostName) const {
        if (byHostName.empty()) return nullptr;
        const size_t mask = byHostName.size() - 1;
        for (size_t i = hashOf(hostName) & mask; byHostName[i] != 0; i = (i + 1) & mask)
            if (nameAt(byHostName[i] - 1) == hostName) return &aliases[byHostName[i] - 1];
        return nullptr;
    }
    bool hostNameOf(const FcbName& alias, std::string_view& hostName) const {
        for (size_t run = 0; run + 1 < byAliasRuns.size(); ++run) {
            auto first = byAlias.begin() + long(byAliasRuns[run]), last = byAlias.begin() + long(byAliasRuns[run + 1]);
            auto at = std::lower_bound(first, last, alias,
                                       [&](uint32_t i, const FcbName& a) { return fcbLess(aliases[i], a); });
            if (at != last && sameFcb(aliases[*at], alias)) {
                hostName = nameAt(*at);
                return true;
            }
        }
        return false;
    }
    void placeHostName(uint32_t index) {
        const size_t mask = byHostName.size() - 1;
        size_t i = hashOf(nameAt(index)) & mask;
        while (byHostName[i] != 0) i = (i + 1) & mask;
        byHostName[i] = index + 1;
    }
    // The aliases of one reading, for host names that had none: `count`
    // of them, in the order of the aliases, alias(k) and hostName(k) each.
    template <typename Alias, typename HostName>
    void give(size_t count, Alias alias, HostName hostName) {
        if (count == 0) return;
        const uint32_t first = uint32_t(aliases.size());
        size_t bytes = names.size();
        for (size_t k = 0; k < count; ++k) bytes += hostName(k).size() + 1;
        names.reserve(bytes);
        hostNameAt.reserve(first + count);
        aliases.reserve(first + count);
        byAlias.reserve(first + count);
        for (size_t k = 0; k < count; ++k) {
            const std::string_view name = hostName(k);
            hostNameAt.push_back(uint32_t(names.size()));
            names.append(name.data(), name.size());
            names.push_back('\0');
            aliases.push_back(alias(k));
            byAlias.push_back(first + uint32_t(k));
        }
        byAliasRuns.push_back(byAlias.size());
        // Many readings that gave a few: one run of them all.
        if (byAliasRuns.size() > 9) {
            std::sort(byAlias.begin(), byAlias.end(),
                      [&](uint32_t a, uint32_t b) { return fcbLess(aliases[a], aliases[b]); });
            byAliasRuns = {0, byAlias.size()};
        }
        if (2 * aliases.size() > byHostName.size()) {
            size_t size = 64;
            while (size < 2 * aliases.size()) size *= 2;
            byHostName.assign(size, 0);
            for (uint32_t i = 0; i < aliases.size(); ++i) placeHostName(i);
        } else {
            for (uint32_t i = first; i < aliases.size(); ++i) placeHostName(i);
        }
    }
};
std::map<std::string, GivenAliases> givenAliases;

// ---- Reading a directory ----

bool byName(const DosEntry& a, const DosEntry& b) { return a.fcb < b.fcb; }

DosCounts theCounts;

// Which of the host names that share an 8.3 name DOS sees: the upper-case
// one, else the lower-case one, else the first in byte order. So the two
// direct look-ups settle most names without reading the directory.
int preference(const FcbName& fcb, std::string_view hostName) {
    char form[12];
    size_t length = 0;
    for (int i = 0; i < 8 && fcb[i] != ' '; ++i) form[length++] = fcb[i];
    if (fcb[8] != ' ') {
        form[length++] = '.';
        for (int i = 8; i < 11 && fcb[i] != ' '; ++i) form[length++] = fcb[i];
    }
    if (hostName.size() != length) return 2;
    if (std::memcmp(hostName.data(), form, length) == 0) return 0;
    for (size_t i = 0; i < length; ++i)
        if (hostName[i] != lower(form[i])) return 2;
    return 1;
}

// Host names in byte order (as std::string compares them), their first
// sixteen bytes compared as numbers.
void sortByName(std::vector<uint32_t>& items, const std::vector<hostfs::DirectoryListing::Item>& listed,
                const char* text) {
    struct Key {
        uint64_t first, second;
        uint32_t item;
    };
    static std::vector<Key> keys;
    keys.resize(items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        const hostfs::DirectoryListing::Item& i = listed[items[k]];
        unsigned char bytes[16] = {};  // a shorter name, NULs after it, comes first
        std::memcpy(bytes, text + i.at, std::min<size_t>(16, i.length));
        uint64_t first, second;
        std::memcpy(&first, bytes, 8);
        std::memcpy(&second, bytes + 8, 8);
        keys[k] = {__builtin_bswap64(first), __builtin_bswap64(second), items[k]};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        const hostfs::DirectoryListing::Item &x = listed[a.item], &y = listed[b.item];
        return std::string_view(text + x.at, x.length) < std::string_view(text + y.at, y.length);
    });
    for (size_t k = 0; k < items.size(); ++k) items[k] = keys[k].item;
}

// A DOS name of the directory being read, by the index of its host name
// in the listing: sorted by the name, then by preference and host name.
struct Named {
    FcbName fcb;
    uint8_t preference;
    uint32_t item;
};

// The DOS names of a host directory, sorted: its valid 8.3 names (one for
// each 8.3 name), and an alias for every other name that does not start
// with a point. A name keeps the alias it was given before; the others get
// theirs in byte order, each the smallest "~N" free in its group, so a
// directory with the same names gives the same aliases on every run. An
// alias given before wins over an 8.3 name that appeared later.
//
// Its cost is a sort of the names: the listing is one block of text, the
// names are sorted as small keys, the names aliases may not take are a
// hash table, and the entries are made once, in order.
std::shared_ptr<Entries> readEntries(const std::string& hostDir) {
    ++theCounts.directoryReadings;
    auto entries = std::make_shared<Entries>();
    hostfs::DirectoryListing listing;
    if (!hostfs::listDirectory(hostDir, listing)) return entries;
    // The entries view their names where the listing read them.
    entries->listed = std::make_shared<const std::string>(std::move(listing.names));
    listing.names.clear();
    const char* const text = entries->listed->data();
    GivenAliases& given = givenAliases[hostDir];
    auto nameOf = [&](uint32_t item) {
        return std::string_view(text + listing.items[item].at, listing.items[item].length);
    };
    // Kept from one reading to the next (one machine, one reading at a
    // time), so that a large directory read again touches no fresh memory.
    static std::vector<Named> named;  // 8.3 names
    static std::vector<Named> kept;   // names with an alias given before, by it
    static std::vector<uint32_t> others;
    static std::vector<Named> made;  // the aliases given now, sorted by them
    named.clear();
    kept.clear();
    others.clear();
    made.clear();
    named.reserve(listing.items.size());
    // Every alias holds a '~' in its base: an 8.3 name without one is none.
    auto hasTilde = [](const FcbName& f) { return std::memchr(f.data(), '~', 8) != nullptr; };
    bool tilded = false;
    for (uint32_t item = 0; item < listing.items.size(); ++item) {
        const std::string_view n = nameOf(item);
        if (n[0] == '.') continue;  // hidden, as on the host
        FcbName fcb;
        if (parseName(n, fcb, false)) {
            named.push_back({fcb, 0, item});
            tilded = tilded || hasTilde(fcb);
        } else if (const FcbName* alias = given.aliasOf(n)) {
            // Only a name that is no 8.3 name is given an alias.
            kept.push_back({*alias, 2, item});
        } else {
            others.push_back(item);
        }
    }
    // An 8.3 name that is an alias given before is that alias's.
    if (tilded && !kept.empty()) {
        FcbTable keptAliases(kept.size());
        for (const Named& d : kept) keptAliases.insert(d.fcb);
        named.erase(std::remove_if(named.begin(), named.end(),
                                   [&](const Named& d) { return hasTilde(d.fcb) && keptAliases.find(d.fcb); }),
                    named.end());
    }
    for (Named& d : named) d.preference = uint8_t(preference(d.fcb, nameOf(d.item)));
    std::sort(named.begin(), named.end(), [&](const Named& a, const Named& b) {
        if (!sameFcb(a.fcb, b.fcb)) return fcbLess(a.fcb, b.fcb);
        if (a.preference != b.preference) return a.preference < b.preference;
        return nameOf(a.item) < nameOf(b.item);
    });
    named.erase(std::unique(named.begin(), named.end(), [](const Named& a, const Named& b) { return sameFcb(a.fcb, b.fcb); }),
                named.end());
    // The aliases kept are each one name's, and no 8.3 name left is one.
    std::sort(kept.begin(), kept.end(), [](const Named& a, const Named& b) { return fcbLess(a.fcb, b.fcb); });

    if (!others.empty()) {
        sortByName(others, listing.items, text);
        TakenAliases taken;
        for (const Named& d : named) taken.take(d.fcb);
        for (const FcbName& alias : given.aliases) taken.take(alias);
        FcbTable nextNumber;  // the next number to try, by group
        made.reserve(others.size());
        for (uint32_t item : others) {
            const AliasParts parts = aliasParts(nameOf(item));
            uint32_t& next = *nextNumber.slot(aliasGroup(parts));
            if (next == 0) next = 1;
            FcbName fcb;
            if (!taken.takeFirstFree(parts, next, fcb)) continue;  // ten million alike: no alias left
            ++next;
            made.push_back({fcb, 2, item});
        }
        std::sort(made.begin(), made.end(), [](const Named& a, const Named& b) { return fcbLess(a.fcb, b.fcb); });
        given.give(made.size(), [&](size_t k) { return made[k].fcb; }, [&](size_t k) { return nameOf(made[k].item); });
    }
    // The three sorted lists into one: no name is in two of them.
    entries->list.reserve(named.size() + kept.size() + made.size());
    auto add = [&](const Named& d) { entries->list.push_back({d.fcb, nameOf(d.item), listing.items[d.item].type}); };
    size_t a = 0, b = 0, c = 0;
    while (a < named.size() || b < kept.size() || c < made.size()) {
        const Named* next = a < named.size() ? &named[a] : nullptr;
        size_t* from = &a;
        if (b < kept.size() && (!next || fcbLess(kept[b].fcb, next->fcb))) next = &kept[b], from = &b;
        if (c < made.size() && (!next || fcbLess(made[c].fcb, next->fcb))) next = &made[c], from = &c;
        add(*next);
        ++*from;
    }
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

bool parseName(std::string_view text, FcbName& fcb, bool wildcards, bool cutToFit) {
    size_t point = text.find('.');
    std::string_view base = text.substr(0, point);
    std::string_view ext = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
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

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    return path.append(name);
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
        if (std::string_view given; dir->second.hostNameOf(fcb, given)) {
            status = statusOf(join(hostDir, std::string(given)));
            if (status.kind != hostfs::Kind::Missing) {
                hostName = given;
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
        if (!entries.created) entries.created = std::make_shared<std::deque<std::string>>();
        entries.created->push_back(hostName);
        DosEntry e{fcb, entries.created->back(), hostfs::EntryType::File};
        entries.list.insert(std::lower_bound(entries.list.begin(), entries.list.end(), e, byName), e);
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
