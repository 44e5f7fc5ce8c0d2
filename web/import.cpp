// The import checks: a .MUR file's 86-byte header and a .BIN file's BLOAD
// header and counts, against the bytes that follow them.
#include "web/import.h"

#include <cctype>
#include <cstring>

#include "files/header.h"

namespace web {

namespace {

// Only the name's letters are raised to capitals, so `extension` must be given in capitals:
// "a.mur" matches ".MUR".
bool endsWith(const char* name, const char* extension) {
    size_t n = std::strlen(name), e = std::strlen(extension);
    // Without this the unsigned `n - e` below would wrap round for a short name.
    if (n < e) return false;
    for (size_t i = 0; i < e; ++i)
        if (std::toupper(static_cast<unsigned char>(name[n - e + i])) != extension[i]) return false;
    return true;
}

// The page takes only files whose headers tell the truth about what
// follows them, and that the editor loads whole. Each kind's damages in
// the order the page looks at them: the first one found is what it says.
// A file that only ends early (CountBeyondFile) is taken: Load takes what
// it holds and warns, as on the desktop.
constexpr HeaderDamage kMurRefusals[] = {
    HeaderDamage::ShortHeader,    HeaderDamage::NoSpeed,          HeaderDamage::NegativeCount,
    HeaderDamage::CountBelowFile, HeaderDamage::TooLongForEditor,
};
static_assert(sizeof kMurRefusals / sizeof kMurRefusals[0] == 5);
constexpr HeaderDamage kBinRefusals[] = {
    HeaderDamage::ShortHeader,    HeaderDamage::NotBload, HeaderDamage::CountsDisagree,
    HeaderDamage::CountBelowFile, HeaderDamage::NoSpeed,
};
static_assert(sizeof kBinRefusals / sizeof kBinRefusals[0] == 5);

// The characters DOS takes in a name besides letters and digits.
bool isNameChar(unsigned char c) {
    return std::isalnum(c) ? c < 0x80 : c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// "NAME.EXT", "NAME" or "NAME.": one to eight name characters, then at
// most three after one point.
bool isDosName(const std::string& name) {
    size_t point = name.find('.');
    std::string base = name.substr(0, point);
    std::string ext = point == std::string::npos ? "" : name.substr(point + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    for (char c : base + ext)
        if (!isNameChar(static_cast<unsigned char>(c))) return false;
    return true;
}

// The characters of a part of a long name that can stand in an 8.3 name,
// in capitals: blanks and points left out, any other character '_' (one
// for a character of several UTF-8 bytes), as DOS makes an alias.
std::string aliasCharacters(const std::string& part) {
    std::string s;
    for (char c : part) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b == ' ' || b == '.' || (b & 0xC0) == 0x80) continue;
        s += isNameChar(b) ? char(std::toupper(b)) : '_';
    }
    return s;
}

}  // namespace

bool isSoundFileName(const char* name) { return endsWith(name, ".MUR") || endsWith(name, ".BIN"); }

std::string importName(const char* name) {
    std::string s;
    // The cast matters for letters beyond ASCII: toupper is undefined for a negative char.
    for (const char* p = name; *p; ++p) s += char(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

std::string driveName(const char* name, const std::function<bool(const std::string&)>& taken) {
    std::string upper = importName(name);
    if (isDosName(upper)) return upper;
    std::string whole = name;
    size_t point = whole.rfind('.');
    if (point == std::string::npos || point == 0) point = whole.size();
    std::string base = aliasCharacters(whole.substr(0, point));
    std::string ext = point < whole.size() ? aliasCharacters(whole.substr(point + 1)).substr(0, 3) : "";
    if (base.empty()) base = "_";
    for (unsigned n = 1;; ++n) {
        std::string number = "~" + std::to_string(n);
        std::string alias = base.substr(0, 8 - number.size()) + number + (ext.empty() ? "" : "." + ext);
        if (!taken(alias) || number.size() == 7) return alias;
    }
}

const char* importWarning(const char* name, const uint8_t* bytes, int32_t count) {
    if (importProblem(name, bytes, count)) return nullptr;
    SoundFileKind kind = endsWith(name, ".MUR") ? SoundFileKind::Mur : SoundFileKind::Bin;
    HeaderDamages damages = kind == SoundFileKind::Mur ? readMurStart(bytes, count, count).damages
                                                        : readBinStart(bytes, count, count).damages;
    return damages.has(HeaderDamage::CountBeyondFile) ? damageWords(kind, HeaderDamage::CountBeyondFile).load : nullptr;
}

const char* importProblem(const char* name, const uint8_t* bytes, int32_t count) {
    // Load lists no name that starts with a point (as the host hides it).
    if (name[0] == '.') return "a name that starts with a point is hidden on drive C:";
    if (endsWith(name, ".MUR")) {
        HeaderDamages damages = readMurStart(bytes, count, count).damages;
        for (HeaderDamage d : kMurRefusals)
            if (damages.has(d)) return damageWords(SoundFileKind::Mur, d).import;
        return nullptr;
    }
    if (endsWith(name, ".BIN")) {
        HeaderDamages damages = readBinStart(bytes, count, count).damages;
        for (HeaderDamage d : kBinRefusals)
            if (damages.has(d)) return damageWords(SoundFileKind::Bin, d).import;
        return nullptr;
    }
    return "only .MUR and .BIN files go onto drive C:";
}

}  // namespace web
