// Keyboard buffer and the two keyboard BIOS services.
#include "pc/keyboard.h"

#include <chrono>
#include <deque>

#include "pc/machine.h"

namespace pc {

namespace {
// Each key remembers whether it is the Esc of a close request, so that the
// request counts only once that Esc has been read: keys typed before the
// close are taken first, as typed.
struct BufferedKey {
    KeyCode code;
    bool close;
};
std::deque<BufferedKey> buffer;
bool closeRead = false;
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
    BufferedKey k = buffer.front();
    buffer.pop_front();
    if (k.close) closeRead = true;
    return k.code;
}

bool biosKeyWaiting() {
    if (buffer.empty()) pollAtMostEveryMillisecond();
    return !buffer.empty();
}

void pushKey(KeyCode code) { buffer.push_back({code, false}); }
void clearKeyboard() {
    buffer.clear();
    closeRead = false;
}
int keysWaiting() { return int(buffer.size()); }

void requestClose() { buffer.push_back({key::Esc, true}); }

bool takeCloseRequest() {
    bool r = closeRead;
    closeRead = false;
    return r;
}

}  // namespace pc
