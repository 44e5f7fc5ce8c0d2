// What the page's Export as WAV makes of a sound file: a WAV file of 16-bit
// mono samples at the asked rate, the decoded sound of the samples after the
// header (quiet where they are quiet, a tone where they hold one), and
// nothing for a file that Load would refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "files/formats.h"
#include "web/export.h"

namespace {

constexpr int kRateHz = 48000;

// Half a second of quiet (55h), then half a second of a tone: runs of four
// all-one and four all-zero bytes, 450 Hz at 3600 bytes a second.
std::vector<uint8_t> quietThenTone(int32_t bytesPerSecond) {
    std::vector<uint8_t> samples(size_t(bytesPerSecond), 0x55);
    for (size_t i = samples.size() / 2; i < samples.size(); ++i) samples[i] = (i / 4) % 2 ? 0x00 : 0xFF;
    return samples;
}

std::vector<uint8_t> murFile(int16_t bytesPerSecond, int32_t claimed, const std::vector<uint8_t>& samples) {
    MurHeader header{};
    setMurBytesPerSecond(header, bytesPerSecond);
    setMurByteCount(header, claimed);
    std::vector<uint8_t> bytes(sizeof header + samples.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, samples.data(), samples.size());
    return bytes;
}

std::vector<uint8_t> binFile(int16_t bytesPerSecond, const std::vector<uint8_t>& samples) {
    BloadHeader header;
    BinCounts counts;
    makeBinHeaders(bytesPerSecond, uint16_t(samples.size()), header, counts);
    std::vector<uint8_t> bytes(sizeof header + sizeof counts + samples.size());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, &counts, sizeof counts);
    std::memcpy(bytes.data() + sizeof header + sizeof counts, samples.data(), samples.size());
    return bytes;
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(to - from));
}

TEST(WebExport, DecodesTheSamplesAfterTheHeaderIntoAWavFile) {
    struct Case {
        const char* name;
        int16_t bytesPerSecond;
        bool bin;
    };
    constexpr Case kCases[] = {
        // name       speed  .BIN
        {"SAID.MUR",  3600,  false},
        {"said.mur",  1800,  false},
        {"SAID.BIN",  3600,  true},
        {"said.bin",  7200,  true},
    };
    static_assert(sizeof kCases / sizeof kCases[0] == 4);
    for (const Case& c : kCases) {
        std::vector<uint8_t> samples = quietThenTone(c.bytesPerSecond);
        std::vector<uint8_t> file = c.bin ? binFile(c.bytesPerSecond, samples)
                                          : murFile(c.bytesPerSecond, int32_t(samples.size()), samples);
        const char* problem = "unset";
        std::vector<uint8_t> wav = web::wavOfSoundFile(c.name, file.data(), int32_t(file.size()), kRateHz, problem);
        ASSERT_EQ(problem, nullptr) << c.name;
        ASSERT_GE(wav.size(), 44u) << c.name;
        const uint8_t* h = wav.data();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), "RIFF") << c.name;
        EXPECT_EQ(readLe32(h + 4), wav.size() - 8) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 8), 8), "WAVEfmt ") << c.name;
        EXPECT_EQ(readLe32(h + 16), 16u) << c.name;
        EXPECT_EQ(readLe16(h + 20), 1) << c.name;   // PCM
        EXPECT_EQ(readLe16(h + 22), 1) << c.name;   // mono
        EXPECT_EQ(readLe32(h + 24), uint32_t(kRateHz)) << c.name;
        EXPECT_EQ(readLe32(h + 28), uint32_t(2 * kRateHz)) << c.name;
        EXPECT_EQ(readLe16(h + 32), 2) << c.name;
        EXPECT_EQ(readLe16(h + 34), 16) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 36), 4), "data") << c.name;
        EXPECT_EQ(readLe32(h + 40), wav.size() - 44) << c.name;

        // One second of samples, within 1 ms: the header is not decoded
        // as sound (a .BIN file's 11 bytes would be 1.5 ms at 7200 bytes/s).
        std::vector<float> sound;
        for (size_t at = 44; at + 1 < wav.size(); at += 2) sound.push_back(int16_t(readLe16(&wav[at])) / 32768.0f);
        EXPECT_NEAR(double(sound.size()), kRateHz, kRateHz / 1000) << c.name;
        // Quiet, then the tone: 20 ms kept clear of the start, the change
        // and the end, where the filters settle.
        size_t edge = kRateHz / 50, half = sound.size() / 2;
        EXPECT_LT(rms(sound, edge, half - edge), 0.01) << c.name;
        EXPECT_GT(rms(sound, half + edge, sound.size() - edge), 0.2) << c.name;
    }
}

// A file that only ends early is the sound it holds, as Load takes it.
TEST(WebExport, GivesTheSoundThatAFileEndingEarlyHolds) {
    std::vector<uint8_t> samples(3600, 0x55);
    const char* problem = "unset";
    std::vector<uint8_t> whole = web::wavOfSoundFile("WHOLE.MUR", murFile(3600, 3600, samples).data(), 3600 + 86,
                                                     kRateHz, problem);
    std::vector<uint8_t> early = web::wavOfSoundFile("EARLY.MUR", murFile(3600, 7200, samples).data(), 3600 + 86,
                                                     kRateHz, problem);
    EXPECT_EQ(problem, nullptr);
    EXPECT_GT(early.size(), 44u + kRateHz);  // a second of sound at least
    EXPECT_EQ(early, whole);
}

TEST(WebExport, GivesNothingForAFileThatLoadRefuses) {
    std::vector<uint8_t> samples(3600, 0x55);
    std::vector<uint8_t> lying = murFile(3600, 3600 - 86, samples);  // counts fewer bytes than follow
    std::vector<uint8_t> text = {'n', 'o', 't', 'e', 's'};
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
    };
    const Case cases[] = {
        // name        bytes
        {"LYING.MUR",  &lying},
        {"NOTES.TXT",  &text},
        {"SHORT.BIN",  &text},
    };
    for (const Case& c : cases) {
        const char* problem = nullptr;
        std::vector<uint8_t> wav = web::wavOfSoundFile(c.name, c.bytes->data(), int32_t(c.bytes->size()), kRateHz, problem);
        EXPECT_TRUE(wav.empty()) << c.name;
        EXPECT_NE(problem, nullptr) << c.name;
    }
}

}  // namespace
