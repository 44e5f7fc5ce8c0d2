// The waveform window on display-page pixels, its 8-column steps and the
// position read-out of row 0.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "editor/state.h"
#include "editor/waveform.h"
#include "pc/video.h"
#include "screen/graphics.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

using testmachine::textAt;

namespace {
constexpr int32_t kBufferBytes = 8000;
constexpr uint8_t kGuard = 0xFF;  // density 8: drawn at y 17 if it were ever read
constexpr int kGuardBytes = 700;

// The editor started with a SampleBuffer of kBufferBytes, on a blank
// screen, guard bytes on both sides of the buffer.
class Waveform : public testmachine::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        testmachine::startEditor(kNameTableBytes + kBufferBytes);
        initGraphics(14, 12, 9, 0);
        pc::fillMemory(pc::advance(editorState.sampleBufferStart, -kGuardBytes), kGuard, kGuardBytes);
        pc::fillMemory(samplePointer(kBufferBytes), kGuard, kGuardBytes);
    }
    void fill(int32_t pos, int32_t n, uint8_t value) {
        for (int32_t i = 0; i < n; ++i) pc::pokeByte(samplePointer(pos + i), value);
    }
    void redraw(int32_t offset) {
        clearBand(kWaveformBand, kWaveformBandLines);
        drawWaveform(offset);
    }
    // Colours of column x, pixel lines 12 to 35.
    static std::string column(int x) {
        std::string s;
        for (int y = 12; y <= 35; ++y) s += ".123"[pc::pixelColour(x, y)];
        return s;
    }
    // A column holding one pixel of colour c at line y.
    static std::string point(int y, char c) {
        std::string s(24, '.');
        s[size_t(y - 12)] = c;
        return s;
    }
    // A mark line in column x over a flat line at 33 of colour c: pixel
    // (x, 17 + j) is set when x + j is even; the line stops above 33.
    static std::string dotted(int x, char c) {
        std::string s(24, '.');
        for (int y = 17; y < 33; ++y) s[size_t(y - 12)] = ((x + y - 17) % 2 == 0) ? '1' : '.';
        s[33 - 12] = c;
        return s;
    }
    static std::vector<std::string> band() {
        std::vector<std::string> b;
        for (int x = 0; x < 640; ++x) b.push_back(column(x));
        return b;
    }
    static int pixelsIn(int x0, int x1) {
        int n = 0;
        for (int x = x0; x <= x1; ++x)
            for (char c : column(x)) n += c != '.';
        return n;
    }
};
}  // namespace

TEST_F(Waveform, ByteDensityCountsOneBits) {
    struct Case {
        uint8_t byte, density;
    };
    const Case cases[] = {{0x00, 0}, {0x01, 1}, {0x80, 1}, {0x0F, 4}, {0xF0, 4}, {0x55, 4},
                          {0xAA, 4}, {0x7F, 7}, {0xFE, 7}, {0xFF, 8}, {0x99, 4}, {0x07, 3}};
    for (const Case& c : cases) EXPECT_EQ(byteDensity(c.byte), c.density) << int(c.byte);
}

TEST_F(Waveform, HeightsOfTheDensities) {
    struct Case {
        uint8_t byte;
        int y;
    };
    const Case cases[] = {{0x00, 33}, {0x0F, 25}, {0xF0, 25}, {0x55, 25}, {0xFF, 17}, {0x01, 31}, {0x7F, 19}};
    // Runs of 40 equal bytes: a flat stretch at the byte's height.
    int32_t pos = 0;
    for (const Case& c : cases) {
        fill(pos, 40, c.byte);
        pos += 40;
    }
    redraw(0);
    pos = 0;
    for (const Case& c : cases) {
        for (int x = pos + 1; x < pos + 38; ++x) ASSERT_EQ(column(x), point(c.y, '2')) << int(c.byte) << " x " << x;
        pos += 40;
    }
}

TEST_F(Waveform, ClearedBufferIsAFlatLineAt33InColour2) {
    redraw(1000);
    for (int x = 0; x < 639; ++x) ASSERT_EQ(column(x), point(33, '2')) << x;
    // The last segment's far end is not plotted.
    EXPECT_EQ(column(639), std::string(24, '.'));
}

TEST_F(Waveform, BlockColourAndDottedMarkLines) {
    editorState.markStart = 100;
    editorState.markEnd = 200;
    redraw(0);
    // Segment x plots column x - 1 of a flat line: segments 101 to 199 are colour 3.
    for (int x = 0; x < 639; ++x) {
        if (x == 100 || x == 200) continue;
        char c = (x >= 100 && x <= 198) ? '3' : '2';
        ASSERT_EQ(column(x), point(33, c)) << x;
    }
    EXPECT_EQ(column(100), dotted(100, '3'));
    EXPECT_EQ(column(200), dotted(200, '2'));
}

