// murplay's entry: the player on the terminal. Its --help text is here, and
// nowhere else; docs/murplay.1 says the same.
#include <string>
#include <vector>

#include "desktop/commandline.h"
#include "desktop/console.h"
#include "player/player.h"

namespace {

constexpr const char* kUsage =
    "Usage: murplay [FILE | /P | /D] ...\n"
    "       murplay --help | --version\n"
    "\n"
    "Plays the .MUR sound files named, one after another, each at its own speed.\n"
    "A name without a point gets .MUR; only its first 39 characters are read.\n"
    "  /P    writes \"Press a key to continue\" and waits for a key\n"
    "  /D    shows the description of every file named after it\n"
    "\n"
    "Files: host paths, absolute or relative, become DOS names (on D:, the host\n"
    "root, or relative to the directory murplay starts in) before it starts;\n"
    "longer host names get aliases such as MYRECO~1.MUR. The DOS command line\n"
    "holds 126 characters and 31 words: what does not fit is named on standard\n"
    "error and left out.\n"
    "\n"
    "Environment (the sound driver):\n"
    "  MURMEX_SOUND             sdl (the sound card, default), list, wav (files\n"
    "                           only), silence: where sound goes with no file named\n"
    "  MURMEX_SOUND_IN          a sound file that recording reads, at once (murmex)\n"
    "  MURMEX_SOUND_OUT         a WAV file that playing writes (-: standard output)\n"
    "  MURMEX_SOUND_UNPACED     1: playing into a file, and silence, at full speed\n"
    "  MURMEX_SOUND_TRACE       a file, or - for standard error: each driver call\n"
    "  MURMEX_AUDIO_OUT_DEVICE, MURMEX_AUDIO_IN_DEVICE\n"
    "                           the devices, by the names MURMEX_SOUND=list prints\n"
    "  MURMEX_DOS_TEXT          1: the text as DOS writes it (code page 437, CR LF)\n"
    "\n"
    "See murplay(1) and murmex(1).\n";

const pchost::CommandLineProgram kMurplay{"murplay", kUsage, false};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    if (int code = pchost::prepareCommandLine(kMurplay, argc, argv, words); code >= 0) return code;
    std::vector<char*> args = pchost::argumentVector(argv[0], words);
    return pchost::runConsoleProgram(murplayMain, "MURPLAY.EXE", int(args.size()) - 1, args.data());
}
