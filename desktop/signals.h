// The desktop host's signals. SIGTERM, SIGHUP and SIGINT ask the program to
// end: the handler only notes the signal and wakes the host's wait through
// a pipe, and the program ends in its own flow (keeping what it has not
// saved). SIGXFSZ is ignored in both programs' hosts, so that a file-size
// limit makes a write come back short instead of ending the program.
#pragma once

namespace desktop {

// SIGXFSZ ignored: a write past RLIMIT_FSIZE fails with EFBIG, which the
// DOS file services report as a short write.
void ignoreFileSizeSignal();

// Installs the handlers of SIGTERM, SIGHUP and SIGINT and makes the pipe
// that wakes the wait; releaseEndingSignals() puts back the handlers that
// were there before.
void catchEndingSignals();
void releaseEndingSignals();

// As if signal `number` had come (the display's loss comes as SIGHUP):
// noted when none has come before, and the wait woken.
void noteEndingSignal(int number);

// The first of those signals that came (0 while none has).
int endingSignal();
// Readable once an ending signal has come, and from then on (-1 before
// catchEndingSignals).
int endingWakeFd();

// The default action again, and the signal raised once more: the program
// ends as the signal would have ended it, which is what its parent sees.
[[noreturn]] void endBySignal(int number);

// "SIGTERM", "SIGHUP", "SIGINT" or "signal N".
const char* signalName(int number, char* room, int roomBytes);

}  // namespace desktop
