// The sound driver behind software interrupt 4Dh in a web page: playing
// through the page's AudioWorklet, recording from the microphone or from
// an imported audio file, both through the desktop's codec.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/machine.h"

namespace web {

void soundInterrupt(pc::Registers& regs);
// The program waits for a key: a recording ends (the microphone closes)
// and what was played is handed over whole.
void endSoundStreams();
// Waits until everything played has been heard.
void drainPlayback();
// The next Record takes its sound from these samples (mono, at `rateHz`),
// then quiet, instead of from the microphone.
void recordNextFrom(std::vector<float> samples, double rateHz);

// While the driver waits: the page's events are taken up and the picture
// kept current, at most once a display frame, or now (host.cpp).
void serviceWhileWaiting();
void showWhatWasDrawn();

}  // namespace web
