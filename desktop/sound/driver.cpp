// The host's sound driver: takes the call of a software interrupt 4Dh
// (pc/sound_call.h), chooses where played sound goes and where recorded
// sound comes from by its table of backends, writes the call trace, and
// holds the helpers every backend shares.
#include "desktop/sound/driver.h"

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "desktop/sound/backend.h"
#include "pc/cp437.h"
#include "pc/memory.h"
#include "pc/sound_call.h"

namespace desktop {

namespace {
void (*windowHook)() = nullptr;
bool (*cutHook)() = nullptr;
bool opened = false;
FILE* trace = nullptr;
std::vector<uint8_t> callBytes;

const char* environment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool flagSet(const char* name) {
    const char* v = environment(name);
    return v && std::strcmp(v, "0") != 0;
}

void openTrace() {
    const char* path = environment("MURMEX_SOUND_TRACE");
    if (!path) return;
    if (std::strcmp(path, "-") == 0) {
        trace = stderr;
        return;
    }
    // Not blocking: a FIFO with no reader yet must not hold the start up.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        trace = fdopen(fd, "w");
        if (!trace) close(fd);
    }
    if (!trace) {
        const char* why = std::strerror(errno);
        std::fprintf(stderr, "%s: cannot write the sound trace %s: %s\n", programName(),
                     pc::terminalTextOf(path).c_str(), why);
    }
}

SoundOutput output{};
SoundInput input{};
bool soundToStdout = false;
// Where the program records from, and the file of its next recording
// (recordNextFrom): `onceStarted` once that recording's first call came.
const RecordingSources* sources = nullptr;
SoundInput onceInput{};
bool onceStarted = false;

double steadyNowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
// One sleep, which a signal ends early (every wait looks again at whether
// its call is cut, so that a signal that ends the program cuts the sound
// at once rather than after the wait).
void steadySleepSeconds(double seconds) {
    if (seconds <= 0) return;
    timespec t{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    nanosleep(&t, nullptr);
}
constexpr SoundClock kSteadyClock{steadyNowSeconds, steadySleepSeconds};
const SoundClock* soundClock = &kSteadyClock;
}  // namespace

void setSoundClock(const SoundClock* clock) { soundClock = clock ? clock : &kSteadyClock; }

double nowSeconds() { return soundClock->nowSeconds(); }

void waitALittle(double seconds) {
    if (windowHook) windowHook();
    // A window is served 200 times a second; with none, fewer wake-ups
    // keep a program that only plays near idle.
    seconds = std::clamp(seconds, 0.0, windowHook ? 0.005 : 0.02);
    if (seconds > 0) soundClock->sleepSeconds(seconds);
}

void serveWindow() {
    if (windowHook) windowHook();
}

double soundWaitSeconds() { return windowHook ? 0.1 : cutHook ? 1.0 : 3600.0; }
bool soundServesWindow() { return windowHook != nullptr; }

void waitForSound(double seconds) {
    seconds = std::clamp(seconds, 0.001, soundWaitSeconds());
    soundClock->sleepSeconds(seconds);
    // Last, so that a key that came meanwhile (an Esc that cuts the call)
    // is seen as the wait returns.
    serveWindow();
}

bool callCut() { return cutHook && cutHook(); }

void waitUntil(double deadline) {
    for (double now = nowSeconds(); now < deadline && !callCut(); now = nowSeconds()) {
        if (windowHook) {
            waitALittle(deadline - now);
        } else {
            // No window to serve: one sleep to the deadline (a signal ends
            // it early), not one every 20 ms.
            soundClock->sleepSeconds(std::min(deadline - now, soundWaitSeconds()));
        }
    }
}

void pace(Pacer& p, double seconds) {
    double now = nowSeconds();
    if (p.streamEnd < now) p.streamEnd = now;
    p.streamEnd += seconds;
    waitUntil(p.streamEnd);
    if (callCut()) p.streamEnd = nowSeconds();  // the stream ends here
}

void cutCallsWhen(bool (*asked)()) { cutHook = asked; }

const char* programName() { return program_invocation_short_name; }

void ByteQueue::take(uint8_t* to, size_t count) {
    std::memcpy(to, bytes.data() + next, count);
    next += count;
    // Drop what has been taken once it is most of the store.
    if (next > 65536 && next * 2 > bytes.size()) {
        bytes.erase(bytes.begin(), bytes.begin() + long(next));
        next = 0;
    }
}

void showWhatWasDrawn() {
    if (!windowHook) return;
    // Present what was drawn, then keep it up for a display frame at 60 Hz
    // from then on, however late the present came.
    windowHook();
    waitUntil(nowSeconds() + 1.0 / 60);
}

const char* notARegularFile(const char* path) {
    struct stat s;
    if (stat(path, &s) != 0 || S_ISREG(s.st_mode)) return nullptr;
    if (S_ISDIR(s.st_mode)) return "a directory";
    if (S_ISFIFO(s.st_mode)) return "a FIFO";
    if (S_ISCHR(s.st_mode) || S_ISBLK(s.st_mode)) return "a device";
    if (S_ISSOCK(s.st_mode)) return "a socket";
    return "not a regular file";
}

void saySoundFileUnusable(const char* path, bool playing, const char* what, const char* why) {
    const char* instead = playing ? "playing silence" : "recording quiet";
    if (what)
        std::fprintf(stderr, "%s: the sound file %s is %s, not a regular file; %s\n", programName(),
                     pc::terminalTextOf(path).c_str(), what, instead);
    else
        std::fprintf(stderr, "%s: cannot %s the sound file %s (%s); %s\n", programName(),
                     playing ? "write" : "read", pc::terminalTextOf(path).c_str(), why, instead);
}

int openSoundFile(const char* path, bool playing) {
    if (const char* what = notARegularFile(path)) {
        saySoundFileUnusable(path, playing, what, nullptr);
        return -1;
    }
    int flags = playing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        saySoundFileUnusable(path, playing, nullptr, std::strerror(errno));
        return -1;
    }
    struct stat s;
    if (fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        close(fd);
        saySoundFileUnusable(path, playing, "something else now", nullptr);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

uint64_t traceHash(const uint8_t* bytes, size_t count) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) {
        h ^= bytes[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string traceLine(const pc::Registers& regs, const uint8_t* bytes) {
    const pc::SoundCall call = pc::soundCallOf(regs);
    const bool known = call.what == pc::SoundFunction::play || call.what == pc::SoundFunction::record;
    const char* function = !known ? "none" : call.what == pc::SoundFunction::play ? "play" : "record";
    uint32_t linear = pc::linearOf(call.buffer).value;
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s AH=%02X AL=%02X BX=%04X CX=%04X linear=%05X hash=", function,
                          regs.ah, regs.al, regs.bx, regs.cx, linear);
    if (known)
        std::snprintf(line + n, sizeof line - size_t(n), "%016" PRIx64, traceHash(bytes, regs.cx));
    else
        std::snprintf(line + n, sizeof line - size_t(n), "-");
    return line;
}

void printSoundDevices(std::FILE* out, const std::vector<SoundDevice>& devices, const std::string& source,
                       bool inputs) {
    for (int capture = 0; capture <= (inputs ? 1 : 0); ++capture) {
        std::fprintf(out, "%s devices (%s NAME, %s), from %s:\n", capture ? "Input" : "Output",
                     capture ? "--input" : "--output", capture ? "MURMEX_AUDIO_IN_DEVICE" : "MURMEX_AUDIO_OUT_DEVICE",
                     source.c_str());
        int shown = 0;
        for (const SoundDevice& d : devices) {
            if (d.capture != bool(capture)) continue;
            ++shown;
            // The name in brackets only where it is not the description.
            std::string notes = d.name == d.description ? "" : d.name;
            auto add = [&notes](const char* note) { notes += (notes.empty() ? "" : ", ") + std::string(note); };
            if (d.isDefault) add("the default");
            if (d.monitor) add("a monitor of an output");
            std::string line = "  " + d.description + (notes.empty() ? "" : "  (" + notes + ")");
            std::fprintf(out, "%s\n", pc::terminalTextOf(line).c_str());
        }
        if (shown == 0) std::fprintf(out, "  none\n");
    }
}

int pickSoundDevice(const std::vector<SoundDevice>& devices, const std::string& asked, bool capture) {
    if (asked.empty()) return kNoSuchDevice;
    for (size_t i = 0; i < devices.size(); ++i)
        if (devices[i].capture == capture && devices[i].name == asked) return int(i);
    auto described = [&](const std::string& description, int& count) {
        int first = kNoSuchDevice;
        count = 0;
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].capture != capture || devices[i].description != description) continue;
            if (count++ == 0) first = int(i);
        }
        return first;
    };
    int count = 0;
    int first = described(asked, count);
    if (count == 1) return first;
    if (count > 1) return kDeviceNotOne;
    // SDL's name of the n-th device of a description: "Null Output (2)".
    size_t open = asked.rfind(" (");
    if (open == std::string::npos || asked.back() != ')' || open + 3 > asked.size() - 1) return kNoSuchDevice;
    int n = 0;
    for (size_t i = open + 2; i + 1 < asked.size(); ++i) {
        if (asked[i] < '0' || asked[i] > '9' || n > 1000) return kNoSuchDevice;
        n = n * 10 + (asked[i] - '0');
    }
    if (n < 2) return kNoSuchDevice;
    const std::string description = asked.substr(0, open);
    for (size_t i = 0, seen = 0; i < devices.size(); ++i)
        if (devices[i].capture == capture && devices[i].description == description && int(++seen) == n)
            return int(i);
    return kNoSuchDevice;
}

