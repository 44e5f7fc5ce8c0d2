// The sound driver calls as the programs make them, and the host's driver
// behind them: speeds, the call trace, pacing, and the WAV backend.
#include "desktop/sound/driver.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "codec/pcm16.h"
#include "codec/sound_file.h"
#include "desktop/sound/backend.h"
#include "pc/machine.h"
#include "pc/memory.h"
#include "pc/sound_call.h"
#include "sound/driver.h"
#include "tests/machine.h"
#include "tests/sound_signals.h"

namespace {

using namespace soundsignals;

// --- The calls on the recording driver of the test machine.

struct CallCase {
    const char* what;
    bool record;
    pc::FarPtr buffer;
    int16_t timingValue;
    uint16_t count;
    pc::Registers expected;
};

TEST(SoundCalls, RegistersFollowTheCallTable) {
    const CallCase cases[] = {
        // what                      record  buffer            T      count  AH    AL    BX      CX     DS      SI
        {"record at 3600 bytes/s", true, {0x3000, 0x0000}, 166, 3600, {0x01, 0x02, 166, 3600, 0x3000, 0x0000}},
        {"play at 3600 bytes/s", false, {0x3000, 0x0000}, 166, 3600, {0x01, 0x03, 166, 3600, 0x3000, 0x0000}},
        {"record, T = 6", true, {0x3000, 0x0010}, 6, 1, {0x01, 0x02, 6, 1, 0x3001, 0x0000}},
        {"play, T = 5", false, {0x3000, 0x0000}, 5, 1, {0x01, 0x01, 5, 1, 0x3000, 0x0000}},
        {"record, T = 0", true, {0x3000, 0x0000}, 0, 0, {0x01, 0x00, 0, 0, 0x3000, 0x0000}},
        {"play, T = -1 is below 6", false, {0x3000, 0x0000}, -1, 9, {0x01, 0x01, 0xFFFF, 9, 0x3000, 0x0000}},
        {"record, T = -30000", true, {0x3000, 0x0000}, -30000, 9, {0x01, 0x00, 0x8AD0, 9, 0x3000, 0x0000}},
        {"play, T = 32767", false, {0x3000, 0x0000}, 32767, 9, {0x01, 0x03, 0x7FFF, 9, 0x3000, 0x0000}},
        {"buffer normalised", false, {0x2FFF, 0x1234}, 166, 65535, {0x01, 0x03, 166, 65535, 0x3122, 0x0004}},
    };
    for (const CallCase& c : cases) {
        testmachine::boot();
        if (c.record)
            recordBlock(c.buffer, c.timingValue, c.count);
        else
            playBlock(c.buffer, c.timingValue, c.count);
        ASSERT_EQ(testmachine::soundCalls.size(), 1u) << c.what;
        const pc::Registers& r = testmachine::soundCalls[0].regs;
        EXPECT_EQ(r.ah, c.expected.ah) << c.what;
        EXPECT_EQ(r.al, c.expected.al) << c.what;
        EXPECT_EQ(r.bx, c.expected.bx) << c.what;
        EXPECT_EQ(r.cx, c.expected.cx) << c.what;
        EXPECT_EQ(r.ds, c.expected.ds) << c.what;
        EXPECT_EQ(r.si, c.expected.si) << c.what;
    }
}

TEST(SoundCalls, SpansArePlayedInPiecesOf16384WithNormalisedAddresses) {
    struct Case {
        int32_t length;
        std::vector<uint16_t> counts;
    };
    const Case cases[] = {
        {16384, {16384}}, {16385, {16384, 1}}, {32768, {16384, 16384}}, {0, {0}}, {40000, {16384, 16384, 7232}}};
    for (const Case& c : cases) {
        testmachine::boot();
        pc::FarPtr start{0x3000, 0x0007};
        playSpan(start, c.length, 166);
        ASSERT_EQ(testmachine::soundCalls.size(), c.counts.size()) << c.length;
        uint32_t linear = pc::linearOf(start).value;
        for (size_t i = 0; i < c.counts.size(); ++i) {
            const pc::Registers& r = testmachine::soundCalls[i].regs;
            EXPECT_EQ(r.cx, c.counts[i]) << c.length << " piece " << i;
            EXPECT_EQ(r.al, 0x03) << c.length << " piece " << i;
            EXPECT_LT(r.si, 16) << c.length << " piece " << i;
            EXPECT_EQ(testmachine::soundCalls[i].linear(), linear) << c.length << " piece " << i;
            linear += c.counts[i];
        }
    }
}

TEST(SoundCalls, TimingValuesOfTheSpeeds) {
    struct Case {
        int16_t bytesPerSecond, timingValue;
    };
    const Case cases[] = {{3600, 166}, {1000, 597}, {20000, 29}, {0, 0}, {1, 7776}, {10, -5776}, {-3600, -166}};
    for (const Case& c : cases) EXPECT_EQ(timingValueFor(c.bytesPerSecond), c.timingValue) << c.bytesPerSecond;
}

// --- The call as every driver reads it (pc/sound_call.h).

TEST(SoundDriver, TimingValuesBecomeSpeedsWithNoDivisionByZero) {
    struct Case {
        uint16_t bx;
        double bytesPerSecond;
    };
    const Case cases[] = {
        {166, 3600},                        // the default speed
        {29, 597600.0 / 29},                // the fastest the editor offers
        {597, 597600.0 / 597},              // its slowest
        {1, 597600},                        // absurdly fast, but honoured
        {5976, 100},                        // the slowest honoured
        {5977, 100},                        // slower runs at that
        {32767, 100},
        {0, 0},                             // no speed: the call returns at once
        {0xFFFF, 0},                        // negative: no speed either
        {0x8000, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(pc::bytesPerSecondFor(c.bx), c.bytesPerSecond, 0.01) << "BX " << c.bx;
}

TEST(SoundDriver, RegistersGiveTheCall) {
    using F = pc::SoundFunction;
    struct Case {
        const char* what;
        pc::Registers regs;
        F function;
        double bytesPerSecond;
    };
    constexpr Case cases[] = {
        // what                      AH    AL    BX      CX     DS      SI       function   bytes/s
        {"record",                  {0x01, 0x00, 166,    3600,  0x3000, 0x0005}, F::record, 3600},
        {"play",                    {0x01, 0x01, 166,    3600,  0x3000, 0x0005}, F::play,   3600},
        {"record, T of 6 or more",  {0x01, 0x02, 29,     3600,  0x3000, 0x0005}, F::record, 597600.0 / 29},
        {"play, T of 6 or more",    {0x01, 0x03, 5977,   3600,  0x3000, 0x0005}, F::play,   100},
        {"listen",                  {0x01, 0x04, 166,    0,     0x0000, 0x0000}, F::listen, 3600},
        {"listen, T of 6 or more",  {0x01, 0x06, 29,     0,     0x0000, 0x0000}, F::listen, 597600.0 / 29},
        {"listen no more",          {0x01, 0x04, 0,      0,     0x0000, 0x0000}, F::listen, 0},
        {"listen with a count",     {0x01, 0x04, 166,    3600,  0x3000, 0x0005}, F::none,   0},
        {"AL 05h",                  {0x01, 0x05, 166,    3600,  0x3000, 0x0005}, F::none,   0},
        {"AL beyond the table",     {0x01, 0x07, 166,    3600,  0x3000, 0x0005}, F::none,   0},
        {"AL FFh",                  {0x01, 0xFF, 166,    3600,  0x3000, 0x0005}, F::none,   0},
        {"another AH",              {0x00, 0x01, 166,    3600,  0x3000, 0x0005}, F::none,   0},
        {"AH 02h",                  {0x02, 0x00, 166,    3600,  0x3000, 0x0005}, F::none,   0},
        {"the input asked for",     {0x03, 0x00, 166,    3600,  0x3000, 0x0005}, F::askInput, 0},
        {"AH 03h, another AL",      {0x03, 0x01, 166,    3600,  0x3000, 0x0005}, F::none,   0},
        {"play without speed",      {0x01, 0x03, 0,      3600,  0x3000, 0x0005}, F::play,   0},
        {"record, T negative",      {0x01, 0x00, 0xFFFF, 3600,  0x3000, 0x0005}, F::record, 0},
        {"fastest",                 {0x01, 0x01, 1,      65535, 0xFFFF, 0x000F}, F::play,   597600},
    };
    static_assert(std::size(cases) == 18);
    for (const Case& c : cases) {
        const pc::SoundCall call = pc::soundCallOf(c.regs);
        EXPECT_EQ(call.what, c.function) << c.what;
        EXPECT_NEAR(call.bytesPerSecond, c.bytesPerSecond, 0.01) << c.what;
        EXPECT_EQ(call.count, c.regs.cx) << c.what;
        EXPECT_EQ(call.buffer, (pc::FarPtr{c.regs.ds, c.regs.si})) << c.what;
    }
}

// --- The host's driver.

// Sets the driver's environment for one test, clearing everything else.
class DriverEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"MURMEX_SOUND", "MURMEX_SOUND_IN", "MURMEX_SOUND_OUT", "MURMEX_SOUND_UNPACED",
                              "MURMEX_SOUND_TRACE", "MURMEX_AUDIO_OUT_DEVICE", "MURMEX_AUDIO_IN_DEVICE",
                              "SDL_DISKAUDIOFILE", "SDL_DISKAUDIOFILEIN", "SDL_DISKAUDIODELAY"})
            unsetenv(v);
        // The sound card, where a test uses it, is SDL's silent one, never the
        // machine's own.
        set("SDL_AUDIODRIVER", "dummy");
        pc::resetMachine();
        pc::setHost(&host);
    }
    void TearDown() override {
        desktop::closeSoundDriver();
        desktop::setSoundClock(nullptr);
    }
    static void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }
    // The driver's clock for backends that no device clocks: it moves only
    // when the driver sleeps, so what a call waits is measured exactly,
    // however busy the machine is.
    static inline double virtualSeconds = 0;
    static void useVirtualClock() {
        static constexpr desktop::SoundClock clock{[] { return virtualSeconds; },
                                                  [](double seconds) { virtualSeconds += seconds; }};
        virtualSeconds = 1000;
        desktop::setSoundClock(&clock);
    }
    // The driver's time that `f` took.
    static double seconds(void (*f)()) {
        double t0 = desktop::nowSeconds();
        f();
        return desktop::nowSeconds() - t0;
    }
    pc::Host host{.soundInterrupt = desktop::soundDriverInterrupt};
};

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(DriverEnvironment, TraceHasOneLinePerCallWithRegistersAddressAndHash) {
    std::string path = scratchDirectory() + "/trace.txt";
    set("MURMEX_SOUND", "silence");
    set("MURMEX_SOUND_UNPACED", "1");
    set("MURMEX_SOUND_TRACE", path);
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    EXPECT_STREQ(desktop::soundOutputName(), "silence");
    EXPECT_STREQ(desktop::soundInputName(), "silence");

    pc::FarPtr at{0x3000, 0x0005};
    pc::pokeByte(at, 'a');
    playBlock(at, 166, 1);
    playBlock(at, 166, 0);
    recordBlock(pc::FarPtr{0x4000, 0}, 29, 3);
    pc::Registers other{.ah = 0x02, .al = 0x00, .bx = 1, .cx = 2, .ds = 0x1234, .si = 0x0010};
    pc::soundInterrupt(other);
    pc::Registers badFunction{.ah = 0x01, .al = 0x07, .bx = 166, .cx = 2, .ds = 0x4000, .si = 0};
    pc::soundInterrupt(badFunction);
    // A listening call moves no bytes: no line.
    listenBeforeRecording(166);
    listenBeforeRecording(0);
    desktop::closeSoundDriver();

    // FNV-1a 64 of "a" is af63dc4c8601ec8c, of nothing cbf29ce484222325;
    // recording on the silent backend gives quiet, 55h.
    const uint8_t quiet[3] = {0x55, 0x55, 0x55};
    char recordHash[17];
    std::snprintf(recordHash, sizeof recordHash, "%016llx",
                  static_cast<unsigned long long>(desktop::traceHash(quiet, 3)));
    std::vector<std::string> expected = {
        "play AH=01 AL=03 BX=00A6 CX=0001 linear=30005 hash=af63dc4c8601ec8c",
        "play AH=01 AL=03 BX=00A6 CX=0000 linear=30005 hash=cbf29ce484222325",
        std::string("record AH=01 AL=02 BX=001D CX=0003 linear=40000 hash=") + recordHash,
        "none AH=02 AL=00 BX=0001 CX=0002 linear=12350 hash=-",
        "none AH=01 AL=07 BX=00A6 CX=0002 linear=40000 hash=-",
    };
    EXPECT_EQ(lines(path), expected);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pc::peekByte(pc::FarPtr{0x4000, uint16_t(i)}), 0x55);
}

