// Display page to pixels. A line is 80 byte pairs; the four high bits of
// both bytes of a pair give the left four pixels, the low bits the right
// four, so one table of 256 entries (plane-0 nibble, plane-1 nibble) of four
// ready pixels turns the page into a picture with 16000 lookups.
#include "pc/picture.h"

#include <cstring>

#include "pc/memory.h"
#include "pc/video.h"

namespace pc {

namespace {

struct FourPixels {
    uint32_t p[4];
};

struct PictureTable {
    bool built = false;
    uint8_t colours[4] = {};
    FourPixels entries[256];  // index: plane-0 nibble << 4 | plane-1 nibble
};
PictureTable table;

uint32_t argbOf(uint8_t colour) {
    const Rgb& c = kColours[colour & 15];
    return 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

void buildTable(const uint8_t colours[4]) {
    if (table.built && std::memcmp(table.colours, colours, 4) == 0) return;
    uint32_t argb[4];
    for (int n = 0; n < 4; ++n) argb[n] = argbOf(colours[n]);
    for (int i = 0; i < 256; ++i) {
        int plane0 = i >> 4, plane1 = i & 15;
        for (int x = 0; x < 4; ++x) {
            int bit = 3 - x;  // the nibble's high bit is the leftmost pixel
            int number = ((plane0 >> bit) & 1) | (((plane1 >> bit) & 1) << 1);
            table.entries[i].p[x] = argb[number];
        }
    }
    std::memcpy(table.colours, colours, 4);
    table.built = true;
}

}  // namespace

void pagePicture(const uint8_t* page, const uint8_t colours[4], uint32_t* pixels, int pitchPixels) {
    buildTable(colours);
    for (int y = 0; y < kPictureHeight; ++y) {
        const uint8_t* line = page + (y & 3) * 8192 + (y >> 2) * 160;
        uint32_t* out = pixels + y * pitchPixels;
        for (int pair = 0; pair < 80; ++pair) {
            uint8_t plane0 = line[pair * 2], plane1 = line[pair * 2 + 1];
            const FourPixels& left = table.entries[(plane0 & 0xF0) | (plane1 >> 4)];
            const FourPixels& right = table.entries[(plane0 << 4 & 0xF0) | (plane1 & 0x0F)];
            std::memcpy(out, left.p, sizeof left.p);
            std::memcpy(out + 4, right.p, sizeof right.p);
            out += 8;
        }
    }
}

void displayPicture(uint32_t* pixels, int pitchPixels) {
    uint8_t colours[4];
    for (int n = 0; n < 4; ++n) colours[n] = paletteRegister(uint8_t(n));
    pagePicture(hostAddress(displayPage()), colours, pixels, pitchPixels);
}

}  // namespace pc
