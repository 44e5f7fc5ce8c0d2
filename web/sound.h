// The sound driver behind software interrupt 4Dh in a web page: playing
// through the page's AudioWorklet, recording from the microphone or from
// an imported audio file, both through the desktop's codec.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/machine.h"
#include "pc/memory.h"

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

// An Esc that stops Record's span, or the page closing, seen while no call
// runs (the host's look for keys between the pieces): the pieces that wait
// for their bytes get what came in and the encoder's look-ahead, then quiet.
void cutRecordingWhenAsked();

// While the driver waits: the page's events are taken up and the picture
// kept current, at most once a display frame, or now (host.cpp).
void serviceWhileWaiting();
void showWhatWasDrawn();
// Whether a record call's piece ends where Record's span ends, the last
// piece of the recording (host.cpp, which knows the editor's state).
bool endsRecordedSpan(pc::FarPtr at, uint32_t count);

}  // namespace web
