// The sound finder's searches over a full SampleBuffer at 3600 bytes per
// second: one pass over the recording, two table look-ups per byte.
#include <benchmark/benchmark.h>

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
