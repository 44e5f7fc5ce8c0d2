// Keyboard buffer and the two keyboard BIOS services.
#include "pc/keyboard.h"

#include <chrono>
#include <deque>

#include "pc/machine.h"

namespace pc {

namespace {
std::deque<KeyCode> buffer;
bool closeRequested = false;
std::chrono::steady_clock::time_point lastPoll;

// The waveform drawing tests the keyboard 639 times per redraw, so a test
// looks at the buffer and pumps host events at most about once a millisecond.
void pollAtMostEveryMillisecond() {
    if (!host().pollEvents) return;
    auto now = std::chrono::steady_clock::now();
    if (now - lastPoll < std::chrono::milliseconds(1)) return;
    lastPoll = now;
    host().pollEvents();
}
}  // namespace

KeyCode biosReadKey() {
    while (buffer.empty()) {
        if (!host().waitForKey) return key::Esc;  // no keyboard at all: leave what waits
        host().waitForKey();
    }
    KeyCode k = buffer.front();
    buffer.pop_front();
    return k;
}

bool biosKeyWaiting() {
    if (buffer.empty()) pollAtMostEveryMillisecond();
    return !buffer.empty();
}

void pushKey(KeyCode code) { buffer.push_back(code); }
void clearKeyboard() {
    buffer.clear();
    closeRequested = false;
}
int keysWaiting() { return int(buffer.size()); }

void requestClose() {
    closeRequested = true;
    buffer.push_back(key::Esc);
}

bool takeCloseRequest() {
    bool r = closeRequested;
    closeRequested = false;
    return r;
}

}  // namespace pc
