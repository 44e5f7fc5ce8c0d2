// The desktop host in a real window: what it shows, and the keys typed into
// it. Needs an X display with xdotool and ImageMagick, e.g.
//   xvfb-run -s "-screen 0 1600x1200x24" ctest --preset default -R Desktop
// and is skipped without one. A signal that asks the program to end wakes
// its wait and ends it (also with SDL's off-screen driver, which has no X
// connection to wait on).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/window.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/picture.h"
#include "pc/video.h"

using namespace pc;

namespace {

std::string output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void pumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        desktop::serviceWindow();
        usleep(2000);
    }
}

std::string windowId;
std::string shot = (std::filesystem::temp_directory_path() / "desktop_tests_window.png").string();

// The colour of a pixel of the window, as "#RRGGBB".
std::string windowPixel(int x, int y) {
    return output("convert " + shot + " -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                  " -depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}'");
}

// Takes screenshots of the window, pumping events between them, until the
// pixels show the expected colours (a loaded machine may take a moment to
// map, resize and draw the window); returns what the last one showed.
struct Probe {
    int x, y;
    const char* colour;
};
std::string windowShows(std::initializer_list<Probe> probes) {
    std::string seen;
    for (int attempt = 0; attempt < 20; ++attempt) {
        seen.clear();
        bool all = std::system(("import -window " + windowId + " " + shot).c_str()) == 0;
        for (const Probe& p : probes) {
            std::string got = windowPixel(p.x, p.y);
            seen += std::to_string(p.x) + "," + std::to_string(p.y) + "=" + got + " ";
            all = all && got == p.colour;
        }
        if (all) return "as expected";
        pumpFor(100);
    }
    return seen;
}

int geometry(const char* what) {
    std::string shell = output("xdotool getwindowgeometry --shell " + windowId);
    size_t at = shell.find(std::string(what) + "=");
    return at == std::string::npos ? -1 : std::atoi(shell.c_str() + at + std::strlen(what) + 1);
}

std::vector<KeyCode> keysRead;

int windowProgram(int, char**) {
    setVideoMode(0x0A);
    setPaletteRegister(3, 14);
    setPaletteRegister(2, 12);
    setPaletteRegister(1, 9);
    setPaletteRegister(0, 0);
    // Upper half colour 2 (light red), lower half colour 1 (light blue).
    uint8_t* page = hostAddress(displayPage());
    for (int y = 0; y < kScreenHeight; ++y) {
        uint8_t* line = page + (y & 3) * 8192 + (y >> 2) * 160;
        for (int i = 0; i < 160; ++i) line[i] = (i & 1) == (y < 100) ? 0xFF : 0x00;
    }

    windowId = output("timeout 10 xdotool search --sync --name '^keytest$' | head -1");
    EXPECT_FALSE(windowId.empty()) << "no window titled keytest";
    if (windowId.empty()) return 1;
    pumpFor(300);

    // 4:3, each line 2.4 pixels high for every pixel wide.
    int w = geometry("WIDTH"), h = geometry("HEIGHT");
    EXPECT_EQ(w * 3, h * 4) << w << " x " << h;
    EXPECT_EQ(windowShows({{w / 2, h / 4, "#FF5555"}, {w / 2, h * 3 / 4, "#5555FF"}}), "as expected");
    int shown = desktop::presentCount();

    // A wide window shows the picture in the middle with black bars.
    EXPECT_EQ(std::system(("xdotool windowsize " + windowId + " 1200 480").c_str()), 0);
    pumpFor(300);
    EXPECT_GT(desktop::presentCount(), shown) << "resizing presents again";
    EXPECT_EQ(windowShows({{20, 240, "#000000"},
                           {1180, 240, "#000000"},
                           {600, 100, "#FF5555"},
                           {600, 380, "#5555FF"}}),
              "as expected");

    // An unchanged page is not presented again.
    shown = desktop::presentCount();
    pumpFor(100);
    EXPECT_EQ(desktop::presentCount(), shown);

    // The letter e-acute on a spare key of the display's keyboard before
    // it is typed, as on a keyboard that has it: left to xdotool, the key
    // is lent only while it types it, and a busy program may read the key
    // after it was given back.
    EXPECT_EQ(std::system("k=$(xmodmap -pke | awk 'NF == 3 { print $2; exit }') && "
                          "xmodmap -e \"keycode $k = eacute Eacute\""),
              0);
    pumpFor(100);
    EXPECT_EQ(std::system(("xdotool windowfocus --sync " + windowId).c_str()), 0);
    // Typed while the program waits for keys, as a user types.
    EXPECT_EQ(std::system("(xdotool type --delay 15 'aZ1 \xC3\xA9'; "
                          "xdotool key --delay 15 Return ctrl+r alt+x shift+Tab Up alt+Return F1) &"),
              0);
    for (;;) {
        KeyCode k = biosReadKey();
        keysRead.push_back(k);
        if (k == key::F1 || keysRead.size() > 20) break;
    }
    pumpFor(200);
    EXPECT_EQ(keysWaiting(), 0) << "a key came twice";

    setVideoMode(3);
    EXPECT_NE(std::system("xdotool search --name '^keytest$' >/dev/null 2>&1"), 0) << "mode 3 closes the window";
    return 7;
}

}  // namespace

TEST(DesktopWindow, ShowsThePageAndTakesTypedKeysOnce) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (std::system("command -v xdotool >/dev/null && command -v import >/dev/null && "
                    "command -v convert >/dev/null") != 0)
        GTEST_SKIP() << "needs xdotool and ImageMagick";
    alarm(60);  // a lost key would otherwise wait for ever
    char name[] = "keytest";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(desktop::runDesktop(windowProgram, "KEYTEST", 1, argv), 7);
    alarm(0);
    const std::vector<KeyCode> expected = {'a', 'Z', '1', ' ', 0x82, 0x0D, 0x12, 0x2D00, 0x0F00, 0x4800, 0x3B00};
    EXPECT_EQ(keysRead, expected);
    std::filesystem::remove(shot);
}