namespace {
// The backends, by MURMEX_SOUND's word for them. The first is the default
// and what a word that names none falls back to. A backend is a file of
// its own (desktop/sound/silence.cpp is the smallest) and a row here.
constexpr SoundBackend kBackends[] = {
    // name      open output   open input   list devices
    {"sdl",      openCard,     openCard,    nullptr},
    {"wav",      openSilence,  openSilence, nullptr},  // the halves without a file
    {"silence",  openSilence,  openSilence, nullptr},
    {"list",     openCard,     openCard,    listCardDevices},
};
static_assert(std::size(kBackends) == 4);

// The table's words as a sentence names them: "sdl, wav, silence or list".
std::string backendWords() {
    std::string words;
    for (size_t i = 0; i < std::size(kBackends); ++i) {
        if (i > 0) words += i + 1 == std::size(kBackends) ? " or " : ", ";
        words += kBackends[i].name;
    }
    return words;
}

const SoundBackend& chosenBackend() {
    const char* choice = environment("MURMEX_SOUND");
    if (!choice) return kBackends[0];
    for (const SoundBackend& b : kBackends)
        if (std::strcmp(choice, b.name) == 0) return b;
    std::fprintf(stderr, "%s: MURMEX_SOUND=%s is not %s; using the sound card\n", programName(),
                 pc::terminalTextOf(choice).c_str(), backendWords().c_str());
    return kBackends[0];
}
}  // namespace

