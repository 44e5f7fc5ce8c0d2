// murmex on the desktop: the editor, run on the emulated PC in a window.
// Its --help text is here, and nowhere else; docs/murmex.1 says the same.
#include <csignal>
#include <string>
#include <vector>

#include "desktop/commandline.h"
#include "desktop/desktop.h"
#include "editor/state.h"
#include "editor/title.h"

namespace {

// One literal joined from adjacent pieces, so each piece carries its own \n; a piece without it
// would run into the next line. What the keys do is decided by KeyMap in editor/loop.cpp and the
// window sizes there, not by this text, so a change there has to be repeated here: F5 maps to item
// 1, hence "P F5 Playback", and kWindowBytes gives the "page by 640". Enter is answered by
// commandLoop itself and Alt+Enter has no row in that table.
constexpr const char* kUsage =
    "Usage: murmex [--input DEVICE] [--output DEVICE] [FILE]\n"
    "       murmex --list-devices | --kept\n"
    "       murmex --help | -h | --version\n"
    "\n"
    "Records, edits and saves 1-bit sound, in a window. FILE, a .MUR or .BIN\n"
    "file (.MUR is added to a name without a point), is loaded at the start, and\n"
    "the editor starts in its directory, so that Load and Save begin there; a\n"
    "directory as FILE starts the editor there with nothing loaded. A sound file\n"
    "(WAV, FLAC, AIFF, Ogg, ...: any libsndfile reads) as FILE is what the next\n"
    "Record records, instead of the microphone; any other file is said to be of\n"
    "no kind murmex takes. Either way the editor starts empty, in its directory.\n"
    "\n"
    "  --list-devices           the sound card's outputs and inputs (monitors\n"
    "                           too), by description and name, and ends\n"
    "  --input DEVICE           the microphone, and\n"
    "  --output DEVICE          the speakers: a name or a description that\n"
    "                           --list-devices shows (over MURMEX_AUDIO_IN_DEVICE\n"
    "                           and MURMEX_AUDIO_OUT_DEVICE)\n"
    "  --kept                   the kept recordings (below), and ends\n"
    "  --                       the word after it is FILE, even one with -\n"
    "\n"
    "Menu (a letter in either case or a function key; Up, Down and Enter too):\n"
    "  R F6  Record       P F5  Playback     E F2  Edit Parms\n"
    "  L F3  Load         S F4  Save         X F1  eXit\n"
    "Over the waveform:\n"
    "  Left, Right            step 8 bytes     Ctrl-Left, Ctrl-Right  page by 640\n"
    "  Tab, Shift-Tab         one second       Ctrl-Home, Ctrl-End    start, end\n"
    "  Home, End              centre on the start or end mark\n"
    "  [ F10, ] Alt-F10       set the start or end mark at the centre\n"
    "  C                      clear the marks  F F8                   find the sound\n"
    "  W F7, 1-9, B F9        listen to the window, to 1-9 seconds, to the block\n"
    "  Ctrl-C                 clear all        Ctrl-R                 redraw\n"
    "  Alt+Enter              full screen on or off\n"
    "\n"
    "Files: the host's files appear with DOS names of the 8.3 form, matched\n"
    "without regard to case; longer names get aliases such as MYRECO~1.MUR.\n"
    "C: is the tree the editor starts in, D: the host root. Saving over a file\n"
    "replaces it only once the new one is complete.\n"
    "\n"
    "Recordings not saved are kept, before Ctrl-C, Load or a new Record clears\n"
    "them and when a signal or the loss of the display ends the editor, in\n"
    "$XDG_STATE_HOME/murmex/ (by default ~/.local/state/murmex/) as REC00001.MUR,\n"
    "REC00002.MUR, ...: the newest 50, within 32 MiB. One that cannot be kept\n"
    "stops the command, which says so, and stays in the editor. The start says\n"
    "how many there are; one whose sound was saved elsewhere, or older than 30\n"
    "days, is no more counted there but stays; --kept lists them all.\n"
    "\n"
    "Environment (the sound driver; see murplay(1)):\n"
    "  MURMEX_SOUND             sdl (the sound card, default), list, wav (files\n"
    "                           only), silence: where sound goes with no file named\n"
    "  MURMEX_SOUND_IN          a sound file that recording reads, at once\n"
    "  MURMEX_SOUND_OUT         a WAV file that playing writes (-: standard output)\n"
    "  MURMEX_SOUND_UNPACED     1: playing into a file, and silence, at full speed\n"
    "  MURMEX_SOUND_TRACE       a file, or - for standard error: each driver call\n"
    "  MURMEX_AUDIO_OUT_DEVICE, MURMEX_AUDIO_IN_DEVICE\n"
    "                           the devices, as --output and --input take them\n"
    "\n"
    "Exit status: 0 after eXit; 1 when no window opens; 2 for an unknown option\n"
    "or a sound device that is not there; 128 and the signal's number when a\n"
    "signal ended it (what was not saved is kept).\n"
    "\n"
    "See murmex(1) and murplay(1).\n";

// The values are matched by position, and the two flags have the same type, so swapping them would
// compile without a complaint.
const desktop::CommandLineProgram kMurmex{"murmex", kUsage, true, true};

}  // namespace

// The command line is settled first, because it can end the program before there is a window;
// everything the editor starts with is then set before runDesktop, which gives back control only
// with the final status.
int main(int argc, char** argv) {
    // A reader of the standard streams that went away is a failed write,
    // not the end: the program still ends with its own status.
    std::signal(SIGPIPE, SIG_IGN);
    // Filled by prepareCommandLine and read again for the argument vector. It lives in main's own
    // scope, so its strings last until the editor has ended.
    std::vector<std::string> words;
    desktop::StartFile start;
    // A result of 0 or more is an exit status and ends the program here, 0 included, as after
    // --help; a negative one means go on. Testing for nonzero instead would turn both cases round.
    if (int code = desktop::prepareCommandLine(kMurmex, argc, argv, words, stdout, stderr, &start); code >= 0)
        return code;
    desktop::startWith(start);
    // These are bare char pointers that own no text, so words must not be changed from here on.
    std::vector<char*> args = desktop::argumentVector(argv[0], words);
    // recordingTitle is handed over without being called, so that the title can follow the
    // recording while the editor runs.
    desktop::setDocumentTitle(recordingTitle);  // "murmex - SPEECH.MUR", "*" while unsaved
    // The count leaves out the last entry of args, as argc leaves out the closing null of argv:
    // three entries give a count of 2, the program name and one word.
    return desktop::runDesktop(murmexMain, "MURMEX", int(args.size()) - 1, args.data());
}
