// The SDL2 window: the display page through the palette, 4:3 like the
// monitor (each of the 200 lines 2.4 pixels high for every pixel wide),
// letterboxed in a resizable window, Alt+Enter for full screen. It presents
// only at the program's waiting points, only when the page or the palette
// changed, and at most once per display frame; it never waits for the
// vertical sync, so a key test stays cheap. Waiting for a key, it sleeps
// until the host has an event for it.
#include "desktop/window.h"

#include <SDL.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "desktop/icon.h"
#include "desktop/keymap.h"
#include "desktop/signals.h"
#include "desktop/xconnection.h"
#include "pc/cp437.h"
#include "pc/keyboard.h"
#include "pc/memory.h"
#include "pc/mouse.h"
#include "pc/picture.h"
#include "pc/video.h"

namespace desktop {

namespace {

constexpr int kAspectWidth = 640, kAspectHeight = 480;  // 200 lines x 2.4

struct WindowState {
    bool videoStarted = false;
    char program[64] = {};        // the program's name, which the title begins with
    std::string title;            // the window's title: the name and the recording's
    int titleChanges = 0;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int xFd = -1;                 // the X connection the window's events come over
    bool inputless = false;       // SDL's off-screen or dummy video: no event can come
    uint64_t frameTicks = 0;      // performance-counter ticks of one display frame
    uint64_t lastPresent = 0;
    bool mustPresent = false;     // exposed or resized: present even if unchanged
    uint64_t busySince = 0;       // when the program last stopped waiting (or opened the window)
    bool swallowText = false;     // the last key press gave a KeyCode; drop its text
    int presents = 0;
    uint8_t shownPage[pc::kDisplayPageBytes];
    uint8_t shownColours[4];
    uint32_t pixels[pc::kPictureWidth * pc::kPictureHeight];
};
WindowState state;

void currentColours(uint8_t colours[4]) {
    for (int n = 0; n < 4; ++n) colours[n] = pc::paletteRegister(uint8_t(n));
}

bool pictureChanged() {
    uint8_t colours[4];
    currentColours(colours);
    return state.mustPresent || std::memcmp(colours, state.shownColours, 4) != 0 ||
           std::memcmp(pc::hostAddress(pc::displayPage()), state.shownPage, pc::kDisplayPageBytes) != 0;
}

// Milliseconds until the next picture may be shown (0: now).
uint32_t msUntilFrame() {
    uint64_t now = SDL_GetPerformanceCounter();
    uint64_t due = state.lastPresent + state.frameTicks;
    if (now >= due) return 0;
    return uint32_t((due - now) * 1000 / SDL_GetPerformanceFrequency()) + 1;
}

void present() {
    std::memcpy(state.shownPage, pc::hostAddress(pc::displayPage()), pc::kDisplayPageBytes);
    currentColours(state.shownColours);
    pc::pagePicture(state.shownPage, state.shownColours, state.pixels, pc::kPictureWidth);
    SDL_UpdateTexture(state.texture, nullptr, state.pixels, pc::kPictureWidth * 4);
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
    SDL_RenderClear(state.renderer);
    SDL_Rect all{0, 0, kAspectWidth, kAspectHeight};
    SDL_RenderCopy(state.renderer, state.texture, nullptr, &all);
    SDL_RenderPresent(state.renderer);
    state.lastPresent = SDL_GetPerformanceCounter();
    state.mustPresent = false;
    ++state.presents;
}

void presentIfDue() {
    if (!state.window || msUntilFrame() > 0 || !pictureChanged()) return;
    present();
}

void toggleFullScreen() {
    bool full = SDL_GetWindowFlags(state.window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(state.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    state.mustPresent = true;
}

void pushText(const char* utf8) {
    uint8_t codes[SDL_TEXTINPUTEVENT_TEXT_SIZE];
    int n = cp437FromUtf8(utf8, codes, int(sizeof codes));
    for (int i = 0; i < n; ++i) pc::pushKey(codes[i]);
}

// The mouse in the picture's pixels: the renderer's logical size gives the
// 640 x 480 of the 4:3 picture, 2.4 window lines to each of its 200 lines;
// the bars beside it are no part of it.
void pushClick(int x, int y) {
    if (x < 0 || x >= kAspectWidth || y < 0 || y >= kAspectHeight) return;
    pc::pushMouseEvent({pc::MouseEvent::Click, int16_t(x), int16_t(y * pc::kPictureHeight / kAspectHeight), 0, false});
}

void pushWheel(const SDL_MouseWheelEvent& w) {
    int steps = w.x - w.y;  // down and to the right go forward
    if (w.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
    bool ctrl = (SDL_GetModState() & KMOD_CTRL) != 0;
    if (steps != 0) pc::pushMouseEvent({pc::MouseEvent::Wheel, 0, 0, int16_t(steps), ctrl});
}

void handleEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID) pushClick(e.button.x, e.button.y);
        break;
    case SDL_MOUSEWHEEL:
        if (e.wheel.which != SDL_TOUCH_MOUSEID) pushWheel(e.wheel);
        break;
    case SDL_QUIT:
        pc::requestClose();
        break;
    case SDL_SYSWMEVENT:
        takeWindowManagerEvent(e);
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            state.mustPresent = true;
        break;
    case SDL_KEYDOWN: {
        const SDL_Keysym& k = e.key.keysym;
        bool enter = k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER;
        if (enter && (k.mod & KMOD_ALT)) {  // the host's own key, never the program's
            if (!e.key.repeat && state.window) toggleFullScreen();
            state.swallowText = true;
            break;
        }
        pc::KeyCode code = keyFromSdl(k.sym, k.scancode, k.mod);
        if (code) pc::pushKey(code);
        state.swallowText = pressSwallowsText(k.sym, k.scancode, k.mod);
        break;
    }
    case SDL_TEXTINPUT:
        if (state.swallowText) {
            state.swallowText = false;
            break;
        }
        pushText(e.text.text);
        break;
    default:
        break;
    }
}

void handlePendingEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handleEvent(e);
}

// Whether `renderer` draws through OpenGL on a processor's stand-in for a
// GPU (Mesa's llvmpipe and the like, on a display without a GPU): there
// each picture wakes the stand-in's threads, one a core, and costs some
// 6 ms of processor time in all (Record's countdown, once a second, cost
// four times what the encoder does); SDL's own software renderer draws the
// same picture for a fraction of that.
bool drawsOnASoftwareGpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned kGlRenderer = 0x1F01;
    const char* name = getString ? reinterpret_cast<const char*>(getString(kGlRenderer)) : nullptr;
    if (!name) return false;
    constexpr const char* kSoftware[] = {"llvmpipe", "softpipe", "Software Rasterizer"};
    static_assert(std::size(kSoftware) == 3);
    for (const char* software : kSoftware)
        if (std::strstr(name, software)) return true;
    return false;
}

