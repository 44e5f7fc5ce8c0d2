// murplay, the command-line player: loads the .MUR files named on its
// command line into a chain of PlayNodes in free memory and plays them.
#pragma once

#include <cstdint>

#include "pc/memory.h"

// The program's entry, called by the run-time start-up.
int murplayMain(int argc, char** argv);

// Player state for the whole run; tests look at it after a run.
struct PlayerState {
    pc::FarPtr chainEnd;             // the end marker, where the next file goes
    bool batchPending = false;       // the chain holds files not yet played
    bool showDescriptions = false;   // a /D was seen
    int32_t filesNotOpened = 0;      // names reported as not found, for the host's exit status
};
extern PlayerState playerState;
