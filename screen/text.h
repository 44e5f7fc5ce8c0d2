// Texts on the graphics screen, right-aligned decimal numbers, and the
// one-line field editor with its two numeric fields.
#pragma once

#include <cstdint>

// Marks the empty positions of a field while it is edited.
constexpr uint8_t fieldFillChar = 0xFA;

// The result of every field editor.
enum FieldExit : int16_t { Next = 1, Previous = -1, Leave = 2 };

// Texts are NUL-terminated byte strings; every byte 1-255 is drawn with its glyph.
void drawText(int16_t column, int16_t row, int16_t attribute, const char* text);
// Exactly `width` characters, right-aligned, blank-filled, and a NUL; only
// the lowest `width` digits of a longer number.
void formatDecimal16(int16_t value, int16_t width, char* out);
void formatDecimal32(int32_t value, int16_t width, char* out);
// Edits `text` (at least width + 1 bytes) in place.
FieldExit editLine(char* text, int16_t width, int16_t column, int16_t row, int16_t attribute);
FieldExit editNumber16(int16_t* value, int16_t width, int16_t column, int16_t row, int16_t attribute);
FieldExit editNumber32(int32_t* value, int16_t width, int16_t column, int16_t row, int16_t attribute);
