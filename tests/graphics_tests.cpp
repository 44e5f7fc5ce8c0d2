// The drawing library on display-page pixels and bytes.
#include <cstring>
#include <string>

#include "pc/glyphs.h"
#include "pc/video.h"
#include "screen/graphics.h"
#include "tests/machine.h"

using testmachine::pixels;

namespace {
// Fixture for the drawing tests. Tests read results back either through pc::pixelColour or as raw
// bytes of the display page, so they check both the picture and its layout in memory.
class Graphics : public testmachine::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // The base class's SetUp has to come first, because initGraphics then changes the mode and
        // palette of the machine it prepares. The colours 14, 12, 9, 0 go to palette registers 3,
        // 2, 1, 0, in falling order.
        initGraphics(14, 12, 9, 0);
    }
    // Host pointer to the page's first byte. The tests treat the page as 32768 bytes, four banks
    // of 8192, and filling all of them with 0xFF gives every pixel colour 3.
    uint8_t* page() { return pc::hostAddress(pc::displayPage()); }
    // Number of pixels of colour c in lines y0..y1.
    int count(int c, int y0 = 0, int y1 = 199) {
        // The comparison yields 0 or 1, so the sum is the number of matching pixels. Both line
        // limits are included.
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = 0; x < 640; ++x) n += pc::pixelColour(x, y) == c;
        return n;
    }
};
}  // namespace

TEST_F(Graphics, InitSetsModePaletteAndFonts) {
    EXPECT_EQ(pc::videoMode(), 0x0A);
    EXPECT_EQ(pc::paletteRegister(0), 0);
    EXPECT_EQ(pc::paletteRegister(1), 9);
    EXPECT_EQ(pc::paletteRegister(2), 12);
    EXPECT_EQ(pc::paletteRegister(3), 14);
    EXPECT_EQ(graphicsState.displaySegment, 0x1800);
    EXPECT_EQ(graphicsState.lowFont, pc::kLowFont);
    EXPECT_EQ(graphicsState.highFont, pc::kHighFont);
}

TEST_F(Graphics, LineEndsAndLengths) {
    // A line whose two ends coincide still plots its one point, although longer lines leave out an
    // end.
    drawLine(5, 7, 5, 7, 0xFFFF, 3);
    EXPECT_EQ(pc::pixelColour(5, 7), 3);
    EXPECT_EQ(count(3), 1);

    clearBand(0, 200);
    drawLine(0, 10, 639, 10, 0xFFFF, 1);
    // 639 pixels, not 640: x runs from 0 to 638 and the end at x = 639 is left out.
    EXPECT_EQ(count(1, 10, 10), 639);
    EXPECT_EQ(pc::pixelColour(639, 10), 0);
    EXPECT_EQ(count(1), 639);

    clearBand(0, 200);
    drawLine(639, 10, 0, 10, 0xFFFF, 1);  // drawn from x = 0; 639 again not plotted
    EXPECT_EQ(pc::pixelColour(0, 10), 1);
    EXPECT_EQ(pc::pixelColour(639, 10), 0);

    clearBand(0, 200);
    drawLine(0, 0, 7, 7, 0xFFFF, 3);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(pc::pixelColour(k, k), 3) << k;
    EXPECT_EQ(count(3), 7);

    clearBand(0, 200);
    drawLine(100, 50, 103, 40, 0xFFFF, 2);  // steep, upwards
    // Ten rows, y = 50 down to 41. A steep line plots one pixel per row, and the end at (103, 40)
    // is not among them.
    EXPECT_EQ(count(2), 10);
    EXPECT_EQ(pc::pixelColour(100, 50), 2);
    EXPECT_EQ(pc::pixelColour(103, 40), 0);
}

TEST_F(Graphics, DottedLinesFollowTheScreen) {
    // Starting from a full page shows that a 0 bit in the pattern clears the pixel to 0 rather
    // than leaving it as it was.
    std::memset(page(), 0xFF, 32768);  // everything colour 3
    drawLine(0, 20, 16, 20, 0xAAAA, 3);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(pc::pixelColour(x, 20), x % 2 == 0 ? 3 : 0) << x;

    clearBand(0, 200);
    drawLine(37, 17, 37, 33, 0xAAAA, 1);
    // On a vertical line the pattern's phase is the line's x plus the rows gone down from its top.
    // With x = 37 the first pixel (37 + 0, odd) is off and the next (38, even) is on.
    for (int j = 0; j < 16; ++j)
        EXPECT_EQ(pc::pixelColour(37, 17 + j), (37 + j) % 2 == 0 ? 1 : 0) << j;
    EXPECT_EQ(pc::pixelColour(37, 33), 0);

    // Over colour 3, planes 1 alone leaves colour 2 where the pattern bit is 0.
    std::memset(page(), 0xFF, 32768);
    drawLine(40, 5, 40, 9, 0xAAAA, 1);
    EXPECT_EQ(pc::pixelColour(40, 5), 3);
    EXPECT_EQ(pc::pixelColour(40, 6), 2);
}

TEST_F(Graphics, ChainOfSegmentsPlotsEveryJointOnce) {
    const int16_t ys[] = {33, 17, 25, 25, 33, 19};
    // Each segment omits its right end, and the next segment plots that point as its own start. So
    // the joints at x = 1 to 4 are set without being drawn twice, and just the end at x = 5 stays
    // empty.
    for (int16_t x = 1; x < 6; ++x) drawLine(int16_t(x - 1), ys[x - 1], x, ys[x], 0xFFFF, 2);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(pc::pixelColour(x, ys[x]), 2) << x;
    EXPECT_EQ(pc::pixelColour(5, ys[5]), 0);  // the chain's last end
}

