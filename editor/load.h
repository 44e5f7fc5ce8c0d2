// The Load command: the file browser over the current directory, or (at
// start-up) the file named on the command line, read into the SampleBuffer.
#pragma once

// namedMode: take the name from the start of the NameTable instead of
// showing the browser, and tell a .BIN file by its first byte.
void loadCommand(bool namedMode);
