// The sound card backend through SDL2: gapless playback in pieces, its
// length in real time and continuous recording through a real PulseAudio
// server with a null sink (started here; those tests skip when it cannot
// start), SDL's disk driver for the rest, and a machine with no sound card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "desktop/sound/driver.h"
#include "desktop/sound/backend.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "sound/driver.h"
#include "sound/finder.h"
#include "tests/pulse_server.h"
#include "tests/sound_signals.h"

extern char** environ;

namespace {

using namespace soundsignals;

constexpr int kSinkRate = 28800;

using pulsetest::spawn;
using pulsetest::stop;

// The server of these tests: a null sink at 28800 Hz mono, kept running.
pulsetest::PulseServer pulse;

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        pulse.start(scratchDirectory() + "/runtime", "sink288", kSinkRate);
        pulse.keepRunning();
    }
    void TearDown() override { pulse.finish(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

std::vector<float> readRawS16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> out;
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) out.push_back(float(s) / 32768.0f);
    return out;
}

class SoundCard : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"MURMEX_SOUND", "MURMEX_SOUND_IN", "MURMEX_SOUND_OUT", "MURMEX_SOUND_UNPACED",
                              "MURMEX_SOUND_TRACE", "MURMEX_AUDIO_OUT_DEVICE", "MURMEX_AUDIO_IN_DEVICE",
                              "SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIOFILEIN", "SDL_DISKAUDIODELAY"})
            unsetenv(v);
        pc::resetMachine();
        pc::setHost(&host);
    }
    void TearDown() override { desktop::closeSoundDriver(); }
    void needPulse() {
        if (!pulse.up) GTEST_SKIP() << "no PulseAudio server could be started here";
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    }
    pc::Host host{.soundInterrupt = desktop::soundDriverInterrupt};
};

// Bytes that decode to a square-ish tone: `half` bytes of 00h, `half` of
// FFh, ... (1800 Hz at 3600 bytes/s with half = 1).
void fillTone(pc::FarPtr at, uint32_t count, uint32_t half = 1) {
    for (uint32_t i = 0; i < count; ++i) pc::pokeByte(pc::advance(at, int32_t(i)), (i / half) % 2 ? 0xFF : 0x00);
}

// When a stream joins the running sink, the server renders part of the
// sink's buffer again, and the sink's monitor then misses the stream's first
// milliseconds (up to 9 ms seen). The driver's device joins with its first
// play: 0.3 s of quiet played first (the idle pattern 55h)
// lets it join, and the sound played right after it, at the same speed
// (TimingValue), is heard whole.
// parec of the sink's monitor into `path`, raw 16-bit at the sink's rate.
pid_t recordTheSink(const std::string& path) {
    return spawn({"parec", "-d", "sink288.monitor", "--latency-msec=20", "--raw", "--format=s16le",
                  "--rate=28800", "--channels=1"},
                 path);
}

void letTheStreamJoin(int16_t timingValue = 166) {
    pc::FarPtr quiet{0x8000, 0};
    const int count = 597600 / timingValue * 3 / 10;
    for (int i = 0; i < count; ++i) pc::pokeByte(pc::advance(quiet, i), 0x55);
    playBlock(quiet, timingValue, uint16_t(count));
}

struct Heard {
    size_t first = 0, last = 0;  // the first and last sample above the threshold
    size_t longestQuiet = 0;     // the longest run of near-zero samples between them
    size_t quietEnd = 0;         // where that run ends, when there is one
};
// A sound starts where a tenth of the next 10 ms is above the threshold: the
// blip with which a decoder starting afresh begins the quiet played to let
// the stream join is not taken for it.
Heard listen(const std::vector<float>& v, float threshold, float quiet) {
    Heard h;
    bool any = false;
    const size_t span = 288;  // 10 ms at the sink's rate
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > threshold) {
            if (!any) {
                size_t loud = 0;
                for (size_t k = i; k < std::min(v.size(), i + span); ++k) loud += std::fabs(v[k]) > threshold;
                if (loud < span / 10) continue;
                h.first = i;
            }
            any = true;
            h.last = i;
        }
    size_t run = 0;
    for (size_t i = h.first; any && i <= h.last; ++i) {
        run = std::fabs(v[i]) < quiet ? run + 1 : 0;
        if (run > h.longestQuiet) h.quietEnd = i;
        h.longestQuiet = std::max(h.longestQuiet, run);
    }
    return h;
}

