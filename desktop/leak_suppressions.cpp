// Built into every program and test of the sanitizer build only (see
// desktop/CMakeLists.txt): what LeakSanitizer is to leave alone.
//
// The system libraries behind the window and the sound card (D-Bus, X, the
// sound server's client, the GL drivers SDL opens) keep memory until the
// process ends, by design; our own code is never named here. SDL unloads
// the libraries it opened at SDL_Quit, after which their frames have no
// name to match, so in this build no library is ever unloaded.
#include <dlfcn.h>

extern "C" {

int dlclose(void*) { return 0; }

const char* __lsan_default_options() { return "print_suppressions=0"; }

const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:libX11.so\n"
           "leak:libxcb.so\n"
           "leak:libXi.so\n"
           "leak:libXcursor.so\n"
           "leak:libXrandr.so\n"
           "leak:libXext.so\n"
           "leak:libxkbcommon.so\n"
           "leak:libpulse.so\n"
           "leak:libpulsecommon\n"
           "leak:libasound.so\n"
           "leak:libGLX\n"
           "leak:libGL.so\n"
           "leak:libEGL\n"
           "leak:libgallium\n"
           "leak:libLLVM\n"
           "leak:libfontconfig.so\n";
}
}
