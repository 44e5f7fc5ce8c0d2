// What the page's Import takes onto drive C:: .MUR and .BIN files whose
// headers tell the truth about what follows them, and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "files/formats.h"
#include "web/import.h"

namespace {

std::vector<uint8_t> murFile(int16_t bytesPerSecond, int32_t claimed, int32_t held) {
    MurHeader header{};
    std::strcpy(header.description, "said");
    setMurBytesPerSecond(header, bytesPerSecond);
    setMurByteCount(header, claimed);
    std::vector<uint8_t> bytes(sizeof header + size_t(held), 0x55);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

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
    struct Case {
        const char* what;
        const char* name;
        std::vector<uint8_t> bytes;
        const char* problem;  // nullptr: taken
    };
    const Case cases[] = {
        {"a .MUR", "said.mur", murFile(3600, 100, 100), nullptr},
        {"an empty .MUR", "SAID.MUR", murFile(3600, 0, 0), nullptr},
        {"a .MUR claiming more than it holds", "said.mur", murFile(3600, 186, 100), kWrongCount},
        {"a .MUR claiming less than it holds", "said.mur", murFile(3600, 99, 100), kWrongCount},
        {"a .MUR claiming a negative count", "said.mur", murFile(3600, -1, 0), kWrongCount},
        {"a .MUR without a speed", "said.mur", murFile(0, 100, 100), kNoSpeed},
        {"a .MUR without a speed or a count", "said.mur", murFile(0, -1, 100), kNoSpeed},
        {"a .MUR too long for the editor", "said.mur", murFile(3600, kEditorBufferBytes + 1, kEditorBufferBytes + 1),
         "it is too long for the editor"},
        {"a .MUR as long as the editor's buffer", "said.mur", murFile(3600, kEditorBufferBytes, kEditorBufferBytes),
         nullptr},
        {"a .MUR shorter than its header", "said.mur", std::vector<uint8_t>(85, 0),
         "it is shorter than a .MUR file's header"},
        {"a .BIN", "said.bin", binFile(kBloadId, 104, 166, 100, 100), nullptr},
        {"a .BIN that is no BLoad file", "said.bin", binFile(0xFE, 104, 166, 100, 100), "it is not a BLoad format file"},
        {"a .BIN whose count word lies", "said.bin", binFile(kBloadId, 104, 166, 99, 100), kWrongCount},
        {"a .BIN whose load length lies", "said.bin", binFile(kBloadId, 204, 166, 200, 100), kWrongCount},
        {"a .BIN without a speed", "said.bin", binFile(kBloadId, 104, 0, 100, 100), kNoSpeed},
        {"a .BIN without a speed whose count lies", "said.bin", binFile(kBloadId, 104, 0, 99, 100), kWrongCount},
        {"a .BIN shorter than its header", "said.bin", std::vector<uint8_t>(10, kBloadId),
         "it is shorter than a .BIN file's header"},
        {"another name", "said.wav", murFile(3600, 100, 100), "only .MUR and .BIN files go onto drive C:"},
    };
    for (const Case& c : cases) {
        const char* problem = web::importProblem(c.name, c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_STREQ(problem, c.problem) << c.what;
    }
}

TEST(WebImport, NamesTheFilesAsDosShowsThem) {
    struct Case {
        const char* name;
        const char* stored;
        bool soundFile;
    };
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