TEST_F(Waveform, OneMarkAloneColoursFromZeroOrNothing) {
    editorState.markEnd = 300;  // start unset (-1): everything from 0 to the end mark
    redraw(0);
    EXPECT_EQ(column(0), point(33, '3'));
    EXPECT_EQ(column(298), point(33, '3'));
    EXPECT_EQ(column(299), point(33, '2'));

    editorState.markEnd = -1;
    editorState.markStart = 300;
    redraw(0);
    for (int x = 0; x < 639; ++x)
        if (x != 300) {
            ASSERT_EQ(column(x), point(33, '2')) << x;
        }
}

TEST_F(Waveform, MarksAtTheWindowEdgesShowNoLineUntilAStepBringsOneIn) {
    editorState.markStart = 0;
    editorState.markEnd = 639;
    redraw(0);
    EXPECT_EQ(column(0), point(33, '3'));  // segment 1 lies inside the block
    EXPECT_EQ(column(637), point(33, '3'));
    EXPECT_EQ(column(638), point(33, '2'));  // segment 639 ends on the end mark
    EXPECT_EQ(column(639), std::string(24, '.'));
    // The mark of column 639 moves to 631 with a step and shows there, as a
    // full drawing of the new window would show it.
    stepWindowForward();
    EXPECT_EQ(column(631), dotted(631, '2'));

    editorState.viewOffset = 0;
    editorState.markStart = -1;
    editorState.markEnd = 647;  // outside the window at offset 0
    redraw(0);
    EXPECT_EQ(pixelsIn(0, 639), 639);  // the line only
    stepWindowForward();
    EXPECT_EQ(editorState.viewOffset, 8);
    EXPECT_EQ(column(639), dotted(639, '.'));  // now in column 639
    EXPECT_EQ(column(631), point(33, '3'));
}

TEST_F(Waveform, WaitingKeyStopsBeforeAnySegmentButMarksAreDrawn) {
    fill(0, 640, 0x0F);
    editorState.markStart = 50;
    editorState.markEnd = 400;
    pc::pushKey('w');
    redraw(0);
    EXPECT_EQ(pc::keysWaiting(), 1);  // the key is left for the command loop
    for (int x = 0; x < 640; ++x) {
        std::string c = column(x);
        if (x == 50 || x == 400) {
            EXPECT_EQ(c, dotted(x, '.')) << x;
        } else {
            ASSERT_EQ(c, std::string(24, '.')) << x;
        }
    }
}

TEST_F(Waveform, StepsAgreeWithAFullDrawingOfTheSameWindow) {
    struct Case {
        const char* name;
        bool smooth;  // neighbours differ by at most one density step
    };
    const Case cases[] = {{"smooth", true}, {"rough", false}};
    for (const Case& c : cases) {
        static const uint8_t kByDensity[9] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
        int d = 4;
        for (int32_t p = 0; p < kBufferBytes; ++p) {
            uint32_t r = uint32_t(p) * 2654435761u >> 13;
            if (c.smooth)
                d = std::max(0, std::min(8, d + int(r % 3) - 1));
            else
                d = int(r % 9);
            pc::pokeByte(samplePointer(p), kByDensity[d]);
        }
        // Marks in columns 0 and 639 of the first, full drawing (where it
        // shows no line), which then scroll through the whole window.
        editorState.markStart = 2000;
        editorState.markEnd = 2639;
        for (int forward = 0; forward < 2; ++forward) {
            editorState.viewOffset = 2000;
            redraw(editorState.viewOffset);
            for (int step = 0; step < 90; ++step) {
                if (forward)
                    stepWindowForward();
                else
                    stepWindowBack();
                std::vector<std::string> stepped = band();
                static uint8_t saved[pc::kDisplayPageBytes];
                uint8_t* page = pc::hostAddress(pc::displayPage());
                std::memcpy(saved, page, sizeof saved);
                redraw(editorState.viewOffset);
                std::vector<std::string> full = band();
                // Go on from the stepped picture, as the editor does.
                std::memcpy(page, saved, sizeof saved);
                for (int x = 1; x < 639; ++x)
                    ASSERT_EQ(stepped[size_t(x)], full[size_t(x)])
                        << c.name << (forward ? " forward" : " back") << " step " << step << " column " << x;
                // At the edge the steps keep what the shift brought in: a
                // mark line, or the part of a segment that leads out of the
                // window. After a back step that is always the point of
                // column 639; after a forward step it is the part of a steep
                // segment beyond its middle, never there on smooth data.
                int32_t edgePos = editorState.viewOffset;
                bool markAtEdge = edgePos == editorState.markStart || edgePos == editorState.markEnd;
                if (forward && c.smooth && !markAtEdge) {
                    ASSERT_EQ(stepped[0], full[0]) << c.name << " step " << step;
                }
            }
        }
    }
}

TEST_F(Waveform, StepsMoveTheViewOffsetByEight) {
    editorState.viewOffset = 100;
    stepWindowForward();
    EXPECT_EQ(editorState.viewOffset, 108);
    stepWindowBack();
    stepWindowBack();
    EXPECT_EQ(editorState.viewOffset, 92);
}

