// murplay on the test machine: its texts, the chain in free memory, the
// calls it makes into the sound driver and the diskette-motor switch-off.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/console.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "player/player.h"
#include "tests/machine.h"
#include "tests/scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string kTitle = "Murplay - plays .MUR sound files\r\n\n";

uint8_t sampleOf(uint8_t tag, int32_t i) { return uint8_t((tag * 16 + i) % 251); }

// A .MUR file: the 86-byte header, then `sampleBytes` sample bytes (which
// may differ from `byteCount`). Sample i of file `tag` is (tag * 16 + i) mod 251,
// so that every file's bytes can be told apart.
std::vector<uint8_t> murFile(const std::string& description, int16_t speed, int32_t byteCount,
                             int32_t sampleBytes, uint8_t tag) {
    std::vector<uint8_t> f(86, 0xFA);
    std::memcpy(f.data(), description.data(), description.size());
    f[description.size()] = 0;
    f[78] = 0;
    f[80] = uint8_t(speed);
    f[81] = uint8_t(uint16_t(speed) >> 8);
    for (int i = 0; i < 4; ++i) f[82 + i] = uint8_t(uint32_t(byteCount) >> (8 * i));
    for (int32_t i = 0; i < sampleBytes; ++i) f.push_back(sampleOf(tag, i));
    return f;
}

std::vector<uint8_t> firstBytes(std::vector<uint8_t> v, size_t n) {
    v.resize(n);
    return v;
}

constexpr uint8_t kGuard = 0xA5;
constexpr uint8_t kStale = 0xEE;  // what free memory holds before the run
constexpr int32_t kGuardBytes = 4096;

class Player : public ::testing::Test {
protected:
    // The files of a test live in a directory of its own that DOS starts in
    // (its name is no 8.3 name, so it is the root of drive C:); it outlives
    // the boots of one test.
    void SetUp() override {
        dir = makeScratchDirectory();
        ASSERT_FALSE(dir.empty());
        boot(pc::Layout{});
    }
    void TearDown() override {
        pc::dosResetFiles();
        fs::remove_all(dir);
    }

    // Boots with `freeBytes` of free memory (a multiple of 16) and marks the
    // bytes behind it with guard bytes and free memory itself as stale.
    void boot(pc::Layout layout) {
        testmachine::boot(layout);
        pc::dosStartIn(dir.c_str(), "");
        freeStart = pc::FarPtr{layout.freeSegment, 0};
        freeBytes = int32_t(layout.blockEndSegment - layout.freeSegment) * 16;
        pc::fillMemory(freeStart, kStale, uint32_t(freeBytes));
        pc::fillMemory(freeEnd(), kGuard, kGuardBytes);
    }
    void bootWithFree(int32_t bytes) {
        pc::Layout l;
        l.blockEndSegment = uint16_t(l.freeSegment + bytes / 16);
        boot(l);
    }
    pc::FarPtr freeEnd() const { return pc::advance(freeStart, freeBytes); }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
    }

    // Runs murplay with `tail`; false when it waited for a key the script lacks.
    bool run(const char* tail) {
        return testmachine::runUntilOutOfKeys(
            [&] { EXPECT_EQ(pc::runProgramWithTail(murplayMain, "MURPLAY.EXE", tail), 0); });
    }

    bool guardIntact() const {
        for (int32_t i = 0; i < kGuardBytes; ++i)
            if (pc::peekByte(pc::advance(freeEnd(), i)) != kGuard) return false;
        return true;
    }

    // The bytes played, call by call, joined.
    static std::vector<uint8_t> playedBytes() {
        std::vector<uint8_t> all;
        for (const auto& c : testmachine::soundCalls) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
        return all;
    }
    static std::vector<uint8_t> samples(uint8_t tag, int32_t count) {
        std::vector<uint8_t> v;
        for (int32_t i = 0; i < count; ++i) v.push_back(sampleOf(tag, i));
        return v;
    }
    uint32_t linear(int32_t offsetInFree) const {
        return pc::linearOf(pc::advance(freeStart, offsetInFree)).value;
    }

    fs::path dir;
    pc::FarPtr freeStart;
    int32_t freeBytes = 0;
};

