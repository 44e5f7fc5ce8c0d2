// Recordings kept before they were saved, when a program is ended by a
// signal or a command is about to destroy them: files of the program's own
// in $XDG_STATE_HOME/<program>/ (by default ~/.local/state/<program>/, the
// home from the password database where HOME is not set), named
// REC00001.MUR, REC00002.MUR, ... in the 8.3 form: the lowest number that
// is free, never over another file. The newest kKeptCount files within
// kKeptBytes in all are kept; older ones go, oldest first, and only once a
// new one is written whole: a full disk never trades a whole kept
// recording for part of a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace desktop {

constexpr int kKeptCount = 50;
// A kept recording older than this (by the time it was written), or one
// whose sound has been saved elsewhere, is no more counted at start-up;
// it stays on disk, and --kept lists it, marked so.
constexpr int kAnnouncedDays = 30;
constexpr int64_t kKeptBytes = 32 * 1024 * 1024;  // 70 full recordings of the editor would be 31 MiB

// The directory, or "" when neither XDG_STATE_HOME (an absolute path),
// HOME nor the password database gives one.
std::string keptDirectory(const char* program);

// Writes `header` and then `data` into a new file of that directory (made
// if need be) under the next free name, flushed to the disk, and says on
// stderr where it is or why it could not be written whole. True when every
// byte was written; then the oldest kept files beyond the bounds go (never
// the new one). A file not written whole stays only when `ending` (the
// program ends, and part of the recording is better than none); else it is
// removed, since the program goes on with the whole recording.
bool keepFile(const char* program, const uint8_t* header, size_t headerBytes, const uint8_t* data,
              size_t dataBytes, bool ending);

// At start-up: one line on stderr saying how many kept recordings there
// are and where (and that --kept lists them), when there are any neither
// saved elsewhere nor older than kAnnouncedDays, and one saying why none can be kept there, when the
// directory (or the nearest part of its path that is there) cannot be
// written: a state directory left to root by one `sudo murmex`, or
// XDG_STATE_HOME inside a file. The backups of saves in place that did not end (the
// program was killed while it wrote) are put back where their file is
// still exactly as the save left it, one line for each; removed without a
// word where the file is whole without them; the others named, one line
// for each, with their file and what to do.
void noteKeptFiles(const char* program);

// A file the program has written whole, `hostPath`, its content read
// through `fd` (from any offset; the offset is left alone): where it is a
// .MUR file with the sound of a kept recording, the same sample bytes at
// the same speed, that recording is saved, noted beside it as
// RECnnnnn.SAV (the path it was saved as), and announced no more while
// that file still holds that sound.
void noteSavedCopy(const char* program, const char* hostPath, int fd);

// murmex --kept: the kept recordings on `out`, oldest first, one a line:
// name, date, length, and the description that says why it was kept, and
// whether it is announced no more (saved elsewhere, or older than
// kAnnouncedDays). False, said on `err`, when the directory cannot be read.
bool listKeptFiles(const char* program, std::FILE* out, std::FILE* err);

// The text that says when and why the recording was kept, for its
// description: "Kept 2026-12-22 14:05:33, not saved when murmex got SIGTERM".
std::string keepingNote(const char* program, int signalNumber);
// For a recording kept while the program goes on: "Kept 2026-12-22
// 14:05:33, not saved " and the reason ("when Ctrl-C cleared it").
std::string keepingNote(const char* reason);

}  // namespace desktop
