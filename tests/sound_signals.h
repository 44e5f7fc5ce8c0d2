// Signals for the sound driver's tests: speech made by espeak-ng, noise,
// tones, WAV files, byte densities and a delay-matched signal-to-noise ratio.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sound/finder.h"
#include "tests/scratch.h"

namespace soundsignals {

struct Audio {
    std::vector<float> samples;  // mono
    int rate = 0;
};

inline Audio readWav(const std::string& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    std::vector<float> frames(size_t(info.frames) * size_t(info.channels));
    sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    a.rate = info.samplerate;
    a.samples.resize(size_t(got));
    for (sf_count_t i = 0; i < got; ++i) {
        float sum = 0;
        for (int c = 0; c < info.channels; ++c) sum += frames[size_t(i) * size_t(info.channels) + size_t(c)];
        a.samples[size_t(i)] = sum / float(info.channels);
    }
    return a;
}

// Writes `a` with `channels` copies of each sample in `format`.
inline bool writeWav(const std::string& path, const Audio& a, int format, int channels = 1) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    std::vector<float> frames;
    for (float s : a.samples) frames.insert(frames.end(), size_t(channels), s);
    sf_writef_float(f, frames.data(), sf_count_t(a.samples.size()));
    sf_close(f);
    return true;
}

inline bool haveCommand(const char* name) {
    std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// A temporary directory for one test program, removed with all in it when
// the program ends (after the global test environments' TearDown, so after
// any server started there has stopped).
inline std::string scratchDirectory() {
    static std::string dir;
    if (dir.empty()) {
        dir = makeScratchDirectory();
        if (dir.empty()) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
    }
    return dir;
}

// Two sentences of American English from espeak-ng (22050 Hz), or nothing
// when espeak-ng is not there.
inline Audio speech() {
    static Audio cached;
    if (!cached.samples.empty() || !haveCommand("espeak-ng")) return cached;
    std::string path = scratchDirectory() + "/speech.wav";
    std::string command = "espeak-ng -v en-us -w " + path +
                          " 'The quick brown fox jumps over the lazy dog. She sells sea shells by the shore.'"
                          " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) cached = readWav(path);
    return cached;
}

// Uniform white noise of `rmsDb` dBFS RMS, from a fixed seed.
inline std::vector<float> noise(size_t count, double rmsDb, uint32_t seed = 12345) {
    std::vector<float> v(count);
    double amplitude = std::pow(10.0, rmsDb / 20.0) * std::sqrt(3.0);
    for (float& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = float((double(seed >> 8) / double(1 << 24) * 2 - 1) * amplitude);
    }
    return v;
}

inline std::vector<float> tone(size_t count, double hz, double rate, double amplitude) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / rate));
    return v;
}

// The share of sound bytes in bytes [from, to), by the finder's own rule
// (isSoundByte, sound/finder.h).
inline double soundShare(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    to = std::min(to, bytes.size());
    if (to <= from) return 0;
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += isSoundByte(bytes[i]);
    return double(n) / double(to - from);
}

inline double rms(const std::vector<float>& v, size_t from, size_t to) {
    to = std::min(to, v.size());
    if (to <= from) return 0;
    double e = 0;
    for (size_t i = from; i < to; ++i) e += double(v[i]) * v[i];
    return std::sqrt(e / double(to - from));
}

// The ratio in dB of `reference` to what is left of it in `test` after the
// best delay (0 to maxLag samples of test behind reference) and gain.
inline double snrDb(const std::vector<float>& reference, const std::vector<float>& test, int maxLag) {
    double best = -1e9;
    size_t n = std::min(reference.size(), test.size());
    for (int lag = 0; lag <= maxLag; ++lag) {
        double rr = 0, rt = 0, tt = 0;
        for (size_t i = 0; i + size_t(lag) < n; ++i) {
            double r = reference[i], t = test[i + size_t(lag)];
            rr += r * r;
            rt += r * t;
            tt += t * t;
        }
        if (tt <= 0 || rr <= 0) continue;
        double g = rt / tt;
        double err = rr - 2 * g * rt + g * g * tt;
        best = std::max(best, 10 * std::log10(rr / std::max(err, 1e-30)));
    }
    return best;
}

}  // namespace soundsignals
