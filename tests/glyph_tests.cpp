// The character glyphs: readable back off the screen, and drawn as the
// program relies on (the field fill mark, the box-drawing joins).
#include <gtest/gtest.h>

#include <cstring>

#include "pc/glyphs.h"

namespace {
const uint8_t* glyph(int code) { return &pc::glyphs[code * 8]; }
bool pixel(int code, int x, int y) { return (glyph(code)[y] >> (7 - x)) & 1; }
}  // namespace

TEST(Glyphs, EveryPrintableAsciiGlyphIsUnique) {
    for (int a = 32; a < 127; ++a)
        for (int b = 0; b < 256; ++b)
            if (a != b) {
                EXPECT_NE(std::memcmp(glyph(a), glyph(b), 8), 0) << std::hex << a << " looks like " << b;
            }
}

TEST(Glyphs, SpaceIsBlankAndEveryOtherPrintableShowsSomething) {
    for (int y = 0; y < 8; ++y) EXPECT_EQ(glyph(' ')[y], 0);
    for (int c = 33; c < 127; ++c) {
        int set = 0;
        for (int y = 0; y < 8; ++y) set += __builtin_popcount(glyph(c)[y]);
        EXPECT_GE(set, 4) << "character " << char(c);
    }
}

// The empty places of a field show FAh: a small dot in the middle of the cell.
TEST(Glyphs, FieldFillMarkIsASmallCentredDot) {
    const int code = 0xFA;
    int count = 0, x0 = 8, x1 = -1, y0 = 8, y1 = -1;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (pixel(code, x, y)) {
                ++count;
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    ASSERT_GT(count, 0);
    EXPECT_LE(count, 4);
    EXPECT_LE(x1 - x0, 1);
    EXPECT_LE(y1 - y0, 1);
    // Its centre lies within one pixel of the cell's centre (4, 4).
    EXPECT_LE(std::abs((x0 + x1 + 1) - 8), 2) << "columns " << x0 << "-" << x1;
    EXPECT_LE(std::abs((y0 + y1 + 1) - 8), 2) << "rows " << y0 << "-" << y1;
}

// Box-drawing characters join their neighbours: a line leaving the cell
// upwards meets the line that leaves the cell above downwards, and so on.
TEST(Glyphs, BoxDrawingLinesReachTheEdgesTheyJoin) {
    struct Box {
        int code;
        int up, down, left, right;  // 0 none, 1 single, 2 double
    };
    const Box boxes[] = {
        {0xB3, 1, 1, 0, 0}, {0xB4, 1, 1, 1, 0}, {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0},
        {0xB8, 0, 1, 2, 0}, {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
        {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xBF, 0, 1, 1, 0}, {0xC0, 1, 0, 0, 1}, {0xC1, 1, 0, 1, 1},
        {0xC2, 0, 1, 1, 1}, {0xC3, 1, 1, 0, 1}, {0xC4, 0, 0, 1, 1}, {0xC5, 1, 1, 1, 1}, {0xC6, 1, 1, 0, 2},
        {0xC7, 2, 2, 0, 1}, {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
        {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2}, {0xD0, 2, 0, 1, 1},
        {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1}, {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2},
        {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1}, {0xD8, 1, 1, 2, 2}, {0xD9, 1, 0, 1, 0}, {0xDA, 0, 1, 0, 1},
    };
    // What a line of each kind looks like where it crosses the cell's edge:
    // vertical lines as the set columns of row 0 or 7, horizontal ones as
    // the set rows of column 0 or 7.
    const uint8_t verticalEdge[3] = {0x00, 0x18, 0x66};
    const uint8_t horizontalEdge[3] = {0x00, 0x10, 0x28};
    auto columnBits = [](int code, int x) {
        uint8_t bits = 0;
        for (int y = 0; y < 8; ++y)
            if (pixel(code, x, y)) bits |= uint8_t(0x80 >> y);
        return bits;
    };
    for (const Box& b : boxes) {
        EXPECT_EQ(glyph(b.code)[0], verticalEdge[b.up]) << std::hex << "top edge of " << b.code;
        EXPECT_EQ(glyph(b.code)[7], verticalEdge[b.down]) << std::hex << "bottom edge of " << b.code;
        EXPECT_EQ(columnBits(b.code, 0), horizontalEdge[b.left]) << std::hex << "left edge of " << b.code;
        EXPECT_EQ(columnBits(b.code, 7), horizontalEdge[b.right]) << std::hex << "right edge of " << b.code;
        // No part of the character floats free of the lines it joins: every
        // set pixel connects to an edge of the cell.
        bool reach[8][8] = {};
        bool grew = true;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                reach[y][x] = pixel(b.code, x, y) && (x == 0 || x == 7 || y == 0 || y == 7);
        while (grew) {
            grew = false;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    if (reach[y][x] || !pixel(b.code, x, y)) continue;
                    bool next = (x > 0 && reach[y][x - 1]) || (x < 7 && reach[y][x + 1]) ||
                                (y > 0 && reach[y - 1][x]) || (y < 7 && reach[y + 1][x]);
                    if (next) reach[y][x] = grew = true;
                }
        }
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(reach[y][x], pixel(b.code, x, y)) << std::hex << b.code << " pixel " << x << "," << y;
    }
}

TEST(Glyphs, BlocksFillTheirPartOfTheCell) {
    for (int y = 0; y < 8; ++y) {
        EXPECT_EQ(glyph(0xDB)[y], 0xFF);
        EXPECT_EQ(glyph(0xDC)[y], y >= 4 ? 0xFF : 0x00);
        EXPECT_EQ(glyph(0xDD)[y], 0xF0);
        EXPECT_EQ(glyph(0xDE)[y], 0x0F);
        EXPECT_EQ(glyph(0xDF)[y], y < 4 ? 0xFF : 0x00);
    }
}
