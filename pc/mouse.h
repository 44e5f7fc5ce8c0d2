// The mouse, for a program that asks for it: presses of the left button at
// a pixel of the screen and steps of the wheel. The host hands events in;
// they are kept only while the program listens, so a program busy with
// something else (a dialogue) never sees the clicks made meanwhile.
#pragma once

#include <cstdint>

namespace pc {

struct MouseEvent {
    enum Kind : uint8_t { Click, Wheel } kind;
    int16_t x, y;   // Click: the pixel under the pointer (0-639, 0-199)
    int16_t steps;  // Wheel: forward (down or to the right) > 0, back < 0
    bool ctrl;      // Ctrl was held
};

// Program side. Listening off drops whatever waits.
void listenToMouse(bool on);
bool takeMouseEvent(MouseEvent& event);
// Waits until a key is in the keyboard buffer or, while the program
// listens, a mouse event waits (no wait at all once terminating).
void waitForKeyOrMouse();

// Host side: an event is kept only while the program listens.
void pushMouseEvent(const MouseEvent& event);
int mouseEventsWaiting();
// Whether the program listens now (the editor: its command loop waits for
// a key), for a host that gives what its own furniture did as keys.
bool mouseListened();

}  // namespace pc
