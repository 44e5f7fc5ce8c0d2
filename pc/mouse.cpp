// The mouse's few waiting events.
#include "pc/mouse.h"

#include "pc/keyboard.h"
#include "pc/machine.h"

namespace pc {

namespace {
constexpr int kQueued = 16;  // more clicks than a user makes while the program draws
MouseEvent queue[kQueued];
int queued = 0;
bool listening = false;
}  // namespace

void listenToMouse(bool on) {
    listening = on;
    if (!on) queued = 0;
}

bool takeMouseEvent(MouseEvent& event) {
    if (queued == 0) return false;
    event = queue[0];
    for (int i = 1; i < queued; ++i) queue[i - 1] = queue[i];
    --queued;
    return true;
}

void waitForKeyOrMouse() {
    while (keysWaiting() == 0 && queued == 0 && !terminating()) {
        if (!host().waitForKey) return;
        host().waitForKey();
    }
}

void pushMouseEvent(const MouseEvent& event) {
    if (listening && queued < kQueued) queue[queued++] = event;
}

int mouseEventsWaiting() { return queued; }

bool mouseListened() { return listening; }

}  // namespace pc
