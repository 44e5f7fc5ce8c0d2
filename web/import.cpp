// The import checks: a .MUR file's 86-byte header and a .BIN file's BLOAD
// header and counts, against the bytes that follow them.
#include "web/import.h"

#include <cctype>
#include <cstring>

#include "files/header.h"

namespace web {

namespace {

bool endsWith(const char* name, const char* extension) {
    size_t n = std::strlen(name), e = std::strlen(extension);
    if (n < e) return false;
    for (size_t i = 0; i < e; ++i)
        if (std::toupper(static_cast<unsigned char>(name[n - e + i])) != extension[i]) return false;
    return true;
}

// The page takes only files whose headers tell the truth about what
// follows them, and that the editor loads whole. Each kind's damages in
// the order the page looks at them: the first one found is what it says.
constexpr HeaderDamage kMurRefusals[] = {
    HeaderDamage::ShortHeader,     HeaderDamage::NoSpeed,        HeaderDamage::NegativeCount,
    HeaderDamage::CountBeyondFile, HeaderDamage::CountBelowFile, HeaderDamage::TooLongForEditor,
};
static_assert(sizeof kMurRefusals / sizeof kMurRefusals[0] == 6);
constexpr HeaderDamage kBinRefusals[] = {
    HeaderDamage::ShortHeader,     HeaderDamage::NotBload,       HeaderDamage::CountsDisagree,
    HeaderDamage::CountBeyondFile, HeaderDamage::CountBelowFile, HeaderDamage::NoSpeed,
};
static_assert(sizeof kBinRefusals / sizeof kBinRefusals[0] == 6);

}  // namespace

bool isSoundFileName(const char* name) { return endsWith(name, ".MUR") || endsWith(name, ".BIN"); }

std::string importName(const char* name) {
    std::string s;
    for (const char* p = name; *p; ++p) s += char(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

const char* importProblem(const char* name, const uint8_t* bytes, int32_t count) {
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