TEST_F(DriverEnvironment, TraceHashesAddressesThatWrapAtOneMegabyte) {
    uint8_t bytes[4] = {1, 2, 3, 4};
    pc::copyToMemory(pc::FarPtr{0xFFFF, 0x000E}, bytes, 4);  // linear FFFFEh, wrapping to 0
    pc::Registers r{.ah = 0x01, .al = 0x03, .bx = 166, .cx = 4, .ds = 0xFFFF, .si = 0x000E};
    std::string line = desktop::traceLine(r, bytes);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(desktop::traceHash(bytes, 4)));
    EXPECT_EQ(line, std::string("play AH=01 AL=03 BX=00A6 CX=0004 linear=FFFFE hash=") + hash);
}

// Played sound takes its real time on a backend without a device, and
// what has no time returns at once.
TEST_F(DriverEnvironment, SilentBackendPacesInRealTimeAndReturnsAtOnceWithoutSpeedOrBytes) {
    set("MURMEX_SOUND", "silence");
    useVirtualClock();
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    // Three pieces of 0.1 s at 3600 bytes/s (T = 166: 3600.0 bytes/s):
    // 0.3 s in all, the pieces back to back.
    const double piece = 360 / (597600.0 / 166);
    double played = seconds([] {
        for (int i = 0; i < 3; ++i) playBlock(pc::FarPtr{0x3000, 0}, 166, 360);
    });
    EXPECT_NEAR(played, 3 * piece, 1e-6);
    double recorded = seconds([] { recordBlock(pc::FarPtr{0x3000, 0}, 166, 360); });
    EXPECT_NEAR(recorded, piece, 1e-6);
    // A count of 0, a TimingValue of 0 or below, another function: at once.
    double nothing = seconds([] {
        playBlock(pc::FarPtr{0x3000, 0}, 166, 0);
        recordBlock(pc::FarPtr{0x3000, 0}, 166, 0);
        playBlock(pc::FarPtr{0x3000, 0}, 0, 65535);
        recordBlock(pc::FarPtr{0x3000, 0}, -5, 65535);
        pc::Registers r{.ah = 0x00, .al = 0x01, .bx = 166, .cx = 65535, .ds = 0x3000, .si = 0};
        pc::soundInterrupt(r);
    });
    EXPECT_EQ(nothing, 0);
    // A TimingValue of 1 is honoured: 59760 bytes in 0.1 s.
    double fastest = seconds([] { playBlock(pc::FarPtr{0x3000, 0}, 1, 59760); });
    EXPECT_NEAR(fastest, 0.1, 1e-6);
}

