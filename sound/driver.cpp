// The SoundDriver calls, one software interrupt 4Dh each.
#include "sound/driver.h"

#include "pc/machine.h"
#include "pc/sound_call.h"

namespace {

void driverCall(uint8_t function, pc::FarPtr buffer, int16_t timingValue, uint16_t count) {
    pc::FarPtr p = pc::normalise(buffer);
    pc::Registers regs;
    regs.ah = 0x01;
    // AL bit 1 is set for the TimingValues of 6 and more (a signed test).
    regs.al = uint8_t(function | (timingValue >= 6 ? 0x02 : 0x00));
    regs.bx = uint16_t(timingValue);
    regs.cx = count;
    regs.ds = p.segment;
    regs.si = p.offset;
    pc::soundInterrupt(regs);
}
}  // namespace

int16_t timingValueFor(int16_t bytesPerSecond) {
    // A 32-bit division by zero yields 0.
    if (bytesPerSecond == 0) return 0;
    return int16_t(uint16_t(pc::kTimingDividend / int32_t(bytesPerSecond)));
}

void recordBlock(pc::FarPtr buffer, int16_t timingValue, uint16_t count) {
    driverCall(0x00, buffer, timingValue, count);
}

void listenBeforeRecording(int16_t timingValue) { driverCall(0x04, pc::FarPtr{0, 0}, timingValue, 0); }

void playBlock(pc::FarPtr buffer, int16_t timingValue, uint16_t count) {
    driverCall(0x01, buffer, timingValue, count);
}

bool soundInputPresent() {
    pc::Registers regs;
    regs.ah = pc::kAskInput;
    regs.al = 0x00;
    pc::soundInterrupt(regs);
    return regs.al != pc::kNoSoundInput;
}

void playSpan(pc::FarPtr start, int32_t length, int16_t timingValue) {
    if (length < 0) return;  // a caller's misuse: there is nothing to play
    pc::FarPtr p = pc::normalise(start);
    while (length > kPieceBytes) {
        playBlock(p, timingValue, uint16_t(kPieceBytes));
        p = pc::advance(p, kPieceBytes);
        length -= kPieceBytes;
    }
    playBlock(p, timingValue, uint16_t(length));
}
