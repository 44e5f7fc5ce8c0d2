// murplay's entry: the player on the terminal. Its --help text is here, and
// nowhere else; docs/murplay.1 says the same.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/commandline.h"
#include "desktop/console.h"
#include "desktop/sound/driver.h"
#include "player/player.h"

namespace {

// Handed to takeOptions through kMurplay. The limits it quotes are set elsewhere and must change
// with them: 39 characters is kNameChars in player/player.cpp, 126 characters and 31 words are
// kMaxTailChars and kMaxWords - 1 in pc/startup.h.
constexpr const char* kUsage =
    "Usage: murplay [--output DEVICE] [FILE | /P | /D] ...\n"
    "       murplay --list-devices\n"
    "       murplay --help | -h | --version\n"
    "\n"
    "Plays the .MUR sound files named, one after another, each at its own speed.\n"
    "A name without a point gets .MUR; only its first 39 characters are read.\n"
    "  /P    writes \"Press a key to continue\" and waits for a key\n"
    "  /D    shows the description of every file named after it\n"
    "  --    every word after it is a file name, even one that starts with -\n"
    "\n"
    "Options, which the host takes before the DOS command line is made (they\n"
    "never reach the player, which sees only its files and switches):\n"
    "  --list-devices     the sound card's outputs, by description and name\n"
    "  --output DEVICE    the speakers, by the name or the description that\n"
    "                     --list-devices shows (over MURMEX_AUDIO_OUT_DEVICE)\n"
    "\n"
    "Files: a name that DOS opens as typed reaches it as typed; any other host\n"
    "path (absolute, not of the 8.3 form) becomes a DOS name, with aliases such\n"
    "as MYRECO~1.MUR for longer names and a drive of its own (E: and on) for a\n"
    "directory too deep. Every file named is played, in order: words that do not\n"
    "fit into the DOS command line (126 characters, 31 words) go to another run\n"
    "of the player, which follows without a gap.\n"
    "\n"
    "Exit status: 0 when every file named was played; 1 when one was not (not\n"
    "found, unreadable, not a .MUR file), when no sound device could be opened\n"
    "(MURMEX_SOUND=silence plays nothing and ends 0), or when the text or the\n"
    "sound could not be written; 2 for an unknown option or a sound device\n"
    "that is not there.\n"
    "\n"
    "Environment (the sound driver):\n"
    "  MURMEX_SOUND             sdl (the sound card, default), list, wav (files\n"
    "                           only), silence: where sound goes with no file named\n"
    "  MURMEX_SOUND_IN          a sound file that recording reads, at once (murmex)\n"
    "  MURMEX_SOUND_OUT         a WAV file that playing writes (-: standard output)\n"
    "  MURMEX_SOUND_UNPACED     1: playing into a file, and silence, at full speed\n"
    "  MURMEX_SOUND_TRACE       a file, or - for standard error: each driver call\n"
    "  MURMEX_AUDIO_OUT_DEVICE, MURMEX_AUDIO_IN_DEVICE\n"
    "                           the speakers, as --output takes them, and\n"
    "                           the microphone (murmex records; murplay does not)\n"
    "  MURMEX_DOS_TEXT          1: the text as DOS writes it (code page 437, CR LF),\n"
    "                           byte for byte into a file or a pipe; on a terminal\n"
    "                           control bytes are shown as their glyphs all the same\n"
    "\n"
    "See murplay(1) and murmex(1).\n";

const desktop::CommandLineProgram kMurplay{"murplay", kUsage, false};

}  // namespace

// Options are taken first, then the player runs as often as the words need, and only afterwards
// are the separate signs of failure folded into one exit status.
int main(int argc, char** argv) {
    // Comes before anything is opened: a file opened while descriptor 0, 1 or 2 is closed would
    // get that number, and text meant for the stream would go into it.
    desktop::holdClosedStandardStreams();
    // A reader of the standard streams that went away is a failed write,
    // said on stderr, not the end: the program ends with its own status.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args;
    // A negative code means carry on. Zero ends the program too, so the test is >= 0 and not != 0.
    if (int code = desktop::takeOptions(kMurplay, argc, argv, args); code >= 0) return code;
    // Outlives the single runs: nextRun draws each run's words from it, and its notPlayed is read
    // after the last.
    desktop::PlayerCommandLine line{args};
    int notOpened = 0;
    bool ran = false;
    // murplayMain sets filesNotOpened back to 0 when it starts, so the count of the run just
    // finished is added here, before the next one wipes it. With 1 and then 2 files not opened,
    // the third call brings notOpened to 3. The first call has no run behind it, which `ran`
    // tells. A run's count enters the total only through a call made after that run.
    auto nextRun = [&](std::vector<std::string>& words) {
        if (ran) notOpened += playerState.filesNotOpened;
        ran = true;
        return desktop::nextPlayerRun(line, words);
    };
    // murplayMain returns 0 even when a file was not found, so this code alone does not show such
    // a failure; the counters tested below do.
    int code = desktop::runConsoleProgramInRuns(murplayMain, "MURPLAY.EXE", "Loading: ", nextRun);
    if (int error = desktop::programTextError(); error != 0) {
        // The message names standard error when the sound itself takes standard output, since the
        // text then goes there.
        std::fprintf(stderr, "murplay: cannot write the text on %s (%s)\n",
                     desktop::soundOnStandardOutput() ? "standard error" : "standard output", std::strerror(error));
        code = 1;
    }
    // No sound device: the sound was not heard, which is a failure as it is
    // for a sound file that could not be written (the driver said why).
    if (notOpened > 0 || line.notPlayed > 0 || desktop::soundOutputFailed() || desktop::soundPlayedUnheard())
        code = 1;
    // Still the code of the runs unless a check above replaced it with 1.
    return code;
}
