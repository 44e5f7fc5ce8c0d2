// The Save command: the file name, the overwrite question, the description
// of a .MUR file, and the recording or its marked block written to disk.
#pragma once

void saveCommand();
