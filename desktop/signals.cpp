// Ending signals and the wake-up pipe. The handler does only what is safe
// in a signal handler: it stores the number and writes one byte.
#include "desktop/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace desktop {

namespace {
volatile sig_atomic_t firstSignal = 0;
int wakePipe[2] = {-1, -1};

void onEndingSignal(int number) {
    int saved = errno;
    if (firstSignal == 0) firstSignal = number;
    if (wakePipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(wakePipe[1], &byte, 1);  // a full pipe is awake already
    }
    errno = saved;
}

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};
struct sigaction before[3];
bool caught = false;
}  // namespace

void ignoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

void catchEndingSignals() {
    if (caught) return;
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    // Restarted calls: a file write is never cut short by a signal.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : kEndingSignals) sigaddset(&action.sa_mask, s);
    for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &action, &before[i]);
    caught = true;
}

void releaseEndingSignals() {
    if (!caught) return;
    for (int i = 0; i < 3; ++i) sigaction(kEndingSignals[i], &before[i], nullptr);
    caught = false;
    int fds[2] = {wakePipe[0], wakePipe[1]};
    wakePipe[0] = wakePipe[1] = -1;
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

void noteEndingSignal(int number) { onEndingSignal(number); }

int endingSignal() { return firstSignal; }
int endingWakeFd() { return wakePipe[0]; }

void endBySignal(int number) {
    std::fflush(stdout);
    std::fflush(stderr);
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    _exit(128 + number);  // not reached for the signals above
}

const char* signalName(int number, char* room, int roomBytes) {
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: std::snprintf(room, size_t(roomBytes), "signal %d", number); return room;
    }
}

}  // namespace desktop
