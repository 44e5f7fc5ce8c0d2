// murmex on the desktop: the editor, run on the emulated PC in a window.
#include "editor/state.h"
#include "pc/host/desktop.h"

int main(int argc, char** argv) { return pc::desktop::runDesktop(murmexMain, "MURMEX", argc, argv); }
