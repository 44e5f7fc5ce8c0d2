// A word as the intelligibility figures play it: peak-normalised to a level
// and laid into half a second of digital quiet on either side (the tests'
// figures and tests/level_measure's table use the same words this way).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace playedword {

inline std::vector<float> wordInQuiet(const std::vector<float>& word, double peakDb, double rateHz) {
    float peak = 0;
    for (float x : word) peak = std::max(peak, std::fabs(x));
    const float g = float(std::pow(10.0, peakDb / 20) / peak);
    std::vector<float> clean(size_t(rateHz / 2), 0.0f);
    for (float x : word) clean.push_back(x * g);
    clean.resize(clean.size() + size_t(rateHz / 2), 0.0f);
    return clean;
}

}  // namespace playedword
