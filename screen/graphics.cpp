// Drawing straight into the display page of video mode 0Ah: four banks of
// 8192 bytes, a line of 640 pixels in 80 byte pairs (plane 0 even, plane 1 odd).
#include "screen/graphics.h"

#include <cstring>

#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/video.h"

// Draws characters, lines and bands by writing plane bytes into the display page, and passes
// scrolling and mode changes to the video BIOS. initGraphics must run first: it stores the page
// segment and the two font addresses that the drawing functions read from graphicsState. Those
// functions use the stored segment, while scrolling reads the BIOS byte again, so both reach the
// same page only as long as that byte stays unchanged. Nothing here clips, so callers must pass
// positions on the screen.
GraphicsState graphicsState;

namespace {
constexpr uint16_t kBankBytes = 8192;
constexpr uint16_t kPageBytes = 32768;
constexpr uint16_t kLineBytes = 160;
// From the last bank back to bank 0, one 160-byte row further.
constexpr uint16_t kBankWrap = kPageBytes - kLineBytes;

uint8_t* page() { return pc::hostAddress(pc::FarPtr{graphicsState.displaySegment, 0}); }

uint16_t nextLine(uint16_t offset) {
    offset = uint16_t(offset + kBankBytes);
    if (offset >= kPageBytes) offset = uint16_t(offset - kBankWrap);
    return offset;
}

// The state of one drawLine call. drawLine works on a local copy, which the
// compiler can keep in registers (the display page is written through a byte
// pointer, which may alias anything in memory), and leaves it here at the end.
struct LineState {
    int16_t dx, dy, threshold, error, yStep;
    uint16_t pattern;
    uint8_t mask;
    int patternByte;   // 0 = low byte, 1 = high byte of the pattern word
    uint16_t planes;
    int32_t rowPart;   // (y >> 2) x 160 + (x >> 3) x 2
    int32_t bankPart;  // (y AND 3) x 8192
    // Either 0 or equal to mask, ready to be merged into a plane byte. It must be recomputed
    // whenever mask, patternByte or pattern changes.
    uint8_t patternBit;
};
LineState line;

inline void recomputePatternBit(LineState& l) {
    uint8_t byte = l.patternByte ? uint8_t(l.pattern >> 8) : uint8_t(l.pattern);
    l.patternBit = byte & l.mask;
}

// A clear pattern bit erases the pixel in the chosen planes, and planes not chosen keep their
// bits. With planes = 1, a pixel of colour 2 becomes 3 under a set bit and stays 2 under a clear
// one.
inline void plot(const LineState& l, uint8_t* page) {
    uint8_t* p = page + l.bankPart + l.rowPart;
    if (l.planes & 1) p[0] = uint8_t((p[0] & ~l.mask) | l.patternBit);
    if (l.planes & 2) p[1] = uint8_t((p[1] & ~l.mask) | l.patternBit);
}

inline void stepX(LineState& l) {
    if (l.mask == 0x01) {
        l.rowPart += 2;
        // Adjacent bytes take the low and the high pattern byte in turn, so the pattern repeats
        // every 16 pixels.
        l.patternByte ^= 1;
        l.mask = 0x80;
    } else {
        l.mask >>= 1;
    }
    recomputePatternBit(l);
}

// Moves one pixel line down or up through the banks. Upwards from bank 0 the bank part turns
// negative, which is why it is signed, and the step lands in bank 3 one row back.
inline void stepY(LineState& l) {
    if (l.yStep > 0) {
        l.bankPart += kBankBytes;
        if (l.bankPart == kPageBytes) {
            l.bankPart = 0;
            l.rowPart += kLineBytes;
        }
    } else {
        l.bankPart -= kBankBytes;
        if (l.bankPart < 0) {
            l.bankPart = 3 * kBankBytes;
            l.rowPart -= kLineBytes;
        }
    }
    // Turning the pattern by one bit per line lets a vertical line run through all 16 bits instead
    // of repeating a single one.
    l.pattern = uint16_t((l.pattern >> 1) | (l.pattern << 15));
    recomputePatternBit(l);
}
}  // namespace

void initGraphics(int16_t colour3, int16_t colour2, int16_t colour1, int16_t colour0) {
    // The mode must be set before the colours, since setting it resets the palette registers.
    pc::setVideoMode(0x0A);
    const int16_t colours[4] = {colour3, colour2, colour1, colour0};
    for (int k = 3; k >= 0; --k) pc::setPaletteRegister(uint8_t(k), uint8_t(colours[3 - k]));
    graphicsState.displaySegment = uint16_t((pc::peekByte(pc::kDisplayPageByte) & 6) << 10);
    graphicsState.lowFont = pc::dosGetInterruptVector(0x44);
    graphicsState.highFont = pc::dosGetInterruptVector(0x1F);
}

