// The sound driver's call as its registers give it.
#include "pc/sound_call.h"

#include <algorithm>
#include <iterator>

namespace pc {

double bytesPerSecondFor(uint16_t bx) {
    int16_t t = int16_t(bx);
    if (t <= 0) return 0;
    return std::max(double(kTimingDividend) / t, kSlowestBytesPerSecond);
}

SoundCall soundCallOf(const Registers& regs) {
    SoundCall call;
    call.count = regs.cx;
    call.buffer = FarPtr{regs.ds, regs.si};
    if (regs.ah == kAskInput && regs.al == 0x00) {
        call.what = SoundFunction::askInput;
        return call;
    }
    // By AL: bit 1 is the programs' note on T, and listening moves no bytes.
    constexpr SoundFunction kByAl[] = {SoundFunction::record, SoundFunction::play,   SoundFunction::record,
                                       SoundFunction::play,   SoundFunction::listen, SoundFunction::none,
                                       SoundFunction::listen};
    if (regs.ah != 0x01 || regs.al >= std::size(kByAl)) return call;
    call.what = kByAl[regs.al];
    if (call.what == SoundFunction::listen && regs.cx != 0) call.what = SoundFunction::none;
    if (call.what == SoundFunction::none) return call;
    call.bytesPerSecond = bytesPerSecondFor(regs.bx);
    return call;
}

void answerAskInput(Registers& regs, bool inputPresent) { regs.al = inputPresent ? 0x00 : kNoSoundInput; }

}  // namespace pc