const std::vector<pc::PortEvent> kMotorOff = {
    {pc::PortEvent::DisableInterrupts, 0, 0},
    {pc::PortEvent::Out, 0xF2, 0x80},
    {pc::PortEvent::EnableInterrupts, 0, 0},
};

// ---- Texts ------------------------------------------------------------------

TEST_F(Player, WritesTheTextsOfItsCommandLineByteForByte) {
    write("ONE.MUR", murFile("First one", 3600, 10, 10, 1));
    write("TWO.MUR", murFile("Second \x82t\xE9", 3600, 10, 10, 2));
    write("DOTTED.SND", murFile("Dotted", 3600, 10, 10, 3));
    write("NOEXT", murFile("Bare", 3600, 10, 10, 4));
    // 45 characters without a '.': four directories and a name, cut to 39.
    const std::string long45 = "DIR12345/DIR12345/DIR12345/DIR12345/ABCDEFGHI";
    const std::string cut39 = long45.substr(0, 39);
    fs::create_directories(dir / "DIR12345/DIR12345/DIR12345/DIR12345");
    write(cut39 + ".MUR", murFile("Long", 3600, 10, 10, 5));

    struct Case {
        const char* tail;
        std::string text;  // after the title line
    } cases[] = {
        {"", "Loading: \r\n"},
        {"MISSING", "Loading: \r\nERROR: File MISSING.MUR not found\r\n\r\n"},
        {"GONE.X NONE", "Loading: \r\nERROR: File GONE.X not found\r\n\r\nERROR: File NONE.MUR not found\r\n\r\n"},
        {"ONE TWO", "Loading: ONE.MUR TWO.MUR \r\n"},
        {"/D ONE TWO", "Loading: ONE.MUR First one\r\nTWO.MUR Second \x82t\xE9\r\n\r\n"},
        {"ONE /d TWO", "Loading: ONE.MUR TWO.MUR Second \x82t\xE9\r\n\r\n"},
        {"ONE TWO /D", "Loading: ONE.MUR TWO.MUR \r\n"},
        {"ONE /X / /DX TWO", "Loading: ONE.MUR TWO.MUR Second \x82t\xE9\r\n\r\n"},
        {"ONE /Q / TWO", "Loading: ONE.MUR TWO.MUR \r\n"},
        {"ONE.MUR", "Loading: ONE.MUR \r\n"},
        {"DOTTED.SND", "Loading: DOTTED.SND \r\n"},
        {"DOTTED", "Loading: \r\nERROR: File DOTTED.MUR not found\r\n\r\n"},
        {"NOEXT", "Loading: \r\nERROR: File NOEXT.MUR not found\r\n\r\n"},
        {long45.c_str(), "Loading: " + cut39 + ".MUR \r\n"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghi",
         "Loading: \r\nERROR: File ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc.MUR not found\r\n\r\n"},
        {"ONE MISSING TWO", "Loading: ONE.MUR \r\nERROR: File MISSING.MUR not found\r\nTWO.MUR \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("tail: ") + c.tail);
        boot(pc::Layout{});
        ASSERT_TRUE(run(c.tail));
        EXPECT_EQ(testmachine::stdoutText, kTitle + c.text);
        EXPECT_TRUE(guardIntact());
    }
}

TEST_F(Player, NothingToPlayLeavesDriverAndMotorAlone) {
    for (const char* tail : {"", "MISSING OTHER.MUR", "/D /P"}) {
        SCOPED_TRACE(tail);
        boot(pc::Layout{});
        pc::pokeByte(pc::kMotorTimeout, 0x25);
        testmachine::pressKeys({'x'});
        ASSERT_TRUE(run(tail));
        EXPECT_TRUE(testmachine::soundCalls.empty());
        EXPECT_TRUE(pc::portLog().empty());
        EXPECT_EQ(pc::peekByte(pc::kMotorTimeout), 0x25);
    }
}

TEST_F(Player, PauseWaitsForOneKeyAmongTheLoading) {
    write("ONE.MUR", murFile("", 3600, 10, 10, 1));
    write("TWO.MUR", murFile("", 3600, 10, 10, 2));
    testmachine::pressKeys({'q', 'r'});
    ASSERT_TRUE(run("ONE /p TWO"));
    EXPECT_EQ(testmachine::stdoutText, kTitle + "Loading: ONE.MUR Press a key to continue\r\nTWO.MUR \r\n");
    EXPECT_EQ(pc::keysWaiting(), 1) << "one key, and only one, is taken";
    // The files before the pause are played only at the end, with the others.
    ASSERT_EQ(testmachine::soundCalls.size(), 2u);

    boot(pc::Layout{});
    EXPECT_FALSE(run("ONE /P TWO")) << "without a key the pause waits";
    EXPECT_EQ(testmachine::stdoutText, kTitle + "Loading: ONE.MUR Press a key to continue\r\n");
    EXPECT_TRUE(testmachine::soundCalls.empty());
}

TEST_F(Player, DescriptionStopsAtItsNulOrAtItsEightyBytes) {
    std::vector<uint8_t> full = murFile("", 3600, 4, 4, 1);
    for (int i = 0; i < 80; ++i) full[i] = uint8_t('a' + i % 26);  // no NUL at all
    write("FULL.MUR", full);
    write("EMPTY.MUR", murFile("", 3600, 4, 4, 2));
    ASSERT_TRUE(run("/D FULL EMPTY"));
    std::string eighty(reinterpret_cast<const char*>(full.data()), 80);
    EXPECT_EQ(testmachine::stdoutText, kTitle + "Loading: FULL.MUR " + eighty + "\r\nEMPTY.MUR \r\n\r\n");
}

// ---- The chain --------------------------------------------------------------

TEST_F(Player, FilesThatFitPlayBackToBackFromOneChain) {
    bootWithFree(65536);
    write("A.MUR", murFile("", 3600, 20000, 20000, 1));
    write("B.MUR", murFile("", 5000, 300, 300, 2));
    write("C.MUR", murFile("", 0, 16384, 16384, 3));
    ASSERT_TRUE(run("A B C"));
    EXPECT_EQ(testmachine::stdoutText, kTitle + "Loading: A.MUR B.MUR C.MUR \r\n");

    struct Call {
        int32_t at;  // offset in free memory
        uint16_t count, timing;
        uint8_t al;
    } expected[] = {
        {90, 16384, 166, 3},
        {90 + 16384, 3616, 166, 3},
        {20090 + 90, 300, 119, 3},            // 597600 / 5000 = 119.52
        {20390 + 180, 16384, 0, 1},            // a speed of 0 gives 0
    };
    ASSERT_EQ(testmachine::soundCalls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto& r = testmachine::soundCalls[i].regs;
        EXPECT_EQ(testmachine::soundCalls[i].linear(), linear(expected[i].at));
        EXPECT_LT(r.si, 16) << "addresses are normalised";
        EXPECT_EQ(r.ah, 1);
        EXPECT_EQ(r.al, expected[i].al);
        EXPECT_EQ(r.bx, expected[i].timing);
        EXPECT_EQ(r.cx, expected[i].count);
    }
    std::vector<uint8_t> want = samples(1, 20000);
    for (uint8_t b : samples(2, 300)) want.push_back(b);
    for (uint8_t b : samples(3, 16384)) want.push_back(b);
    EXPECT_EQ(playedBytes(), want);
    EXPECT_EQ(pc::portLog(), kMotorOff) << "one batch, one switch-off";

    // The nodes: each links to the next, the last to the end marker.
    EXPECT_EQ(pc::peekFar(freeStart), pc::advance(freeStart, 20090));
    EXPECT_EQ(pc::peekFar(pc::advance(freeStart, 20090)), pc::advance(freeStart, 20390 + 90));
    pc::FarPtr marker = pc::advance(freeStart, 20480 + 16474);
    EXPECT_EQ(pc::peekFar(pc::advance(freeStart, 20480)), marker);
    EXPECT_EQ(pc::peekFar(marker), (pc::FarPtr{0, 0}));
    EXPECT_EQ(playerState.chainEnd, marker);
    EXPECT_FALSE(playerState.batchPending);
    EXPECT_TRUE(guardIntact());
}

TEST_F(Player, TimingValueAndAlFollowEachFilesOwnSpeed) {
    struct Case {
        int16_t speed;
        uint16_t bx;
        uint8_t al;
    } cases[] = {
        {3600, 166, 3}, {1000, 597, 3}, {20000, 29, 3}, {32767, 18, 3},
        {0, 0, 1},                // no speed: TimingValue 0, below 6
        {-1, 0xE1A0, 1},          // -597600, low 16 bits: negative, below 6
    };
    std::string tail;
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string name = "S" + std::to_string(i);
        write(name + ".MUR", murFile("", cases[i].speed, 8, 8, uint8_t(i)));
        tail += name + " ";
    }
    ASSERT_TRUE(run(tail.c_str()));
    ASSERT_EQ(testmachine::soundCalls.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].speed);
        EXPECT_EQ(testmachine::soundCalls[i].regs.bx, cases[i].bx);
        EXPECT_EQ(testmachine::soundCalls[i].regs.al, cases[i].al);
        EXPECT_EQ(testmachine::soundCalls[i].bytes, samples(uint8_t(i), 8));
    }
}