// The renderer: SDL's choice, but its software renderer, presenting
// straight to the window, where SDL's choice would draw on a software GPU;
// a renderer named in SDL_RENDER_DRIVER is taken as it is.
SDL_Renderer* makeRenderer(SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);  // no vsync: presenting never waits
    if (renderer && !SDL_GetHint(SDL_HINT_RENDER_DRIVER) && drawsOnASoftwareGpu(renderer)) {
        SDL_DestroyRenderer(renderer);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return renderer;
}

// The largest whole multiple of 640 x 480 that fits the desktop, at least 1.
void defaultWindowSize(int& w, int& h) {
    int scale = 1;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        while (kAspectWidth * (scale + 1) <= usable.w && kAspectHeight * (scale + 1) <= usable.h) ++scale;
    }
    w = kAspectWidth * scale;
    h = kAspectHeight * scale;
}

// Sleeps until the X connection has something to read, or `timeoutMs`
// (-1: no limit) has passed. The wait does not block in SDL_WaitEvent:
// there, SDL 2 answers every event that it dispatches while it waits with a
// wake-up message to the window, sent over its second X connection, even
// though the waiting thread is awake already. When the event is the last
// key or the close, the program destroys the window at once, and a server
// that takes that message only after the destroy (a busy one) answers
// BadWindow, which Xlib reports as a fatal error when SDL closes that
// connection: exit code 1 at the end of a run. Here SDL only pumps what the
// connection holds, so it never sends that message; the sleep is the same
// poll() that SDL_WaitEvent makes, on the X connection and on the pipe
// through which a signal that asks the program to end wakes it.
//
// Video drivers other than X11 sleep in SDL_WaitEvent, which has no such
// message to send; there a thread that watches the pipe wakes the wait with
// an SDL event (SDL_PushEvent may not be called in a signal handler). SDL's
// off-screen and dummy drivers would only poll there, every millisecond;
// no event comes from them, so the wait sleeps on the pipe alone.
Uint32 endingEventType = 0;
int watchedFd = -1;

void watchEndingPipe() {
    int fd = endingWakeFd();
    if (fd < 0 || fd == watchedFd) return;
    if (endingEventType == 0) endingEventType = SDL_RegisterEvents(1);
    if (endingEventType == Uint32(-1)) return;
    watchedFd = fd;
    std::thread([fd] {
        while (endingSignal() == 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, -1) > 0 && (p.revents & (POLLNVAL | POLLERR | POLLHUP))) return;  // closed
        }
        SDL_Event e{};
        e.type = endingEventType;
        SDL_PushEvent(&e);
    }).detach();
}

