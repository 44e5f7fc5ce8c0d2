// The Save and Load commands.
#pragma once

void saveCommand();
void loadCommand(bool namedMode);
