// What the page's Import takes onto drive C:: .MUR and .BIN files whose
// headers tell the truth about what follows them, or that only end early
// (with Load's warning), under the names that Load shows, and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "files/formats.h"
#include "files/header.h"
#include "web/import.h"

namespace {

// The count in the header (`claimed`) and the bytes after it (`held`) are given apart, so that a
// case can make them disagree: murFile(3600, 186, 100) says 186 and is followed by 100. The header
// is copied over the start of the full-sized vector, which leaves 0x55 in each byte behind it.
std::vector<uint8_t> murFile(int16_t bytesPerSecond, int32_t claimed, int32_t held) {
    MurHeader header{};
    std::strcpy(header.description, "said");
    setMurBytesPerSecond(header, bytesPerSecond);
    setMurByteCount(header, claimed);
    std::vector<uint8_t> bytes(sizeof header + size_t(held), 0x55);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// The header is 11 bytes: the id, then five little-endian words at 1, 3, 5, 7 and 9. The load
// length counts from byte 7 on, so it takes in the timing and count words: for 100 samples it is 4
// + 100 = 104. Nothing here ties the load length, the count word and `held` together; each case
// picks them.
std::vector<uint8_t> binFile(uint8_t id, int32_t loadLength, uint16_t timingValue, uint16_t countWord, int32_t held) {
    std::vector<uint8_t> bytes(11 + size_t(held), 0x55);
    bytes[0] = id;
    writeLe16(&bytes[1], kBloadSegment);
    writeLe16(&bytes[3], kBloadOffset);
    writeLe16(&bytes[5], uint16_t(loadLength));
    writeLe16(&bytes[7], timingValue);
    writeLe16(&bytes[9], countWord);
    return bytes;
}

TEST(WebImport, TakesOnlyFilesWhoseHeadersTellTheTruth) {
    constexpr const char* kWrongCount = "its header's sample count is not what follows it";
    constexpr const char* kNoSpeed = "its header gives no recording speed";
    constexpr const char* kShort = "WARNING: File is shorter than its header says";
    // No row sets both `problem` and `warning`: a refused file is expected to give no warning,
    // even where it also ends early.
    struct Case {
        const char* what;
        const char* name;
        std::vector<uint8_t> bytes;
        const char* problem;  // nullptr: taken
        const char* warning;  // what Load will say of a file taken
    };
    // Some rows fix which complaint wins when two apply: a .MUR with speed 0 and count -1 is
    // refused for its speed, a .BIN with timing 0 and a wrong count word for its count. A count
    // above what follows (186 over 100) is taken with the warning, one below it (99 over 100) is
    // refused. The rows ".mur" and "said.wav" hold the same bytes as the first row, so the name
    // alone refuses them.
    const Case cases[] = {
        // what, name, bytes, the problem or Load's warning
        {"a .MUR", "said.mur", murFile(3600, 100, 100), nullptr, nullptr},
        {"an empty .MUR", "SAID.MUR", murFile(3600, 0, 0), nullptr, nullptr},
        {"a .MUR that ends early", "said.mur", murFile(3600, 186, 100), nullptr, kShort},
        {"a .MUR that ends at its header", "said.mur", murFile(3600, 100, 0), nullptr, kShort},
        {"a .MUR claiming less than it holds", "said.mur", murFile(3600, 99, 100), kWrongCount, nullptr},
        {"a .MUR claiming a negative count", "said.mur", murFile(3600, -1, 0), kWrongCount, nullptr},
        {"a .MUR without a speed", "said.mur", murFile(0, 100, 100), kNoSpeed, nullptr},
        {"a .MUR without a speed that ends early", "said.mur", murFile(0, 186, 100), kNoSpeed, nullptr},
        {"a .MUR without a speed or a count", "said.mur", murFile(0, -1, 100), kNoSpeed, nullptr},
        {"a .MUR too long for the editor", "said.mur", murFile(3600, kEditorBufferBytes + 1, kEditorBufferBytes + 1),
         "it is too long for the editor", nullptr},
        {"a .MUR as long as the editor's buffer", "said.mur", murFile(3600, kEditorBufferBytes, kEditorBufferBytes),
         nullptr, nullptr},
        {"a .MUR shorter than its header", "said.mur", std::vector<uint8_t>(85, 0),
         "it is shorter than a .MUR file's header", nullptr},
        {"a .MUR named only by its extension", ".mur", murFile(3600, 100, 100),
         "a name that starts with a point is hidden on drive C:", nullptr},
        {"a .BIN", "said.bin", binFile(kBloadId, 104, 166, 100, 100), nullptr, nullptr},
        {"a .BIN that ends early", "said.bin", binFile(kBloadId, 104, 166, 100, 60), nullptr, kShort},
        {"a .BIN that is no BLoad file", "said.bin", binFile(0xFE, 104, 166, 100, 100), "it is not a BLoad format file",
         nullptr},
        {"a .BIN whose count word lies", "said.bin", binFile(kBloadId, 104, 166, 99, 100), kWrongCount, nullptr},
        {"a .BIN whose load length lies", "said.bin", binFile(kBloadId, 204, 166, 100, 100), kWrongCount, nullptr},
        {"a .BIN without a speed", "said.bin", binFile(kBloadId, 104, 0, 100, 100), kNoSpeed, nullptr},
        {"a .BIN without a speed whose count lies", "said.bin", binFile(kBloadId, 104, 0, 99, 100), kWrongCount,
         nullptr},
        {"a .BIN shorter than its header", "said.bin", std::vector<uint8_t>(10, kBloadId),
         "it is shorter than a .BIN file's header", nullptr},
        {"another name", "said.wav", murFile(3600, 100, 100), "only .MUR and .BIN files go onto drive C:", nullptr},
    };
    // A row lost in an edit stops the build here; a new row means raising the number.
    static_assert(sizeof cases / sizeof cases[0] == 22);
    for (const Case& c : cases) {
        int32_t count = int32_t(c.bytes.size());
        // EXPECT_STREQ compares the characters and takes nullptr as equal to nullptr only, so an
        // empty text would not pass for "no problem".
        EXPECT_STREQ(web::importProblem(c.name, c.bytes.data(), count), c.problem) << c.what;
        EXPECT_STREQ(web::importWarning(c.name, c.bytes.data(), count), c.warning) << c.what;
    }
    // The warning is Load's own.
    EXPECT_STREQ(kShort, damageWords(SoundFileKind::Mur, HeaderDamage::CountBeyondFile).load);
}

// Drive C:'s name for an import is the name Load lists: the file's own 8.3
// name, or the alias DOS gives a long host name, numbered past the names
// already there.
TEST(WebImport, TakesTheNameThatLoadShows) {
    const std::string seventy = std::string(66, 'a') + ".mur";
    struct Case {
        const char* what;
        std::string name;
        std::set<std::string> there;  // drive C:'s names
        const char* drive;
    };
    // A name that fits 8.3 is kept even when it is there already, while a shortened one steps on
    // to the next number. The alias takes up to six characters of the base once blanks and inner
    // points are dropped: "take.two" gives TAKETW~1, "said" stays whole in SAID~1. The two bytes
    // of an accented letter give one underscore.
    const Case cases[] = {
        // what, name, the names already on drive C:, the name it takes
        {"an 8.3 name", "said.mur", {}, "SAID.MUR"},
        {"an 8.3 name already there", "said.mur", {"SAID.MUR"}, "SAID.MUR"},
        {"a base of eight", "recorded.bin", {}, "RECORDED.BIN"},
        {"a name 70 characters long", seventy, {}, "AAAAAA~1.MUR"},
        {"a name with blanks and brackets", "my recording (1).mur", {}, "MYRECO~1.MUR"},
        {"the same long name again", "my recording (1).mur", {"MYRECO~1.MUR"}, "MYRECO~2.MUR"},
        {"a base of nine", "recording.mur", {}, "RECORD~1.MUR"},
        {"two points", "take.two.mur", {}, "TAKETW~1.MUR"},
        {"a character of two bytes", "\xc3\xa9t\xc3\xa9.mur", {}, "_T_~1.MUR"},
        {"a long extension kept to three", "said.murx", {}, "SAID~1.MUR"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 10);
    for (const Case& c : cases) {
        // driveName learns through this callback which names are taken, so the test needs no
        // drive. The sets hold upper-case names, and it has to ask in that form to find them.
        std::string got = web::driveName(c.name.c_str(), [&](const std::string& n) { return c.there.count(n) > 0; });
        EXPECT_EQ(got, c.drive) << c.what;
    }
}

TEST(WebImport, NamesTheFilesAsDosShowsThem) {
    struct Case {
        const char* name;
        const char* stored;
        bool soundFile;
    };
    // isSoundFileName gets the name as typed, not as stored, so it has to accept "Said.Bin" in
    // mixed case. "mur" has no point, so it has no extension to go by.
    const Case cases[] = {
        {"said.mur", "SAID.MUR", true},
        {"Said.Bin", "SAID.BIN", true},
        {"SAID.MUR", "SAID.MUR", true},
        {"said.wav", "SAID.WAV", false},
        {"mur", "MUR", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(web::importName(c.name), c.stored) << c.name;
        EXPECT_EQ(web::isSoundFileName(c.name), c.soundFile) << c.name;
    }
}

}  // namespace
