// The emulated PC on a real desktop: the window and keyboard of window.cpp,
// the standard output, and the host sound driver (sound.h).
#pragma once

#include "desktop/commandline.h"
#include "pc/machine.h"
#include "pc/startup.h"

namespace desktop {

// Resets the machine, opens the sound driver, installs the desktop host and
// runs `main` as the program `dosName` with the host's command line;
// returns its exit code once the last sample played has been heard.
// Without a display to open a window on it prints one line on the standard
// error and returns 1 without running the program.
//
// SIGTERM, SIGHUP and SIGINT ask the program to end (pc::requestTermination):
// it ends in its own flow, handing the host what it has not saved (kept in
// $XDG_STATE_HOME/<program>/, keep.h), and the process then ends by that
// signal, as it would have without the handler. SIGXFSZ is ignored.
int runDesktop(pc::ProgramMain main, const char* dosName, int argc, char** argv);

// The recording's part of the window's title (editor/title.h's
// recordingTitle: the file's name and its unsaved mark), asked each time
// the program waits for a key; the window's title is then the program's
// name and " - " and that part, or the name alone for an empty part, set
// only when it changes. Null (the default): the name alone.
void setDocumentTitle(void (*document)(char* text, int room));

// murmex's file that is no .MUR or .BIN file (prepareCommandLine), for
// runDesktop: a sound that libsndfile reads is the next Record's input
// (desktop/sound/driver.h's recordNextFrom), anything else is an error;
// either is said in one line on stderr and on the editor's error row.
void startWith(const StartFile& start);

// For code that waits outside the keyboard services (the sound driver while
// a piece plays): handles window events and presents the display page, as
// a key test does, without waiting.
void serviceWindow();

}  // namespace desktop
