// Recordings kept when a program is ended by a signal before they were
// saved: files of the program's own in $XDG_STATE_HOME/<program>/ (by
// default ~/.local/state/<program>/), named REC00001.MUR, REC00002.MUR, ...
// in the 8.3 form, each name used once and never overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pchost {

// The directory, or "" when neither XDG_STATE_HOME (an absolute path) nor
// HOME gives one.
std::string keptDirectory(const char* program);

// Writes `header` and then `data` into a new file of that directory (made
// if need be) under the next free name, flushed to the disk, and says on
// stderr where it is or why it could not be written whole. True when every
// byte was written.
bool keepFile(const char* program, const uint8_t* header, size_t headerBytes, const uint8_t* data,
              size_t dataBytes);

// At start-up: one line on stderr saying where kept recordings are, when
// there are any.
void noteKeptFiles(const char* program);

// The text that says when and why the recording was kept, for its
// description: "Kept 2026-12-22 14:05:33, not saved when murmex got SIGTERM".
std::string keepingNote(const char* program, int signalNumber);

}  // namespace pchost