void drawChar(int16_t column, int16_t row, int16_t attribute, uint8_t character) {
    uint16_t o = uint16_t(row * 320 + column * 2);
    pc::FarPtr glyph = character < 128 ? pc::advance(graphicsState.lowFont, character * 8)
                                       : pc::advance(graphicsState.highFont, (character - 128) * 8);
    const uint8_t* g = pc::hostAddress(glyph);
    uint8_t* p = page();
    for (int i = 0; i < 8; ++i) {
        // A plane that the attribute leaves out is written as 0, so the cell's old content goes
        // and its background becomes colour 0.
        p[o] = (attribute & 1) ? g[i] : 0;
        p[o + 1] = (attribute & 2) ? g[i] : 0;
        o = nextLine(o);
    }
}

void drawLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t pattern, uint16_t planes) {
    // The ends are swapped so that x never decreases and stepX needs one direction only. The
    // pattern therefore starts from the left end, whichever end the caller names first.
    if (int16_t(x1 - x0) < 0) {
        int16_t t = x0;
        x0 = x1;
        x1 = t;
        t = y0;
        y0 = y1;
        y1 = t;
    }
    LineState l;
    l.dx = int16_t(x1 - x0);
    l.threshold = int16_t(l.dx >> 1);
    l.error = 0;
    l.dy = int16_t(y1 - y0);
    l.yStep = 1;
    if (l.dy < 0) {
        l.dy = int16_t(-l.dy);
        l.yStep = -1;
    }
    l.rowPart = (y0 >> 2) * kLineBytes + (x0 >> 3) * 2;
    l.bankPart = (y0 & 3) * kBankBytes;
    // The pattern is tied to the byte columns, not to the first pixel: a line from x = 3 begins
    // with bit 4 of the low pattern byte.
    l.mask = uint8_t(0x80 >> (x0 & 7));
    l.patternByte = 0;
    l.pattern = pattern;
    l.planes = planes;
    recomputePatternBit(l);
    uint8_t* p = page();

    // The longer axis steps every time; the other steps when the summed error passes half the
    // longer extent.
    if (l.dx >= l.dy) {
        int16_t count = l.dx;
        for (;;) {
            plot(l, p);
            if (count == 0) break;
            stepX(l);
            l.error = int16_t(l.error + l.dy);
            if (l.error > l.threshold) {
                l.error = int16_t(l.error - l.dx);
                stepY(l);
            }
            // Leaves before the end point is plotted, so lines that share ends do not draw it
            // twice; a line of length 0 still gets its one pixel. From (0,0) to (4,2) the pixels
            // are (0,0), (1,0), (2,1) and (3,1).
            if (--count == 0) break;
        }
    } else {
        l.threshold = int16_t(l.dy >> 1);
        int16_t count = l.dy;
        for (;;) {
            plot(l, p);
            if (count == 0) break;
            stepY(l);
            l.error = int16_t(l.error + l.dx);
            if (l.error > l.threshold) {
                l.error = int16_t(l.error - l.dy);
                stepX(l);
            }
            if (--count == 0) break;
        }
    }
    line = l;
}

// offset must be the start of a pixel line, since a full 160 bytes are cleared from there on; a
// count of 0 or less does nothing.
void clearBand(uint16_t offset, int16_t lines) {
    uint8_t* p = page();
    for (int16_t i = 0; i < lines; ++i) {
        std::memset(p + offset, 0, kLineBytes);
        offset = nextLine(offset);
    }
}

void shiftBandLeft(uint16_t offset, int16_t lines) {
    uint8_t* p = page();
    for (int16_t i = 0; i < lines; ++i) {
        // Two bytes are one pair, so the line moves by 8 pixels and both planes stay in step. The
        // ranges overlap, which memmove allows.
        std::memmove(p + offset, p + offset + 2, kLineBytes - 2);
        p[offset + 158] = 0;
        p[offset + 159] = 0;
        offset = nextLine(offset);
    }
}

void shiftBandRight(uint16_t offset, int16_t lines) {
    uint8_t* p = page();
    for (int16_t i = 0; i < lines; ++i) {
        std::memmove(p + offset + 2, p + offset, kLineBytes - 2);
        p[offset] = 0;
        p[offset + 1] = 0;
        offset = nextLine(offset);
    }
}

void scrollRowsUp(int16_t n, int16_t leftColumn, int16_t topRow, int16_t rightColumn,
                  int16_t bottomRow, uint8_t fill) {
    // The order changes from column, row here to row, column there. Narrowing to a byte turns a
    // coordinate of -1 into 255, which makes the scroll do nothing, whereas n = -1 clears the
    // whole window.
    pc::scrollWindowUp(uint8_t(n), uint8_t(topRow), uint8_t(leftColumn), uint8_t(bottomRow),
                       uint8_t(rightColumn), fill);
}

void scrollRowsDown(int16_t n, int16_t leftColumn, int16_t topRow, int16_t rightColumn,
                    int16_t bottomRow, uint8_t fill) {
    pc::scrollWindowDown(uint8_t(n), uint8_t(topRow), uint8_t(leftColumn), uint8_t(bottomRow),
                         uint8_t(rightColumn), fill);
}

// Resets the palette as well but leaves the page bytes alone; scrolling has no effect until
// initGraphics runs again.
void restoreTextMode() { pc::setVideoMode(0x03); }
