// DOS services (INT 21h) of the emulated PC, as typed functions: a handle or
// a failure, a count, an error code, just as DOS answers.
#pragma once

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
// directories, names matched without regard to case.

using Handle = int16_t;
constexpr Handle kNoHandle = -1;

Handle dosCreate(const char* path, uint16_t attribute);  // 3Ch; an existing file is truncated
Handle dosOpen(const char* path, uint8_t accessMode);    // 3Dh
void dosClose(Handle handle);                            // 3Eh
// 3Fh and 40h: the number of bytes read or written (fewer on end of file or
// a full disk; 0 on an error). A buffer in emulated memory must not cross
// the end of its segment.
uint16_t dosRead(Handle handle, FarPtr buffer, uint16_t count);
uint16_t dosRead(Handle handle, void* buffer, uint16_t count);
uint16_t dosWrite(Handle handle, FarPtr buffer, uint16_t count);
uint16_t dosWrite(Handle handle, const void* buffer, uint16_t count);
// 42h, from the start of the file: the new position, or -1.
int32_t dosSeek(Handle handle, int32_t offset);

// 1Ah: the 43-byte disk transfer area that find first and next fill.
constexpr int kDtaBytes = 43;
constexpr int kDtaNameOffset = 30;
void dosSetDiskTransferArea(uint8_t* dta);
// 4Eh and 4Fh: 0 while a name was found (at byte 30 of the area), else the
// DOS error code (12h, no more files). Attribute 0 lists ordinary files only.
int16_t dosFindFirst(const char* pattern, uint16_t attribute);
int16_t dosFindNext();

uint8_t dosGetCurrentDrive();         // 19h: 0 = A
void dosSelectDisk(uint8_t drive);    // 0Eh
// 47h: drive number 0 = default, 1 = A; the directory path without drive
// and leading '\' (at most 63 characters and a NUL); 0 or an error code.
int16_t dosGetCurrentDirectory(uint8_t driveNumber, char out[64]);
int16_t dosChangeDirectory(const char* path);  // 3Bh: 0 or an error code

}  // namespace pc
