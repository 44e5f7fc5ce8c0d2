// Turning the display page into the window's pixels, once per presented frame.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/picture.h"
#include "pc/video.h"

// Fills the display page once with pseudo-random bytes, then times only its conversion into one
// reused pixel buffer.
static void DisplayPageToPixels(benchmark::State& state) {
    pc::resetMachine();
    pc::setVideoMode(0x0A);
    // The fixed seed gives every run the same page bytes.
    std::mt19937 random(7);
    uint8_t* page = pc::hostAddress(pc::displayPage());
    for (uint32_t i = 0; i < pc::kDisplayPageBytes; ++i) page[i] = uint8_t(random());
    std::vector<uint32_t> pixels(pc::kPictureWidth * pc::kPictureHeight);
    for (auto _ : state) {
        pc::displayPicture(pixels.data(), pc::kPictureWidth);
        // Lets the buffer's address escape, so the clobber below counts as a read of the pixels
        // and their stores must be kept.
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(DisplayPageToPixels)->Unit(benchmark::kMicrosecond);  // target: under 100 us