TEST_F(Player, NextFileThatDoesNotFitPlaysTheChainFirst) {
    bootWithFree(4096);
    write("A.MUR", murFile("", 3600, 1500, 1500, 1));
    write("B.MUR", murFile("", 5000, 1500, 1500, 2));
    write("C.MUR", murFile("third", 3600, 1500, 1500, 3));  // 1500 + 94 > 4096 - 3180
    static std::vector<std::string> textAtCall;
    textAtCall.clear();
    testmachine::onSoundCall = [](const pc::Registers&) { textAtCall.push_back(testmachine::stdoutText); };
    ASSERT_TRUE(run("A B /D C"));

    EXPECT_EQ(testmachine::stdoutText, kTitle + "Loading: A.MUR B.MUR C.MUR third\r\n\r\n");
    ASSERT_EQ(testmachine::soundCalls.size(), 3u);
    // A and B are played before C's name is written; C then lies at the start.
    EXPECT_EQ(textAtCall[0], kTitle + "Loading: A.MUR B.MUR ");
    EXPECT_EQ(textAtCall[1], kTitle + "Loading: A.MUR B.MUR ");
    EXPECT_EQ(textAtCall[2], testmachine::stdoutText.substr(0, textAtCall[2].size()));
    EXPECT_EQ(testmachine::soundCalls[0].linear(), linear(90));
    EXPECT_EQ(testmachine::soundCalls[1].linear(), linear(1590 + 90));
    EXPECT_EQ(testmachine::soundCalls[2].linear(), linear(90));
    EXPECT_EQ(testmachine::soundCalls[0].bytes, samples(1, 1500));
    EXPECT_EQ(testmachine::soundCalls[1].bytes, samples(2, 1500));
    EXPECT_EQ(testmachine::soundCalls[1].regs.bx, 119);
    EXPECT_EQ(testmachine::soundCalls[2].bytes, samples(3, 1500));
    std::vector<pc::PortEvent> twice = kMotorOff;
    twice.insert(twice.end(), kMotorOff.begin(), kMotorOff.end());
    EXPECT_EQ(pc::portLog(), twice);
    EXPECT_TRUE(guardIntact());
}

