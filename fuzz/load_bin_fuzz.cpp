// Fuzzing the Load path with .BIN files.
#include "fuzz/load_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return loadharness::run(data, size, 0);
}
