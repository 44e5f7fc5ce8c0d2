// murmex's host in a web page: the emulated PC's hooks onto the page's
// canvas, keyboard, audio and drive C:'s store in the browser, run in the
// machine's worker (web/README.md tells the whole page).
#pragma once

#include "pc/startup.h"

namespace web {

// Drive C:, the program's only drive, is this directory of the worker's
// memory file system (its root is C:\, so no DOS path leads out of it); the
// page fills it from the browser's store before the program starts.
constexpr const char* kDriveRoot = "/c";

// Resets the machine, installs the page's host and runs `main` as the
// program `dosName` until it ends.
int runInPage(pc::ProgramMain main, const char* dosName);

}  // namespace web
