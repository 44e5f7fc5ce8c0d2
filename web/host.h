// murmex's host in a web page: the emulated PC's hooks onto the page's
// canvas, keyboard, audio and drive C:'s store in the browser, run in the
// machine's worker (web/README.md tells the whole page).
#pragma once

#include "pc/startup.h"

namespace web {

// Drive C: is this directory of the worker's memory file system; the page
// fills it from the browser's store before the program starts.
constexpr const char* kDriveRoot = "/c";

// Resets the machine, installs the page's host and runs `main` as the
// program `dosName` until it ends.
int runInPage(pc::ProgramMain main, const char* dosName);

}  // namespace web
