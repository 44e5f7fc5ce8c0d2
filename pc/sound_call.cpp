// The sound driver's call as its registers give it.
#include "pc/sound_call.h"

#include <algorithm>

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
    if (regs.ah != 0x01 || regs.al > 0x06 || regs.al == 0x05) return call;
    call.what = regs.al >= 0x04 ? SoundFunction::listen : (regs.al & 1) ? SoundFunction::play : SoundFunction::record;
    call.bytesPerSecond = bytesPerSecondFor(regs.bx);
    return call;
}

}  // namespace pc