TEST_F(Player, FitIsDecidedAtTheLastByte) {
    const int32_t freeSize = 4096;
    struct Case {
        int32_t count;
        size_t calls;     // every call is of the whole file or of the cut
        uint16_t played;  // bytes of the one call
        size_t motorOffs;
    } cases[] = {
        {freeSize - 94, 1, uint16_t(freeSize - 94), 1},    // node and end marker exactly fill free memory
        {freeSize - 93, 1, uint16_t(freeSize - 1024), 2},  // one byte too many: the empty chain plays, then the cut
        {100000, 1, uint16_t(freeSize - 1024), 2},
        {0x7FFFFFFF, 1, uint16_t(freeSize - 1024), 2},  // + 94 does not overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        bootWithFree(freeSize);
        write("BIG.MUR", murFile("", 3600, c.count, freeSize, 1));
        ASSERT_TRUE(run("BIG"));
        ASSERT_EQ(testmachine::soundCalls.size(), c.calls);
        EXPECT_EQ(testmachine::soundCalls[0].regs.cx, c.played);
        EXPECT_EQ(testmachine::soundCalls[0].bytes, samples(1, c.played));
        EXPECT_EQ(pc::portLog().size(), 3 * c.motorOffs);
        EXPECT_TRUE(guardIntact());
    }
}

