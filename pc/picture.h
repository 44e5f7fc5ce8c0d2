// The display page of video mode 0Ah as the monitor shows it: 640 x 200
// pixels of 32-bit colour (0xAARRGGBB) through palette registers 0-3.
#pragma once

#include <cstdint>

namespace pc {

constexpr int kPictureWidth = 640, kPictureHeight = 200;

// Converts the display page into `pixels` (kPictureHeight rows of
// `pitchPixels` pixels each).
void displayPicture(uint32_t* pixels, int pitchPixels);

// The same from a given page of 32768 bytes and four display colours
// (0-15) for colour numbers 0-3.
void pagePicture(const uint8_t* page, const uint8_t colours[4], uint32_t* pixels, int pitchPixels);

}  // namespace pc
