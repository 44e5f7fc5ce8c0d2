// The played word's intelligibility (STOI, tests/stoi.h) through the codec
// at every speed and peak level, as murconv makes it (IN.wav to X.mur to
// OUT.wav at 48 kHz): a fall of more than 0.02 anywhere fails, and so does
// a level that plays more than 0.02 under its speed's best (loud speech as
// cleanly as quiet). The words are made by espeak-ng at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "tests/played_word.h"
#include "tests/sound_signals.h"
#include "tests/stoi.h"

using namespace soundsignals;

namespace {
constexpr double kRate = 48000;

// Three words, three voices, two languages.
struct Word {
    const char* voice;
    const char* text;
};
constexpr Word kWords[] = {
    // voice   text
    {"en",     "seven hundred fish"},
    {"en+f3",  "thank you very much"},
    {"de",     "guten Morgen"},
};
static_assert(std::size(kWords) == 3);

// The mean STOI of the three words as measured, by speed and peak level:
// with the offset's room, the tilt at 3600 bytes/s and nothing clipped
// ahead of the modulator (0.812-0.828, 0.908-0.912 and 0.938-0.940
// before).
struct Figure {
    double bytesPerSecond, peakDb, stoi;
};
constexpr Figure kFigures[] = {
    // bytes/s  peak dBFS  STOI
    {3600,      -6,        0.862},
    {3600,      -18,       0.863},
    {3600,      -30,       0.862},
    {3600,      -40,       0.862},
    {8000,      -6,        0.915},
    {8000,      -18,       0.915},
    {8000,      -30,       0.915},
    {8000,      -40,       0.916},
    {20000,     -6,        0.943},
    {20000,     -18,       0.942},
    {20000,     -30,       0.943},
    {20000,     -40,       0.946},
};
static_assert(std::size(kFigures) == 12);
constexpr double kLargestFall = 0.02;

// The word at 48 kHz, or nothing when espeak-ng is not there.
std::vector<float> word(const Word& w, int index) {
    if (!haveCommand("espeak-ng")) return {};
    const std::string path = scratchDirectory() + "/word" + std::to_string(index) + ".wav";
    const std::string command =
        std::string("espeak-ng -v ") + w.voice + " -w " + path + " '" + w.text + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    std::vector<float> samples;
    double rate = 0;
    if (!stoi::readMono(path, samples, rate)) return {};
    // To 48 kHz through the codec's own resampler (espeak-ng's 22050 Hz
    // holds nothing near either rate's half).
    codec::Resampler r;
    codec::startResampler(r, rate, kRate);
    r.held.insert(r.held.end(), samples.begin(), samples.end());
    std::vector<float> out;
    codec::finishResampler(r, out);
    return out;
}

// The word peaking at peakDb, with 0.5 s of digital quiet either side,
// through the encoder and the decoder.
double playedStoi(const std::vector<float>& w, double bytesPerSecond, double peakDb) {
    const std::vector<float> clean = playedword::wordInQuiet(w, peakDb, kRate);
    codec::Encoder e;
    EXPECT_TRUE(codec::startEncoder(e, bytesPerSecond, kRate));
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at < clean.size(); at += 4096)
        codec::encode(e, clean.data() + at, std::min<size_t>(4096, clean.size() - at), bytes);
    codec::finishEncoder(e, bytes);
    codec::stopEncoder(e);
    codec::Decoder d;
    EXPECT_TRUE(codec::startDecoder(d, bytesPerSecond, kRate));
    std::vector<float> played;
    codec::decode(d, bytes.data(), bytes.size(), played);
    codec::finishDecoder(d, played);
    codec::stopDecoder(d);
    return stoi::stoi(clean, kRate, played, kRate);
}
}  // namespace

TEST(Intelligibility, PlayedWordsKeepTheirStoiAtEverySpeedAndLevel) {
    std::vector<std::vector<float>> words;
    for (size_t i = 0; i < std::size(kWords); ++i) words.push_back(word(kWords[i], int(i)));
    for (const std::vector<float>& w : words)
        if (w.empty()) GTEST_SKIP() << "espeak-ng is not installed";
    double measured[std::size(kFigures)];
    for (size_t row = 0; row < std::size(kFigures); ++row) {
        const Figure& f = kFigures[row];
        double sum = 0;
        for (const std::vector<float>& w : words) sum += playedStoi(w, f.bytesPerSecond, f.peakDb);
        measured[row] = sum / double(words.size());
        std::printf("[stoi] %5.0f bytes/s, peak %3.0f dBFS: %.3f (table %.3f)\n", f.bytesPerSecond, f.peakDb,
                    measured[row], f.stoi);
        EXPECT_GE(measured[row], f.stoi - kLargestFall) << f.bytesPerSecond << " bytes/s, " << f.peakDb << " dBFS";
    }
    for (size_t row = 0; row < std::size(kFigures); ++row) {
        double best = 0;
        for (size_t other = 0; other < std::size(kFigures); ++other)
            if (kFigures[other].bytesPerSecond == kFigures[row].bytesPerSecond) best = std::max(best, measured[other]);
        EXPECT_GE(measured[row], best - kLargestFall)
            << kFigures[row].bytesPerSecond << " bytes/s, " << kFigures[row].peakDb << " dBFS against its speed's best";
    }
}