// A call cut short (the window's close, a signal) ends at the next wait;
// the stream ends there, so the next call is paced from then on. The cut
// comes as a signal does: it ends the sleep it falls in.
double cutAtSeconds = 0;
bool cutNow() { return desktop::nowSeconds() >= cutAtSeconds; }

TEST_F(DriverEnvironment, ACutCallEndsAtItsNextWait) {
    set("MURMEX_SOUND", "silence");
    static constexpr desktop::SoundClock signalled{[] { return virtualSeconds; }, [](double seconds) {
        double end = virtualSeconds + seconds;
        if (cutAtSeconds > virtualSeconds && cutAtSeconds < end) end = cutAtSeconds;
        virtualSeconds = end;
    }};
    virtualSeconds = 1000;
    desktop::setSoundClock(&signalled);
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    desktop::cutCallsWhen(cutNow);
    struct Case {
        const char* name;
        bool record;
    };
    for (const Case& c : {Case{"play", false}, Case{"record", true}}) {
        cutAtSeconds = desktop::nowSeconds() + 0.25;
        pc::fillMemory(pc::FarPtr{0x3000, 0}, 0x00, 3600);
        double took = seconds(c.record ? +[] { recordBlock(pc::FarPtr{0x3000, 0}, 166, 3600); }
                                       : +[] { playBlock(pc::FarPtr{0x3000, 0}, 166, 3600); });
        EXPECT_GE(took, 0.25) << c.name;
        EXPECT_LT(took, 0.25 + 0.03) << c.name << ": not cut at its next wait";
        if (c.record) {
            EXPECT_EQ(pc::peekByte(pc::FarPtr{0x3000, 3599}), 0x55) << "quiet recorded";
        }
        // No more cut: the next call takes its own length, no leftover.
        cutAtSeconds = 1e18;
        double next = seconds([] { playBlock(pc::FarPtr{0x3000, 0}, 166, 360); });
        EXPECT_NEAR(next, 0.1, 1e-6) << c.name;
    }
    desktop::cutCallsWhen(nullptr);
    desktop::closeSoundDriver();
}