TEST_F(Player, FileLargerThanFreeMemoryPlaysFreeMemoryLessTheMargin) {
    bootWithFree(40960);
    write("A.MUR", murFile("", 3600, 100, 100, 1));
    write("HUGE.MUR", murFile("", 3600, 50000, 50000, 2));
    write("Z.MUR", murFile("", 3600, 100, 100, 3));
    ASSERT_TRUE(run("A HUGE Z"));
    EXPECT_EQ(testmachine::stdoutText, kTitle + "Loading: A.MUR HUGE.MUR Z.MUR \r\n");
    // A alone; then HUGE, cut to 40960 - 1024 = 39936, in pieces; Z after it.
    std::vector<uint16_t> counts;
    for (const auto& call : testmachine::soundCalls) counts.push_back(call.regs.cx);
    EXPECT_EQ(counts, (std::vector<uint16_t>{100, 16384, 16384, 7168, 100}));
    std::vector<uint8_t> want = samples(1, 100);
    for (uint8_t b : samples(2, 39936)) want.push_back(b);
    for (uint8_t b : samples(3, 100)) want.push_back(b);
    EXPECT_EQ(playedBytes(), want);
    EXPECT_EQ(testmachine::soundCalls[4].linear(), linear(39936 + 90 + 90));
    // The node's header holds the cut count.
    pc::FarPtr countAt = pc::advance(freeStart, 4 + 82);
    EXPECT_EQ(pc::peekWord(countAt) | (pc::peekWord(pc::advance(countAt, 2)) << 16), 39936);
    EXPECT_TRUE(guardIntact());
}

TEST_F(Player, ShortFilePlaysOnlyTheBytesItHas) {
    bootWithFree(65536);
    write("SHORT.MUR", murFile("", 3600, 20000, 17000, 1));
    write("NEXT.MUR", murFile("", 3600, 10, 10, 2));
    ASSERT_TRUE(run("SHORT NEXT"));
    std::vector<uint16_t> counts;
    for (const auto& call : testmachine::soundCalls) counts.push_back(call.regs.cx);
    EXPECT_EQ(counts, (std::vector<uint16_t>{16384, 616, 10}));
    std::vector<uint8_t> want = samples(1, 17000);
    for (uint8_t b : samples(2, 10)) want.push_back(b);
    EXPECT_EQ(playedBytes(), want) << "no stale memory is played";
    // The next node follows the bytes that were read.
    EXPECT_EQ(testmachine::soundCalls[2].linear(), linear(17090 + 90));
    EXPECT_TRUE(guardIntact());
}

