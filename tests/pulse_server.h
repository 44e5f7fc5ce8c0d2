// A PulseAudio server of our own for the sound card's tests and benchmarks:
// a null sink whose monitor is the default source (what is played into it
// can be recorded back), kept running by a stream of zeros when asked, and
// the monitor read as it comes, with the time each sample was rendered.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pulsetest {

inline double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Starts a program with its standard input and output from and to files and
// its standard error on /dev/null; 0 when it does not start.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& stdoutPath = "/dev/null",
                   const std::string& stdinPath = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

inline void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

inline bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool haveCommand(const char* name) { return run(std::string("command -v ") + name); }

struct PulseServer {
    std::string sink;
    int rate = 0;
    pid_t server = 0, keepAlive = 0;
    bool up = false;

    // A server with its sockets under `runtime` (made here), a null sink
    // `sinkName` at `sinkRate` Hz mono as the default sink and its monitor
    // as the default source.
    void start(const std::string& runtime, const std::string& sinkName, int sinkRate) {
        sink = sinkName;
        rate = sinkRate;
        if (!haveCommand("pulseaudio") || !haveCommand("pactl") || !haveCommand("pacat")) return;
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        unsetenv("PULSE_SERVER");
        server = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                        "--log-target=stderr", "--load=module-native-protocol-unix",
                        "--load=module-always-sink"});
        if (!server) return;
        for (int i = 0; i < 100 && !up; ++i) {
            up = run("pactl info");
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        up = up &&
             run("pactl load-module module-null-sink sink_name=" + sink + " rate=" + std::to_string(rate) +
                 " channels=1 format=s16le") &&
             run("pactl set-default-sink " + sink) && run("pactl set-default-source " + sink + ".monitor");
    }
    // A stream of zeros keeps the sink running at a low latency, as a sound
    // card with something playing; an idle null sink takes up to 2 s to
    // render a new stream. Its monitor delivers nothing while the sink idles.
    // Returns once the stream is in the server.
    void keepRunning() {
        if (!up || keepAlive) return;
        keepAlive = spawn({"pacat", "-d", sink, "--latency-msec=20", "--raw", "--format=s16le",
                           "--rate=" + std::to_string(rate), "--channels=1"},
                          "/dev/null", "/dev/zero");
        for (int i = 0; i < 100 && keepAlive && !run("pactl list short sink-inputs | grep -q ."); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    void letIdle() { stop(keepAlive); }
    void finish() {
        stop(keepAlive);
        stop(server);
        up = false;
    }
};

// The sink's monitor read as it comes; each sample above a tenth of full
// scale kept with its place in the stream and the time the sink rendered it
// (the time it arrived, less what came after it in its chunk): a little
// late, by the monitor's own latency of a few milliseconds.
struct MonitorListener {
    struct Sample {
        size_t index;
        double time;
    };
    pid_t recorder = 0;
    int fd = -1;
    std::thread reader;
    std::vector<Sample> loud;  // read it while the listener runs through firstLoudAfter()
    std::mutex loudLock;

    // The render time of the first loud sample rendered after `time`, or 0.
    double firstLoudAfter(double time) {
        std::lock_guard<std::mutex> hold(loudLock);
        // Render times rise along the stream: look back from the newest.
        size_t i = loud.size();
        while (i > 0 && loud[i - 1].time > time) --i;
        return i < loud.size() ? loud[i].time : 0;
    }

    bool start(const PulseServer& pulse) {
        int ends[2];
        if (pipe(ends) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addclose(&actions, ends[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string device = pulse.sink + ".monitor", rate = "--rate=" + std::to_string(pulse.rate);
        const char* argv[] = {"parec", "-d", device.c_str(), "--latency-msec=5", "--raw", "--format=s16le",
                              rate.c_str(), "--channels=1", nullptr};
        int failed = posix_spawnp(&recorder, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        fd = ends[0];
        if (failed) {
            recorder = 0;
            return false;
        }
        double rateHz = pulse.rate;
        reader = std::thread([this, rateHz] {
            int16_t chunk[256];
            size_t at = 0;
            for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
                double t = now();
                size_t n = size_t(got) / 2;  // parec writes whole samples
                std::lock_guard<std::mutex> hold(loudLock);
                for (size_t i = 0; i < n; ++i)
                    if (std::abs(chunk[i]) > 3277) loud.push_back({at + i, t - double(n - 1 - i) / rateHz});
                at += n;
            }
        });
        return true;
    }
    void finish() {
        stop(recorder);
        if (reader.joinable()) reader.join();
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

}  // namespace pulsetest
