// The SoundDriver calls: the registers of every int 4Dh call, the
// TimingValue, and the pieces a span is played in.
#include <cstdint>
#include <vector>

#include "sound/driver.h"
#include "tests/machine.h"

using testmachine::soundCalls;

namespace {
// Adds nothing to MachineTest; it only gives these tests their own suite name on top of that
// fixture.
class Driver : public testmachine::MachineTest {};
}  // namespace

TEST_F(Driver, TimingValueIsTruncatedLow16BitsAndZeroForNoSpeed) {
    struct Case {
        int16_t bytesPerSecond, timing;
    };
    // The quotient is 597600 / speed, cut toward zero: 597600 / 8000 = 74.7 gives 74. Speed 9
    // gives 66400, and 66400 - 65536 = 864. Speed 0 must yield 0 instead of dividing.
    const Case cases[] = {
        {3600, 166}, {1000, 597}, {20000, 29}, {8000, 74}, {0, 0},
        {1, int16_t(597600 & 0xFFFF)},  // 597600 does not fit: its low 16 bits
        {9, 864},                       // 66400, cut to 16 bits
        {10, int16_t(uint16_t(59760))}, // 59760: negative as a 16-bit value
        {-3600, -166},                  // a damaged speed divides signed
    };
    for (const Case& c : cases) EXPECT_EQ(timingValueFor(c.bytesPerSecond), c.timing) << c.bytesPerSecond;
}

TEST_F(Driver, RegistersOfRecordAndPlay) {
    struct Case {
        // Expected in AL bit 0: set for play, clear for record.
        bool play;
        int16_t timing;
        uint8_t al;
    };
    // AL bit 1 follows a signed test of the TimingValue against 6.
    const Case cases[] = {
        {false, 5, 0x00}, {false, 6, 0x02}, {false, 166, 0x02}, {false, -1, 0x00}, {false, INT16_MIN, 0x00},
        {true, 5, 0x01},  {true, 6, 0x03},  {true, 166, 0x03},  {true, -1, 0x01},  {true, 32767, 0x03},
        {true, 0, 0x01},
    };
    for (const Case& c : cases) {
        // The log keeps growing within a test, so each case empties it before counting its own
        // single call.
        soundCalls.clear();
        // 3000h:1234h is linear 31234h, which the driver must receive as 3123h:0004h, the form
        // with an offset below 16.
        pc::FarPtr buffer{0x3000, 0x1234};  // not normalised
        if (c.play)
            playBlock(buffer, c.timing, 1000);
        else
            recordBlock(buffer, c.timing, 1000);
        ASSERT_EQ(soundCalls.size(), 1u);
        const pc::Registers& r = soundCalls[0].regs;
        EXPECT_EQ(r.ah, 0x01) << c.play << " " << c.timing;
        EXPECT_EQ(r.al, c.al) << c.play << " " << c.timing;
        // BX carries the bit pattern, so a timing of -1 is expected as FFFFh.
        EXPECT_EQ(r.bx, uint16_t(c.timing)) << c.timing;
        EXPECT_EQ(r.cx, 1000);
        EXPECT_EQ(r.ds, 0x3123);  // 31234h / 16
        EXPECT_EQ(r.si, 0x0004);  // 31234h mod 16
    }
}

TEST_F(Driver, CountIsPassedAsIsIncludingZeroAndFull16Bits) {
    // A count of 0 still makes a call, and 65535 goes out in one: splitting at 16384 belongs to
    // playSpan, not playBlock.
    for (uint16_t count : {uint16_t(0), uint16_t(1), uint16_t(16384), uint16_t(65535)}) {
        soundCalls.clear();
        playBlock(pc::FarPtr{0x4000, 0}, 166, count);
        ASSERT_EQ(soundCalls.size(), 1u);
        EXPECT_EQ(soundCalls[0].regs.cx, count);
    }
}

TEST_F(Driver, SpanPiecesOf16384AndTheRest) {
    struct Case {
        int32_t length;
        std::vector<uint16_t> pieces;
    };
    // Length 0 still makes one call with a count of 0, while a negative length makes none. 40000
    // is 2 * 16384 + 7232.
    const Case cases[] = {
        {0, {0}},
        {1, {1}},
        {16384, {16384}},
        {16385, {16384, 1}},
        {32768, {16384, 16384}},
        {40000, {16384, 16384, 7232}},
        {-5, {}},  // nothing to play
    };
    const pc::FarPtr start{0x3145, 0x0009};
    for (const Case& c : cases) {
        soundCalls.clear();
        playSpan(start, c.length, 166);
        // Must stop the test on a mismatch, since the loop below indexes soundCalls by the
        // expected pieces.
        ASSERT_EQ(soundCalls.size(), c.pieces.size()) << c.length;
        uint32_t linear = pc::linearOf(start).value;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const pc::Registers& r = soundCalls[i].regs;
            EXPECT_EQ(r.cx, c.pieces[i]) << c.length << " piece " << i;
            EXPECT_EQ(r.al, 0x03);
            EXPECT_EQ(r.bx, 166);
            // Every piece starts normalised, right after the one before.
            EXPECT_LT(r.si, 16) << c.length << " piece " << i;
            EXPECT_EQ(soundCalls[i].linear(), linear) << c.length << " piece " << i;
            // The next piece is expected where this one ended: from 31459h, 16384 bytes on is
            // 35459h.
            linear += c.pieces[i];
        }
    }
}

TEST_F(Driver, SpanHandsOverTheBytesOfTheBuffer) {
    const pc::FarPtr start{0x5000, 0x0003};
    // As 7 is odd, neighbouring bytes differ and the pattern runs through all 256 values before
    // repeating, so data shifted by one byte fails.
    for (int32_t i = 0; i < 20000; ++i) pc::pokeByte(pc::advance(start, i), uint8_t(i * 7));
    playSpan(start, 20000, 166);
    ASSERT_EQ(soundCalls.size(), 2u);
    for (int32_t i = 0; i < 20000; ++i) {
        // Byte 16384 is the first of the second call, which holds the remaining 3616.
        const auto& call = soundCalls[size_t(i / 16384)];
        ASSERT_EQ(call.bytes[size_t(i % 16384)], uint8_t(i * 7)) << i;
    }
}