// Record's and Playback's one-second pieces, playSpan's 16384-byte pieces:
// what comes out of the sink is one stream, and a span of one second lasts
// one second. So it is when the program takes a moment between its calls
// (a play call returns with some 40 ms still queued).
TEST_F(SoundCard, PlayedPiecesAreGaplessAndLastTheirTime) {
    needPulse();
    for (int pauseMs : {0, 15}) {
        SCOPED_TRACE(std::to_string(pauseMs) + " ms between the calls");
        std::string captured = scratchDirectory() + "/captured" + std::to_string(pauseMs) + ".raw";
        pid_t recorder = recordTheSink(captured);
        ASSERT_NE(recorder, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(desktop::openSoundDriver(nullptr));
        ASSERT_STREQ(desktop::soundOutputName(), "sdl");

        pc::FarPtr buffer{0x3000, 0};
        letTheStreamJoin();
        fillTone(buffer, 3600);
        for (int piece = 0; piece < 4; ++piece) {
            if (piece > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            playBlock(pc::advance(buffer, piece * 900), 166, 900);
        }
        desktop::closeSoundDriver();  // returns once it has been heard
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop(recorder);

        Heard h = listen(readRawS16(captured), 0.1f, 0.02f);
        double seconds = double(h.last - h.first + 1) / kSinkRate;
        std::printf("[card] 1 s in four calls, %d ms apart: heard %.5f s, longest quiet run %zu samples, ending %.4f s in\n",
                    pauseMs, seconds, h.longestQuiet,
                    h.longestQuiet ? double(h.quietEnd - h.first) / kSinkRate : 0.0);
        EXPECT_NEAR(seconds, 1.0, 0.002);
        EXPECT_LE(h.longestQuiet, 2u);
    }
}

TEST_F(SoundCard, SpanInPiecesOf16384IsGapless) {
    needPulse();
    std::string captured = scratchDirectory() + "/span.raw";
    pid_t recorder = recordTheSink(captured);
    ASSERT_NE(recorder, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    // 16385 bytes at 20000 bytes/s (T = 29): a piece of 16384 and one of a single byte.
    pc::FarPtr buffer{0x3000, 0};
    letTheStreamJoin(29);
    fillTone(buffer, 16385, 10);  // 1030 Hz
    playSpan(buffer, 16385, 29);
    desktop::closeSoundDriver();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop(recorder);
    Heard h = listen(readRawS16(captured), 0.1f, 0.01f);
    double seconds = double(h.last - h.first + 1) / kSinkRate;
    std::printf("[card] 16385 bytes at T = 29: heard %.5f s of %.5f, longest quiet run %zu samples\n", seconds,
                16385 * 29 / 597600.0, h.longestQuiet);
    EXPECT_NEAR(seconds, 16385 * 29 / 597600.0, 0.003);
    EXPECT_LE(h.longestQuiet, 2u);
}

// The phase of a tone of `hz` in v[from, to) at the bit rate, against time 0 of v.
double phaseAt(const std::vector<float>& v, size_t from, size_t to, double hz, double rate) {
    double c = 0, s = 0;
    for (size_t i = from; i < to; ++i) {
        double w = 2 * M_PI * hz * double(i) / rate;
        c += v[i] * std::cos(w);
        s += v[i] * std::sin(w);
    }
    return std::atan2(s, c);
}

// A tone in the sink, recorded in four calls: the pieces keep the tone's
// phase, so no sample was lost or repeated between them.
TEST_F(SoundCard, RecordedPiecesContinueOneStream) {
    needPulse();
    const double hz = 311;
    Audio t;
    t.rate = kSinkRate;
    t.samples = tone(size_t(kSinkRate) * 6, hz, kSinkRate, 0.3);
    std::string raw = scratchDirectory() + "/tone.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        for (float x : t.samples) {
            int16_t s = int16_t(std::lround(x * 32767));
            out.write(reinterpret_cast<const char*>(&s), 2);
        }
    }
    pid_t player = spawn({"pacat", "-d", "sink288", "--latency-msec=20", "--raw", "--format=s16le",
                          "--rate=28800", "--channels=1"},
                         "/dev/null", raw);
    ASSERT_NE(player, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    pc::FarPtr buffer{0x3000, 0};
    const int piece = 900;
    // A first call waits for the server to start the stream; the pieces
    // that follow at once continue it.
    recordBlock(buffer, 166, 100);
    for (int i = 0; i < 4; ++i) recordBlock(pc::advance(buffer, i * piece), 166, piece);
    stop(player);
    std::vector<uint8_t> bytes(4 * piece);
    pc::copyFromMemory(bytes.data(), buffer, uint32_t(bytes.size()));

    codec::Decoder d;
    codec::startDecoder(d, 3600, 28800);
    std::vector<float> decoded;
    codec::decode(d, bytes.data(), bytes.size(), decoded);
    codec::stopDecoder(d);
    ASSERT_EQ(decoded.size(), bytes.size() * 8);
    ASSERT_GT(rms(decoded, 2000, decoded.size()), 0.1) << "the tone was not recorded";
    // Phases of the pieces (their middle 80 %) against the whole stream's time.
    size_t bits = piece * 8;
    double first = phaseAt(decoded, bits / 10, bits * 9 / 10, hz, 28800);
    for (int i = 1; i < 4; ++i) {
        double p = phaseAt(decoded, i * bits + bits / 10, i * bits + bits * 9 / 10, hz, 28800);
        double jump = std::remainder(p - first, 2 * M_PI);
        std::printf("[card] recorded piece %d: phase against piece 0 %+.3f rad\n", i, jump);
        EXPECT_LT(std::fabs(jump), 0.15) << "piece " << i;
    }
}

// SDL's disk driver: the played bytes reach the device decoded, and
// recording reads from its input file.
TEST_F(SoundCard, DiskDriverPlaysAndRecordsThroughSdl) {
    std::string outPath = scratchDirectory() + "/disk-out.raw", inPath = scratchDirectory() + "/disk-in.raw";
    {
        // One second of a 440 Hz tone as 32-bit floats at 48000 Hz, the rate asked for.
        std::vector<float> t = tone(48000, 440, 48000, 0.5);
        std::ofstream out(inPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(t.data()), std::streamsize(t.size() * sizeof(float)));
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", outPath.c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", inPath.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    ASSERT_STREQ(desktop::soundOutputName(), "sdl");
    pc::FarPtr buffer{0x3000, 0};
    recordBlock(buffer, 166, 1800);
    std::vector<uint8_t> bytes(1800);
    pc::copyFromMemory(bytes.data(), buffer, 1800);
    EXPECT_GT(soundShare(bytes, 100, 1800), 0.2);

    fillTone(buffer, 3600);
    playBlock(buffer, 166, 3600);
    desktop::closeSoundDriver();
    std::ifstream in(outPath, std::ios::binary);
    std::vector<float> played;
    float s;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s)) played.push_back(s);
    Heard h = listen(played, 0.1f, 0.02f);
    ASSERT_GT(h.last, h.first);
    EXPECT_NEAR(double(h.last - h.first + 1) / 48000, 1.0, 0.002);
    int crossings = 0;
    for (size_t i = h.first + 1; i <= h.last; ++i) crossings += (played[i - 1] < 0) != (played[i] < 0);
    EXPECT_NEAR(crossings, 3600, 20);
}

// No sound server to be found while it lives: SDL sent to PulseAudio, the
// server's address and the runtime directory where none is; both put back
// after.
struct NoSoundServer {
    std::string saved = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    explicit NoSoundServer(const std::string& scratch) {
        setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        setenv("XDG_RUNTIME_DIR", (scratch + "/nothing-here").c_str(), 1);
        setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    }
    ~NoSoundServer() {
        unsetenv("PULSE_SERVER");
        if (saved.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    }
};

// No sound card: one line on stderr, and the program runs on in real time
// with silence and quiet. A program that never records (murplay) hears of
// playing only.
TEST_F(SoundCard, WithoutASoundCardTheDriverSaysSoOnceAndRunsSilent) {
    struct Case {
        bool records;
        const char* said;
    } cases[] = {
        {true, "; playing silence and recording quiet\n"},
        {false, "; playing silence\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records ? "records" : "plays only");
        NoSoundServer none(scratchDirectory());
        testing::internal::CaptureStderr();
        bool opened = desktop::openSoundDriver(nullptr, c.records ? &desktop::kRecordingSources : nullptr);
        pc::FarPtr buffer{0x3000, 0};
        auto t0 = std::chrono::steady_clock::now();
        playBlock(buffer, 166, 360);
        recordBlock(buffer, 166, 360);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        desktop::closeSoundDriver();
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(opened);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("no sound card"), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_GE(seconds, 0.19);
        EXPECT_LT(seconds, 2.0) << "waited for a server that is not there";
        for (int i = 0; i < 360; ++i) ASSERT_EQ(pc::peekByte(pc::advance(buffer, i)), 0x55) << i;
    }
}

// The program asks whether recording hears anything before it records.
// Without a sound server the capture device does not open: no input, with
// the one line on stderr that there is no card.
TEST_F(SoundCard, WithoutASoundServerThereIsNoInput) {
    NoSoundServer none(scratchDirectory());
    testing::internal::CaptureStderr();
    desktop::openSoundDriver(nullptr);
    const bool first = soundInputPresent(), second = soundInputPresent();
    pc::FarPtr buffer{0x3000, 0};
    recordBlock(buffer, 166, 36);
    desktop::closeSoundDriver();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    for (int i = 0; i < 36; ++i) ASSERT_EQ(pc::peekByte(pc::advance(buffer, i)), 0x55) << i;
}

// Waits up to `seconds` for `what` to hold of the devices; whether it did.
bool within(double seconds, bool (*what)(const desktop::SoundDeviceActivity&)) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!what(desktop::soundDeviceActivity())) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The devices run only while a call needs them: the playback device from a
// play until its sound has run out, the capture device from a record call
// until no call has followed for a while (and at once when a play comes).
// The deadlines are generous; what they bound is that each device closes at
// all, on a machine that may be busy.
TEST_F(SoundCard, DevicesRunOnlyWhileTheyWork) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    desktop::SoundDeviceActivity a = desktop::soundDeviceActivity();
    EXPECT_FALSE(a.playbackRunning) << "the device that shows there is a card plays nothing";
    EXPECT_FALSE(a.captureOpen) << "nothing has recorded";
    EXPECT_TRUE(within(2, [](const desktop::SoundDeviceActivity& d) { return !d.playbackOpen; }))
        << "the first device stays open with nothing to play";

    pc::FarPtr buffer{0x3000, 0};
    fillTone(buffer, 720);
    playBlock(buffer, 166, 720);  // 0.2 s, returning with its last 43 ms queued
    a = desktop::soundDeviceActivity();
    EXPECT_TRUE(a.playbackRunning) << "the device stopped before the sound was out";
    EXPECT_FALSE(a.captureOpen) << "playing opened the capture device";
    EXPECT_TRUE(within(2, [](const desktop::SoundDeviceActivity& d) { return !d.playbackOpen; }))
        << "the playback device stays open after its sound";

    recordBlock(buffer, 166, 360);
    a = desktop::soundDeviceActivity();
    EXPECT_TRUE(a.captureRunning) << "the capture device does not run right after a record call";
    EXPECT_FALSE(a.playbackOpen) << "recording opened the playback device";
    recordBlock(buffer, 166, 360);  // straight after: the same recording
    EXPECT_TRUE(desktop::soundDeviceActivity().captureRunning);
    EXPECT_TRUE(within(2, [](const desktop::SoundDeviceActivity& d) { return !d.captureOpen; }))
        << "the capture device stays open after the recording";

    recordBlock(buffer, 166, 360);
    playBlock(buffer, 166, 360);
    EXPECT_TRUE(within(1, [](const desktop::SoundDeviceActivity& d) { return !d.captureOpen; }))
        << "a play leaves the capture device open";
    desktop::closeSoundDriver();
    a = desktop::soundDeviceActivity();
    EXPECT_FALSE(a.playbackOpen || a.captureOpen);
}

// While Record's prompt waits (a listening call) the capture device runs,
// however long the wait; it closes once the prompt is left without
// recording, once a play comes, and as always after the recording that
// the listening was for.
TEST_F(SoundCard, ListeningKeepsTheCaptureDeviceOnlyUntilItsRecordingOrItsEnd) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    pc::FarPtr buffer{0x3000, 0};
    struct Case {
        const char* name;
        void (*end)(pc::FarPtr buffer);  // what ends the listening
        double closedWithin;             // s
    };
    const Case cases[] = {
        // name                         what ends it                                                    closed within s
        {"the prompt left",             [](pc::FarPtr) { listenBeforeRecording(0); },                   1},
        {"a play",                      [](pc::FarPtr b) { fillTone(b, 360); playBlock(b, 166, 360); }, 1},
        {"its recording",               [](pc::FarPtr b) { recordBlock(b, 166, 360); },                 2},
    };
    static_assert(std::size(cases) == 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        listenBeforeRecording(166);
        EXPECT_TRUE(desktop::soundDeviceActivity().captureRunning) << "listening opened no capture device";
        // Longer than a quarter of a second without a call, after which a
        // recording's device closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        EXPECT_TRUE(desktop::soundDeviceActivity().captureRunning) << "the device closed while the prompt waited";
        c.end(buffer);
        EXPECT_TRUE(within(c.closedWithin, [](const desktop::SoundDeviceActivity& d) { return !d.captureOpen; }))
            << "the capture device stays open";
    }
    desktop::closeSoundDriver();
}

