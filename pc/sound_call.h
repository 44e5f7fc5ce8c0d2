// A call of the sound driver, software interrupt 4Dh, as its registers
// give it, and the TimingValue's rules: the one contract between the
// programs and every driver behind them (the desktop's, the web page's),
// and the speed murconv converts at.
#pragma once

#include <cstdint>

#include "pc/machine.h"
#include "pc/memory.h"

namespace pc {

// A TimingValue T stands for 597600 / T sample bytes a second (T = 166:
// 3600 bytes a second).
constexpr int32_t kTimingDividend = 597600;
// Speeds below this (T above 5976) run at it, so that no call lasts for
// hours.
constexpr double kSlowestBytesPerSecond = 100;

// The speed a TimingValue T (BX, read as signed 16-bit, as the programs'
// test of it against 6 reads it) stands for, in sample bytes per second:
// 597600 / T, at least kSlowestBytesPerSecond. T of 0 or below has no
// speed and gives 0: such a call returns at once, playing nothing and
// recording quiet.
double bytesPerSecondFor(uint16_t bx);

enum class SoundFunction : uint8_t { none, record, play, askInput, listen };

// AH = 03h, AL = 00h asks whether a record call will hear anything. The
// driver answers in AL: 00h, there is an input (a microphone, a sound
// file); kNoSoundInput, there is none and a record call gives quiet. A
// driver that knows no such call returns with AL as it was, 00h, so a
// program hears "no input" only from a driver that knows it.
constexpr uint8_t kAskInput = 0x03;
constexpr uint8_t kNoSoundInput = 0x01;

// AH = 01h, AL = 00h/02h records, 01h/03h plays (bit 1 of AL is the
// programs' own note that T is 6 or more, which the driver does not read),
// BX = TimingValue, CX = count, DS:SI = buffer. AL = 04h/06h with CX = 0
// listens (DS:SI unused): a recording at T is about to begin (Record
// waits for its key), and a driver that can hears the room meanwhile, as
// knowledge of the recording's background (none of it is recorded); T of 0
// ends the listening, the recording having not begun. It moves no bytes
// and returns at once; a driver that cannot listen takes it as no call.
// AH = kAskInput, AL = 00h asks for the input (above). Any other AH, AL or
// count is no call: the driver returns at once.
struct SoundCall {
    SoundFunction what = SoundFunction::none;
    double bytesPerSecond = 0;  // bytesPerSecondFor(BX); 0 for no call
    uint16_t count = 0;         // CX, whatever the function
    FarPtr buffer;              // DS:SI, whatever the function
};
SoundCall soundCallOf(const Registers& regs);
// The driver's answer to a kAskInput call, in AL.
void answerAskInput(Registers& regs, bool inputPresent);

}  // namespace pc
