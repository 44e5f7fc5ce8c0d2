// The window that shows the display page on the desktop, and the host
// events it receives (keys, text, close, resize). SDL stays inside window.cpp.
#pragma once

#include <cstdint>

namespace desktop {

// Starts the host's video; false (with the reason in `why`) when there is
// no display to open a window on.
bool startVideo(const char* title, const char** why);
void stopVideo();

// Video mode 0Ah opens the window, any other mode closes it.
void openWindow();
void closeWindow();
bool windowOpen();

// Handles pending host events without waiting, then presents the display
// page if it changed and a display frame has passed since the last picture.
void serviceWindowEvents();
// The same for the program's key test, which presents only once the
// program has been busy for a display frame since it last waited.
void serviceWindowEventsAtKeyTest();

// Handles host events, presenting as they come, until a key is in the
// keyboard buffer or a mouse event waits for the program (or the window is
// gone, or a signal asks the program to end). In between it sleeps: no
// wake-up while nothing happens.
void waitInWindow();

// The window's title: the program's name, then " - " and `document`
// (code page 437, shown as the PC's glyphs) when it is not empty. Set on
// the window only when it changes, and on a window opened later.
void setWindowDocument(const char* document);
// The title as it stands, and how many times it was set on an open window
// (for tests).
const char* windowTitle();
int titleChanges();

// How many pictures the window has shown, for tests.
int presentCount();
// Shows the display page now, whether or not it changed or a frame has
// passed (for the benchmarks).
void presentNow();

}  // namespace desktop
