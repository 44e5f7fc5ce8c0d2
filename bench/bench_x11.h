// The benchmarks' own look at the X display: one connection for the whole
// run, and the window a program under measure opened.
#pragma once

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

namespace benchx11 {

// The display named by DISPLAY, opened once, or null without one. X errors
// (a window gone meanwhile) are ignored.
inline Display* display() {
    static Display* d = [] {
        Display* opened = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
        if (opened) XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        return opened;
    }();
    return d;
}

// The newest viewable top-level window whose name is `name`, or 0 (SDL may
// make and drop a window before the one it keeps).
inline Window findWindow(const char* name) {
    Display* d = display();
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
        char* title = nullptr;
        XWindowAttributes a;
        if (XFetchName(d, children[i], &title) && title && std::strcmp(title, name) == 0 &&
            XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable)
            found = children[i];
        if (title) XFree(title);
    }
    if (children) XFree(children);
    return found;
}

// A key pressed and let go in the window, as xdotool sends it.
inline void sendKey(Window w, KeySym sym) {
    Display* d = display();
    XKeyEvent e{};
    e.display = d;
    e.window = w;
    e.root = DefaultRootWindow(d);
    e.time = CurrentTime;
    e.x = e.y = e.x_root = e.y_root = 1;
    e.same_screen = True;
    e.keycode = XKeysymToKeycode(d, sym);
    e.type = KeyPress;
    XSendEvent(d, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
    e.type = KeyRelease;
    XSendEvent(d, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
    XFlush(d);
}

// The same by the key's name ("space", "Escape", "r").
inline void sendKey(Window w, const char* keyName) { sendKey(w, XStringToKeysym(keyName)); }

}  // namespace benchx11
