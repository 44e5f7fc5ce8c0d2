// The display page as the window shows it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pc/memory.h"
#include "pc/picture.h"
#include "pc/video.h"
#include "tests/machine.h"

using namespace pc;
using pc::displayPicture;
using pc::kPictureHeight;
using pc::kPictureWidth;

namespace {
// Packs a colour as 0xAARRGGBB with full alpha, so r 0x55, g 0xFF, b 0x00 gives 0xFF55FF00.
uint32_t argb(uint8_t colour) {
    const Rgb& c = kColours[colour];
    return 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

class Picture : public testmachine::MachineTest {
protected:
    // Braces around the size would make a vector of one element holding that number.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kPictureWidth * kPictureHeight);
    uint8_t colours[kScreenHeight][kScreenWidth];

    // The standard fixes mt19937's sequence for a given seed, so a failure repeats with the same
    // page bytes.
    void fillPageAtRandom(unsigned seed) {
        std::mt19937 random(seed);
        uint8_t* page = hostAddress(displayPage());
        for (uint32_t i = 0; i < kDisplayPageBytes; ++i) page[i] = uint8_t(random());
    }
    // Reads the page and palette as they are now, so call it after displayPicture and before
    // changing either. It stops at the first wrong pixel.
    void expectPictureThroughPalette() {
        displayColours(colours);
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x)
                if (pixels[y * kPictureWidth + x] != argb(paletteRegister(colours[y][x]))) {
                    // Without the int cast the uint8_t would print as a character.
                    ADD_FAILURE() << "pixel " << x << "," << y << " colour number " << int(colours[y][x]);
                    return;
                }
    }
};
}  // namespace

TEST_F(Picture, ShowsEveryPixelThroughThePalette) {
    setVideoMode(0x0A);
    setPaletteRegister(3, 14);
    setPaletteRegister(2, 12);
    setPaletteRegister(1, 9);
    setPaletteRegister(0, 0);
    fillPageAtRandom(1);
    displayPicture(pixels.data(), kPictureWidth);
    expectPictureThroughPalette();
}

TEST_F(Picture, FollowsAPaletteChange) {
    setVideoMode(0x0A);
    fillPageAtRandom(2);
    displayPicture(pixels.data(), kPictureWidth);
    expectPictureThroughPalette();
    // The page stays untouched, so only a picture that reads the registers afresh can match.
    setPaletteRegister(1, 4);
    setPaletteRegister(2, 15);
    displayPicture(pixels.data(), kPictureWidth);
    expectPictureThroughPalette();
}

TEST_F(Picture, LeftmostPixelIsBitSevenOfTheFirstPair) {
    setVideoMode(0x0A);
    setPaletteRegister(1, 9);
    setPaletteRegister(2, 12);
    setPaletteRegister(3, 14);
    // Line 1 is in bank 1: plane 0 bit 7 and plane 1 bit 0 of the first pair.
    pokeByte(advance(displayPage(), 8192), 0x80);
    pokeByte(advance(displayPage(), 8193), 0x01);
    displayPicture(pixels.data(), kPictureWidth);
    // 0x80 sets only plane 0 for pixel 0: colour number 1, register 1, colour 9. 0x01 sets only
    // plane 1 for pixel 7: number 2, colour 12.
    EXPECT_EQ(pixels[kPictureWidth + 0], argb(9));
    EXPECT_EQ(pixels[kPictureWidth + 7], argb(12));
    EXPECT_EQ(pixels[kPictureWidth + 1], argb(0));
    EXPECT_EQ(pixels[0], argb(0));
}
