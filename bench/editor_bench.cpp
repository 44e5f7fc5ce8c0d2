// The editor's answers to a key, from the key to the display page updated:
// a full redraw of the waveform band (targets: under 50 us here, with no
// host events to pump), an 8-column step (under 5 us) and the parameter
// panel (under 20 us).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "editor/state.h"
#include "editor/waveform.h"
#include "pc/host/desktop.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "screen/graphics.h"
#include "screen/panel.h"

namespace {
constexpr int32_t kBufferBytes = 458752 - 5200;

// The editor as after a recording of speech-like bytes with a marked block.
void boot() {
    pc::resetMachine();
    pc::freeMemoryStart = pc::FarPtr{0x3000, 0};
    pc::freeMemoryBytes = 458752;
    initGraphics(14, 12, 9, 0);
    editorState = EditorState{};
    editorState.maxBufferBytes = kBufferBytes;
    editorState.bufferBytes = kBufferBytes;
    editorState.bytesPerSecond = 3600;
    editorState.startSensitivity = editorState.endSensitivity = 5;
    editorState.fileKind = 1;
    editorState.sampleBufferStart = pc::advance(pc::freeMemoryStart, 5200);
    uint32_t r = 12345;
    for (int32_t p = 0; p < 20000; ++p) {
        r = r * 1103515245u + 12345u;
        pc::pokeByte(samplePointer(p), uint8_t(r >> 16));
    }
    editorState.viewOffset = 5000;
    editorState.markStart = 5100;
    editorState.markEnd = 5500;
}

void BM_WaveformBandFullRedraw(benchmark::State& state) {
    boot();
    for (auto _ : state) {
        clearBand(kWaveformBand, kWaveformBandLines);
        drawWaveform(editorState.viewOffset);
        showPosition();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WaveformBandFullRedraw);

// The same with a host behind the keyboard test, as on the desktop: each of
// the 639 tests reads the clock, and host events are pumped at most once a
// millisecond (here by a host that has none to handle).
void noEvents() {}
const pc::Host kPollingHost{.pollEvents = noEvents};

void BM_WaveformBandFullRedrawWithHostPolling(benchmark::State& state) {
    boot();
    pc::setHost(&kPollingHost);
    for (auto _ : state) {
        clearBand(kWaveformBand, kWaveformBandLines);
        drawWaveform(editorState.viewOffset);
        showPosition();
        benchmark::ClobberMemory();
    }
    pc::setHost(nullptr);
}
BENCHMARK(BM_WaveformBandFullRedrawWithHostPolling);

void BM_StepWindowForward(benchmark::State& state) {
    boot();
    drawWaveform(editorState.viewOffset);
    for (auto _ : state) {
        if (editorState.viewOffset > 15000) editorState.viewOffset = 5000;
        stepWindowForward();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StepWindowForward);

void BM_StepWindowBack(benchmark::State& state) {
    boot();
    drawWaveform(editorState.viewOffset);
    for (auto _ : state) {
        if (editorState.viewOffset < 1000) editorState.viewOffset = 12000;
        stepWindowBack();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StepWindowBack);

void BM_DrawParameterPanel(benchmark::State& state) {
    boot();
    for (auto _ : state) {
        drawParameterPanel();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawParameterPanel);
}  // namespace

// The same in the real SDL window (under the display named by DISPLAY, e.g.
// Xvfb): the desktop host runs a program that is this loop, so every key
// test goes to SDL as it does when the editor runs. Skipped without a display.
benchmark::State* desktopState = nullptr;
int redrawInWindow(int, char**) {
    initEditor();
    for (int32_t p = 0; p < 20000; ++p) pc::pokeByte(samplePointer(p), uint8_t(p * 37 >> 3));
    editorState.viewOffset = 5000;
    editorState.markStart = 5100;
    editorState.markEnd = 5500;
    for (auto _ : *desktopState) {
        clearBand(kWaveformBand, kWaveformBandLines);
        drawWaveform(editorState.viewOffset);
        showPosition();
        benchmark::ClobberMemory();
    }
    return 0;
}

void BM_WaveformBandFullRedrawInSdlWindow(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    desktopState = &state;
    char name[] = "murmex";
    char* argv[] = {name, nullptr};
    pc::desktop::runDesktop(redrawInWindow, "MURMEX", 1, argv);
}
BENCHMARK(BM_WaveformBandFullRedrawInSdlWindow)->Iterations(20000);