void sleepUntilHostEvent(int timeoutMs) {
    if (state.inputless) {
        pollfd pipe{endingWakeFd(), POLLIN, 0};
        poll(&pipe, pipe.fd >= 0 ? 1 : 0, timeoutMs);
        SDL_PumpEvents();
        return;
    }
    if (state.xFd < 0) {
        watchEndingPipe();
        SDL_Event e;
        if (timeoutMs < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeoutMs)) handleEvent(e);
        return;
    }
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || xEventsAlreadyRead()) return;
    pollfd fds[2] = {{state.xFd, POLLIN, 0}, {endingWakeFd(), POLLIN, 0}};
    while (poll(fds, fds[1].fd >= 0 ? 2 : 1, timeoutMs) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool startVideo(const char* title, const char** why) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // Ctrl-C and kill end the program as usual
    // Without a display SDL would fall back to drawing off screen, where
    // nobody sees the window; that only when asked for by name
    // (SDL_VIDEODRIVER=offscreen).
    bool driverNamed = SDL_GetHint(SDL_HINT_VIDEODRIVER) != nullptr;
    if (!driverNamed && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        if (why) *why = "no display (DISPLAY is not set)";
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (why) *why = SDL_GetError();
        return false;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driverNamed && driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"))) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (why) *why = "no display";
        return false;
    }
    std::strncpy(state.program, title, sizeof state.program - 1);
    state.title = state.program;
    state.videoStarted = true;
    return true;
}

void stopVideo() {
    closeWindow();
    if (state.videoStarted && !displayLost()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    state.videoStarted = false;
}

void openWindow() {
    if (state.window || !state.videoStarted) return;
    int w, h;
    defaultWindowSize(w, h);
    state.window = SDL_CreateWindow(state.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                    SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!state.window) return;
    setWindowIcon(state.window);
    SDL_SetWindowMinimumSize(state.window, kAspectWidth / 2, kAspectHeight / 2);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    state.renderer = makeRenderer(state.window);
    SDL_RenderSetLogicalSize(state.renderer, kAspectWidth, kAspectHeight);  // keeps 4:3, letterboxed
    state.texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      pc::kPictureWidth, pc::kPictureHeight);
    SDL_DisplayMode mode;
    int hz = 60;
    if (SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(state.window), &mode) == 0 && mode.refresh_rate > 0)
        hz = mode.refresh_rate;
    state.frameTicks = SDL_GetPerformanceFrequency() / uint64_t(hz);
    state.xFd = useXConnectionOf(state.window, state.program);
    const char* driver = SDL_GetCurrentVideoDriver();
    state.inputless = driver && (!std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"));
    state.lastPresent = 0;
    state.mustPresent = true;
    state.swallowText = false;
    SDL_StartTextInput();
    SDL_RaiseWindow(state.window);
    present();
    // That was the empty page: the first picture the program draws may
    // follow at once, not a frame later.
    state.lastPresent = 0;
    state.busySince = SDL_GetPerformanceCounter();
}

void closeWindow() {
    if (!state.window) return;
    if (displayLost()) {  // nothing more is asked of a display that went away
        forgetXConnection();
        state.xFd = -1;
        state.texture = nullptr;
        state.renderer = nullptr;
        state.window = nullptr;
        return;
    }
    SDL_StopTextInput();
    if (state.texture) SDL_DestroyTexture(state.texture);
    if (state.renderer) SDL_DestroyRenderer(state.renderer);
    SDL_DestroyWindow(state.window);
    forgetXConnection();
    state.xFd = -1;
    state.texture = nullptr;
    state.renderer = nullptr;
    state.window = nullptr;
    // Events of the closed window (its last keys) are not the program's any more.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_KEYDOWN, SDL_TEXTINPUT);
}

bool windowOpen() { return state.window != nullptr; }

void serviceWindowEvents() {
    if (!state.videoStarted || displayLost()) return;
    handlePendingEvents();
    presentIfDue();
}

// A key test presents only once the program has been busy for a frame
// since it last waited: a redraw that takes less (all of them but the
// long commands) is then never shown half done, which would hold its full
// picture back by a frame; a long command still shows its progress.
void serviceWindowEventsAtKeyTest() {
    if (!state.videoStarted || displayLost()) return;
    handlePendingEvents();
    if (SDL_GetPerformanceCounter() - state.busySince >= state.frameTicks) presentIfDue();
}

void waitInWindow() {
    serviceWindowEvents();
    while (state.window && pc::keysWaiting() == 0 && pc::mouseEventsWaiting() == 0 && endingSignal() == 0) {
        sleepUntilHostEvent(pictureChanged() ? int(msUntilFrame()) : -1);
        serviceWindowEvents();
    }
    state.busySince = SDL_GetPerformanceCounter();
}

void setWindowDocument(const char* document) {
    std::string title = state.program;
    if (document && *document) {
        title += " - ";
        for (const uint8_t* p = reinterpret_cast<const uint8_t*>(document); *p; ++p) {
            char utf8[3];
            title.append(utf8, size_t(pc::utf8OfGlyph(*p, utf8)));
        }
    }
    if (title == state.title) return;
    state.title = title;
    if (state.window && !displayLost()) {
        SDL_SetWindowTitle(state.window, state.title.c_str());
        ++state.titleChanges;
    }
}

const char* windowTitle() { return state.title.c_str(); }
int titleChanges() { return state.titleChanges; }

int presentCount() { return state.presents; }

void presentNow() {
    if (state.window && !displayLost()) present();
}

}  // namespace desktop