TEST_F(DriverEnvironment, RecordingWithoutSpeedWritesQuiet) {
    set("MURMEX_SOUND", "silence");
    set("MURMEX_SOUND_UNPACED", "1");
    desktop::openSoundDriver(nullptr);
    pc::fillMemory(pc::FarPtr{0x3000, 0}, 0x00, 100);
    recordBlock(pc::FarPtr{0x3000, 0}, 0, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(pc::peekByte(pc::FarPtr{0x3000, uint16_t(i)}), 0x55) << i;
}

// A sound file of one second of quiet, one of a 440 Hz tone and one of
// quiet again, recorded in one-second pieces and played into another file.
TEST_F(DriverEnvironment, WavRoundTripKeepsLengthPitchAndQuietInEveryInputFormat) {
    struct Case {
        const char* what;
        int rate, channels, format;
    };
    const Case cases[] = {
        {"44100 Hz stereo 24-bit", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"8000 Hz mono float", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"96000 Hz mono 16-bit", 96000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"22050 Hz mono FLAC", 22050, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    const int speed = 3600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Audio in;
        in.rate = c.rate;
        in.samples.assign(size_t(c.rate), 0.0f);
        std::vector<float> t = tone(size_t(c.rate), 440, c.rate, 0.5);
        in.samples.insert(in.samples.end(), t.begin(), t.end());
        in.samples.insert(in.samples.end(), size_t(c.rate), 0.0f);
        std::string inPath = scratchDirectory() + "/in.wav", outPath = scratchDirectory() + "/out.wav";
        ASSERT_TRUE(writeWav(inPath, in, c.format, c.channels));
        set("MURMEX_SOUND_IN", inPath);
        set("MURMEX_SOUND_OUT", outPath);
        set("MURMEX_SOUND_UNPACED", "1");
        ASSERT_TRUE(desktop::openSoundDriver(nullptr));
        EXPECT_STREQ(desktop::soundOutputName(), "wav");
        EXPECT_STREQ(desktop::soundInputName(), "wav");

        // Four seconds: the file's three and one of quiet after its end.
        pc::FarPtr buffer{0x3000, 0};
        for (int second = 0; second < 4; ++second)
            recordBlock(pc::advance(buffer, second * speed), 166, uint16_t(speed));
        std::vector<uint8_t> bytes(4 * speed);
        pc::copyFromMemory(bytes.data(), buffer, uint32_t(bytes.size()));
        EXPECT_LE(soundShare(bytes, 200, speed - 50), 0.005);
        EXPECT_GE(soundShare(bytes, speed + 50, 2 * speed - 50), 0.2);
        EXPECT_LE(soundShare(bytes, 2 * speed + 400, 4 * speed), 0.005);

        playSpan(buffer, int32_t(bytes.size()), 166);
        desktop::closeSoundDriver();
        Audio out = readWav(outPath);
        EXPECT_EQ(out.rate, 48000);
        EXPECT_NEAR(double(out.samples.size()), 4 * 48000.0, 5);
        // Crossings of +-0.1, each side in turn: the modulator's noise on a
        // tone within full scale makes no crossings of its own.
        int crossings = 0, side = 0;
        for (size_t i = 48000 + 4800; i < 96000 - 4800; ++i) {
            const int now = out.samples[i] > 0.1f ? 1 : out.samples[i] < -0.1f ? -1 : 0;
            if (now != 0 && side != 0 && now != side) ++crossings;
            if (now != 0) side = now;
        }
        EXPECT_NEAR(crossings, 880 * 0.8, 880 * 0.8 * 0.02);
        EXPECT_GT(rms(out.samples, 48000 + 4800, 96000 - 4800), 0.2);
        EXPECT_LT(rms(out.samples, 9600, 48000 - 4800), 0.01);
        EXPECT_LT(rms(out.samples, 96000 + 24000, out.samples.size()), 0.01);
    }
}

// Unpaced, a long recording and playback takes no real time; paced, the
// file backend runs in real time like a sound card.
TEST_F(DriverEnvironment, WavBackendIsPacedUnlessAskedNotTo) {
    std::string outPath = scratchDirectory() + "/paced.wav";
    set("MURMEX_SOUND_OUT", outPath);
    set("MURMEX_SOUND_UNPACED", "1");
    useVirtualClock();
    desktop::openSoundDriver(nullptr);
    double unpaced = seconds([] { playSpan(pc::FarPtr{0x3000, 0}, 36000, 166); });
    desktop::closeSoundDriver();
    EXPECT_EQ(unpaced, 0);
    EXPECT_NEAR(double(readWav(outPath).samples.size()), 10 * 48000.0, 5);

    unsetenv("MURMEX_SOUND_UNPACED");
    desktop::openSoundDriver(nullptr);
    double paced = seconds([] {
        playSpan(pc::FarPtr{0x3000, 0}, 720, 166);
        desktop::closeSoundDriver();
    });
    EXPECT_NEAR(paced, 720 / (597600.0 / 166), 1e-6);
}

// Audio as 16-bit samples (the WAV played into, the sound server's 16-bit
// streams, murconv's files): scaled by 32767, clipped at +-32767, rounded
// half away from zero; each value at every place in a block of eight and in
// the rest after the blocks, so that both ways through are held to it.
TEST(Pcm16, ScalesClipsAndRoundsHalfAwayFromZero) {
    struct Case {
        float audio;
        short pcm;
    };
    constexpr Case cases[] = {
        // audio       16-bit
        {0.0f, 0},
        {-0.0f, 0},
        {1.0f, 32767},
        {-1.0f, -32767},
        {1.5f, 32767},        // clipped
        {-1.5f, -32767},
        {100.0f, 32767},
        {-100.0f, -32767},
        {0x1.0002p-16f, 1},   // 0.5 exactly: away from zero, neither down nor to even
        {-0x1.0002p-16f, -1},
        {0x1.40028p-14f, 3},  // 2.5 exactly
        {-0x1.40028p-14f, -3},
        {0x1.20024p-13f, 5},  // 4.5 exactly
        {0.5f, 16384},        // 16383.5
        {-0.5f, -16384},
        {0.25f, 8192},        // 8191.75
        {-0.25f, -8192},
        {0.75f, 24575},       // 24575.25
        {-0.75f, -24575},
        {0x1p-16f, 0},        // 0.49998
        {-0x1p-16f, 0},
        {0x1p-15f, 1},        // 0.99997
        {-0x1p-15f, -1},
        {0x3p-16f, 1},        // 1.49995
        {-0x3p-16f, -1},
    };
    static_assert(std::size(cases) == 25);
    for (const Case& c : cases) {
        for (size_t length : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(17)}) {
            for (size_t at = 0; at < length; ++at) {
                std::vector<float> audio(length, 0.0f);
                audio[at] = c.audio;
                std::vector<short> pcm(length, 99);
                codec::pcm16FromFloat(audio.data(), length, pcm.data());
                ASSERT_EQ(pcm[at], c.pcm) << c.audio << " at " << at << " of " << length;
                pcm[at] = 0;  // the rest, quiet, stays quiet
                ASSERT_EQ(pcm, std::vector<short>(length, 0)) << c.audio << " at " << at << " of " << length;
            }
        }
    }
    // A spread of values, against the rule written out.
    std::vector<float> audio;
    uint32_t seed = 7;
    for (int i = 0; i < 1003; ++i) {
        seed = seed * 1664525u + 1013904223u;
        audio.push_back(float(double(seed) / 4294967296.0 * 2.4 - 1.2));
    }
    std::vector<short> pcm(audio.size());
    codec::pcm16FromFloat(audio.data(), audio.size(), pcm.data());
    for (size_t i = 0; i < audio.size(); ++i)
        ASSERT_EQ(pcm[i], short(std::lround(std::clamp(audio[i] * 32767.0f, -32767.0f, 32767.0f))))
            << "sample " << i << " = " << audio[i];
}

// The WAV played into is whole after every call, so that a program ended
// from outside leaves a file that reads: its header gives the length it has.
TEST_F(DriverEnvironment, WavIsWholeAfterEveryCall) {
    std::string path = scratchDirectory() + "/whole.wav";
    set("MURMEX_SOUND_OUT", path);
    set("MURMEX_SOUND_UNPACED", "1");
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    auto little = [](const std::vector<char>& b, size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
               uint32_t(uint8_t(b[at + 3])) << 24;
    };
    size_t before = 0;
    for (int call = 1; call <= 4; ++call) {
        SCOPED_TRACE(call);
        if (call < 4)
            playBlock(pc::FarPtr{0x3000, 0}, 166, 1800);
        else
            desktop::closeSoundDriver();
        std::ifstream f(path, std::ios::binary);
        std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GE(b.size(), 44u);
        EXPECT_EQ(std::string(b.data(), 4), "RIFF");
        EXPECT_EQ(little(b, 4), b.size() - 8);
        EXPECT_EQ(std::string(b.data() + 36, 4), "data");
        EXPECT_EQ(little(b, 40), b.size() - 44);
        Audio a = readWav(path);
        EXPECT_EQ(a.rate, 48000);
        EXPECT_EQ(a.samples.size(), (b.size() - 44) / 2);
        // Half a second a call; the decoder's last few samples at the close.
        EXPECT_NEAR(double(a.samples.size() - before), call < 4 ? 24000 : 0, 50);
        before = a.samples.size();
    }
}

TEST_F(DriverEnvironment, UnreadableInputFileRecordsQuietAndSaysSo) {
    set("MURMEX_SOUND", "silence");  // playing says nothing
    set("MURMEX_SOUND_IN", scratchDirectory() + "/missing.wav");
    set("MURMEX_SOUND_UNPACED", "1");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(desktop::openSoundDriver(nullptr));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("missing.wav"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    recordBlock(pc::FarPtr{0x3000, 0}, 166, 100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(pc::peekByte(pc::FarPtr{0x3000, uint16_t(i)}), 0x55) << i;
}

// One second of quiet, one of a 440 Hz tone and one of quiet, at 22050 Hz.
std::string quietToneQuiet() {
    std::string path = scratchDirectory() + "/import.wav";
    Audio a;
    a.rate = 22050;
    a.samples.assign(22050, 0.0f);
    std::vector<float> t = tone(22050, 440, 22050, 0.5);
    a.samples.insert(a.samples.end(), t.begin(), t.end());
    a.samples.insert(a.samples.end(), 22050, 0.0f);
    EXPECT_TRUE(writeWav(path, a, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    return path;
}

// The program's question before it records: the answer is "no input"
// exactly where a record call can only give quiet, and the question is no
// sound call (it is not traced). The sound card's answer is in
// sound_card_tests.
TEST_F(DriverEnvironment, TheInputIsPresentExactlyWhereRecordingHearsSomething) {
    const std::string good = quietToneQuiet(), missing = scratchDirectory() + "/missing.wav";
    const std::string trace = scratchDirectory() + "/ask-trace.txt";
    struct Case {
        const char* sound;   // MURMEX_SOUND
        const char* in;      // MURMEX_SOUND_IN: "good", "missing" or null
        bool records;        // the program records (murmex), or only plays
        bool present;        // the driver's answer
    };
    constexpr Case cases[] = {
        // sound     in         records present
        {"silence",  nullptr,   true,   false},
        {"wav",      nullptr,   true,   false},  // the halves without a file are silence
        {"silence",  "good",    true,   true},   // a file stands for the microphone
        {"wav",      "good",    true,   true},
        {"silence",  "missing", true,   false},  // it did not open: quiet
        {"silence",  "good",    false,  false},  // a program that only plays records quiet
    };
    static_assert(std::size(cases) == 6);
    set("MURMEX_SOUND_UNPACED", "1");
    set("MURMEX_SOUND_TRACE", trace);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sound) + " IN=" + (c.in ? c.in : "-") + (c.records ? "" : " play only"));
        set("MURMEX_SOUND", c.sound);
        if (c.in) set("MURMEX_SOUND_IN", std::strcmp(c.in, "good") == 0 ? good : missing);
        else unsetenv("MURMEX_SOUND_IN");
        testing::internal::CaptureStderr();
        desktop::openSoundDriver(nullptr, c.records ? &desktop::kRecordingSources : nullptr);
        EXPECT_EQ(soundInputPresent(), c.present);
        pc::Registers ask{.ah = pc::kAskInput, .al = 0x00, .bx = 166, .cx = 100, .ds = 0x3000, .si = 0};
        pc::soundInterrupt(ask);
        EXPECT_EQ(ask.al, c.present ? 0x00 : pc::kNoSoundInput);
        EXPECT_EQ(ask.cx, 100) << "the answer is in AL alone";
        recordBlock(pc::FarPtr{0x3000, 0}, 166, 10);
        desktop::closeSoundDriver();
        testing::internal::GetCapturedStderr();
        std::vector<std::string> traced = lines(trace);
        ASSERT_EQ(traced.size(), 1u) << "the questions were traced";
        EXPECT_EQ(traced[0].rfind("record ", 0), 0u) << traced[0];
    }
}

// A driver that knows no such question leaves AL as the program set it:
// the program takes that for an input, and says nothing.
TEST(SoundCalls, ADriverThatDoesNotKnowTheQuestionAnswersPresent) {
    struct Case {
        const char* what;
        void (*interrupt)(pc::Registers&);
        bool present;
    };
    const Case cases[] = {
        // what                        the driver's interrupt                              present
        {"returns at once",            [](pc::Registers&) {},                              true},
        {"says there is no input",     [](pc::Registers& r) { pc::answerAskInput(r, false); }, false},
        {"says there is one",          [](pc::Registers& r) { pc::answerAskInput(r, true); },  true},
        {"sets AL to something else",  [](pc::Registers& r) { r.al = 0x7F; },              true},
    };
    static_assert(std::size(cases) == 4);
    for (const Case& c : cases) {
        pc::resetMachine();
        pc::Host host{.soundInterrupt = c.interrupt};
        pc::setHost(&host);
        EXPECT_EQ(soundInputPresent(), c.present) << c.what;
    }
    testmachine::boot();
    testmachine::soundInputMissing = true;
    EXPECT_FALSE(soundInputPresent());
    EXPECT_EQ(testmachine::inputQuestions, 1);
    EXPECT_TRUE(testmachine::soundCalls.empty()) << "the question is no sound call";
}

// Each half goes to its file when one is named, else where MURMEX_SOUND
// says; a program that never records reads no input.
TEST_F(DriverEnvironment, EachHalfChoosesItsBackend) {
    std::string in = quietToneQuiet(), out = scratchDirectory() + "/choice.wav";
    struct Case {
        const char* sound;  // MURMEX_SOUND, or null
        bool in, out, records;
        const char* output;
        const char* input;
        const char* said;  // on stderr, or "" for nothing
    } cases[] = {
        {nullptr, false, false, true, "sdl", "sdl", ""},
        {nullptr, true, false, true, "sdl", "wav", ""},  // import: heard through the card
        {nullptr, false, true, true, "wav", "sdl", ""},
        {nullptr, true, true, true, "wav", "wav", ""},
        {"sdl", true, false, true, "sdl", "wav", ""},
        {"wav", false, false, true, "silence", "silence", ""},
        {"wav", true, false, true, "silence", "wav", ""},
        {"silence", false, true, true, "wav", "silence", ""},
        {"silence", false, false, true, "silence", "silence", ""},
        {"list", false, false, true, "sdl", "sdl", "Output devices"},
        {"loud", false, false, true, "sdl", "sdl", "MURMEX_SOUND=loud is not"},
        {nullptr, true, false, false, "sdl", "silence", ""},  // murplay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sound ? c.sound : "(unset)") + (c.in ? " IN" : "") + (c.out ? " OUT" : "") +
                     (c.records ? "" : " play only"));
        if (c.sound) set("MURMEX_SOUND", c.sound); else unsetenv("MURMEX_SOUND");
        if (c.in) set("MURMEX_SOUND_IN", in); else unsetenv("MURMEX_SOUND_IN");
        if (c.out) set("MURMEX_SOUND_OUT", out); else unsetenv("MURMEX_SOUND_OUT");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(desktop::openSoundDriver(nullptr, c.records ? &desktop::kRecordingSources : nullptr));
        EXPECT_STREQ(desktop::soundOutputName(), c.output);
        EXPECT_STREQ(desktop::soundInputName(), c.input);
        desktop::closeSoundDriver();
        std::string said = testing::internal::GetCapturedStderr();
        if (*c.said)
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        else
            EXPECT_EQ(said, "");
    }
}

// Every row of the table of backends is what its name opens; a name that
// is none of them (they are matched as written) falls back to the first,
// the sound card, with one line that names them all in the table's order.
TEST_F(DriverEnvironment, EveryBackendOpensByItsNameAndOtherNamesFallBackToTheCard) {
    struct Case {
        const char* name;
        const char* output;
        const char* input;
    };
    constexpr Case expected[] = {
        // name     output     input
        {"sdl",     "sdl",     "sdl"},
        {"wav",     "silence", "silence"},
        {"silence", "silence", "silence"},
        {"list",    "sdl",     "sdl"},
    };
    static_assert(std::size(expected) == 4);
    const std::span<const desktop::SoundBackend> rows = desktop::soundBackends();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Case& c = expected[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(rows[i].name, c.name);
        set("MURMEX_SOUND", rows[i].name);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(desktop::openSoundDriver(nullptr));
        EXPECT_STREQ(desktop::soundOutputName(), c.output);
        EXPECT_STREQ(desktop::soundInputName(), c.input);
        desktop::closeSoundDriver();
        std::string said = testing::internal::GetCapturedStderr();
        if (rows[i].listDevices)
            EXPECT_EQ(said.find("Output devices (--output NAME, MURMEX_AUDIO_OUT_DEVICE), from "), 0u) << said;
        else
            EXPECT_EQ(said, "");
    }
    for (const char* other : {"Silence", "sdl ", "none", "-"}) {
        SCOPED_TRACE(other);
        set("MURMEX_SOUND", other);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(desktop::openSoundDriver(nullptr));
        EXPECT_STREQ(desktop::soundOutputName(), "sdl");
        EXPECT_STREQ(desktop::soundInputName(), "sdl");
        desktop::closeSoundDriver();
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, std::string(program_invocation_short_name) + ": MURMEX_SOUND=" + other +
                            " is not sdl, wav, silence or list; using the sound card\n");
        for (const desktop::SoundBackend& row : rows) EXPECT_NE(said.find(row.name), std::string::npos) << row.name;
    }
}