namespace {
int reportFd = -1;

// Waits for a key in its window, then plays 20 pieces of a second each (20 s
// in real time); reports what it saw through the pipe.
int waitingProgram(int, char**) {
    setVideoMode(0x0A);
    KeyCode k = biosReadKey();
    char seen = k == key::Esc && terminating() ? 'T' : '?';
    Registers regs;
    regs.ah = 0x01;
    regs.al = 0x01;
    regs.bx = 166;  // 3600 bytes per second
    regs.cx = 3600;
    regs.ds = 0x3000;
    for (int i = 0; i < 20; ++i) soundInterrupt(regs);
    [[maybe_unused]] ssize_t n = write(reportFd, &seen, 1);
    return 0;
}
}  // namespace

TEST(DesktopSignals, ASignalWakesTheWaitAndTheProgramEndsByIt) {
    struct Case {
        const char* driver;  // SDL_VIDEODRIVER; "" for the display's own
        bool needsDisplay;
    };
    const Case cases[] = {{"", true}, {"offscreen", false}};
    for (const Case& c : cases) {
        if (c.needsDisplay && !std::getenv("DISPLAY")) continue;
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        auto start = std::chrono::steady_clock::now();
        pid_t child = fork();
        if (child == 0) {
            close(report[0]);
            reportFd = report[1];
            if (*c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
            setenv("MURMEX_SOUND", "silence", 1);
            unsetenv("MURMEX_SOUND_UNPACED");
            char name[] = "signaltest";
            char* argv[] = {name, nullptr};
            _exit(desktop::runDesktop(waitingProgram, "SIGNALTEST", 1, argv) == 0 ? 100 : 101);
        }
        close(report[1]);
        usleep(800000);  // the window is up and waits
        kill(child, SIGTERM);
        char seen = 0;
        pollfd p{report[0], POLLIN, 0};
        if (poll(&p, 1, 10000) == 1) {
            EXPECT_EQ(read(report[0], &seen, 1), 1) << c.driver;
        } else {
            ADD_FAILURE() << c.driver << ": the program still waits 10 s after the signal";
            kill(child, SIGKILL);
        }
        close(report[0]);
        int status = 0;
        waitpid(child, &status, 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(seen, 'T') << c.driver << ": the key read gave the termination's Esc";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << c.driver << ": status " << std::hex << status;
        EXPECT_LT(seconds, 5) << c.driver << ": the driver's calls after the signal return at once";
    }
}

namespace {
// The recording's part of the title that the program would give.
const char* documentNow = "";
void documentTitle(char* text, int room) { std::snprintf(text, size_t(room), "%s", documentNow); }

// The window's name as the X server has it (_NET_WM_NAME, what a desktop
// shows), waited for until it is `wanted` (the window manager's view may
// lag by a moment).
std::string nameBecomes(const std::string& wanted) {
    std::string name;
    for (int attempt = 0; attempt < 30; ++attempt) {
        name = output("xdotool getwindowname " + windowId);
        if (name == wanted) break;
        pumpFor(50);
    }
    return name;
}

// One key typed into the window, read by the program (its wait is where
// the title follows the recording).
void readTypedKey() {
    EXPECT_EQ(std::system(("xdotool windowfocus --sync " + windowId + " && (xdotool key a &)").c_str()), 0);
    biosReadKey();
}

int titleProgram(int, char**) {
    setVideoMode(0x0A);
    windowId = output("timeout 10 xdotool search --sync --name '^titletest$' | head -1");
    EXPECT_FALSE(windowId.empty()) << "no window titled titletest";
    if (windowId.empty()) return 1;
    struct Step {
        const char* document;  // what the program gives when it waits
        const char* name;      // the window's name then
        int changes;           // titles set on the window so far
    };
    constexpr Step steps[] = {
        // document        name                        changes
        {"*Untitled",      "titletest - *Untitled",    1},
        {"*Untitled",      "titletest - *Untitled",    1},  // unchanged: not set again
        {"SPEECH.MUR",     "titletest - SPEECH.MUR",   2},
        {"\x82T\x90.MUR",  "titletest - \xC3\xA9T\xC3\x89.MUR", 3},  // code page 437 shown as UTF-8
        {"",               "titletest",                4},
    };
    static_assert(std::size(steps) == 5);
    for (const Step& s : steps) {
        documentNow = s.document;
        readTypedKey();
        EXPECT_EQ(nameBecomes(s.name), s.name) << s.document;
        EXPECT_STREQ(desktop::windowTitle(), s.name) << s.document;
        EXPECT_EQ(desktop::titleChanges(), s.changes) << s.document;
    }
    // Unchanged between the key waits: the key tests set nothing.
    documentNow = "LATER.MUR";
    pumpFor(100);
    EXPECT_EQ(desktop::titleChanges(), 4);
    setVideoMode(3);
    return 5;
}
}  // namespace

// The window's title is the program's name, and the recording's name and
// mark when the program gives them; it follows them when the program waits
// for a key, and is set only when it changes.
TEST(DesktopWindow, TitleShowsTheRecordingAndChangesOnlyWithIt) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "needs xdotool";
    alarm(60);
    char name[] = "titletest";
    char* argv[] = {name, nullptr};
    desktop::setDocumentTitle(documentTitle);
    EXPECT_EQ(desktop::runDesktop(titleProgram, "TITLETEST", 1, argv), 5);
    desktop::setDocumentTitle(nullptr);
    alarm(0);
}
