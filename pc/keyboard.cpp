// Keyboard buffer and the two keyboard BIOS services.
#include "pc/keyboard.h"

#include <chrono>
#include <deque>

#include "pc/machine.h"

namespace pc {

namespace {
// Each key remembers whether it is the Esc of a close or termination
// request, so that the request counts only once that Esc has been read:
// keys typed before the close are taken first, as typed.
enum class Request : uint8_t { None, Close, Termination };
struct BufferedKey {
    KeyCode code;
    Request request;
};
std::deque<BufferedKey> buffer;
bool closeRead = false;
bool terminationAsked = false, terminationRead = false;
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
        // No keyboard at all, or the program is ending: leave what waits.
        if (!host().waitForKey || terminationRead) return key::Esc;
        host().waitForKey();
    }
    BufferedKey k = buffer.front();
    buffer.pop_front();
    if (k.request == Request::Close) closeRead = true;
    if (k.request == Request::Termination) terminationRead = true;
    return k.code;
}

bool biosKeyWaiting() {
    if (buffer.empty()) pollAtMostEveryMillisecond();
    return !buffer.empty();
}

bool takeWaitingEsc() {
    biosKeyWaiting();  // the host's events first
    for (auto k = buffer.begin(); k != buffer.end(); ++k) {
        if (k->code != key::Esc) continue;
        if (k->request == Request::Close) closeRead = true;
        if (k->request == Request::Termination) terminationRead = true;
        buffer.erase(k);
        return true;
    }
    return false;
}

namespace {
bool escStopsTransfer = false;
}

void setEscStopsTransfer(bool stops) { escStopsTransfer = stops; }

bool escCutsTransfer() {
    if (!escStopsTransfer) return false;
    for (const BufferedKey& k : buffer)
        if (k.code == key::Esc) return true;
    return false;
}

bool requestWaiting() {
    for (const BufferedKey& k : buffer)
        if (k.request != Request::None) return true;
    return false;
}

void pushKey(KeyCode code) { buffer.push_back({code, Request::None}); }
void clearKeyboard() {
    buffer.clear();
    escStopsTransfer = false;
    closeRead = false;
    terminationAsked = terminationRead = false;
}
int keysWaiting() { return int(buffer.size()); }

// A second click on close while the first one's Esc still waits adds nothing.
void requestClose() {
    for (const BufferedKey& k : buffer)
        if (k.request == Request::Close) return;
    buffer.push_back({key::Esc, Request::Close});
}

bool takeCloseRequest() {
    bool r = closeRead;
    closeRead = false;
    return r;
}

void requestTermination() {
    if (terminationAsked) return;
    terminationAsked = true;
    buffer.clear();
    buffer.push_back({key::Esc, Request::Termination});
}

bool terminationRequested() { return terminationAsked; }
bool terminating() { return terminationRead; }

}  // namespace pc