// Positions outside the SampleBuffer are neither read nor plotted.
TEST_F(Waveform, NothingIsDrawnBeforePositionZero) {
    redraw(-300);
    EXPECT_EQ(pixelsIn(0, 299), 0);  // the guard bytes before the buffer are not read
    EXPECT_EQ(column(300), point(33, '2'));
    EXPECT_EQ(column(638), point(33, '2'));

    redraw(-640);  // a window wholly before the buffer
    EXPECT_EQ(pixelsIn(0, 639), 0);
}

// Past the end of the recording the window goes on showing the buffer's
// bytes, the ones W plays there, up to the end of the SampleBuffer.
TEST_F(Waveform, GraphShowsTheBufferPastTheRecordingUpToItsEnd) {
    struct Case {
        const char* name;
        int32_t bufferBytes, offset;
        int firstHigh;   // first column whose point is at y 17 (the FFh bytes behind the recording), -1: none
        int lastColumn;  // the last column with a pixel, -1: none
    };
    const Case cases[] = {
        {"the end of a full buffer: guard bytes follow", kBufferBytes, kBufferBytes - 300, -1, 298},
        {"a shorter recording: buffer bytes follow", 1000, 500, 500, 638},
        {"a window wholly after the recording", 1000, 1000, 0, 638},
        {"no recording at all", 0, 0, 0, 638},
        {"past the recording up to the buffer's end", 1000, kBufferBytes - 300, 0, 298},
        {"a window wholly after the buffer", 1000, kBufferBytes, -1, -1},
    };
    for (const Case& c : cases) {
        fill(0, kBufferBytes, 0x00);
        if (c.bufferBytes < kBufferBytes) fill(c.bufferBytes, kBufferBytes - c.bufferBytes, 0xFF);
        editorState.bufferBytes = c.bufferBytes;
        redraw(c.offset);
        if (c.firstHigh > 0) {
            EXPECT_EQ(column(c.firstHigh - 2), point(33, '2')) << c.name << ": the recording";
        }
        if (c.firstHigh >= 0) {
            // The step from 00h to FFh is one segment; from there on a flat
            // line at 17 up to the last column.
            for (int x = c.firstHigh + 1; x < c.lastColumn; ++x)
                ASSERT_EQ(column(x), point(17, '2')) << c.name << " column " << x;
        }
        if (c.lastColumn >= 0) {
            EXPECT_NE(pixelsIn(c.lastColumn, c.lastColumn), 0) << c.name;
        }
        EXPECT_EQ(pixelsIn(c.lastColumn + 1, 639), 0) << c.name << " at " << c.offset;
    }
}

TEST_F(Waveform, StepsPastTheEndOfTheBufferReadNothingOutside) {
    editorState.viewOffset = kBufferBytes - 640;
    redraw(editorState.viewOffset);
    stepWindowForward();  // the window now reaches 8 bytes past the buffer
    EXPECT_EQ(pixelsIn(632, 639), 0);
    editorState.viewOffset = 0;
    redraw(0);
    stepWindowBack();
    EXPECT_EQ(pixelsIn(0, 7), 0);
}

// A Right step near the end of a recording shorter than the buffer brings
// in the buffer's bytes behind it, as a full drawing of that window shows.
TEST_F(Waveform, StepPastTheRecordingShowsTheBytesBehindIt) {
    fill(0, kBufferBytes, 0x00);
    fill(1000, kBufferBytes - 1000, 0xFF);
    editorState.bufferBytes = 1000;
    editorState.viewOffset = 1000 - 640;
    redraw(editorState.viewOffset);
    stepWindowForward();
    for (int x = 633; x < 639; ++x) EXPECT_EQ(column(x), point(17, '2')) << x;
}

TEST_F(Waveform, PositionReadOutInBytesAndSeconds) {
    struct Case {
        int32_t viewOffset;
        int16_t bytesPerSecond;
        const char* bytes;    // columns 21-27
        const char* seconds;  // columns 35-45
    };
    const Case cases[] = {
        {0, 3600, "    320", "      0.088"},
        {4800, 3600, "   5120", "      1.422"},
        {453000, 3600, " 453320", "    125.922"},
        {-320, 3600, "      0", "      0.000"},
        {-540, 3600, "   -220", "     -0.061"},  // the centre below 0: signed
        {-640, 3600, "   -320", "     -0.088"},
        {-640, 1000, "   -320", "     -0.320"},
        {3280, 1000, "   3600", "      3.600"},
        {0, 0, "    320", "      0.000"},  // a damaged speed of 0 divides to 0
        {0, -1000, "    320", "     -0.320"},
        {0, 3600, "    320", "      0.088"},  // a sign drawn before is gone again
    };
    for (const Case& c : cases) {
        editorState.viewOffset = c.viewOffset;
        editorState.bytesPerSecond = c.bytesPerSecond;
        showPosition();
        EXPECT_EQ(textAt(0, 21, 27, 2), c.bytes) << c.viewOffset << " at " << c.bytesPerSecond;
        EXPECT_EQ(textAt(0, 35, 45, 2), c.seconds) << c.viewOffset << " at " << c.bytesPerSecond;
    }
}
