// The X connection behind an SDL window, for the wait that sleeps on it.
// Xlib is included only in xconnection.cpp.
#pragma once

struct SDL_Window;

namespace desktop {

// Takes note of the X connection that `window`'s events come over; returns
// its file descriptor, or -1 when the window is not an X window.
int useXConnectionOf(SDL_Window* window);
void forgetXConnection();

// Sends the requests still buffered, and tells whether events have already
// been read from the connection (a poll on its descriptor would not see
// those).
bool xEventsAlreadyRead();

}  // namespace desktop
