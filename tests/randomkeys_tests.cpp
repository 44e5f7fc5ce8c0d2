// Long runs of random keys through the whole editor: nothing crashes, nothing
// hangs, and after every key the editor's invariants hold and nothing was
// written outside the areas the editor owns.
//
// MURMEX_RANDOM_KEYS sets the number of keys (default 3000, enough for CI);
// MURMEX_RANDOM_SEED the seed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "editor/loop.h"
#include "editor/state.h"
#include "pc/keyboard.h"
#include "pc/startup.h"
#include "pc/video.h"
#include "tests/machine.h"

namespace {
using namespace pc::key;

// Every key of the key map and of the dialogues, weighted so that the
// dialogues are entered and also left again.
constexpr pc::KeyCode kKeys[] = {
    F1, 'X', 'x', F4, 'S', 's', F3, 'L', 'l', F8, 'F', 'f', F2, 'E', 'e', F5, 'P', 'p', F6, 'R', 'r',
    Right, Left, CtrlLeft, CtrlEnd, CtrlHome, CtrlRight, End, Home, ShiftTab, Tab, Down, Up, 'C', 'c',
    ']', AltF10, '[', F10, F9, 'B', 'b', '9', '8', '7', '6', '5', '4', '3', '2', '1', F7, 'W', 'w',
    0x0012, 0x0003,
    // dialogues
    Enter, Enter, Enter, Esc, Esc, Esc, 'y', 'Y', 'n', 'N', 'm', 'M', PgUp, PgDn, Backspace, '0', '.',
    'A', 'z', '\\', ':', 0xFA, 0x0081,
};

struct Guard {
    uint32_t start, bytes;
};
// Around the display page, between the program segment prefix and free
// memory, and past the end of free memory.
constexpr Guard kGuards[] = {{0x17000, 0x1000}, {0x20100, 0xFF00}, {0xA0000, 0x4000}};
constexpr uint8_t kGuardByte = 0xC3;

std::mt19937 rng;
long keysLeft = 0;
long keysSent = 0;
std::string failure;

void checkInvariants() {
    const EditorState& s = editorState;
    if (s.bufferBytes > s.maxBufferBytes || s.bufferBytes < 0)
        failure = "bufferBytes " + std::to_string(s.bufferBytes);
    if (s.markStart != -1 && s.markEnd != -1 && s.markStart > s.markEnd)
        failure = "marks " + std::to_string(s.markStart) + " > " + std::to_string(s.markEnd);
    for (const Guard& g : kGuards)
        for (uint32_t i = 0; i < g.bytes; ++i)
            if (pc::memory[g.start + i] != kGuardByte) {
                failure = "guard byte at " + std::to_string(g.start + i);
                return;
            }
}

void nextKey() {
    checkInvariants();
    testmachine::soundCalls.clear();  // played bytes are not looked at here
    if (!failure.empty() || keysLeft <= 0) return;  // out of keys ends the run
    --keysLeft;
    ++keysSent;
    pc::pushKey(kKeys[rng() % (sizeof kKeys / sizeof kKeys[0])]);
}

long envNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}
}  // namespace

TEST(RandomKeys, EditorHoldsItsInvariants) {
    auto dir = std::filesystem::temp_directory_path() / ("murmex-random-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    testmachine::boot();
    rng.seed(unsigned(envNumber("MURMEX_RANDOM_SEED", 1)));
    keysLeft = envNumber("MURMEX_RANDOM_KEYS", 3000);
    keysSent = 0;
    for (const Guard& g : kGuards) pc::fillMemory(pc::farOf(pc::Linear{g.start}), kGuardByte, g.bytes);
    testmachine::onWaitForKey = nextKey;

    // Each confirmed exit starts the editor again, as a user would.
    while (keysLeft > 0 && failure.empty()) {
        testmachine::runUntilOutOfKeys([] { pc::runProgramWithTail(murmexMain, "MURMEX", ""); });
        testmachine::soundCalls.clear();
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(failure, "") << "after " << keysSent << " keys";
    std::printf("random keys sent: %ld\n", keysSent);
}
