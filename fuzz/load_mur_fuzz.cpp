// Fuzzing the Load path with .MUR files (and what named mode takes for .BIN).
#include "fuzz/load_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return loadharness::run(data, size, 1);
}
