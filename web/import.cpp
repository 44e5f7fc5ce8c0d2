// The import checks: a .MUR file's 86-byte header and a .BIN file's BLOAD
// header and counts, against the bytes that follow them.
#include "web/import.h"

#include <cctype>
#include <cstring>

#include "files/formats.h"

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

}  // namespace

bool isSoundFileName(const char* name) { return endsWith(name, ".MUR") || endsWith(name, ".BIN"); }

std::string importName(const char* name) {
    std::string s;
    // The cast matters for letters beyond ASCII: toupper is undefined for a negative char.
    for (const char* p = name; *p; ++p) s += char(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

// The reasons are fixed strings that the caller need not free, worded to stand between "was not
// imported: " and a full stop. Each length check comes before the header is copied out, so a short
// file is never read past its end.
const char* importProblem(const char* name, const uint8_t* bytes, int32_t count) {
    if (endsWith(name, ".MUR")) {
        if (count < int32_t(sizeof(MurHeader))) return "it is shorter than a .MUR file's header";
        MurHeader header;
        std::memcpy(&header, bytes, sizeof header);
        if (murBytesPerSecond(header) <= 0) return "its header gives no recording speed";
        int32_t claimed = murByteCount(header);
        // With the 86-byte header, a file of 1086 bytes must claim exactly 1000.
        if (claimed != count - int32_t(sizeof header)) return "its header's sample count is not what follows it";
        if (claimed > kEditorBufferBytes) return "it is too long for the editor";
        return nullptr;
    }
    if (endsWith(name, ".BIN")) {
        int32_t headerBytes = int32_t(sizeof(BloadHeader) + sizeof(BinCounts));
        if (count < headerBytes) return "it is shorter than a .BIN file's header";
        BloadHeader header;
        BinCounts counts;
        std::memcpy(&header, bytes, sizeof header);
        std::memcpy(&counts, bytes + sizeof header, sizeof counts);
        if (header.bloadId != kBloadId) return "it is not a BLoad format file";
        int32_t claimed = int32_t(bloadLoadLength(header)) - 4;
        // Three counts must agree: a load length of 1004 claims 1000, so `byteCount` must say 1000
        // and 1000 bytes must follow the headers. A load length below 4 comes out negative and is
        // refused.
        if (claimed < 0 || readLe16(counts.byteCount) != claimed || claimed != count - headerBytes)
            return "its header's sample count is not what follows it";
        if (speedOfTimingValue(readLe16(counts.timingValue)) <= 0) return "its header gives no recording speed";
        return nullptr;
    }
    return "only .MUR and .BIN files go onto drive C:";
}

}  // namespace web
