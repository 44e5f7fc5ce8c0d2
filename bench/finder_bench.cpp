// The sound finder's searches over a full SampleBuffer at 3600 bytes per
// second, beside a pass that counts the one bits of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "editor/state.h"
#include "pc/machine.h"
#include "screen/graphics.h"
#include "sound/finder.h"

namespace {
constexpr int32_t kFullBuffer = 453552;  // the default machine's maxBufferBytes

// A full buffer of quiet (55h) with sound (00h) from `soundFirst` to
// `soundLast`; none when soundFirst < 0.
void boot(int32_t soundFirst, int32_t soundLast) {
    pc::resetMachine();
    initGraphics(14, 12, 9, 0);
    editorState.maxBufferBytes = kFullBuffer;
    editorState.bufferBytes = kFullBuffer;
    editorState.bytesPerSecond = 3600;
    editorState.startSensitivity = 5;
    editorState.endSensitivity = 5;
    editorState.sampleBufferStart = pc::FarPtr{0x3145, 0};
    pc::fillMemory(editorState.sampleBufferStart, 0x55, uint32_t(kFullBuffer));
    if (soundFirst >= 0)
        pc::fillMemory(samplePointer(soundFirst), 0x00, uint32_t(soundLast - soundFirst + 1));
}

// No sound: the start search reads every byte and finds nothing.
void BM_FinderFullBufferQuiet(benchmark::State& state) {
    boot(-1, -1);
    for (auto _ : state) {
        locateSound();
        benchmark::DoNotOptimize(editorState.markStart);
    }
}
BENCHMARK(BM_FinderFullBufferQuiet)->Unit(benchmark::kMillisecond);

// A short word in the middle: the two searches meet at it.
void BM_FinderFullBufferWordInTheMiddle(benchmark::State& state) {
    boot(kFullBuffer / 2, kFullBuffer / 2 + 3600);
    for (auto _ : state) {
        locateSound();
        benchmark::DoNotOptimize(editorState.markEnd);
    }
}
BENCHMARK(BM_FinderFullBufferWordInTheMiddle)->Unit(benchmark::kMillisecond);
}  // namespace

// The finder's peer: one pass over the same full buffer (a word in the
// middle) that counts its one bits, sixteen bytes at a time: the least a
// search that looks at every byte can cost.
void BM_FinderPeerCountingOneBits(benchmark::State& state) {
    boot(kFullBuffer / 2, kFullBuffer / 2 + 3600);
    std::vector<uint8_t> bytes(kFullBuffer);
    pc::copyFromMemory(bytes.data(), editorState.sampleBufferStart, uint32_t(kFullBuffer));
    for (auto _ : state) {
        // Sixteen bytes at a time, by halves, quarters and nibbles.
        typedef uint8_t Lanes __attribute__((vector_size(16)));
        uint64_t ones = 0;
        for (size_t i = 0; i + 16 <= bytes.size();) {
            Lanes sum{};
            for (int r = 0; r < 31 && i + 16 <= bytes.size(); ++r, i += 16) {
                Lanes x;
                std::memcpy(&x, bytes.data() + i, 16);
                x = x - ((x >> 1) & 0x55);
                x = (x & 0x33) + ((x >> 2) & 0x33);
                sum += (x + (x >> 4)) & 0x0F;
            }
            for (int k = 0; k < 16; ++k) ones += sum[k];
        }
        benchmark::DoNotOptimize(ones);
    }
}
BENCHMARK(BM_FinderPeerCountingOneBits)->Unit(benchmark::kMillisecond);

// The search alone (no texts drawn) over the same buffer, beside the peer.
void BM_FinderSearchAloneWordInTheMiddle(benchmark::State& state) {
    boot(kFullBuffer / 2, kFullBuffer / 2 + 3600);
    std::vector<uint8_t> bytes(kFullBuffer);
    pc::copyFromMemory(bytes.data(), editorState.sampleBufferStart, uint32_t(kFullBuffer));
    const SoundSearch search{kFullBuffer, 3600, 5, 5, -1, -1};
    for (auto _ : state) benchmark::DoNotOptimize(searchSound(bytes.data(), kFullBuffer, search));
}
BENCHMARK(BM_FinderSearchAloneWordInTheMiddle)->Unit(benchmark::kMillisecond);