// Lines of `pactl list short <what>`: the streams the server has open.
int serverStreams(const char* what) {
    std::string command = std::string("pactl list short ") + what + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(p)) != EOF;) lines += c == '\n';
    pclose(p);
    return lines;
}

// An idle driver has no stream in the sound server, which then does no work
// for it: a stream while playing or recording, none once that is over.
TEST_F(SoundCard, IdleDriverLeavesTheSoundServerAlone) {
    needPulse();
    const int others = serverStreams("sink-inputs");  // the keep-alive
    ASSERT_GE(others, 1);
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    pc::FarPtr buffer{0x3000, 0};
    fillTone(buffer, 720);
    playBlock(buffer, 166, 720);
    EXPECT_EQ(serverStreams("sink-inputs"), others + 1);
    auto playbackGone = [&] {
        for (int i = 0; i < 200 && serverStreams("sink-inputs") != others; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return serverStreams("sink-inputs") == others;
    };
    EXPECT_TRUE(playbackGone()) << "a playback stream is left in the server";
    EXPECT_EQ(serverStreams("source-outputs"), 0) << "a capture stream without a recording";

    recordBlock(buffer, 166, 360);
    EXPECT_EQ(serverStreams("source-outputs"), 1);
    for (int i = 0; i < 200 && serverStreams("source-outputs") != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(serverStreams("source-outputs"), 0) << "a capture stream is left in the server";
    EXPECT_EQ(serverStreams("sink-inputs"), others);
}

// With a sound server, the question opens the capture stream as a record
// call would, and leaves no microphone open: the stream is gone a moment
// later when no recording follows. One that follows at once records.
TEST_F(SoundCard, TheQuestionFindsTheInputAndLeavesNoStreamOpen) {
    needPulse();
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    EXPECT_TRUE(soundInputPresent());
    auto captureGone = [] {
        for (int i = 0; i < 200 && serverStreams("source-outputs") != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return serverStreams("source-outputs") == 0;
    };
    EXPECT_TRUE(captureGone()) << "the question left a capture stream in the server";
    EXPECT_TRUE(soundInputPresent());
    pc::FarPtr buffer{0x3000, 0};
    recordBlock(buffer, 166, 360);
    EXPECT_TRUE(desktop::soundDeviceActivity().captureRunning);
    EXPECT_TRUE(captureGone()) << "a capture stream is left in the server";
}

// The end of a program waits for its last sample to be heard, and not much
// longer: a tolerant bound (the figure itself, about 30 ms, comes from
// bench/player_bench.cpp).
TEST_F(SoundCard, CloseWaitsForTheLastSampleAndNotLonger) {
    needPulse();
    pulsetest::MonitorListener monitor;
    ASSERT_TRUE(monitor.start(pulse));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    letTheStreamJoin();
    pc::FarPtr buffer{0x3000, 0};
    fillTone(buffer, 1800);
    playBlock(buffer, 166, 1800);
    desktop::closeSoundDriver();
    double closed = desktop::nowSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    monitor.finish();
    ASSERT_FALSE(monitor.loud.empty()) << "nothing was heard";
    double heard = double(monitor.loud.back().index - monitor.loud.front().index + 1) / kSinkRate;
    double after = closed - monitor.loud.back().time;
    std::printf("[card] 0.5 s: heard %.4f s; the close returned %+.1f ms after the last sample\n", heard,
                after * 1000);
    // The listener reads the monitor with 5 ms of latency, to time the last
    // sample closely; at that latency the monitor now and then drops a few
    // milliseconds (up to 8 seen), which the other tests' 20 ms do not.
    EXPECT_NEAR(heard, 0.5, 0.01);
    EXPECT_GT(after, -0.015) << "the close returned before its sound was out";
    EXPECT_LT(after, 0.15) << "the close lingered after its sound";
}

}  // namespace

namespace {
off_t fileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The cut of the test below: asked from `cutAt` on (by the driver's
// clock), and the first time it was seen.
double cutAt = 0, cutSeenAt = 0;
bool cutAsked() {
    if (desktop::nowSeconds() < cutAt) return false;
    if (cutSeenAt == 0) cutSeenAt = desktop::nowSeconds();
    return true;
}
void noWindow() {}
}  // namespace

// A cut (the program asked to end, its window closed) while 2 s play ends
// the sound at once, through the server as through SDL's own queue: what
// was queued and what the server holds (half a second) is dropped, and the
// sound fades out rather than stopping on a full sample.
TEST_F(SoundCard, CutPlayStopsAtOnceWithAFade) {
    needPulse();
    struct Case {
        const char* path;
        const char* outDevice;  // an SDL device name: SDL's path rather than the server's own
    };
    const Case cases[] = {
        // path           MURMEX_AUDIO_OUT_DEVICE
        {"the server's", nullptr},
        {"SDL's", "no such device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.outDevice)
            setenv("MURMEX_AUDIO_OUT_DEVICE", c.outDevice, 1);
        else
            unsetenv("MURMEX_AUDIO_OUT_DEVICE");
        std::string captured = scratchDirectory() + (c.outDevice ? "/cut_sdl.raw" : "/cut.raw");
        pid_t recorder = recordTheSink(captured);
        ASSERT_NE(recorder, 0);
        // The monitor delivers (a server just started takes a while to).
        for (int i = 0; i < 500 && fileBytes(captured) < 2 * kSinkRate / 10; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A window hook: waits are then short, as in murmex.
        ASSERT_TRUE(desktop::openSoundDriver(noWindow));
        letTheStreamJoin();
        pc::FarPtr buffer{0x3000, 0};
        // 900 Hz, soft: bytes of five one bits in eight, then of four (quiet);
        // the last 2 ms of the sound hold whole periods of it.
        for (uint32_t i = 0; i < 7200; ++i) pc::pokeByte(pc::advance(buffer, int32_t(i)), (i / 2) % 2 ? 0x5D : 0x55);
        cutSeenAt = 0;
        const double started = desktop::nowSeconds();
        cutAt = started + 0.4;
        desktop::cutCallsWhen(cutAsked);
        playBlock(buffer, 166, 7200);
        desktop::closeSoundDriver();
        desktop::cutCallsWhen(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop(recorder);
        ASSERT_GT(cutSeenAt, 0) << "the play was not cut";

        std::vector<float> v = readRawS16(captured);
        Heard h = listen(v, 0.1f, 0.02f);
        float peak = 0;
        for (float x : v) peak = std::max(peak, std::fabs(x));
        ASSERT_GT(h.last, h.first) << "nothing was heard in " << v.size() << " samples, peak " << peak;
        const double heard = double(h.last - h.first + 1) / kSinkRate;
        // The tone follows the quiet's last 43 ms in the queue.
        const double playedBeforeCut = cutSeenAt - started - 0.043;
        // The level of the tone (past its start), and of its last 2 ms.
        float level = 0, endLevel = 0;
        for (size_t i = h.first + 2880; i < h.first + 5760; ++i) level = std::max(level, std::fabs(v[i]));
        for (size_t i = h.last - 58; i <= h.last; ++i) endLevel = std::max(endLevel, std::fabs(v[i]));
        std::printf("[card] cut %.3f s into 2 s (%s path): heard %.3f s, %.1f ms past the cut; the tone's "
                    "level %.2f, its last 2 ms %.2f\n",
                    cutSeenAt - started, c.path, heard, (heard - playedBeforeCut) * 1000, level, endLevel);
        EXPECT_GT(heard, playedBeforeCut - 0.1) << "the sound stopped before the cut";
        EXPECT_LT(heard, playedBeforeCut + 0.25) << "the sound went on after the cut";
        EXPECT_LT(endLevel, 0.7f * level) << "the sound stopped on a full sample, not a fade";
    }
    unsetenv("MURMEX_AUDIO_OUT_DEVICE");
}

// Esc in Record cuts the piece that runs: the call returns at once with
// what came in up to the cut, the detector's look-ahead written out rather
// than dropped (up to 830 ms of it until the detector has found a first
// word), and quiet for the rest; so in the first piece, and in one that
// continues the stream of a piece before it (whose bytes run behind the
// sound by the look-ahead, so that it holds sound past the time it was cut
// at). The sound comes from a file that SDL's disk driver reads in real
// time: a tone from its start to past the cut.
TEST_F(SoundCard, CutRecordKeepsWhatCameInUpToTheCut) {
    struct Case {
        const char* name;
        int wholePieces;  // one-second pieces recorded before the one cut
        int seconds;      // the length of the piece cut
        double cutInto;   // seconds into the piece cut
        // Where the bytes' sound ends, in seconds from the cut: the device's
        // latency before it (about 15 ms seen), the look-ahead after it.
        double soundEndsFrom, soundEndsBy;
    };
    constexpr Case kCases[] = {
        // name                   wholePieces  seconds  cutInto  soundEndsFrom  soundEndsBy
        {"the first piece", 0, 1, 0.7, -0.15, 0.02},
        // Until a first word (a steady tone is none) the stream's bytes run
        // 830 ms behind the sound: they hold sound well past the call's cut.
        {"a piece that follows", 1, 2, 0.4, 0.25, 1.0},
    };
    static_assert(std::size(kCases) == 2);
    const std::string inPath = scratchDirectory() + "/cut-in.raw";
    {
        // Three seconds of a 440 Hz tone as 32-bit floats at 48000 Hz, the rate asked for.
        std::vector<float> t = tone(3 * 48000, 440, 48000, 0.5);
        std::ofstream out(inPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(t.data()), std::streamsize(t.size() * sizeof(float)));
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (scratchDirectory() + "/cut-out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", inPath.c_str(), 1);
    const int speed = 3600;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A window hook: waits are then short, as in murmex.
        ASSERT_TRUE(desktop::openSoundDriver(noWindow));
        pc::FarPtr buffer{0x3000, 0};
        for (int i = 0; i < c.wholePieces; ++i) recordBlock(buffer, 166, uint16_t(speed));
        cutSeenAt = 0;
        const double started = desktop::nowSeconds();
        cutAt = started + c.cutInto;
        desktop::cutCallsWhen(cutAsked);
        recordBlock(buffer, 166, uint16_t(c.seconds * speed));
        const double returned = desktop::nowSeconds();
        desktop::cutCallsWhen(nullptr);
        desktop::closeSoundDriver();
        ASSERT_GT(cutSeenAt, 0) << "the record call was not cut";
        EXPECT_LT(returned - cutSeenAt, 0.15) << "the cut call did not return at once";

        std::vector<uint8_t> bytes(static_cast<size_t>(c.seconds * speed));
        pc::copyFromMemory(bytes.data(), buffer, uint32_t(bytes.size()));
        const size_t cutByte = size_t((cutSeenAt - started) * speed);
        size_t quietFrom = bytes.size();
        while (quietFrom > 0 && bytes[quietFrom - 1] == 0x55) --quietFrom;
        codec::Decoder d;
        codec::startDecoder(d, speed, 28800);
        std::vector<float> decoded;
        codec::decode(d, bytes.data(), bytes.size(), decoded);
        codec::stopDecoder(d);
        // The tone early on (past the device's opening) and from 100 ms to
        // 60 ms before the cut (past the device's latency).
        const size_t bitsPerSecond = size_t(8 * speed);
        const double early = rms(decoded, bitsPerSecond * 15 / 100, bitsPerSecond * 25 / 100);
        const double before =
            rms(decoded, cutByte * 8 - bitsPerSecond * 100 / 1000, cutByte * 8 - bitsPerSecond * 60 / 1000);
        std::printf("[card] record cut %.3f s into %s, returned %.0f ms later; the bytes hold sound to %.3f s; "
                    "the tone's level %.2f early, %.2f just before the cut\n",
                    cutSeenAt - started, c.name, (returned - cutSeenAt) * 1000, double(quietFrom) / speed, early,
                    before);
        EXPECT_GT(early, 0.1) << "the tone's start is lost";
        EXPECT_GT(before, 0.1) << "what came in just before the cut is lost";
        const double soundEnd = double(quietFrom) / speed - (cutSeenAt - started);
        EXPECT_GE(soundEnd, c.soundEndsFrom) << "the bytes fall quiet before what came in";
        EXPECT_LE(soundEnd, c.soundEndsBy) << "sound after what came in";
    }
}

namespace {
// Noise of 150 Hz to 7 kHz (two second-order sections) at `rmsDb` dBFS.
std::vector<float> roomNoise(size_t count, double rate, double rmsDb, uint32_t seed) {
    std::vector<float> v = noise(count, 0, seed);
    codec::Biquad h = codec::highPass(150, rate, std::sqrt(0.5)), l = codec::lowPass(7000, rate, std::sqrt(0.5));
    for (float& x : v) x = float(codec::run(l, codec::run(h, x)));
    const double g = std::pow(10.0, rmsDb / 20) / rms(v, 0, v.size());
    for (float& x : v) x = float(x * g);
    return v;
}
}  // namespace

// Record listens while its prompt waits: what the capture device heard
// then, the room, is the recording's background, and none of it is
// recorded. A word spoken at once after the key, at -30 dBFS in the room's
// noise, is found whole by F; so is one 0.9 s after it in a room with a
// steady whine at 400 Hz, which from the first sample alone would pass for
// a held vowel and open the block on it. The sound comes from a file that
// SDL's disk driver reads in real time from the listening call on.
TEST_F(SoundCard, RecordHearsTheRoomWhileItsPromptWaits) {
    if (!haveCommand("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed";
    const std::string wordPath = scratchDirectory() + "/room-word.wav";
    ASSERT_EQ(std::system(("espeak-ng -v en-us -w " + wordPath + " six >/dev/null 2>&1").c_str()), 0);
    struct Case {
        const char* name;
        double whineDb;         // a steady 400 Hz in the room, RMS dBFS (0: none)
        double afterKeySeconds; // from the record call to the word
    };
    constexpr Case kCases[] = {
        // name                     whine dBFS  after the key s
        {"at once after the key",   0,          0.03},
        {"in a room with a whine",  -52,        0.9},
    };
    static_assert(std::size(kCases) == 2);
    constexpr double kRate = 48000, kPromptSeconds = 1.2, kPeakDb = -30, kNoiseDb = -66;
    const int speed = 3600;
    Audio word = readWav(wordPath);
    ASSERT_FALSE(word.samples.empty());
    {
        codec::Resampler r;
        codec::startResampler(r, word.rate, kRate);
        r.held.assign(word.samples.begin(), word.samples.end());
        word.samples.clear();
        codec::resample(r, word.samples);
        codec::finishResampler(r, word.samples);
    }
    float peak = 0;
    for (float x : word.samples) peak = std::max(peak, std::fabs(x));
    size_t first = 0, last = 0;
    for (size_t i = 0; i < word.samples.size(); ++i) {
        word.samples[i] *= float(std::pow(10.0, kPeakDb / 20) / peak);
        if (std::fabs(word.samples[i]) > std::pow(10.0, (kPeakDb - 34) / 20)) {
            if (!first) first = i;
            last = i;
        }
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (scratchDirectory() + "/room-out.raw").c_str(), 1);
    const std::string inPath = scratchDirectory() + "/room-in.raw";
    setenv("SDL_DISKAUDIOFILEIN", inPath.c_str(), 1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        {
            // The room throughout, the word laid in where it is spoken.
            std::vector<float> in = roomNoise(size_t(5 * kRate), kRate, kNoiseDb, 31);
            if (c.whineDb < 0) {
                const std::vector<float> whine = tone(in.size(), 400, kRate, std::pow(10.0, c.whineDb / 20) * std::sqrt(2.0));
                for (size_t i = 0; i < in.size(); ++i) in[i] += whine[i];
            }
            const size_t at = size_t((kPromptSeconds + c.afterKeySeconds) * kRate);
            for (size_t i = 0; i < word.samples.size(); ++i) in[at + i] += word.samples[i];
            std::ofstream out(inPath, std::ios::binary);
            out.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * sizeof(float)));
        }
        ASSERT_TRUE(desktop::openSoundDriver(noWindow));
        pc::FarPtr buffer{0x3000, 0};
        const double listened = desktop::nowSeconds();
        listenBeforeRecording(timingValueFor(speed));
        std::this_thread::sleep_for(std::chrono::duration<double>(kPromptSeconds));
        // The key: where the recording begins in the file, to within the
        // device's latency.
        const double key = desktop::nowSeconds() - listened;
        recordBlock(buffer, timingValueFor(speed), uint16_t(2 * speed));
        desktop::closeSoundDriver();
        std::vector<uint8_t> bytes(size_t(2 * speed));
        pc::copyFromMemory(bytes.data(), buffer, uint32_t(bytes.size()));
        const SoundSearch search{int32_t(bytes.size()), int16_t(speed), 5, 5, -1, -1};
        const SoundMarks m = searchSound(bytes.data(), int32_t(bytes.size()), search);
        ASSERT_GE(m.markStart, 0) << "no block";
        const double wordStart = kPromptSeconds + c.afterKeySeconds + double(first) / kRate - key;
        const double wordEnd = kPromptSeconds + c.afterKeySeconds + double(last) / kRate - key;
        const double startMs = (double(m.markStart) / speed - wordStart) * 1000;
        const double endMs = (double(m.markEnd) / speed - wordEnd) * 1000;
        std::printf("[card] %s: the key %.3f s after the listening call; block from %+.0f ms to %+.0f ms of the word\n",
                    c.name, key, startMs, endMs);
        // (The device's latency, some tens of ms, moves the word later in
        // the recording than the key's time says.)
        EXPECT_GE(startMs, -40) << "the block opens before the word";
        EXPECT_LE(startMs, 120) << "the block misses the word's start";
        EXPECT_GE(endMs, -40) << "the block misses the word's end";
        EXPECT_LE(endMs, 180) << "the block runs on past the word";
    }
}