TEST_F(Player, BrokenHeadersMakeEmptyNodes) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint16_t bx;
    } cases[] = {
        {"negative count", murFile("", 3600, -1, 300, 1), 166},
        {"most negative count", murFile("", 3600, INT32_MIN, 300, 1), 166},
        {"empty file", {}, 0},
        {"half a header", firstBytes(murFile("", 3600, 10, 0, 1), 40), 0},
        {"all but the last count byte", firstBytes(murFile("", 3600, 10, 0, 1), 85), 166},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bootWithFree(4096);
        write("BAD.MUR", c.file);
        write("GOOD.MUR", murFile("", 3600, 50, 50, 2));
        ASSERT_TRUE(run("BAD GOOD"));
        EXPECT_EQ(testmachine::stdoutText, kTitle + "Loading: BAD.MUR GOOD.MUR \r\n");
        ASSERT_EQ(testmachine::soundCalls.size(), 2u);
        EXPECT_EQ(testmachine::soundCalls[0].regs.cx, 0) << "the node holds no samples";
        EXPECT_EQ(testmachine::soundCalls[0].regs.bx, c.bx);
        EXPECT_EQ(testmachine::soundCalls[1].linear(), linear(90 + 90));
        EXPECT_EQ(testmachine::soundCalls[1].bytes, samples(2, 50));
        EXPECT_EQ(pc::portLog(), kMotorOff);
        EXPECT_TRUE(guardIntact());
    }
}

TEST_F(Player, FreeMemoryTooSmallForTheMargin) {
    struct Case {
        int32_t freeSize;
        size_t calls;  // one empty call when an empty node fits; none below 94 bytes
    } cases[] = {{1024, 1}, {512, 1}, {96, 1}, {80, 0}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeSize);
        bootWithFree(c.freeSize);
        write("A.MUR", murFile("", 3600, 2000, 2000, 1));
        ASSERT_TRUE(run("/D A A"));
        EXPECT_EQ(testmachine::stdoutText, kTitle + "Loading: A.MUR \r\nA.MUR \r\n\r\n");
        ASSERT_EQ(testmachine::soundCalls.size(), 2 * c.calls);
        for (const auto& call : testmachine::soundCalls) EXPECT_EQ(call.regs.cx, 0);
        EXPECT_TRUE(guardIntact());
    }
}

// ---- The diskette motor -----------------------------------------------------

TEST_F(Player, MotorIsSwitchedOffBeforeTheFirstPiece) {
    write("A.MUR", murFile("", 3600, 10, 10, 1));
    pc::pokeByte(pc::kMotorTimeout, 0x25);
    pc::pokeByte(pc::kMotorStatus, 0xB7);
    static size_t portsAtFirstCall;
    portsAtFirstCall = 99;
    testmachine::onSoundCall = [](const pc::Registers&) {
        if (portsAtFirstCall == 99) portsAtFirstCall = pc::portLog().size();
    };
    ASSERT_TRUE(run("A"));
    EXPECT_EQ(portsAtFirstCall, 3u);
    EXPECT_EQ(pc::portLog(), kMotorOff);
    EXPECT_TRUE(pc::interruptsEnabled());
    EXPECT_EQ(pc::peekByte(pc::kMotorTimeout), 0);
    EXPECT_EQ(pc::peekByte(pc::kMotorStatus), 0xB0) << "only the four motor bits are cleared";
}

// ---- The terminal ---------------------------------------------------------

// The host's form of a program's text, fed byte by byte and ended.
std::string hostText(const std::string& bytes, bool dosText, bool terminal = true) {
    desktop::HostText t;
    t.dosText = dosText;
    t.terminal = terminal;
    std::string out;
    char piece[desktop::kHostTextMaxBytes];
    for (char c : bytes) out.append(piece, size_t(desktop::hostTextOf(t, uint8_t(c), piece)));
    out.append(piece, size_t(desktop::hostTextEnd(t, piece)));
    return out;
}