// Importing: recording from a file takes no real time even when nothing
// asks for that, and what is played goes to the sound card (here SDL's disk
// driver, which writes what it plays to a file).
TEST_F(DriverEnvironment, ImportRecordsAtOnceAndPlaysThroughTheSoundCard) {
    std::string card = scratchDirectory() + "/card.raw";
    set("SDL_AUDIODRIVER", "disk");
    set("SDL_DISKAUDIOFILE", card);
    set("MURMEX_SOUND_IN", quietToneQuiet());
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    EXPECT_STREQ(desktop::soundInputName(), "wav");
    EXPECT_STREQ(desktop::soundOutputName(), "sdl");
    const int speed = 3600;
    pc::FarPtr buffer{0x3000, 0};
    double recorded = seconds([] {
        for (int second = 0; second < 3; ++second)
            recordBlock(pc::advance(pc::FarPtr{0x3000, 0}, second * 3600), 166, 3600);
    });
    // Paced, three seconds could not take less than three seconds.
    EXPECT_LT(recorded, 3.0) << "three seconds from a file took their real time";
    std::vector<uint8_t> bytes(3 * speed);
    pc::copyFromMemory(bytes.data(), buffer, uint32_t(bytes.size()));
    EXPECT_LE(soundShare(bytes, 200, speed - 50), 0.005);
    EXPECT_GE(soundShare(bytes, speed + 50, 2 * speed - 50), 0.2);

    // A fifth of a second of the tone, through the card.
    playBlock(pc::advance(buffer, speed + 1800), 166, 720);
    desktop::closeSoundDriver();
    std::ifstream f(card, std::ios::binary);
    std::vector<float> played;
    for (float x; f.read(reinterpret_cast<char*>(&x), sizeof x);) played.push_back(x);
    size_t crossings = 0, loud = 0;
    for (size_t i = 1; i < played.size(); ++i) {
        crossings += (played[i - 1] < 0) != (played[i] < 0) && std::fabs(played[i]) + std::fabs(played[i - 1]) > 0.02;
        loud += std::fabs(played[i]) > 0.1;
    }
    EXPECT_GT(loud, 48000 * 0.15) << "the card got no sound";
    EXPECT_NEAR(double(crossings), 880 * 0.2, 880 * 0.2 * 0.1);
}

