// The video BIOS (INT 10h) of the emulated PCjr: video modes 3 and 0Ah, the
// palette registers, and scrolling a window of character cells in mode 0Ah.
//
// Mode 0Ah is 640 x 200 pixels in four colours. The 32768-byte display page
// lies at the paragraph that BIOS data byte 0040:008A names, split into four
// banks of 8192 bytes: pixel line y starts at (y AND 3) x 8192 + (y >> 2) x 160.
// Eight pixels are a byte pair: the even byte holds colour bit 0 (plane 0),
// the odd byte colour bit 1 (plane 1), bit 7 the leftmost pixel.
#pragma once

#include <cstdint>

#include "pc/memory.h"

namespace pc {

constexpr uint32_t kDisplayPageBytes = 32768;
constexpr int kScreenWidth = 640, kScreenHeight = 200;

// The 16 colours that a palette register can name (red, green, blue).
struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kColours[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// INT 10h function 00h. Mode 0Ah clears the display page; every mode resets
// the palette registers to their defaults.
void setVideoMode(uint8_t mode);
uint8_t videoMode();

// INT 10h function 10h, subfunction 00h: palette register `reg` (0-15)
// shows display colour `colour` (0-15).
void setPaletteRegister(uint8_t reg, uint8_t colour);
uint8_t paletteRegister(uint8_t reg);

// The display page as the BIOS data area names it.
FarPtr displayPage();

// INT 10h functions 06h and 07h in mode 0Ah: moves the pixels of the
// window's character cells (rows top-bottom, columns left-right) `rows`
// character rows up or down; the rows that come free take colour `fill`.
// A count of 0, or one larger than the window, clears the whole window.
void scrollWindowUp(uint8_t rows, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    uint8_t fill);
void scrollWindowDown(uint8_t rows, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                      uint8_t fill);

// Host side: the colour number (0-3) of pixel (x, y) in mode 0Ah.
uint8_t pixelColour(int x, int y);
// The whole page as 640 x 200 colour numbers 0-3, row by row.
void displayColours(uint8_t out[kScreenHeight][kScreenWidth]);

void resetVideo();

}  // namespace pc
