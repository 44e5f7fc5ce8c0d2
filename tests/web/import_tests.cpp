// What the page's Import takes onto drive C:: .MUR and .BIN files whose
// headers tell the truth about what follows them, and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "files/formats.h"
#include "web/import.h"

namespace {

// The claimed count goes into the header while held sets how many bytes of 55h really follow, so a
// case can make the two disagree, as with 186 claimed over 100 held. held must not be negative,
// since the cast to size_t would turn it into a huge length.
std::vector<uint8_t> murFile(int16_t bytesPerSecond, int32_t claimed, int32_t held) {
    MurHeader header{};
    std::strcpy(header.description, "said");
    setMurBytesPerSecond(header, bytesPerSecond);
    setMurByteCount(header, claimed);
    std::vector<uint8_t> bytes(sizeof header + size_t(held), 0x55);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// The timing and count words at offsets 7 and 9 belong to the loaded data, so a truthful load
// length is held + 4: 100 bytes held need 104. The length is cut to 16 bits when it is written.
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
    struct Case {
        const char* what;
        const char* name;
        std::vector<uint8_t> bytes;
        bool taken;
    };
    // The overlong .MUR claims exactly what it holds, so only the size limit can refuse it. The
    // .BIN with load length 204 and count word 200 agrees with itself, and only a comparison with
    // the 100 bytes held shows the lie. The .wav case carries valid .MUR bytes, so its refusal
    // rests on the name.
    const Case cases[] = {
        {"a .MUR", "said.mur", murFile(3600, 100, 100), true},
        {"an empty .MUR", "SAID.MUR", murFile(3600, 0, 0), true},
        {"a .MUR claiming more than it holds", "said.mur", murFile(3600, 186, 100), false},
        {"a .MUR claiming less than it holds", "said.mur", murFile(3600, 99, 100), false},
        {"a .MUR claiming a negative count", "said.mur", murFile(3600, -1, 0), false},
        {"a .MUR without a speed", "said.mur", murFile(0, 100, 100), false},
        {"a .MUR too long for the editor", "said.mur", murFile(3600, kEditorBufferBytes + 1, kEditorBufferBytes + 1), false},
        {"a .MUR shorter than its header", "said.mur", std::vector<uint8_t>(85, 0), false},
        {"a .BIN", "said.bin", binFile(kBloadId, 104, 166, 100, 100), true},
        {"a .BIN that is no BLoad file", "said.bin", binFile(0xFE, 104, 166, 100, 100), false},
        {"a .BIN whose count word lies", "said.bin", binFile(kBloadId, 104, 166, 99, 100), false},
        {"a .BIN whose load length lies", "said.bin", binFile(kBloadId, 204, 166, 200, 100), false},
        {"a .BIN without a speed", "said.bin", binFile(kBloadId, 104, 0, 100, 100), false},
        {"a .BIN shorter than its header", "said.bin", std::vector<uint8_t>(10, kBloadId), false},
        {"another name", "said.wav", murFile(3600, 100, 100), false},
    };
    for (const Case& c : cases) {
        // A null result means the file is taken; otherwise the text is the reason, which a failing
        // case prints.
        const char* problem = web::importProblem(c.name, c.bytes.data(), int32_t(c.bytes.size()));
        EXPECT_EQ(problem == nullptr, c.taken) << c.what << ": " << (problem ? problem : "taken");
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
    // isSoundFileName gets the name as given, not the stored one, so it has to accept either case
    // itself.
    for (const Case& c : cases) {
        EXPECT_EQ(web::importName(c.name), c.stored) << c.name;
        EXPECT_EQ(web::isSoundFileName(c.name), c.soundFile) << c.name;
    }
}

}  // namespace
