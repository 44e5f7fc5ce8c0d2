// The command loop of the editor: its menu, the key map and their actions.
#pragma once

#include <cstdint>

// Runs until the user confirms the exit.
void commandLoop();
// 5000 empty iterations before sound output starts.
void shortDelay();
// Clears the menu area and draws the two help lines and the six labels in colour 2.
void drawMenu();
