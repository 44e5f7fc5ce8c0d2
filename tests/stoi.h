// An intelligibility figure: the short-time objective intelligibility
// measure (STOI) of Taal, Hendriks, Heusdens and Jensen (2011), for
// measuring what the codec does to speech. 1 for a played word identical
// to the clean one; it falls as noise and distortion take the word's
// envelopes in each third of an octave.
#pragma once

#include <string>
#include <vector>

namespace stoi {

// The measure's own rate: both signals are resampled to it first.
constexpr double kRateHz = 10000;

// STOI of `played` (mono at playedRateHz) against `clean` (mono at
// cleanRateHz): any rates, both are resampled to 10 kHz, and the longer is
// cut to the shorter. Frames of the
// clean signal more than 40 dB under its loudest are removed from both.
// Returns a value in [-1, 1], or NaN where the clean signal is too short
// to give one 384 ms segment after its silent frames are removed.
double stoi(const std::vector<float>& clean, double cleanRateHz, const std::vector<float>& played, double playedRateHz);

// A sound file's samples, its channels mixed to mono, and its rate; false
// where it cannot be read.
bool readMono(const std::string& path, std::vector<float>& samples, double& rateHz);

}  // namespace stoi