// The countdown of each second is drawn before its record call; a call
// from a file presents the window and keeps the picture up for a display
// frame before it returns, so that each count is shown.
std::vector<double> hookTimes;
void countHook() { hookTimes.push_back(desktop::nowSeconds()); }

TEST_F(DriverEnvironment, RecordingFromAFileShowsEachSecondBriefly) {
    set("MURMEX_SOUND_IN", quietToneQuiet());
    set("MURMEX_SOUND", "silence");
    useVirtualClock();
    ASSERT_TRUE(desktop::openSoundDriver(countHook));
    double start = desktop::nowSeconds();
    for (int second = 0; second < 3; ++second) {
        hookTimes.clear();
        recordBlock(pc::FarPtr{0x3000, 0}, 166, 3600);
        ASSERT_FALSE(hookTimes.empty()) << "second " << second << ": the window was never served";
        EXPECT_GE(desktop::nowSeconds() - hookTimes.front(), 1.0 / 60 - 1e-9)
            << "second " << second << ": the count was shown for less than a frame";
    }
    // Frames alone: far less than the three seconds' real time.
    EXPECT_LT(desktop::nowSeconds() - start, 0.1) << "three seconds from a file took their real time";
}

// A FIFO, a directory or a device named as a sound file: one line, and the
// fallback of a file that is missing; a FIFO never holds the start up.
TEST_F(DriverEnvironment, SoundFilesThatAreNotRegularFilesFallBack) {
    std::string fifo = scratchDirectory() + "/fifo", dir = scratchDirectory() + "/dir";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    struct Case {
        const char* variable;
        std::string path;
        const char* said;
    } cases[] = {
        {"MURMEX_SOUND_IN", fifo, "is a FIFO, not a regular file; recording quiet"},
        {"MURMEX_SOUND_IN", dir, "is a directory, not a regular file; recording quiet"},
        {"MURMEX_SOUND_IN", "/dev/zero", "is a device, not a regular file; recording quiet"},
        {"MURMEX_SOUND_OUT", fifo, "is a FIFO, not a regular file; playing silence"},
        {"MURMEX_SOUND_OUT", dir, "is a directory, not a regular file; playing silence"},
        {"MURMEX_SOUND_OUT", "/dev/null", "is a device, not a regular file; playing silence"},
    };
    set("MURMEX_SOUND", "silence");
    set("MURMEX_SOUND_UNPACED", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.path);
        unsetenv("MURMEX_SOUND_IN");
        unsetenv("MURMEX_SOUND_OUT");
        set(c.variable, c.path);
        testing::internal::CaptureStderr();
        auto opening = std::async(std::launch::async, [] { return desktop::openSoundDriver(nullptr); });
        if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Free the open that hangs on the FIFO by opening its other end.
            int other = open(fifo.c_str(), (std::string(c.variable) == "MURMEX_SOUND_IN" ? O_WRONLY : O_RDONLY));
            opening.wait();
            close(other);
            testing::internal::GetCapturedStderr();
            FAIL() << "the start hung";
        }
        EXPECT_FALSE(opening.get());
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(c.path + " " + c.said), std::string::npos) << said;
        EXPECT_STREQ(desktop::soundInputName(), "silence");
        EXPECT_STREQ(desktop::soundOutputName(), "silence");
        pc::fillMemory(pc::FarPtr{0x3000, 0}, 0x00, 100);
        recordBlock(pc::FarPtr{0x3000, 0}, 166, 100);
        playBlock(pc::FarPtr{0x3000, 0}, 166, 100);
        for (int i = 0; i < 100; ++i) ASSERT_EQ(pc::peekByte(pc::FarPtr{0x3000, uint16_t(i)}), 0x55) << i;
        desktop::closeSoundDriver();
    }
    struct stat s;
    EXPECT_EQ(stat(fifo.c_str(), &s), 0);
    EXPECT_TRUE(S_ISFIFO(s.st_mode)) << "the FIFO was replaced";

    // The trace may go into a FIFO that someone reads; with no reader yet
    // it says so rather than wait.
    unsetenv("MURMEX_SOUND_IN");
    unsetenv("MURMEX_SOUND_OUT");
    set("MURMEX_SOUND_TRACE", fifo);
    testing::internal::CaptureStderr();
    auto opening = std::async(std::launch::async, [] { return desktop::openSoundDriver(nullptr); });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        int other = open(fifo.c_str(), O_RDONLY);
        opening.wait();
        close(other);
        testing::internal::GetCapturedStderr();
        FAIL() << "the start hung on the trace's FIFO";
    }
    opening.get();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("cannot write the sound trace " + fifo), std::string::npos) << said;
    desktop::closeSoundDriver();
}

}  // namespace
