// The editor's answers to a key, from the key to the display page updated:
// a full redraw of the waveform band (targets: under 50 us here, with no
// host events to pump), an 8-column step (under 5 us) and the parameter
// panel (under 20 us).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/window.h"
#include "editor/panel.h"
#include "editor/state.h"
#include "editor/waveform.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "screen/graphics.h"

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
// Xvfb), as a user sees it: every redraw shows the window at another offset
// (8 bytes on, then back) and is presented at once. The desktop host runs a
// program that is this loop, so every key test goes to SDL as it does when
// the editor runs. Beside it its peer: a minimal SDL2 window of the same
// size (bench/peers/sdl_window.cpp, here in the same process) that fills a
// 640 x 200 picture anew and presents it. Skipped without a display.
benchmark::State* desktopState = nullptr;
int redrawInWindow(int, char**) {
    initEditor();
    for (int32_t p = 0; p < 20000; ++p) pc::pokeByte(samplePointer(p), uint8_t(p * 37 >> 3));
    editorState.viewOffset = 5000;
    editorState.markStart = 5100;
    editorState.markEnd = 5500;
    for (auto _ : *desktopState) {
        editorState.viewOffset = editorState.viewOffset == 5000 ? 5008 : 5000;
        clearBand(kWaveformBand, kWaveformBandLines);
        drawWaveform(editorState.viewOffset);
        showPosition();
        desktop::presentNow();
    }
    return 0;
}

void BM_WaveformRedrawPresentedInSdlWindow(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    desktopState = &state;
    char name[] = "murmex";
    char* argv[] = {name, nullptr};
    desktop::runDesktop(redrawInWindow, "MURMEX", 1, argv);
}
BENCHMARK(BM_WaveformRedrawPresentedInSdlWindow)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_PeerPictureRedrawPresentedInSdlWindow(benchmark::State& state) {
    if (!std::getenv("DISPLAY") || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no display");
        return;
    }
    int scale = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
        while (640 * (scale + 1) <= usable.w && 480 * (scale + 1) <= usable.h) ++scale;
    SDL_Window* window =
        SDL_CreateWindow("sdlpeer", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640 * scale, 480 * scale, 0);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    SDL_RenderSetLogicalSize(renderer, 640, 480);
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 640, 200);
    std::vector<uint32_t> pixels(640 * 200);
    int picture = 0;
    for (auto _ : state) {
        ++picture;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 640; ++x)
                pixels[size_t(y * 640 + x)] = ((x + y + picture * 8) & 64) ? 0xFFFF5555u : 0xFF5555FFu;
        SDL_UpdateTexture(texture, nullptr, pixels.data(), 640 * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_PeerPictureRedrawPresentedInSdlWindow)->Unit(benchmark::kMicrosecond)->MinTime(2);
