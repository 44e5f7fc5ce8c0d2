// Cost of the sound driver's codec with its resampling, per second of sound.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/codec.h"

namespace {
constexpr double kDeviceRate = 48000;

// One second of speech-like input at the device rate: a few tones with a
// syllable envelope over a little noise.
std::vector<float> deviceSecond() {
    std::vector<float> v(static_cast<size_t>(kDeviceRate));
    uint32_t seed = 1;
    for (size_t i = 0; i < v.size(); ++i) {
        double t = double(i) / kDeviceRate;
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        seed = seed * 1664525u + 1013904223u;
        double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.02;
        v[i] = float(envelope * (0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1230 * t)) + noise);
    }
    return v;
}

// Encodes one second at `bytesPerSecond` per iteration; the counter
// "realtime" is how many seconds of sound one second of CPU encodes.
void encodeWithResampling(benchmark::State& state) {
    int bytesPerSecond = int(state.range(0));
    std::vector<float> input = deviceSecond();
    codec::Encoder e;
    codec::startEncoder(e, bytesPerSecond, kDeviceRate);
    std::vector<uint8_t> out;
    out.reserve(size_t(bytesPerSecond) * 2);
    for (auto _ : state) {
        out.clear();
        codec::encode(e, input.data(), input.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    codec::stopEncoder(e);
}
BENCHMARK(encodeWithResampling)->Arg(3600)->Arg(8000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// Decodes one second at `bytesPerSecond` to the device rate per iteration.
void decodeWithResampling(benchmark::State& state) {
    int bytesPerSecond = int(state.range(0));
    std::vector<float> input = deviceSecond();
    codec::Encoder e;
    codec::startEncoder(e, bytesPerSecond, kDeviceRate);
    std::vector<uint8_t> bytes;
    codec::encode(e, input.data(), input.size(), bytes);
    // The encoder holds back the sound of its look-ahead: the whole second.
    codec::finishEncoder(e, bytes);
    codec::stopEncoder(e);
    if (bytes.size() + 2 < size_t(bytesPerSecond)) {
        state.SkipWithError("the encoder gave less than a second");
        return;
    }
    codec::Decoder d;
    codec::startDecoder(d, bytesPerSecond, kDeviceRate);
    std::vector<float> out;
    out.reserve(size_t(kDeviceRate) * 2);
    for (auto _ : state) {
        out.clear();
        codec::decode(d, bytes.data(), bytes.size(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    codec::stopDecoder(d);
}
BENCHMARK(decodeWithResampling)->Arg(3600)->Arg(8000)->Arg(20000)->Unit(benchmark::kMicrosecond);
}  // namespace
