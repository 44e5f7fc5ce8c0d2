// The sound card as a user feels it, through a PulseAudio server of our own
// with a null sink at 48000 Hz (tests/pulse_server.h): murplay playing 10 s
// beside a minimal SDL player with the same device (bench/peers/sdl_player),
// in CPU of each and of the server, and how long each runs past its last
// sample heard; murplay beside paplay playing 10 s and 1 s, in CPU of each
// and of the server for each and in when each returns, with the sink idle
// and kept running; murmex's Record beside parec recording the same source,
// with the sink kept running and idle; the time from W pressed in murmex's window to
// its first sample at the sink, beside a minimal SDL program that starts a
// sound on W (bench/peers/sdl_key_sound); the key that starts Record to the
// moment of its first recorded byte, beside parec started at that key; a
// play cut by a signal to its last sample heard, murmex's beside paplay's;
// and murmex left idle: the work of
// the sound server and of murmex's threads, beside the server with no
// client at all. The benchmarks that press keys need an X display.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_x11.h"
#include "codec/codec.h"
#include "tests/pulse_server.h"

namespace {

namespace fs = std::filesystem;
using pulsetest::now;

constexpr int kSinkRate = 48000;
constexpr int16_t kSpeed = 3600;
constexpr int32_t kSeconds = 10;


// Starts `args` (looked up in PATH when not a path) in `directory` with
// `environment` added, its standard streams on /dev/null; its process id.
pid_t spawnQuietly(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                   const fs::path& directory) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
        if (chdir(directory.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Runs `args` in `directory` with `environment` added, its output on
// /dev/null; its CPU seconds (user and system, all threads) and whether it
// ended with 0.
bool runMeasured(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 const fs::path& directory, double& cpuSeconds) {
    pid_t pid = spawnQuietly(args, environment, directory);
    if (pid < 0) return false;
    int status = 0;
    struct rusage usage{};
    wait4(pid, &status, 0, &usage);
    cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process's CPU seconds so far, from /proc.
double processCpuSeconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // Fields 14 and 15 of stat (utime, stime) are 11 and 12 after the name.
    if (fields.size() < 13) return 0;
    return double(std::stoll(fields[11]) + std::stoll(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

// Context switches of each thread of a process (its wake-ups, near enough):
// the main thread's and the sum of the others'.
struct Wakeups {
    long main = 0, others = 0;
    int threads = 0;
};
Wakeups wakeupsOf(pid_t pid) {
    Wakeups w;
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return w;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/status");
        long n = 0;
        for (std::string line; std::getline(f, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::stol(line.substr(line.find(':') + 1));
        (std::to_string(pid) == e->d_name ? w.main : w.others) += n;
        ++w.threads;
    }
    closedir(d);
    return w;
}

struct Scratch {
    fs::path dir;
    pulsetest::PulseServer pulse;
    bool ready = false;

    Scratch() {
        dir = fs::temp_directory_path() / ("murmex_soundcard_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        // 10 s of a 440 Hz tone, first-order sigma-delta, most significant bit first.
        benchfiles::writeToneMur(dir / "TONE.MUR", kSpeed, kSpeed * kSeconds);
        // And 1 s of it, a short play.
        benchfiles::writeToneMur(dir / "TONE1.MUR", kSpeed, kSpeed);
        // The same sounds as murplay decodes them, for the peer to play.
        double cpu = 0;
        std::string out = "MURMEX_SOUND_OUT=" + (dir / "tone.wav").string();
        std::string out1 = "MURMEX_SOUND_OUT=" + (dir / "tone1.wav").string();
        ready = runMeasured({std::string(MURPLAY_BINARY), "TONE"}, {out, "MURMEX_SOUND_UNPACED=1"}, dir,
                            cpu) &&
                runMeasured({std::string(MURPLAY_BINARY), "TONE1"}, {out1, "MURMEX_SOUND_UNPACED=1"}, dir,
                            cpu) &&
                fs::file_size(dir / "tone.wav") > size_t(kSinkRate) * kSeconds * 2;
        pulse.start((dir / "runtime").string(), "benchsink", kSinkRate);
        ready = ready && pulse.up;
    }
    ~Scratch() {
        pulse.finish();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

std::vector<std::string> soundCardEnvironment() {
    return {"SDL_AUDIODRIVER=pulseaudio", "MURMEX_SOUND=sdl", "MURMEX_SOUND_OUT=", "MURMEX_SOUND_IN="};
}

struct Heard {
    double cpuSeconds = 0, serverSeconds = 0;
    double heardSeconds = 0;     // from the first loud sample to the last, by the sink's count
    double afterLastSample = 0;  // from the last loud sample rendered to the program's end
    bool ok = false;
};

// Runs a player while the sink's monitor is listened to.
Heard playAndListen(const std::vector<std::string>& args) {
    Scratch& s = scratch();
    pulsetest::MonitorListener monitor;
    Heard h;
    if (!monitor.start(s.pulse)) return h;
    usleep(300000);
    double server0 = processCpuSeconds(s.pulse.server);
    h.ok = runMeasured(args, soundCardEnvironment(), s.dir, h.cpuSeconds);
    double ended = now();
    h.serverSeconds = processCpuSeconds(s.pulse.server) - server0;
    usleep(300000);
    monitor.finish();
    if (monitor.loud.empty()) {
        h.ok = false;
        return h;
    }
    h.heardSeconds = double(monitor.loud.back().index - monitor.loud.front().index + 1) / kSinkRate;
    h.afterLastSample = ended - monitor.loud.back().time;
    return h;
}

// 10 s through the null sink, kept running as a sound card with other sound
// would be: murplay and the minimal SDL player in turns.
void BM_PlayingThroughANullSinkBesideAMinimalSdlPlayer(benchmark::State& state) {
    Scratch& s = scratch();
    if (!s.ready) {
        state.SkipWithError("no PulseAudio server, or murplay is not built");
        return;
    }
    s.pulse.keepRunning();
    usleep(300000);
    std::vector<std::string> murplay = {std::string(MURPLAY_BINARY), "TONE"};
    std::vector<std::string> peer = {std::string(SDL_PLAYER_BINARY), "tone.wav"};
    Heard ours{}, theirs{};
    double ourAfterMost = 0;
    int runs = 0;
    for (auto _ : state) {
        Heard a = playAndListen(murplay), b = playAndListen(peer);
        if (!a.ok || !b.ok) {
            state.SkipWithError("murplay or the SDL player failed, or nothing was heard");
            break;
        }
        ours.cpuSeconds += a.cpuSeconds;
        ours.serverSeconds += a.serverSeconds;
        ours.heardSeconds += a.heardSeconds;
        ours.afterLastSample += a.afterLastSample;
        ourAfterMost = std::max(ourAfterMost, a.afterLastSample);
        theirs.cpuSeconds += b.cpuSeconds;
        theirs.serverSeconds += b.serverSeconds;
        theirs.heardSeconds += b.heardSeconds;
        theirs.afterLastSample += b.afterLastSample;
        ++runs;
    }
    s.pulse.letIdle();
    if (runs == 0) return;
    double played = double(runs) * kSeconds;
    state.counters["murplayCpuPercent"] = 100 * ours.cpuSeconds / played;
    state.counters["sdlPlayerCpuPercent"] = 100 * theirs.cpuSeconds / played;
    state.counters["murplayOverSdlPlayer"] = ours.cpuSeconds / theirs.cpuSeconds;
    state.counters["serverCpuPercentMurplay"] = 100 * ours.serverSeconds / played;
    state.counters["serverCpuPercentSdlPlayer"] = 100 * theirs.serverSeconds / played;
    state.counters["murplayCutMs"] = 1000 * (kSeconds - ours.heardSeconds / runs);
    state.counters["sdlPlayerCutMs"] = 1000 * (kSeconds - theirs.heardSeconds / runs);
    state.counters["murplayEndAfterLastSampleMs"] = 1000 * ours.afterLastSample / runs;
    state.counters["murplayEndAfterLastSampleMostMs"] = 1000 * ourAfterMost;
    state.counters["sdlPlayerEndAfterLastSampleMs"] = 1000 * theirs.afterLastSample / runs;
}
BENCHMARK(BM_PlayingThroughANullSinkBesideAMinimalSdlPlayer)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

// murmex waiting for a key (no window to look at: SDL's off-screen video)
// with the server's null sink idle, over 5 s after its start has settled;
// beside the same server with no client.
void BM_IdleMurmexAndTheSoundServer(benchmark::State& state) {
    Scratch& s = scratch();
    fs::path murmex = MURMEX_BINARY;
    if (!s.ready || !fs::exists(murmex)) {
        state.SkipWithError("no PulseAudio server, or murmex is not built");
        return;
    }
    constexpr double kWindow = 5;
    s.pulse.letIdle();
    for (auto _ : state) {
        usleep(500000);
        long serverBefore = wakeupsOf(s.pulse.server).main + wakeupsOf(s.pulse.server).others;
        double serverCpu0 = processCpuSeconds(s.pulse.server);
        usleep(useconds_t(kWindow * 1e6));
        Wakeups serverAlone = wakeupsOf(s.pulse.server);
        double serverAloneCpu = processCpuSeconds(s.pulse.server) - serverCpu0;
        long serverAloneWakeups = serverAlone.main + serverAlone.others - serverBefore;

        pid_t pid = fork();
        if (pid == 0) {
            for (const std::string& e : soundCardEnvironment()) putenv(const_cast<char*>(e.c_str()));
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(s.dir.c_str()) != 0) _exit(127);
            execl(murmex.c_str(), "murmex", nullptr);
            _exit(127);
        }
        usleep(2000000);  // start-up, and the first device's close
        Wakeups murmex0 = wakeupsOf(pid);
        double murmexCpu0 = processCpuSeconds(pid);
        Wakeups server0 = wakeupsOf(s.pulse.server);
        serverCpu0 = processCpuSeconds(s.pulse.server);
        usleep(useconds_t(kWindow * 1e6));
        Wakeups murmex1 = wakeupsOf(pid);
        double murmexCpu = processCpuSeconds(pid) - murmexCpu0;
        Wakeups server1 = wakeupsOf(s.pulse.server);
        double serverCpu = processCpuSeconds(s.pulse.server) - serverCpu0;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);

        state.counters["serverWakeupsPerSecondAlone"] = double(serverAloneWakeups) / kWindow;
        state.counters["serverWakeupsPerSecondWithMurmex"] =
            double(server1.main + server1.others - server0.main - server0.others) / kWindow;
        state.counters["serverCpuPercentAlone"] = 100 * serverAloneCpu / kWindow;
        state.counters["serverCpuPercentWithMurmex"] = 100 * serverCpu / kWindow;
        state.counters["murmexCpuPercent"] = 100 * murmexCpu / kWindow;
        state.counters["murmexMainThreadWakeupsPerSecond"] = double(murmex1.main - murmex0.main) / kWindow;
        state.counters["murmexOtherThreadsWakeupsPerSecond"] = double(murmex1.others - murmex0.others) / kWindow;
        state.counters["murmexThreads"] = murmex1.threads;
    }
}
BENCHMARK(BM_IdleMurmexAndTheSoundServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();


// ---- The sound server's and the programs' work, and keys in a window --------

// A process's CPU seconds so far over all its threads, to the nanosecond
// (the clock ticks of /proc/PID/stat are 10 ms; a server's share of a
// stream is a few of them).
double tasksCpuSeconds(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    double seconds = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (f >> ns) seconds += ns / 1e9;
    }
    closedir(d);
    return seconds;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The least, median and most ratio of ours to theirs, run by run, as
// counters `name`Min, `name` and `name`Max.
void ratioCounters(benchmark::State& state, const std::string& name, const std::vector<double>& ours,
                   const std::vector<double>& theirs) {
    std::vector<double> ratios;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(ours[i] / std::max(theirs[i], 1e-6));
    if (ratios.empty()) return;
    state.counters[name + "Min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters[name] = median(ratios);
    state.counters[name + "Max"] = *std::max_element(ratios.begin(), ratios.end());
}

// murplay and paplay playing the same 10 s (range 1: 10) or 1 s (1) in
// turns, with the sink idle (range 0: 0, nothing else plays) or kept
// running by another stream (1): CPU of each, what the server spent for
// each, per 8 s of sound, and how much later than paplay murplay returns
// (its whole run less paplay's; the sink's idle start is in both).
void BM_PlayingBesidePaplay(benchmark::State& state) {
    Scratch& s = scratch();
    if (!s.ready || !pulsetest::haveCommand("paplay")) {
        state.SkipWithError("no PulseAudio server or paplay, or murplay is not built");
        return;
    }
    const bool keptRunning = state.range(0) == 1;
    const bool short1s = state.range(1) == 1;
    const double seconds = short1s ? 1 : kSeconds;
    if (keptRunning) s.pulse.keepRunning();
    usleep(300000);
    std::vector<double> ours, theirs, ourServer, theirServer, ourRun, theirRun;
    for (auto _ : state) {
        for (int program = 0; program < 2; ++program) {
            std::vector<std::string> args =
                program == 0 ? std::vector<std::string>{MURPLAY_BINARY, short1s ? "TONE1" : "TONE"}
                             : std::vector<std::string>{"paplay", short1s ? "tone1.wav" : "tone.wav"};
            double cpu = 0, server0 = tasksCpuSeconds(s.pulse.server), started = now();
            if (!runMeasured(args, soundCardEnvironment(), s.dir, cpu)) {
                state.SkipWithError("murplay or paplay failed");
                break;
            }
            (program == 0 ? ourRun : theirRun).push_back(now() - started);
            double server = tasksCpuSeconds(s.pulse.server) - server0;
            (program == 0 ? ours : theirs).push_back(cpu);
            (program == 0 ? ourServer : theirServer).push_back(server);
            usleep(300000);
        }
    }
    s.pulse.letIdle();
    if (ours.empty() || theirs.size() != ours.size()) return;
    const double per8s = 8.0 / seconds;
    state.counters["murplayCpuPercent"] = 100 * median(ours) / seconds;
    state.counters["paplayCpuPercent"] = 100 * median(theirs) / seconds;
    ratioCounters(state, "murplayOverPaplay", ours, theirs);
    ratioCounters(state, "serverMurplayOverPaplay", ourServer, theirServer);
    state.counters["serverSecondsPer8sMurplay"] = median(ourServer) * per8s;
    state.counters["serverSecondsPer8sPaplay"] = median(theirServer) * per8s;
    std::vector<double> later;
    for (size_t i = 0; i < ourRun.size() && i < theirRun.size(); ++i) later.push_back(ourRun[i] - theirRun[i]);
    state.counters["murplayReturnsAfterPaplayMs"] = 1000 * median(later);
    state.counters["murplayReturnsAfterPaplayMostMs"] = 1000 * *std::max_element(later.begin(), later.end());
}
BENCHMARK(BM_PlayingBesidePaplay)
    ->Args({0, 10})
    ->Args({1, 10})
    ->Args({0, 1})
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

using benchx11::display;
using benchx11::findWindow;
using benchx11::sendKey;

// A program with a window, started in the scratch directory with the sound
// card's environment: its process and window (0 when none came).
struct Windowed {
    pid_t pid = 0;
    Window window = 0;
};
Windowed startWindowed(const std::vector<std::string>& args, const char* windowName,
                       const std::vector<std::string>& environment) {
    Windowed w;
    std::vector<std::string> all = soundCardEnvironment();
    all.insert(all.end(), environment.begin(), environment.end());
    w.pid = spawnQuietly(args, all, scratch().dir);
    for (double end = now() + 20; w.pid > 0 && !w.window && now() < end; usleep(20000))
        w.window = findWindow(windowName);
    return w;
}
void stopWindowed(Windowed& w) {
    if (w.pid <= 0) return;
    kill(w.pid, SIGTERM);
    waitpid(w.pid, nullptr, 0);
    w.pid = 0;
}

// murmex started with `args` as a window, given 1.5 s to settle at its
// menu; false (the benchmark skipped) when no window comes.
bool startMurmex(Windowed& m, const std::vector<std::string>& args, const std::vector<std::string>& environment,
                 benchmark::State& state) {
    m = startWindowed(args, "murmex", environment);
    if (!m.window) {
        stopWindowed(m);
        state.SkipWithError("murmex showed no window");
        return false;
    }
    usleep(1500000);
    return true;
}

// murmex recording 10 s from the sink's monitor (the sink kept running)
// through Record, beside parec recording the same source for the same
// time: the CPU of each over 6 s in the middle. murmex draws with SDL's
// software renderer straight to the display (no GL framebuffer, which on
// a display without a GPU would be Mesa's llvmpipe, its threads woken for
// every picture); its countdown is presented once a second.
void BM_RecordingBesideParec(benchmark::State& state) {
    Scratch& s = scratch();
    if (!s.ready || !display() || !pulsetest::haveCommand("parec")) {
        state.SkipWithError("no PulseAudio server, parec or X display, or murmex is not built");
        return;
    }
    constexpr double kWindow = 6;
    s.pulse.keepRunning();
    std::vector<double> ours, theirs;
    const std::string source = s.pulse.sink + ".monitor";
    for (auto _ : state) {
        std::string keep = "XDG_STATE_HOME=" + (s.dir / "state").string();
        Windowed m;
        if (!startMurmex(m, {MURMEX_BINARY, "TONE.MUR"},
                         {keep, "SDL_RENDER_DRIVER=software", "SDL_FRAMEBUFFER_ACCELERATION=0"}, state))
            break;
        sendKey(m.window, "r");
        usleep(300000);
        sendKey(m.window, "space");
        usleep(1500000);
        double cpu0 = tasksCpuSeconds(m.pid);
        usleep(useconds_t(kWindow * 1e6));
        ours.push_back(tasksCpuSeconds(m.pid) - cpu0);
        stopWindowed(m);

        pid_t parec = pulsetest::spawn({"parec", "-d", source, "--raw", "--format=s16le",
                                        "--rate=" + std::to_string(kSinkRate), "--channels=1"});
        usleep(1500000);
        cpu0 = tasksCpuSeconds(parec);
        usleep(useconds_t(kWindow * 1e6));
        theirs.push_back(tasksCpuSeconds(parec) - cpu0);
        pulsetest::stop(parec);
    }
    s.pulse.letIdle();
    if (ours.empty() || theirs.size() != ours.size()) return;
    state.counters["murmexRecordCpuPercent"] = 100 * median(ours) / kWindow;
    state.counters["parecCpuPercent"] = 100 * median(theirs) / kWindow;
    ratioCounters(state, "murmexOverParec", ours, theirs);
}
BENCHMARK(BM_RecordingBesideParec)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

// murmex recording from an idle sink's monitor (no other client: the sink
// at its default latency, as a user's card with nothing playing) through
// Record with SDL's own choice of renderer, beside parec of the same source
// at its default latency: the CPU of each over 6 s in the middle, the
// server's CPU over the same time, and the wake-ups of all of murmex's
// threads; the least, median and most ratio of the runs.
void BM_RecordingAnIdleSinkBesideParec(benchmark::State& state) {
    Scratch& s = scratch();
    if (!s.ready || !display() || !pulsetest::haveCommand("parec")) {
        state.SkipWithError("no PulseAudio server, parec or X display, or murmex is not built");
        return;
    }
    constexpr double kWindow = 6;
    s.pulse.letIdle();
    std::vector<double> ours, theirs, ourServer, theirServer, ourWakeups;
    const std::string source = s.pulse.sink + ".monitor";
    for (auto _ : state) {
        std::string keep = "XDG_STATE_HOME=" + (s.dir / "state").string();
        Windowed m;
        if (!startMurmex(m, {MURMEX_BINARY, "TONE.MUR"}, {keep}, state)) break;
        sendKey(m.window, "r");
        usleep(300000);
        sendKey(m.window, "space");
        usleep(1500000);
        double cpu0 = tasksCpuSeconds(m.pid), server0 = tasksCpuSeconds(s.pulse.server);
        Wakeups w0 = wakeupsOf(m.pid);
        usleep(useconds_t(kWindow * 1e6));
        Wakeups w1 = wakeupsOf(m.pid);
        ours.push_back(tasksCpuSeconds(m.pid) - cpu0);
        ourServer.push_back(tasksCpuSeconds(s.pulse.server) - server0);
        ourWakeups.push_back(double(w1.main + w1.others - w0.main - w0.others) / kWindow);
        stopWindowed(m);

        pid_t parec = pulsetest::spawn({"parec", "-d", source, "--raw", "--format=s16le",
                                        "--rate=" + std::to_string(kSinkRate), "--channels=1"});
        usleep(1500000);
        cpu0 = tasksCpuSeconds(parec);
        server0 = tasksCpuSeconds(s.pulse.server);
        usleep(useconds_t(kWindow * 1e6));
        theirs.push_back(tasksCpuSeconds(parec) - cpu0);
        theirServer.push_back(tasksCpuSeconds(s.pulse.server) - server0);
        pulsetest::stop(parec);
    }
    if (ours.empty() || theirs.size() != ours.size()) return;
    state.counters["murmexRecordCpuPercent"] = 100 * median(ours) / kWindow;
    state.counters["parecCpuPercent"] = 100 * median(theirs) / kWindow;
    ratioCounters(state, "murmexOverParec", ours, theirs);
    ratioCounters(state, "serverMurmexOverParec", ourServer, theirServer);
    state.counters["serverCpuPercentMurmex"] = 100 * median(ourServer) / kWindow;
    state.counters["serverCpuPercentParec"] = 100 * median(theirServer) / kWindow;
    state.counters["murmexWakeupsPerSecond"] = median(ourWakeups);
}
BENCHMARK(BM_RecordingAnIdleSinkBesideParec)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();

// W pressed in murmex's window (a tone loaded: it plays the window's
// bytes) to its first loud sample rendered by the sink, which another
// stream keeps running, as a sound card with something playing; beside W
// in the minimal SDL program, whose device runs from its start. Each press
// comes after the sound before it has ended and murmex's device has closed.
void BM_KeyToSoundBesideAMinimalSdlProgram(benchmark::State& state) {
    Scratch& s = scratch();
    if (!s.ready || !display()) {
        state.SkipWithError("no PulseAudio server or X display, or murmex is not built");
        return;
    }
    constexpr int kPresses = 7;
    s.pulse.keepRunning();
    pulsetest::MonitorListener monitor;
    if (!monitor.start(s.pulse)) {
        state.SkipWithError("the sink's monitor cannot be read");
        return;
    }
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        for (int program = 0; program < 2; ++program) {
            std::string keep = "XDG_STATE_HOME=" + (s.dir / "state").string();
            Windowed w = program == 0 ? startWindowed({MURMEX_BINARY, "TONE.MUR"}, "murmex", {keep})
                                      : startWindowed({KEY_SOUND_PEER_BINARY}, "sdlkeysound", {});
            if (!w.window) {
                stopWindowed(w);
                state.SkipWithError("a program showed no window");
                break;
            }
            usleep(2000000);
            for (int press = 0; press < kPresses; ++press) {
                double pressed = now();
                sendKey(w.window, "w");
                double first = 0;
                for (double end = pressed + 3; first == 0 && now() < end; usleep(1000))
                    first = monitor.firstLoudAfter(pressed);
                if (first > 0) (program == 0 ? ours : theirs).push_back(first - pressed);
                usleep(1500000);
            }
            stopWindowed(w);
        }
    }
    monitor.finish();
    s.pulse.letIdle();
    if (ours.empty() || theirs.empty()) {
        state.SkipWithError("no sound was heard after W");
        return;
    }
    state.counters["murmexKeyToSoundMs"] = 1000 * median(ours);
    state.counters["murmexKeyToSoundMostMs"] = 1000 * *std::max_element(ours.begin(), ours.end());
    state.counters["peerKeyToSoundMs"] = 1000 * median(theirs);
    state.counters["murmexOverPeer"] = median(ours) / median(theirs);
    state.counters["heardOfPresses"] = double(ours.size() + theirs.size()) / (2.0 * kPresses);
}
BENCHMARK(BM_KeyToSoundBesideAMinimalSdlProgram)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The first sample of `audio` at or above a tenth of full scale; -1 when none.
long firstLoud(const std::vector<float>& audio) {
    for (size_t i = 0; i < audio.size(); ++i)
        if (std::fabs(audio[i]) >= 0.1f) return long(i);
    return -1;
}

// How much later a tone starts in what Record makes of it, encoded and
// decoded again, than in the sound recorded: the codec's own delay (its
// filters, the sound detector's look-ahead), to take off a recording's.
double codecOnsetDelaySeconds(double bytesPerSecond) {
    std::vector<float> in(size_t(kSinkRate), 0.0f);
    for (size_t i = kSinkRate / 2; i < in.size(); ++i)
        in[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / kSinkRate));
    codec::Encoder encoder;
    codec::startEncoder(encoder, bytesPerSecond, kSinkRate);
    std::vector<uint8_t> bytes;
    codec::encode(encoder, in.data(), in.size(), bytes);
    codec::stopEncoder(encoder);
    codec::Decoder decoder;
    codec::startDecoder(decoder, bytesPerSecond, kSinkRate);
    std::vector<float> out;
    codec::decode(decoder, bytes.data(), bytes.size(), out);
    codec::stopDecoder(decoder);
    return double(firstLoud(out)) / kSinkRate - 0.5;
}

// A .MUR file's bytes per second and its sound bytes.
bool readMur(const fs::path& path, double& bytesPerSecond, std::vector<uint8_t>& bytes) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (all.size() < 86) return false;
    bytesPerSecond = double(int16_t(all[80] | all[81] << 8));
    bytes.assign(all.begin() + 86, all.end());
    return bytesPerSecond > 0;
}

// The key that starts Record (the space after R) to the moment whose sound
// is its first recorded byte, as a user who speaks on that key finds it:
// a tone starts in the sink (kept running) a while after the key, and where
// it starts in the recording (less the codec's own delay) tells when the
// recording began. murmex ends by a signal, which keeps the recording not
// saved; beside parec started at the same key, recording the same source.
void BM_RecordStartBesideParec(benchmark::State& state) {
    Scratch& s = scratch();
    if (!s.ready || !display() || !pulsetest::haveCommand("parec") || !pulsetest::haveCommand("paplay")) {
        state.SkipWithError("no PulseAudio server, parec, paplay or X display, or murmex is not built");
        return;
    }
    constexpr double kToneAfterKey = 0.4;
    s.pulse.keepRunning();
    pulsetest::MonitorListener monitor;
    if (!monitor.start(s.pulse)) {
        state.SkipWithError("the sink's monitor cannot be read");
        return;
    }
    const std::string source = s.pulse.sink + ".monitor";
    const double codecDelay = codecOnsetDelaySeconds(kSpeed);
    std::vector<double> ours, theirs, ratios;
    int run = 0;
    // The tone at a while after `key`: when the sink rendered its first loud sample (0 if never).
    auto toneAfter = [&](double key) {
        while (now() < key + kToneAfterKey) usleep(1000);
        pid_t tone = pulsetest::spawn({"paplay", (s.dir / "tone.wav").string()});
        double on = 0;
        for (double end = now() + 3; on == 0 && now() < end; usleep(2000)) on = monitor.firstLoudAfter(key);
        usleep(300000);
        pulsetest::stop(tone);
        return on;
    };
    for (auto _ : state) {
        ++run;
        const fs::path stateDir = s.dir / ("record_start_" + std::to_string(run));
        Windowed m;
        if (!startMurmex(m, {MURMEX_BINARY}, {"XDG_STATE_HOME=" + stateDir.string()}, state)) break;
        sendKey(m.window, "r");
        usleep(300000);
        double key = now();
        sendKey(m.window, "space");
        double on = toneAfter(key);
        stopWindowed(m);  // a signal: the recording is kept
        double speed = 0;
        std::vector<uint8_t> bytes;
        if (on == 0) {
            state.SkipWithError("the tone was not heard at the sink");
            break;
        }
        if (!readMur(stateDir / "murmex" / "REC00001.MUR", speed, bytes)) {
            state.SkipWithError("murmex kept no recording");
            break;
        }
        codec::Decoder decoder;
        codec::startDecoder(decoder, speed, kSinkRate);
        std::vector<float> audio;
        codec::decode(decoder, bytes.data(), bytes.size(), audio);
        codec::stopDecoder(decoder);
        const long at = firstLoud(audio);
        if (at < 0) {
            state.SkipWithError("the tone is not in murmex's recording");
            break;
        }
        const double ourLatency = on - (double(at) / kSinkRate - codecDelay) - key;

        const fs::path raw = s.dir / "record_start.raw";
        key = now();
        pid_t parec = pulsetest::spawn({"parec", "-d", source, "--raw", "--format=float32le",
                                        "--rate=" + std::to_string(kSinkRate), "--channels=1"},
                                       raw.string());
        on = toneAfter(key);
        pulsetest::stop(parec);
        std::ifstream f(raw, std::ios::binary);
        std::vector<float> captured;
        for (float x; f.read(reinterpret_cast<char*>(&x), sizeof x);) captured.push_back(x);
        const long peerAt = firstLoud(captured);
        if (on == 0 || peerAt < 0) {
            state.SkipWithError("the tone is not in parec's recording");
            break;
        }
        const double peerLatency = on - double(peerAt) / kSinkRate - key;
        ours.push_back(ourLatency);
        theirs.push_back(peerLatency);
        ratios.push_back(ourLatency / std::max(peerLatency, 1e-4));
    }
    monitor.finish();
    s.pulse.letIdle();
    if (ours.empty() || theirs.size() != ours.size()) return;
    // Single runs vary by a few milliseconds (the monitor's own timing):
    // the ratio is that of the medians.
    state.counters["murmexRecordStartMs"] = 1000 * median(ours);
    state.counters["murmexRecordStartLeastMs"] = 1000 * *std::min_element(ours.begin(), ours.end());
    state.counters["murmexRecordStartMostMs"] = 1000 * *std::max_element(ours.begin(), ours.end());
    state.counters["parecStartMs"] = 1000 * median(theirs);
    state.counters["parecStartMostMs"] = 1000 * *std::max_element(theirs.begin(), theirs.end());
    state.counters["murmexOverParec"] = median(ours) / std::max(median(theirs), 1e-4);
    state.counters["codecDelayMs"] = 1000 * codecDelay;
}
BENCHMARK(BM_RecordStartBesideParec)->Iterations(9)->Unit(benchmark::kSecond)->UseRealTime();

// A play ended 1.5 s into its 10 s, to the last loud sample the sink
// renders: murmex's Playback by Esc and by a signal (either cuts the call
// that plays), murplay and paplay by a signal (both end, and the server
// drops their stream). Each in turn, the sink kept running.
void BM_CutPlayBesidePaplay(benchmark::State& state) {
    Scratch& s = scratch();
    if (!s.ready || !display() || !pulsetest::haveCommand("paplay")) {
        state.SkipWithError("no PulseAudio server, paplay or X display, or murmex is not built");
        return;
    }
    s.pulse.keepRunning();
    pulsetest::MonitorListener monitor;
    if (!monitor.start(s.pulse)) {
        state.SkipWithError("the sink's monitor cannot be read");
        return;
    }
    // From the signal to the last loud sample heard after it (0 when none came after it).
    auto lastHeardAfter = [&](pid_t pid, int signalNumber) {
        double signalled = now();
        kill(pid, signalNumber);
        waitpid(pid, nullptr, 0);
        usleep(700000);
        std::lock_guard<std::mutex> hold(monitor.loudLock);
        double last = monitor.loud.empty() ? 0 : monitor.loud.back().time;
        return last > signalled ? last - signalled : 0.0;
    };
    std::vector<double> murmex, murmexEsc, murplay, paplay;
    for (auto _ : state) {
        Windowed m;
        if (!startMurmex(m, {MURMEX_BINARY, "TONE.MUR"}, {"XDG_STATE_HOME=" + (s.dir / "state").string()}, state)) break;
        sendKey(m.window, "p");
        usleep(1500000);
        double pressed = now();
        sendKey(m.window, "Escape");
        usleep(700000);
        {
            std::lock_guard<std::mutex> hold(monitor.loudLock);
            double last = monitor.loud.empty() ? 0 : monitor.loud.back().time;
            murmexEsc.push_back(last > pressed ? last - pressed : 0.0);
        }
        sendKey(m.window, "p");
        usleep(1500000);
        murmex.push_back(lastHeardAfter(m.pid, SIGTERM));
        m.pid = 0;

        pid_t player = spawnQuietly({MURPLAY_BINARY, "TONE"}, soundCardEnvironment(), s.dir);
        usleep(1500000);
        murplay.push_back(lastHeardAfter(player, SIGINT));

        pid_t peer = pulsetest::spawn({"paplay", (s.dir / "tone.wav").string()});
        usleep(1500000);
        paplay.push_back(lastHeardAfter(peer, SIGINT));
    }
    monitor.finish();
    s.pulse.letIdle();
    if (murmex.empty() || paplay.size() != murmex.size()) return;
    state.counters["murmexSignalToSilenceMs"] = 1000 * median(murmex);
    state.counters["murmexSignalToSilenceMostMs"] = 1000 * *std::max_element(murmex.begin(), murmex.end());
    state.counters["murmexEscToSilenceMs"] = 1000 * median(murmexEsc);
    state.counters["murmexEscToSilenceMostMs"] = 1000 * *std::max_element(murmexEsc.begin(), murmexEsc.end());
    state.counters["murplaySignalToSilenceMs"] = 1000 * median(murplay);
    state.counters["paplaySignalToSilenceMs"] = 1000 * median(paplay);
}
BENCHMARK(BM_CutPlayBesidePaplay)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
