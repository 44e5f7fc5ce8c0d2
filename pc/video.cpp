// Video BIOS services over the display page in emulated memory.
#include "pc/video.h"

#include <cstring>

#include "pc/machine.h"

namespace pc {

namespace {
// Carries out the BIOS video calls directly on the display page in emulated memory, with the mode
// and the palette kept here as shared state. Calls that touch pixels find the page anew from the
// BIOS data byte, so a change of that byte redirects the next one. Pixel addresses go through
// lineStart. Scrolling moves whole character cells and does nothing outside mode 0Ah; the host
// reads back colour numbers, not yet looked up in the palette.
uint8_t mode = 3;
uint8_t palette[16];
constexpr uint8_t kDefaultPalette[16] = {0, 11, 13, 15, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

uint8_t* page() { return hostAddress(displayPage()); }

uint32_t lineStart(int y) { return uint32_t(y & 3) * 8192 + uint32_t(y >> 2) * 160; }

// Copies the cells of character row `from` to row `to`, columns left-right.
void copyCellRow(int from, int to, int left, int right) {
    uint8_t* p = page();
    for (int line = 0; line < 8; ++line) {
        uint32_t src = lineStart(from * 8 + line) + uint32_t(left) * 2;
        uint32_t dst = lineStart(to * 8 + line) + uint32_t(left) * 2;
        std::memmove(p + dst, p + src, size_t(right - left + 1) * 2);
    }
}

void fillCellRow(int row, int left, int right, uint8_t fill) {
    uint8_t* p = page();
    // Bits 0 and 1 of fill each set a whole plane byte: fill 2 gives 00h and FFh, eight pixels of
    // colour 2. Higher bits are ignored.
    uint8_t even = (fill & 1) ? 0xFF : 0x00, odd = (fill & 2) ? 0xFF : 0x00;
    for (int line = 0; line < 8; ++line) {
        uint32_t at = lineStart(row * 8 + line) + uint32_t(left) * 2;
        for (int c = left; c <= right; ++c, at += 2) {
            p[at] = even;
            p[at + 1] = odd;
        }
    }
}

void scroll(bool up, int rows, int top, int left, int bottom, int right, uint8_t fill) {
    if (mode != 0x0A || top > bottom || left > right || bottom > 24 || right > 79) return;
    int height = bottom - top + 1;
    // With rows equal to the height the copy loops below do not run, and the fill covers the whole
    // window.
    if (rows == 0 || rows > height) rows = height;
    if (up) {
        // Going from the top down reads each source row before it is overwritten: window rows 2-5
        // up by 1 copy 3 to 2, 4 to 3, 5 to 4, then row 5 is filled.
        for (int r = top; r + rows <= bottom; ++r) copyCellRow(r + rows, r, left, right);
        for (int r = bottom - rows + 1; r <= bottom; ++r) fillCellRow(r, left, right, fill);
    } else {
        // Downwards the bottom row must go first, for the same reason.
        for (int r = bottom; r - rows >= top; --r) copyCellRow(r - rows, r, left, right);
        for (int r = top; r < top + rows; ++r) fillCellRow(r, left, right, fill);
    }
}
}  // namespace

void resetVideo() {
    mode = 3;
    std::memcpy(palette, kDefaultPalette, sizeof palette);
}

void setVideoMode(uint8_t m) {
    mode = m;
    std::memcpy(palette, kDefaultPalette, sizeof palette);
    if (m == 0x0A) fillMemory(displayPage(), 0, kDisplayPageBytes);
    if (host().videoModeChanged) host().videoModeChanged(m);
}

uint8_t videoMode() { return mode; }

void setPaletteRegister(uint8_t reg, uint8_t colour) { palette[reg & 15] = colour & 15; }
uint8_t paletteRegister(uint8_t reg) { return palette[reg & 15]; }

FarPtr displayPage() {
    // The mask leaves multiples of 32 KiB, at most segment 1800h (byte value 6), so a whole page
    // fits in memory without wrapping.
    return FarPtr{uint16_t((peekByte(kDisplayPageByte) & 6) << 10), 0};
}

void scrollWindowUp(uint8_t rows, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                    uint8_t fill) {
    scroll(true, rows, top, left, bottom, right, fill);
}

void scrollWindowDown(uint8_t rows, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right,
                      uint8_t fill) {
    scroll(false, rows, top, left, bottom, right, fill);
}

uint8_t pixelColour(int x, int y) {
    const uint8_t* p = page() + lineStart(y) + uint32_t(x >> 3) * 2;
    // Bit 7 is the leftmost pixel: x = 10 lies in byte pair 1, at bit 5.
    int bit = 7 - (x & 7);
    return uint8_t(((p[0] >> bit) & 1) | (((p[1] >> bit) & 1) << 1));
}

void displayColours(uint8_t out[kScreenHeight][kScreenWidth]) {
    const uint8_t* p = page();
    for (int y = 0; y < kScreenHeight; ++y) {
        const uint8_t* line = p + lineStart(y);
        for (int pair = 0; pair < 80; ++pair) {
            uint8_t plane0 = line[pair * 2], plane1 = line[pair * 2 + 1];
            uint8_t* o = &out[y][pair * 8];
            for (int b = 0; b < 8; ++b) {
                int bit = 7 - b;
                o[b] = uint8_t(((plane0 >> bit) & 1) | (((plane1 >> bit) & 1) << 1));
            }
        }
    }
}

}  // namespace pc
