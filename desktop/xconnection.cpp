// The X connection of the window, through SDL's window manager information.
#include "desktop/xconnection.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace desktop {

namespace {
Display* display = nullptr;
}

int useXConnectionOf(SDL_Window* window) {
    display = nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        display = info.info.x11.display;
        return XConnectionNumber(display);
    }
#endif
    return -1;
}

void forgetXConnection() { display = nullptr; }

bool xEventsAlreadyRead() { return display && XEventsQueued(display, QueuedAfterFlush) > 0; }

}  // namespace desktop