TEST(Console, TextIsUtf8WithLineFeedsOrTheProgramsOwnBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* utf8;            // the default, anywhere
        std::string dosOnTerminal;   // DOS text on a terminal; into a file or pipe it is the bytes themselves
    } cases[] = {
        {"line ends", "A\r\nB\r\n", "A\nB\n", "A\r\nB\r\n"},
        {"the title's blank line", "Murplay\r\n\n", "Murplay\n\n", "Murplay\r\n\n"},
        {"code page 437", "Caf\x82 \x80\x9E\xB0\xC5\xE1\xE9\xFA\xFE\xFF",
         "Caf\u00E9 \u00C7\u20A7\u2591\u253C\u00DF\u0398\u00B7\u25A0\u00A0",
         "Caf\u00E9 \u00C7\u20A7\xB0\xC5\xE1\xE9\xFA\xFE\xFF"},
        {"an ESC sequence", "\x1B]0;owned\x07\x1B[2J", "\u2190]0;owned\u2022\u2190[2J",
         "\u2190]0;owned\u2022\u2190[2J"},
        {"8-bit controls", "\x9B" "2J\x9D" "0;t\x9C", "\u00A22J\u00A50;t\u00A3", "\u00A22J\u00A50;t\u00A3"},
        {"a CR with no LF", "real\rfake", "real\u266Afake", "real\u266Afake"},
        {"a CR at the end", "end\r", "end\u266A", "end\u266A"},
        {"two CRs and a LF", "\r\r\n", "\u266A\n", "\u266A\r\n"},
        {"a LF alone", "\n", "\n", "\n"},
        {"bell, backspace, tab", "\x07\x08\x09\x0B\x0C", "\u2022\u25D8\u25CB\u2642\u2640",
         "\u2022\u25D8\u25CB\u2642\u2640"},
        {"the ends of the range", "\x01\x1F\x7F", "\u263A\u25BC\u2302", "\u263A\u25BC\u2302"},
        {"NUL", std::string(1, '\0'), " ", " "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostText(c.bytes, false), c.utf8) << c.what;
        EXPECT_EQ(hostText(c.bytes, false, false), c.utf8) << c.what << ", not on a terminal";
        EXPECT_EQ(hostText(c.bytes, true), c.dosOnTerminal) << c.what;
        EXPECT_EQ(hostText(c.bytes, true, false), c.bytes) << c.what << ": DOS text into a file";
    }
}

// The first control character at `s` that a terminal would act on: C0 but
// LF (and CR right before LF where `crLf`), DEL, and C1 whether as a raw
// byte or as a UTF-8 character. -1 for none.
long firstActingByte(const std::string& s, bool crLf) {
    for (size_t i = 0; i < s.size();) {
        uint8_t b = uint8_t(s[i]);
        if (b < 0x80) {
            bool lineEnd = b == '\n' || (crLf && b == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
            if ((b < 0x20 && !lineEnd) || b == 0x7F) return long(i);
            ++i;
            continue;
        }
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.c_str()) + i;
        const uint8_t* q = p;
        uint32_t c = 0;
        if (pc::nextUtf8(q, c) && q <= reinterpret_cast<const uint8_t*>(s.c_str()) + s.size()) {
            if (c >= 0x80 && c < 0xA0) return long(i);
            i += size_t(q - p);
            continue;
        }
        if (b < 0xA0) return long(i);  // a raw C1 byte
        ++i;                           // a code page 437 byte of DOS text
    }
    return -1;
}

// Whatever the bytes, what reaches a terminal holds no control character
// but the line end, in either form.
TEST(Console, NoControlByteReachesTheTerminal) {
    for (bool dosText : {false, true}) {
        for (int first = 0; first < 256; ++first) {
            for (int second : {0x0A, 0x0D, 0x1B, 0x41, 0x80, 0x9B, 0xC2, 0xE2, 0xFF}) {
                std::string bytes = {char(first), char(second), char(first)};
                std::string out = hostText(bytes, dosText);
                ASSERT_EQ(firstActingByte(out, dosText), -1)
                    << (dosText ? "DOS text" : "UTF-8") << ": bytes " << first << ", " << second;
            }
        }
    }
    // The checker itself sees what it must.
    EXPECT_EQ(firstActingByte("a\x1b", false), 1);
    EXPECT_EQ(firstActingByte("a\xc2\x9b", false), 1);
    EXPECT_EQ(firstActingByte("\x9b", true), 0);
    EXPECT_EQ(firstActingByte("a\r\n", false), 1);
}

