// Files the benchmarks make for the programs they run: a .MUR file of a tone
// and a 16-bit mono WAV file, written byte by byte so that no benchmark
// depends on the code it measures to make its input.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace benchfiles {

inline void put32(std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); }
inline void put16(std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); }

// `count` sample bytes at `speed` bytes per second of a 440 Hz tone at half
// scale (first-order sigma-delta, most significant bit first), after an
// empty description.
inline void writeToneMur(const std::filesystem::path& path, int16_t speed, int32_t count) {
    std::vector<uint8_t> mur(86, 0);
    mur[80] = uint8_t(speed);
    mur[81] = uint8_t(speed >> 8);
    for (int i = 0; i < 4; ++i) mur[82 + i] = uint8_t(uint32_t(count) >> (8 * i));
    const double bitRate = 8.0 * speed;
    double integrator = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
            double x = 0.5 * std::sin(2 * M_PI * 440 * ((i * 8 + bit) / bitRate));
            bool one = integrator + x >= 0;
            integrator += x - (one ? 1 : -1);
            byte = uint8_t((byte << 1) | (one ? 1 : 0));
        }
        mur.push_back(byte);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(mur.data()), std::streamsize(mur.size()));
}

inline void writeWav16(const std::filesystem::path& path, const std::vector<int16_t>& pcm, uint32_t rate) {
    std::ofstream f(path, std::ios::binary);
    uint32_t data = uint32_t(pcm.size() * 2);
    f.write("RIFF", 4);
    put32(f, 36 + data);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);  // PCM
    put16(f, 1);  // mono
    put32(f, rate);
    put32(f, rate * 2);
    put16(f, 2);
    put16(f, 16);
    f.write("data", 4);
    put32(f, data);
    f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(data));
}

}  // namespace benchfiles
