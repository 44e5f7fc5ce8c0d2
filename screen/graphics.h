// The drawing library of the editor's graphics screen (video mode 0Ah):
// mode and palette set-up, one character cell, a patterned line, and
// operations on bands of whole pixel lines of the display page.
#pragma once

#include <cstdint>

#include "pc/memory.h"

struct GraphicsState {
    uint16_t displaySegment = 0;  // 0 until initGraphics ran
    pc::FarPtr lowFont;           // glyphs of characters 0-127
    pc::FarPtr highFont;          // glyphs of characters 128-255
};
extern GraphicsState graphicsState;

// Sets mode 0Ah, writes palette registers 3, 2, 1, 0 from the four
// arguments, then takes the display page and the two glyph tables.
void initGraphics(int16_t colour3, int16_t colour2, int16_t colour1, int16_t colour0);
// Replaces the 8 x 8 cell with the glyph in colour `attribute` on colour 0.
void drawChar(int16_t column, int16_t row, int16_t attribute, uint8_t character);
// A patterned line into the planes that `planes` selects (bit 0, bit 1).
// The end with the larger x (or the second end of a vertical line) is not plotted.
void drawLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t pattern, uint16_t planes);
// Bands of `lines` consecutive pixel lines from the line starting at byte `offset`.
void clearBand(uint16_t offset, int16_t lines);
void shiftBandLeft(uint16_t offset, int16_t lines);
void shiftBandRight(uint16_t offset, int16_t lines);
// BIOS scroll of the character-cell window by n rows; freed rows take `fill`.
void scrollRowsUp(int16_t n, int16_t leftColumn, int16_t topRow, int16_t rightColumn,
                  int16_t bottomRow, uint8_t fill);
void scrollRowsDown(int16_t n, int16_t leftColumn, int16_t topRow, int16_t rightColumn,
                    int16_t bottomRow, uint8_t fill);
// BIOS video mode 3, 80 x 25 text.
void restoreTextMode();

// Byte offsets of the bands the editor uses.
constexpr uint16_t kWaveformBand = 480;    // pixel lines 12-35, 24 lines
constexpr int16_t kWaveformBandLines = 24;
constexpr uint16_t kMessageArea = 5120;    // pixel lines 128-199, text rows 16-24
constexpr int16_t kMessageAreaLines = 72;
constexpr uint16_t kGridBand = 6080;       // pixel lines 152-191, text rows 19-23
constexpr int16_t kGridBandLines = 40;
