// murmex in a web page: the editor, run on the emulated PC in the page's
// worker, over the page's host.
#include "editor/state.h"
#include "web/host.h"

int main() { return web::runInPage(murmexMain, "MURMEX"); }
