// Export as WAV: the samples of a .MUR or .BIN file, after the header that
// import.cpp checks, through the codec's decoder at the file's speed, and
// written as 16-bit PCM after a 44-byte RIFF header.
#include "web/export.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "codec/codec.h"
#include "files/formats.h"
#include "web/import.h"

namespace web {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void putTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

std::vector<uint8_t> wavOfSoundFile(const char* name, const uint8_t* bytes, int32_t count, int rateHz,
                                    const char*& problem) {
    problem = importProblem(name, bytes, count);
    if (problem) return {};
    // The header told the truth (importProblem), and the name said which
    // kind it is: the samples are the rest.
    size_t length = std::strlen(name);
    bool mur = std::toupper(static_cast<unsigned char>(name[length - 3])) == 'M';
    int32_t headerBytes;
    double bytesPerSecond;
    if (mur) {
        MurHeader header;
        std::memcpy(&header, bytes, sizeof header);
        headerBytes = int32_t(sizeof header);
        bytesPerSecond = murBytesPerSecond(header);
    } else {
        BinCounts counts;
        std::memcpy(&counts, bytes + sizeof(BloadHeader), sizeof counts);
        headerBytes = int32_t(sizeof(BloadHeader) + sizeof(BinCounts));
        bytesPerSecond = speedOfTimingValue(readLe16(counts.timingValue));
    }

    std::vector<float> sound;
    codec::Decoder decoder;
    if (!codec::startDecoder(decoder, bytesPerSecond, rateHz)) {
        problem = "its speed cannot be played";
        return {};
    }
    codec::decode(decoder, bytes + headerBytes, size_t(count - headerBytes), sound);
    codec::finishDecoder(decoder, sound);
    codec::stopDecoder(decoder);

    std::vector<uint8_t> wav;
    uint32_t dataBytes = uint32_t(sound.size() * 2);
    wav.reserve(44 + dataBytes);
    putTag(wav, "RIFF");
    put32(wav, 36 + dataBytes);
    putTag(wav, "WAVE");
    putTag(wav, "fmt ");
    put32(wav, 16);
    put16(wav, 1);  // PCM
    put16(wav, 1);  // mono
    put32(wav, uint32_t(rateHz));
    put32(wav, uint32_t(rateHz) * 2);
    put16(wav, 2);
    put16(wav, 16);
    putTag(wav, "data");
    put32(wav, dataBytes);
    for (float x : sound) put16(wav, uint16_t(int16_t(std::lrint(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)))));
    return wav;
}

}  // namespace web