std::span<const SoundBackend> soundBackends() { return kBackends; }

bool openSoundDriver(void (*whileWaiting)(), const RecordingSources* recording) {
    if (opened) closeSoundDriver();
    windowHook = whileWaiting;
    sources = recording;
    opened = true;
    openTrace();
    SoundOpening how;
    how.unpaced = flagSet("MURMEX_SOUND_UNPACED");
    const char* in = recording ? environment("MURMEX_SOUND_IN") : nullptr;
    const char* out = environment("MURMEX_SOUND_OUT");
    soundToStdout = out && std::strcmp(out, "-") == 0;
    const SoundBackend& backend = chosenBackend();
    if (backend.listDevices) backend.listDevices();
    // Each half goes to its file when one is named, else to the backend
    // MURMEX_SOUND names. A program that does not record records quiet.
    how.inputFollows = recording && !in;
    bool ok = true;
    if (out) {
        ok = openWavOutput(output, out, how.unpaced);
    } else if (!backend.openOutput(output, how)) {
        how.outputFailed = true;
        ok = false;
    }
    if (in)
        ok = recording->openFile(input, in, how.unpaced) && ok;
    else if (recording)
        ok = backend.openInput(input, how) && ok;
    else
        openSilentInput(input, how.unpaced);
    return ok;
}

void soundDriverInterrupt(pc::Registers& regs) {
    if (!opened) openSoundDriver(nullptr, nullptr);
    const pc::SoundCall call = pc::soundCallOf(regs);
    if (call.what == pc::SoundFunction::askInput) {
        // A question, not a transfer: no sound moves, and the trace (one
        // line a sound call) leaves it out.
        pc::answerAskInput(regs, !input.present || input.present());
        return;
    }
    const size_t count = call.count;
    const double speed = call.bytesPerSecond;
    callBytes.resize(count);
    if (call.what == pc::SoundFunction::play && count > 0) {
        pc::copyFromMemory(callBytes.data(), call.buffer, uint32_t(count));
        if (speed > 0) output.play(callBytes.data(), count, speed);
    } else if (call.what == pc::SoundFunction::listen) {
        // It moves no bytes: no line in the trace, which is of the calls
        // that do (and of those that are none).
        if (input.listen) input.listen(speed);
        return;
    } else if (call.what == pc::SoundFunction::record && count > 0) {
        if (onceInput.record) onceStarted = true;
        if (speed > 0)
            (onceInput.record ? onceInput : input).record(callBytes.data(), count, speed);
        else
            std::memset(callBytes.data(), 0x55, count);
        pc::copyToMemory(call.buffer, callBytes.data(), uint32_t(count));
    }
    if (trace) {
        std::string line = traceLine(regs, callBytes.data());
        std::fprintf(trace, "%s\n", line.c_str());
        std::fflush(trace);
    }
}

bool recordNextFrom(const char* path, std::string& why) {
    if (!opened || !sources || !sources->openOnce) {
        why = "the program does not record";
        return false;
    }
    if (onceInput.close) onceInput.close();
    onceInput = SoundInput{};
    onceStarted = false;
    return sources->openOnce(onceInput, path, why);
}

void recordingEnded() {
    if (!onceStarted) return;
    onceInput.close();
    onceInput = SoundInput{};
    onceStarted = false;
}

void closeSoundDriver() {
    if (!opened) return;
    if (output.close) output.close();
    if (input.close) input.close();
    if (onceInput.close) onceInput.close();
    onceInput = SoundInput{};
    onceStarted = false;
    sources = nullptr;
    output = SoundOutput{};
    input = SoundInput{};
    if (trace && trace != stderr) std::fclose(trace);
    trace = nullptr;
    windowHook = nullptr;
    opened = false;
}

const char* soundOutputName() { return opened && output.name ? output.name : "none"; }
const char* soundInputName() { return opened && input.name ? input.name : "none"; }

bool soundOnStandardOutput() {
    if (opened) return soundToStdout;
    const char* out = environment("MURMEX_SOUND_OUT");
    return out && std::strcmp(out, "-") == 0;
}

}  // namespace desktop
