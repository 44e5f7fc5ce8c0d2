// The recording's encoder on any float input: NaN, infinities, values far
// beyond full scale, denormals, at any speed and input rate, in pieces of
// any size. What must hold: no undefined behaviour (UBSan: a NaN turned into
// an integer), no read or write outside the buffers (ASan), and a finished
// stream of exactly the bytes its input's length stands for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "codec/codec.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}

// The speeds and input rates the first byte chooses from: slow to fast
// speeds (bytes per second; a processing rate of the bit rate itself, and of
// a fraction of it), and the rates of sound files and cards.
constexpr double kSpeeds[] = {1000, 3600, 8000, 20000};
constexpr double kRates[] = {8000, 11025, 22050, 44100, 48000, 96000};
static_assert(std::size(kSpeeds) == 4 && std::size(kRates) == 6);
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const double speed = kSpeeds[data[0] % std::size(kSpeeds)];
    const double rate = kRates[(data[0] / std::size(kSpeeds)) % std::size(kRates)];
    const size_t piece = size_t(data[1]) * 16 + 1;
    std::vector<float> input((size - 2) / sizeof(float));
    if (!input.empty()) std::memcpy(input.data(), data + 2, input.size() * sizeof(float));
    // The input four times over, so that a short one reaches the level
    // stage's frames and the detector's look-ahead.
    std::vector<float> stream;
    for (int k = 0; k < 4; ++k) stream.insert(stream.end(), input.begin(), input.end());

    codec::Encoder e;
    check(codec::startEncoder(e, speed, rate));
    std::vector<uint8_t> out;
    for (size_t at = 0; at < stream.size(); at += piece)
        codec::encode(e, stream.data() + at, std::min(piece, stream.size() - at), out);
    codec::finishEncoder(e, out);
    codec::stopEncoder(e);
    check(out.size() == uint64_t(double(stream.size()) * 8 * speed / rate / 8));
    return 0;
}