// Host names on stderr: UTF-8 as it is, every acting byte as a glyph.
TEST(Console, HostNamesAreShownWithoutActingBytes) {
    struct Case {
        std::string name;
        const char* shown;
    } cases[] = {
        {"plain name.mur", "plain name.mur"},
        {"caf\xc3\xa9 \xe2\x99\xaa.mur", "caf\u00e9 \u266a.mur"},
        {"\x1b]0;owned\x07.mur", "\u2190]0;owned\u2022.mur"},
        {"a\xc2\x9b" "2J", "a\u252c\u00a22J"},           // U+009B as UTF-8: both bytes as glyphs
        {"raw\x9b\xff", "raw\u00a2\u00a0"},                // bytes that are no UTF-8
        {"over\xc0\x9b", "over\u2514\u00a2"},               // an overlong ESC-like form
        {"tab\there\x7f", "tab\u25cbhere\u2302"},
    };
    for (const Case& c : cases) {
        std::string shown = pc::terminalTextOf(c.name);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(firstActingByte(shown, false), -1) << c.name;
    }
}

// ---- Text and sound, in order --------------------------------------------

// What the console host had written on standard output when the program's
// sound call returned, and at the end.
struct TextAtSound {
    std::string atSound, atEnd;
};

// The program of the next test: its text, a piece of sound, a line end.
std::string textBeforeSound;
std::string outputPath;
std::string seenAtSound;
std::string fileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
int textThenSound(int, char**) {
    pc::dosWriteText(textBeforeSound.c_str());
    pc::Registers play;
    play.ah = 0x01, play.al = 0x01, play.bx = 166, play.cx = 16;  // 16 bytes at 3600 a second
    play.ds = pc::freeMemoryStart.segment, play.si = pc::freeMemoryStart.offset;
    pc::soundInterrupt(play);
    seenAtSound = fileText(outputPath);
    pc::dosWriteText("\r\n");
    return 0;
}

// murplay's runs, with standard output in a file: what was there while
// the sound played, and at the end.
TextAtSound runWithSound(const std::string& before, int runs) {
    outputPath = makeScratchDirectory() + "/out";
    textBeforeSound = before;
    std::fflush(stdout);
    int saved = dup(1);
    int file = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    close(file);
    setenv("MURMEX_SOUND", "silence", 1);
    setenv("MURMEX_SOUND_UNPACED", "1", 1);
    setenv("MURMEX_DOS_TEXT", "1", 1);
    int calls = 0;  // before the first run, then after each
    TextAtSound seen;
    desktop::runConsoleProgramInRuns(textThenSound, "MURPLAY.EXE", "Loading: ", [&](std::vector<std::string>& words) {
        words = {"x"};
        if (calls == 1) seen.atSound = seenAtSound;
        return ++calls <= runs;
    });
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    unsetenv("MURMEX_SOUND");
    unsetenv("MURMEX_SOUND_UNPACED");
    unsetenv("MURMEX_DOS_TEXT");
    seen.atEnd = fileText(outputPath);
    fs::remove_all(fs::path(outputPath).parent_path());
    return seen;
}

// The line written before a sound (a /D description, /P's prompt) is out,
// its line end too, while the sound plays; the line end a run writes last
// is still left out when another run follows.
TEST(Console, TheLineBeforeASoundEndsBeforeItPlays) {
    struct Case {
        const char* before;  // the run's text before its sound
        int runs;
        const char* atSound;  // standard output while the first run's sound plays
        const char* atEnd;
    };
    const Case cases[] = {
        // before                               runs  at the sound                    at the end
        {"Loading: A.MUR Hello\r\n",            1,    "Loading: A.MUR Hello\r\n",     "Loading: A.MUR Hello\r\n\r\n"},
        {"Loading: A.MUR \r\n",                 1,    "Loading: A.MUR \r\n",          "Loading: A.MUR \r\n\r\n"},
        {"Loading: A.MUR Hello\r\n",            2,    "Loading: A.MUR Hello\r\n",
         "Loading: A.MUR Hello\r\nA.MUR Hello\r\n\r\n"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 3);
    for (const Case& c : cases) {
        TextAtSound seen = runWithSound(c.before, c.runs);
        EXPECT_EQ(seen.atSound, c.atSound) << c.before << " in " << c.runs;
        EXPECT_EQ(seen.atEnd, c.atEnd) << c.before << " in " << c.runs;
    }
}

}  // namespace
