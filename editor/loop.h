// The command loop of the editor: its menu, the key map and their actions.
#pragma once

#include <cstdint>

#include "pc/keyboard.h"

// Runs until the user confirms the exit.
void commandLoop();
// An unsaved recording about to be destroyed by a command (Ctrl-C, Load,
// Record) is handed to the host to keep first, with `reason` in its
// description ("when Ctrl-C cleared it"); nothing is shown on the screen
// when it is kept. When the host could not keep it whole, the error row
// says so and waits for a key (the message area cleared first when the
// menu is on it: `overMenu`), and false says that the command must not go
// on: the recording stays, unsaved, and the exit question still warns.
// A recording is kept once: recordingMade() says a new one is in the buffer
// (bufferBytes long; a smaller Buffer Size later does not shorten what is
// kept).
bool keepBeforeDestroying(const char* reason, bool overMenu = false);
void recordingMade();
// 5000 empty iterations before sound output starts.
void shortDelay();
// Clears the menu area and draws the two help lines and the six labels in colour 2.
void drawMenu();
// The key map read-only: its rows' keys in the table's order, every key the
// loop acts on besides Enter, so that the tests that type keys take them
// from the map itself.
int16_t keyMapRows();
pc::KeyCode keyMapKey(int16_t row);
