// The X connection behind an SDL window, for the wait that sleeps on it,
// and the display's loss. Xlib is included only in xconnection.cpp.
#pragma once

struct SDL_Window;
union SDL_Event;

namespace desktop {

// Takes note of the X connection that `window`'s events come over; returns
// its file descriptor, or -1 when the window is not an X window. From then
// on the display's loss ends `program` as SIGHUP does (see displayLost).
int useXConnectionOf(SDL_Window* window, const char* program);
void forgetXConnection();

// Sends the requests still buffered, and tells whether events have already
// been read from the connection (a poll on its descriptor would not see
// those).
bool xEventsAlreadyRead();

// An SDL_SYSWMEVENT: the window destroyed from outside (DestroyNotify, as
// `xdotool windowclose` makes it) is the display's loss.
void takeWindowManagerEvent(const SDL_Event& e);

// True once the display went away under the program: the connection broke
// (an X I/O error: the server ended), or an X error came, as it does once
// the window is destroyed from outside. Instead of Xlib's end (exit(1), or
// an abort while a thread still runs) the program is asked to end as by
// SIGHUP (one line on stderr says why): it keeps what it has not saved,
// and the process ends by SIGHUP. Nothing asks the display for anything
// from then on: the window and SDL's video are left as they are.
bool displayLost();

}  // namespace desktop
