// What a user of murmex's window feels, each figure beside the same one of
// a minimal SDL2 window (bench/peers/sdl_window.cpp, the peer) in the same
// run: a key press to the changed picture on the screen (goal: within a
// display frame, 16.7 ms), the start to the first full picture (goal: at
// most 1.1 times the peer's), the end after X and Y with each sound
// backend (goal: under 100 ms), and the wake-ups and CPU of an idle window
// (goal: the peer's). Both programs run as processes under the X display
// that DISPLAY names (Xvfb for the figures in the README); the benchmark
// watches their windows through Xlib as a user's eyes would: the screen's
// pixels, polled until they change. Skipped without a display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_x11.h"
#include "tests/pulse_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- The display ----------------------------------------------------------

using benchx11::display;
using benchx11::findWindow;
using benchx11::sendKey;

// The pixels of a strip of the window (x, y, width, height), or nothing
// when the window cannot be read.
std::vector<uint32_t> grab(Window w, int x, int y, int width, int height) {
    XImage* image = XGetImage(display(), w, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (!image) return pixels;
    pixels.resize(size_t(image->bytes_per_line) * size_t(height) / 4);
    std::memcpy(pixels.data(), image->data, pixels.size() * 4);
    XDestroyImage(image);
    return pixels;
}

struct Strip {
    int x, y, width, height;
};

// The cells of text row `row`, columns `first` to `last`, of the 640 x 200
// picture in the window.
Strip cells(Window w, int row, int first = 0, int last = 79) {
    XWindowAttributes a{};
    XGetWindowAttributes(display(), w, &a);
    int top = a.height * row * 8 / 200, bottom = a.height * (row * 8 + 8) / 200;
    int left = a.width * first * 8 / 640, right = a.width * (last * 8 + 8) / 640;
    return {left, top, right - left, bottom - top};
}

std::vector<uint32_t> grab(Window w, const Strip& s) { return grab(w, s.x, s.y, s.width, s.height); }

// Polls until `done()` or `seconds` have passed; false on the deadline.
template <typename F>
bool waitFor(F done, double seconds = 10) {
    auto start = Clock::now();
    while (!done()) {
        if (secondsSince(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// ---- The programs -----------------------------------------------------------

struct Program {
    const char* path;
    const char* windowName;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;  // set for it alone ("" unsets)
};

Program murmex(const char* sound) {
    return {MURMEX_BINARY, "murmex", {}, {{"MURMEX_SOUND", sound}, {"MURMEX_SOUND_IN", ""}, {"MURMEX_SOUND_OUT", ""}}};
}
Program peer() { return {PEER_BINARY, "sdlpeer", {"sdlpeer"}, {}}; }

struct Running {
    pid_t pid = 0;
    Window window = 0;
};

Running launch(const Program& p) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, size_t(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : p.environment) {
        if (v.empty())
            env.erase(k);
        else
            env[k] = v;
    }
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (std::string& s : envText) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string path = p.path;
    argv.push_back(path.data());
    std::vector<std::string> args = p.arguments;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Running r;
    if (posix_spawn(&r.pid, p.path, &actions, nullptr, argv.data(), envp.data()) != 0) r.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

bool ended(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) == pid;
}

void finish(Running& r) {
    if (r.pid <= 0) return;
    if (!waitFor([&] { return ended(r.pid); }, 0.01)) {
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, 0);
    }
    r.pid = 0;
}

bool blank(const std::vector<uint32_t>& pixels) {
    for (uint32_t p : pixels)
        if (p & 0xFFFFFF) return false;
    return true;
}

// Waits for the program's window to show a picture (text row 18 not all
// black: murmex's menu, the peer's pattern) that then holds still for
// 0.3 s.
bool settle(Running& r, const Program& p) {
    std::vector<uint32_t> last;
    auto still = Clock::now();
    return waitFor([&] {
        Window w = findWindow(p.windowName);
        if (!w) return false;
        std::vector<uint32_t> now = grab(w, cells(w, 18));
        if (w != r.window || now != last || blank(now)) {
            r.window = w;
            last = now;
            still = Clock::now();
        }
        return secondsSince(still) > 0.3;
    });
}

// murmex ends after X, Y; the peer after Y.
void quit(Running& r, bool isMurmex) {
    if (isMurmex) {
        Strip question = cells(r.window, 19, 0, 40);
        std::vector<uint32_t> before = grab(r.window, question);
        sendKey(r.window, XK_x);
        waitFor([&] { return grab(r.window, question) != before; }, 5);
    }
    sendKey(r.window, XK_y);
    waitFor([&] { return ended(r.pid); }, 10);
    finish(r);
}

bool skipWithoutDisplay(benchmark::State& state) {
    if (display()) return false;
    state.SkipWithError("no X display (DISPLAY)");
    return true;
}

// A PulseAudio server of our own with a null sink (tests/pulse_server.h)
// for the sound card backend while the benchmarks that need it run; SDL's
// dummy driver where there is none.
struct Pulse {
    fs::path dir;
    pulsetest::PulseServer server;
    bool tried = false;
    void start() {
        if (tried) return;
        tried = true;
        dir = fs::temp_directory_path() / ("murmex_window_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        server.start((dir / "runtime").string(), "windowsink", 48000);
    }
    ~Pulse() {
        server.finish();
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
};
Pulse pulse;

// The sound card backend on the null sink, or on SDL's dummy driver.
Program withSoundCard(Program p) {
    pulse.start();
    p.environment["SDL_AUDIODRIVER"] = pulse.server.up ? "pulseaudio" : "dummy";
    return p;
}

// ---- Key press to changed picture ---------------------------------------------

void keyToPicture(benchmark::State& state, const Program& p, bool isMurmex) {
    if (skipWithoutDisplay(state)) return;
    Running r = launch(p);
    if (!settle(r, p)) {
        state.SkipWithError("the window did not show");
        finish(r);
        return;
    }
    // murmex's position read-out (row 0, columns 21-27) moves with Right
    // and Left; the peer's whole picture changes with any key.
    const Strip top = cells(r.window, 0, 20, 28);
    bool right = true;
    double worst = 0;
    for (auto _ : state) {
        std::vector<uint32_t> before = grab(r.window, top);
        auto t0 = Clock::now();
        sendKey(r.window, isMurmex ? (right ? XK_Right : XK_Left) : XK_a);
        bool changed = waitFor([&] { return grab(r.window, top) != before; }, 2);
        double s = secondsSince(t0);
        if (!changed) {
            state.SkipWithError("the picture did not change");
            break;
        }
        state.SetIterationTime(s);
        worst = std::max(worst, s);
        right = !right;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // keys as a user types them
    }
    state.counters["worst_ms"] = worst * 1000;
    quit(r, isMurmex);
}

void BM_KeyToPicture_Murmex(benchmark::State& state) { keyToPicture(state, murmex("silence"), true); }
void BM_KeyToPicture_Peer(benchmark::State& state) { keyToPicture(state, peer(), false); }
BENCHMARK(BM_KeyToPicture_Murmex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_KeyToPicture_Peer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// ---- Start to the first full picture --------------------------------------------

// The time from the start of the process until the strip of text row 18
// (murmex's highlighted "Record", drawn last) shows what it shows once
// the window has settled.
void startToPicture(benchmark::State& state, const Program& p, bool isMurmex) {
    if (skipWithoutDisplay(state)) return;
    Running r = launch(p);
    if (!settle(r, p)) {
        state.SkipWithError("the window did not show");
        finish(r);
        return;
    }
    const Strip probe = cells(r.window, 18);
    const std::vector<uint32_t> full = grab(r.window, probe);
    quit(r, isMurmex);
    for (auto _ : state) {
        auto t0 = Clock::now();
        r = launch(p);
        bool shown = waitFor([&] {
            r.window = findWindow(p.windowName);
            return r.window && grab(r.window, probe) == full;
        });
        double s = secondsSince(t0);
        if (!shown) {
            state.SkipWithError("the first picture did not come");
            finish(r);
            break;
        }
        state.SetIterationTime(s);
        quit(r, isMurmex);
    }
}

void BM_StartToFirstPicture_Murmex(benchmark::State& state) { startToPicture(state, murmex("silence"), true); }
void BM_StartToFirstPicture_Peer(benchmark::State& state) { startToPicture(state, peer(), false); }
BENCHMARK(BM_StartToFirstPicture_Murmex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartToFirstPicture_Peer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- The end after X, Y ------------------------------------------------------------

// From the Y that answers the exit question (murmex) or ends the peer to
// the end of the process.
void exitAfterYes(benchmark::State& state, const Program& p, bool isMurmex) {
    if (skipWithoutDisplay(state)) return;
    for (auto _ : state) {
        Running r = launch(p);
        if (!settle(r, p)) {
            state.SkipWithError("the window did not show");
            finish(r);
            break;
        }
        if (isMurmex) {
            Strip question = cells(r.window, 19, 0, 40);
            std::vector<uint32_t> before = grab(r.window, question);
            sendKey(r.window, XK_x);
            waitFor([&] { return grab(r.window, question) != before; }, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto t0 = Clock::now();
        sendKey(r.window, XK_y);
        bool gone = waitFor([&] { return ended(r.pid); }, 10);
        state.SetIterationTime(secondsSince(t0));
        if (!gone) state.SkipWithError("the program did not end");
        finish(r);
    }
}

void BM_ExitAfterXY_Murmex_SoundCard(benchmark::State& state) {
    exitAfterYes(state, withSoundCard(murmex("sdl")), true);
    state.SetLabel(pulse.server.up ? "PulseAudio null sink" : "SDL dummy audio");
}
void BM_ExitAfterXY_Murmex_Wav(benchmark::State& state) {
    Program p = murmex("wav");
    p.environment["MURMEX_SOUND_OUT"] = "/dev/null";
    exitAfterYes(state, p, true);
}
void BM_ExitAfterXY_Murmex_Silence(benchmark::State& state) { exitAfterYes(state, murmex("silence"), true); }
void BM_ExitAfterY_Peer(benchmark::State& state) { exitAfterYes(state, peer(), false); }
BENCHMARK(BM_ExitAfterXY_Murmex_SoundCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExitAfterXY_Murmex_Wav)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExitAfterXY_Murmex_Silence)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ExitAfterY_Peer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- Idle -------------------------------------------------------------------------

// Wake-ups (context switches of all threads) and CPU time (ns on a CPU, all
// threads) of a process so far.
struct Usage {
    long long switches = 0, cpuNs = 0;
};
Usage usageOf(pid_t pid) {
    Usage u;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        std::string key;
        long long value;
        while (status >> key) {
            if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
                status >> value;
                u.switches += value;
            }
        }
        std::ifstream schedstat(task.path() / "schedstat");
        long long ns = 0;
        if (schedstat >> ns) u.cpuNs += ns;
    }
    return u;
}

// The three idle side by side over the same 10 s: murmex on the silent
// backend (the window's wait alone), murmex on the sound card, the peer.
void BM_IdleWindow(benchmark::State& state) {
    if (skipWithoutDisplay(state)) return;
    const Program programs[] = {murmex("silence"), withSoundCard(murmex("sdl")), peer()};
    const char* names[] = {"murmex_silence", "murmex_soundcard", "peer"};
    constexpr double kSeconds = 10;
    for (auto _ : state) {
        Running r[3];
        bool shown = true;
        for (int i = 0; i < 3; ++i) {
            r[i] = launch(programs[i]);
            shown = shown && settle(r[i], programs[i]);
        }
        if (!shown) {
            state.SkipWithError("a window did not show");
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            Usage before[3], after[3];
            for (int i = 0; i < 3; ++i) before[i] = usageOf(r[i].pid);
            std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
            for (int i = 0; i < 3; ++i) after[i] = usageOf(r[i].pid);
            for (int i = 0; i < 3; ++i) {
                state.counters[std::string(names[i]) + "_wakeups_per_s"] =
                    double(after[i].switches - before[i].switches) / kSeconds;
                state.counters[std::string(names[i]) + "_cpu_percent"] =
                    double(after[i].cpuNs - before[i].cpuNs) / (kSeconds * 1e9) * 100;
            }
        }
        for (int i = 0; i < 3; ++i) quit(r[i], i < 2);
    }
    state.SetLabel(pulse.server.up ? "sound card: PulseAudio null sink" : "sound card: SDL dummy audio");
}
BENCHMARK(BM_IdleWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
