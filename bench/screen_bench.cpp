// The drawing library's hot paths: a waveform-like chain of lines, the band
// operations and a full row of text.
#include <benchmark/benchmark.h>

#include "pc/machine.h"
#include "screen/graphics.h"
#include "screen/text.h"

namespace {
// Each benchmark calls this before its timed loop, so the set-up is not part of the measured time.
void boot() {
    pc::resetMachine();
    initGraphics(14, 12, 9, 0);
}

void BM_WaveformChainOf639Lines(benchmark::State& state) {
    boot();
    int16_t ys[640];
    // The remainder runs from 0 to 8, so the heights are odd numbers from 17 to 33: x = 1 gives 7
    // and 19, x = 5 gives 0 and 33.
    for (int x = 0; x < 640; ++x) ys[x] = int16_t(33 - 2 * ((x * 7 + x / 5) % 9));
    for (auto _ : state) {
        // Starts at 1 because each line joins a point to the one before it; the last argument is 3
        // for x from 301 to 399, otherwise 2.
        for (int16_t x = 1; x < 640; ++x)
            drawLine(int16_t(x - 1), ys[x - 1], x, ys[x], 0xFFFF, uint16_t(2 + (x > 300 && x < 400)));
        // Makes the compiler assume memory is read here, so it cannot drop the drawing's stores.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WaveformChainOf639Lines);

void BM_ClearWaveformBand(benchmark::State& state) {
    boot();
    for (auto _ : state) {
        clearBand(kWaveformBand, kWaveformBandLines);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClearWaveformBand);

void BM_ShiftWaveformBandLeft(benchmark::State& state) {
    boot();
    for (auto _ : state) {
        shiftBandLeft(kWaveformBand, kWaveformBandLines);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ShiftWaveformBandLeft);

void BM_DrawText80Characters(benchmark::State& state) {
    boot();
    char text[81];
    // The alphabet repeats, so the last character, i = 79, is 'B'.
    for (int i = 0; i < 80; ++i) text[i] = char('A' + i % 26);
    text[80] = 0;
    for (auto _ : state) {
        drawText(0, 20, 2, text);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawText80Characters);
}  // namespace
