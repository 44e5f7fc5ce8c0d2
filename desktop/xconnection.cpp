// The X connection of the window, through SDL's window manager information,
// and Xlib's handlers of errors, which make the display's loss an end by
// SIGHUP.
#include "desktop/xconnection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <signal.h>

#include <cstdio>

#include "desktop/signals.h"

namespace desktop {

namespace {
Display* display = nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
Window window = 0;
#endif
const char* programName = "";
bool lost = false;
bool handlersSet = false;

void loseDisplay(const char* why) {
    if (lost) return;
    lost = true;
    std::fprintf(stderr, "%s: the display is gone (%s); ending as on SIGHUP\n", programName, why);
    noteEndingSignal(SIGHUP);
}

#if defined(SDL_VIDEO_DRIVER_X11)
// Every X error that reaches the program's own handler while its window is
// open ends it: SDL catches those it expects with handlers of its own, and
// Xlib's default handler would end the program at once. Once lost, or once
// the program has closed its window itself, errors are the window's
// remains and are let go: nothing of the program's is at stake.
int onXError(Display* d, XErrorEvent* e) {
    if (!lost && window != 0) {
        char text[96] = "";
        XGetErrorText(d, e->error_code, text, int(sizeof text));
        char why[160];
        std::snprintf(why, sizeof why, "X error: %s", text);
        loseDisplay(why);
    }
    return 0;
}

int onXIOError(Display*) {
    loseDisplay("the X connection broke");
    return 0;
}

// Returning, where Xlib would exit: the connection stays marked as broken,
// every call on it returns at once, and the program ends in its own flow.
void onXIOErrorExit(Display*, void*) {}
#endif
}  // namespace

int useXConnectionOf(SDL_Window* sdlWindow, const char* program) {
    display = nullptr;
    programName = program;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (sdlWindow && SDL_GetWindowWMInfo(sdlWindow, &info) && info.subsystem == SDL_SYSWM_X11) {
        display = info.info.x11.display;
        window = info.info.x11.window;
        if (!handlersSet) {
            XSetErrorHandler(onXError);
            XSetIOErrorHandler(onXIOError);
            handlersSet = true;
        }
        XSetIOErrorExitHandler(display, onXIOErrorExit, nullptr);
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);  // for DestroyNotify
        return XConnectionNumber(display);
    }
#endif
    return -1;
}

void forgetXConnection() {
    display = nullptr;
#if defined(SDL_VIDEO_DRIVER_X11)
    window = 0;
#endif
}

bool xEventsAlreadyRead() { return display && !lost && XEventsQueued(display, QueuedAfterFlush) > 0; }

void takeWindowManagerEvent(const SDL_Event& e) {
#if defined(SDL_VIDEO_DRIVER_X11)
    const SDL_SysWMmsg* m = e.syswm.msg;
    if (!m || m->subsystem != SDL_SYSWM_X11 || window == 0) return;
    const XEvent& x = m->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == window) loseDisplay("its window was destroyed");
#else
    (void)e;
#endif
}

bool displayLost() { return lost; }

}  // namespace desktop