TEST_F(Graphics, CharCellsTakeGlyphsFromBothTables) {
    // A full page makes leftovers visible: a cell drawn without clearing its background would keep
    // colour 3 around the glyph.
    std::memset(page(), 0xFF, 32768);
    drawChar(3, 2, 0, 'A');  // attribute 0 blanks the cell
    for (int y = 16; y < 24; ++y)
        for (int x = 24; x < 32; ++x) ASSERT_EQ(pc::pixelColour(x, y), 0);
    drawChar(3, 2, 3, 'A');
    for (int line = 0; line < 8; ++line)
        for (int b = 0; b < 8; ++b) {
            // A glyph is 8 bytes, one per line from the top, and bit 7 is the leftmost pixel.
            bool on = (pc::glyphs['A' * 8 + line] >> (7 - b)) & 1;
            ASSERT_EQ(pc::pixelColour(24 + b, 16 + line), on ? 3 : 0) << line << "," << b;
        }
    drawChar(79, 24, 2, 0xFA);  // from the high table, in the last cell
    for (int line = 0; line < 8; ++line) {
        uint32_t y = 192 + line;
        // Line y lies in bank y & 3, at row y >> 2 of 160 bytes, and cell 79 starts at byte 158 of
        // the row. For y = 193 that is 8192 + 48 * 160 + 158 = 16030. Each byte pair covers 8
        // pixels, so colour 2 leaves the first byte 0 and puts the glyph in the second.
        uint32_t at = (y & 3) * 8192 + (y >> 2) * 160 + 158;
        EXPECT_EQ(page()[at], 0);
        EXPECT_EQ(page()[at + 1], pc::glyphs[0xFA * 8 + line]);
    }
    // Neighbouring cells keep their pixels.
    EXPECT_EQ(pc::pixelColour(23, 16), 3);
    EXPECT_EQ(pc::pixelColour(32, 23), 3);
}

TEST_F(Graphics, BandsWorkOnWholeLines) {
    struct Case {
        uint16_t offset;
        int16_t lines;
        int first, last;  // pixel lines cleared
    };
    const Case cases[] = {{480, 24, 12, 35}, {5120, 72, 128, 199}, {6080, 40, 152, 191}};
    for (const Case& c : cases) {
        std::memset(page(), 0xFF, 32768);
        clearBand(c.offset, c.lines);
        for (int y = 0; y < 200; ++y) {
            bool cleared = y >= c.first && y <= c.last;
            ASSERT_EQ(pc::pixelColour(0, y), cleared ? 0 : 3) << c.offset << " line " << y;
            ASSERT_EQ(pc::pixelColour(639, y), cleared ? 0 : 3) << c.offset << " line " << y;
        }
    }
}

TEST_F(Graphics, ShiftsMoveBytePairsAndClearTheFreedPair) {
    // Lines of a single point set every third pixel, and the colour changes with each group of 8,
    // so neighbouring byte pairs differ and a shift by the wrong distance shows.
    for (int y = 12; y < 36; ++y)
        for (int x = 0; x < 640; x += 3) drawLine(int16_t(x), int16_t(y), int16_t(x), int16_t(y), 0xFFFF, uint16_t(1 + (x / 8) % 3));
    std::string before = pixels(0, 12, 639, 35);
    shiftBandLeft(480, 24);
    std::string left = pixels(0, 12, 639, 35);
    for (int row = 0; row < 24; ++row) {
        // Each row of the pixels() text takes 641 characters: 640 pixels and a newline.
        std::string b = before.substr(size_t(row) * 641, 640), l = left.substr(size_t(row) * 641, 640);
        ASSERT_EQ(l.substr(0, 632), b.substr(8, 632)) << row;
        ASSERT_EQ(l.substr(632), std::string(8, '.')) << row;
    }
    // The shift left lost pair 0 for good and cleared pair 79. Shifting back refills pairs 1 to 79
    // and clears pair 0.
    shiftBandRight(480, 24);
    std::string back = pixels(0, 12, 639, 35);
    for (int row = 0; row < 24; ++row) {
        std::string b = before.substr(size_t(row) * 641, 640), r = back.substr(size_t(row) * 641, 640);
        ASSERT_EQ(r.substr(8, 632), b.substr(8, 632)) << row;  // pairs 1-79 restored
        ASSERT_EQ(r.substr(0, 8), std::string(8, '.')) << row;  // pair 0 ends as 0
    }
    EXPECT_EQ(pixels(0, 11, 639, 11), std::string(640, '.') + "\n");  // outside the band untouched
}

TEST_F(Graphics, ScrollRowsMovesCellsOfTheWindow) {
    drawChar(0, 19, 2, 'X');
    drawChar(0, 23, 3, 'Y');
    drawChar(0, 24, 1, 'Z');
    // The window is columns 0 to 79 of rows 19 to 23. X sits on its top row and must vanish
    // instead of landing in row 18, Y moves from row 23 to 22, and Z in row 24 lies outside and
    // stays.
    scrollRowsUp(1, 0, 19, 79, 23, 0);
    EXPECT_EQ(testmachine::textAt(22, 0, 0, 3), "Y");
    EXPECT_EQ(testmachine::cellAttribute(0, 18), 0);  // X left the window
    EXPECT_EQ(testmachine::cellAttribute(0, 23), 0);
    EXPECT_EQ(testmachine::textAt(24, 0, 0, 1), "Z");
    scrollRowsDown(1, 0, 19, 79, 23, 0);
    EXPECT_EQ(testmachine::textAt(23, 0, 0, 3), "Y");
    EXPECT_EQ(testmachine::cellAttribute(0, 19), 0);
}

TEST_F(Graphics, RestoreTextModeLeavesGraphics) {
    restoreTextMode();
    EXPECT_EQ(pc::videoMode(), 3);
}
