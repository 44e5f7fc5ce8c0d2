// murplay's entry: the player on the terminal.
#include "pc/host/console.h"
#include "player/player.h"

int main(int argc, char** argv) {
    return pchost::runConsoleProgram(murplayMain, "MURPLAY.EXE", argc, argv);
}
