// DOS services (INT 21h) of the emulated PC, as typed functions: a handle or
// a failure, a count, an error code, just as DOS answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/memory.h"

namespace pc {

// Function 35h: the far pointer held by interrupt vector `n`.
FarPtr dosGetInterruptVector(uint8_t n);

// Function 02h: one character to the standard output.
void dosWriteChar(uint8_t character);
// The characters of a NUL-terminated text, one by one.
void dosWriteText(const char* text);

// ---- File services -------------------------------------------------------
// Names are DOS paths: an optional drive letter and ':', '\' or '/' between
// directories, "." and "..", names of the 8.3 form matched without regard to
// case. The host file system stands behind them:
//
//   C:  the directory tree the program was started in. Its root is the
//       highest of the host root "/", the user's home directory and the
//       start directory from which the start directory can be reached by
//       host names that are 8.3 names themselves, within 63 characters; its
//       current directory is the start directory. So with the usual paths
//       C:\ is the host root and C:\HOME\ME the home directory.
//   D:  the host root "/", for reaching what C: does not hold.
//   A:, B: and the other letters do not exist (there are no diskettes).
//
// A host name that is not a valid 8.3 name (too long, two points, a blank,
// a byte above 7Fh) gets an alias: the first six characters that can stand
// in a name, upper case, "~" and a number, and the first three of the
// extension ("my recording.mur" is MYRECO~1.MUR). The names of a directory
// get their numbers in byte order, the smallest one not taken, so the same
// names give the same aliases on every run. Listings show the alias, and it
// opens the file. Names that start with a point are hidden, as on the host.
// Of host names that differ only in case DOS sees one: the upper-case one,
// else the lower-case one, else the first in byte order (REC.MUR before
// rec.mur before Rec.mur before rEC.mur); the others are left out of
// listings. A file that DOS creates gets its name in lower case. Listings
// come in the order of the names, so they are the same on every run.
//
// A create over an existing file leaves the old file until the new one is
// complete: the new file takes the old one's name at the close, and only
// when every write went through in full. A short write, or a program that
// ends without closing, leaves the old file as it was and drops the new one.
// The replaced file keeps its mode, owner, group and attributes. A file
// the user may not write is refused as the plain open refuses it; where a
// new file cannot take the old one's place as the same file (a directory
// the user cannot write, a sticky directory, hard links, an owner the user
// cannot give), the old file is written in place after a copy of it has
// been put aside, and the copy goes back if anything fails. A close fails
// too when the name no longer points to the file the create made or saw:
// another program replaced it meanwhile, and its file stays.

using Handle = int16_t;
constexpr Handle kNoHandle = -1;

// DOS error codes.
constexpr int16_t kFileNotFound = 0x02;
constexpr int16_t kPathNotFound = 0x03;
constexpr int16_t kTooManyOpenFiles = 0x04;
constexpr int16_t kAccessDenied = 0x05;
constexpr int16_t kInvalidHandle = 0x06;
constexpr int16_t kInvalidDrive = 0x0F;
constexpr int16_t kNoMoreFiles = 0x12;
constexpr int16_t kWriteFault = 0x1D;

// 3Ch: a handle on an empty file; over an existing file it is a new file
// that replaces the old one at the close (see above).
Handle dosCreate(const char* path, uint16_t attribute);
Handle dosOpen(const char* path, uint8_t accessMode);  // 3Dh; 0 read, 1 write, 2 both
// 3Eh: 0, or 1Dh (write fault) when a created file did not replace the old
// one (a write was short, or putting it in place failed).
int16_t dosClose(Handle handle);
// 3Fh and 40h: the number of bytes read or written (fewer on end of file or
// a full disk; 0 on an error). In emulated memory the bytes wrap inside the
// buffer's segment, as on the 8088. A write of 0 bytes cuts the file at its
// position, as DOS does.
uint16_t dosRead(Handle handle, FarPtr buffer, uint16_t count);
uint16_t dosRead(Handle handle, void* buffer, uint16_t count);
uint16_t dosWrite(Handle handle, FarPtr buffer, uint16_t count);
uint16_t dosWrite(Handle handle, const void* buffer, uint16_t count);
// 42h, from the start of the file: the new position, or -1.
int32_t dosSeek(Handle handle, int32_t offset);
// The error code of the last service that failed (as function 59h would).
int16_t dosLastError();

// 1Ah: the 43-byte disk transfer area that find first and next fill.
constexpr int kDtaBytes = 43;
constexpr int kDtaNameOffset = 30;
void dosSetDiskTransferArea(uint8_t* dta);
// 4Eh and 4Fh: 0 while a name was found (at byte 30 of the area, upper
// case, NUL-terminated, at most 12 characters), else the DOS error code
// (12h, no more files; 03h, path not found). Attribute 0 lists ordinary
// files only; with bit 10h set directories are listed too.
int16_t dosFindFirst(const char* pattern, uint16_t attribute);
int16_t dosFindNext();

uint8_t dosGetCurrentDrive();         // 19h: 0 = A
void dosSelectDisk(uint8_t drive);    // 0Eh; a drive that does not exist is ignored
// 47h: drive number 0 = default, 1 = A; the directory path without drive
// and leading '\' (at most 63 characters and a NUL); 0 or an error code.
int16_t dosGetCurrentDirectory(uint8_t driveNumber, char out[64]);
int16_t dosChangeDirectory(const char* path);  // 3Bh: 0 or an error code

// ---- Set-up and the test seam ---------------------------------------------

// Closes every file, forgets the faults and the search, and maps the drives
// for the host's current and home directories. Done by itself before the
// first file service.
void dosResetFiles();
// The same for a given start directory and home directory (host paths;
// the home may be empty).
void dosStartIn(const char* startDirectory, const char* homeDirectory);
// The same with drive C: alone, its root the host directory `root` and its
// current directory that root: for a host that keeps every file the program
// writes in one place (the web page's store), so that no DOS path leads
// outside it.
void dosStartOnOneDrive(const char* root);

// Faults that tests make happen.
struct DosFaults {
    bool createFails = false;          // 3Ch fails (access denied)
    bool openFails = false;            // 3Dh fails (file not found)
    int64_t diskFreeBytes = -1;        // bytes that all writes together may still store; -1: no limit
    int64_t fileSizeLimitBytes = -1;   // no write carries a file beyond this size; -1: no limit
    bool replaceFails = false;         // a replacing file cannot be put in place at its close
    // Called before every write of at least one byte, with the file's position.
    void (*beforeWrite)(int64_t position, uint16_t count) = nullptr;
};
void dosSetFaults(const DosFaults& faults);

// Forgets the aliases given so far, which otherwise stay for as long as the
// program runs: for tests that remove a directory whose name may come again.
void dosForgetAliases();

// How often the file services went to the host, since the last reset: whole
// directories read, and single names looked at (stat).
struct DosCounts {
    int64_t directoryReadings = 0;
    int64_t nameLooks = 0;
};
const DosCounts& dosCounts();
void dosResetCounts();

// ---- For the host's start ------------------------------------------------------

// The DOS name by which a program reaches the host file or directory at
// `hostPath` (absolute, without symbolic links): the shortest of a name
// relative to the current directory, a path from the root of the current
// drive and a path on D:. False when no DOS name reaches it (a hidden name
// on the way) or it does not fit into `outBytes` with its NUL.
bool dosNameOfHostPath(const char* hostPath, char* out, size_t outBytes);

// The host path that a program reaches by opening `dosPath`, whatever it
// finds there (a file, a directory, a device); false when it reaches
// nothing or the path does not fit into `outBytes` with its NUL.
bool dosHostPathOf(const char* dosPath, char* out, size_t outBytes);

// The DOS name of the host file `hostPath` (absolute, without symbolic
// links) on a drive rooted in its directory ("E:NAME.MUR"), for a file whose
// path is too long for a program to take: the drive already given to that
// directory, else the next free one from E: on. False when every drive is
// taken (`noDriveLeft` set) or no DOS name reaches the file there.
bool dosNameOnOwnDrive(const char* hostPath, char* out, size_t outBytes, bool* noDriveLeft = nullptr);
// Takes back every drive that dosNameOnOwnDrive gave.
void dosDropOwnDrives();

}  // namespace pc
