// The emulated PC: far pointers, the machine layout and start-up, the port
// log, the keyboard with the host's close and termination, the mouse, and
// the video BIOS.
#include <cstring>
#include <string>

#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/mouse.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "pc/video.h"
#include "tests/machine.h"

using namespace pc;

namespace {
// Each boots the machine for every test.
class MachineStart : public testmachine::MachineTest {};
class PortLog : public testmachine::MachineTest {};
class BiosKeyboard : public testmachine::MachineTest {};
class CloseAndTermination : public testmachine::MachineTest {};
class MouseEvents : public testmachine::MachineTest {};
class VideoBios : public testmachine::MachineTest {};
}  // namespace

TEST(FarPtr, AdvanceNormalises) {
    struct Case {
        FarPtr from;
        int32_t bytes;
        FarPtr expected;
    };
    // 5200 is 0x1450, so 3000:0000 moves on by 0x145 paragraphs and nothing is left for the
    // offset. 1000:FFFF is linear 0x1FFFF, and one byte more carries into the segment as
    // 2000:0000.
    const Case cases[] = {
        {{0x3000, 0}, 5200, {0x3145, 0}},
        {{0x3145, 0}, 16384, {0x3545, 0}},
        {{0x1234, 0x0005}, 0, {0x1234, 0x0005}},
        {{0x1000, 0xFFFF}, 1, {0x2000, 0x0000}},
        {{0x0000, 0x0010}, -17, {0xFFFF, 0x000F}},  // wraps below 0 to the top of 1 MiB
        {{0xFFFF, 0x000F}, 1, {0x0000, 0x0000}},
        {{0x3000, 0x0000}, 7, {0x3000, 0x0007}},
    };
    for (const Case& c : cases) {
        FarPtr got = advance(c.from, c.bytes);
        EXPECT_EQ(got, c.expected) << std::hex << c.from.segment << ":" << c.from.offset << " + "
                                   << std::dec << c.bytes;
        // Many segment and offset pairs name the same byte. Holding the offset to 0-15 leaves one
        // pair for each address, so normalised pointers can be compared field by field.
        EXPECT_LT(got.offset, 16);
    }
}

TEST(FarPtr, LinearAndDistance) {
    // 0x12340 + 0x5678. In the next check 0xFFFF0 + 0x10 gives 0x100000, which no longer fits 20
    // bits.
    EXPECT_EQ(linearOf(FarPtr{0x1234, 0x5678}).value, 0x179B8u);
    EXPECT_EQ(linearOf(FarPtr{0xFFFF, 0x0010}).value, 0u);  // wraps at 1 MiB
    // The expected pointer stands in its own parentheses because the preprocessor would otherwise
    // split the macro's arguments at the comma inside the braces.
    EXPECT_EQ(normalise(FarPtr{0x1000, 0x1234}), (FarPtr{0x1123, 0x0004}));
    // Counted from the first pointer to the second: 0x145 paragraphs of 16 bytes are 5200, and
    // swapping the two turns the sign.
    EXPECT_EQ(distance(FarPtr{0x3000, 0}, FarPtr{0x3145, 0}), 5200);
    EXPECT_EQ(distance(FarPtr{0x3145, 0}, FarPtr{0x3000, 0}), -5200);
}

TEST_F(MachineStart, LaysOutVectorsAndBiosData) {
    EXPECT_EQ(dosGetInterruptVector(0x44), kLowFont);
    EXPECT_EQ(dosGetInterruptVector(0x1F), kHighFont);
    EXPECT_EQ(peekByte(kDisplayPageByte), 0x06);
    EXPECT_EQ(displayPage(), (FarPtr{0x1800, 0}));
    // Offset 2 of the PSP holds the segment just past the program's memory block. The free memory
    // size is counted up to it: (0xA000 - 0x3000) * 16 = 458752.
    EXPECT_EQ(peekWord(FarPtr{0x2000, 2}), 0xA000);
    EXPECT_EQ(peekByte(kMotorTimeout), 0);
    EXPECT_EQ(peekByte(kMotorStatus), 0);
}

namespace {
// recordArgs has the shape of a main function, so it leaves what it was given here for the test to
// read after the run.
int seenArgc;
std::string seenWords;
int recordArgs(int argc, char** argv) {
    seenArgc = argc;
    seenWords.clear();
    // The bar after each word shows where words end, so an empty word would appear as two bars in
    // a row.
    for (int i = 0; i < argc; ++i) seenWords += std::string(argv[i]) + "|";
    return 0;
}
}  // namespace

TEST_F(MachineStart, ComputesFreeMemory) {
    runProgramWithTail(recordArgs, "MURMEX", "");
    EXPECT_EQ(freeMemoryStart, (FarPtr{0x3000, 0}));
    EXPECT_EQ(freeMemoryBytes, 458752);
    // A smaller block, 0x3000 to 0x3200, shows that the size follows the layout. The program has
    // to run again before the new figure is read.
    testmachine::boot(Layout{.pspSegment = 0x2000, .freeSegment = 0x3000, .blockEndSegment = 0x3200});
    runProgramWithTail(recordArgs, "MURMEX", "");
    EXPECT_EQ(freeMemoryBytes, 0x200 * 16);
}

TEST_F(MachineStart, SplitsTheCommandTailIntoAtMost32Words) {
    runProgramWithTail(recordArgs, "MURPLAY", "  a.mur\tb  /d c ");
    EXPECT_EQ(seenArgc, 5);
    EXPECT_EQ(seenWords, "MURPLAY|a.mur|b|/d|c|");
    std::string many;
    // Each turn adds a digit and a space, so the tail is 80 characters long, the length byte
    // expected below.
    for (int i = 0; i < 40; ++i) many += std::to_string(i % 10) + " ";
    runProgramWithTail(recordArgs, "MURPLAY", many.c_str());
    // The program name counts as one of the 32, so 31 of the 40 words get through.
    EXPECT_EQ(seenArgc, 32);
    // The tail reaches the PSP as DOS keeps it: a length byte, text, CR.
    EXPECT_EQ(peekByte(FarPtr{0x2000, 0x80}), 80);
    EXPECT_EQ(peekByte(FarPtr{0x2000, 0x81 + 80}), 0x0D);
}

TEST_F(PortLog, KeepsPortsAndTheInterruptFlag) {
    disableInterrupts();
    EXPECT_FALSE(interruptsEnabled());
    outPort(0xF2, 0x80);
    enableInterrupts();
    // An ASSERT, because the lines below index the log and must not run on a shorter one.
    ASSERT_EQ(portLog().size(), 3u);
    EXPECT_EQ(portLog()[0].kind, PortEvent::DisableInterrupts);
    EXPECT_EQ(portLog()[1], (PortEvent{PortEvent::Out, 0xF2, 0x80}));
    EXPECT_EQ(portLog()[2].kind, PortEvent::EnableInterrupts);
}

TEST_F(BiosKeyboard, KeepsOrderAndPeekDoesNotTake) {
    EXPECT_FALSE(biosKeyWaiting());
    testmachine::pressKeys({key::F1, 'a'});
    EXPECT_TRUE(biosKeyWaiting());
    // Asked twice on purpose: a peek that took the key would make the first read below return 'a'.
    EXPECT_TRUE(biosKeyWaiting());
    EXPECT_EQ(biosReadKey(), key::F1);
    EXPECT_EQ(biosReadKey(), KeyCode('a'));
    // The queue is empty by now, so the read would wait and false is the right result.
    EXPECT_FALSE(testmachine::runUntilOutOfKeys([] { biosReadKey(); }));
}

TEST_F(CloseAndTermination, CloseArrivesAsEscAndFlag) {
    requestClose();
    EXPECT_EQ(biosReadKey(), key::Esc);
    EXPECT_TRUE(takeCloseRequest());
    EXPECT_FALSE(takeCloseRequest());
}

TEST_F(CloseAndTermination, KeysTypedBeforeACloseComeFirst) {
    testmachine::pressKeys({key::ctrl('c')});
    requestClose();
    EXPECT_FALSE(takeCloseRequest());  // counts once its Esc is read
    EXPECT_EQ(biosReadKey(), key::ctrl('c'));
    EXPECT_FALSE(takeCloseRequest());
    // The queue now holds the close's Esc and then the typed one. Only the place in the queue
    // tells them apart, so the flag must come with the first and stay off after the second.
    testmachine::pressKeys({key::Esc});  // a typed Esc is no close
    EXPECT_EQ(biosReadKey(), key::Esc);
    EXPECT_TRUE(takeCloseRequest());
    EXPECT_EQ(biosReadKey(), key::Esc);
    EXPECT_FALSE(takeCloseRequest());
}

TEST_F(CloseAndTermination, TerminationTakesThePlaceOfUnreadKeysAndThenNothingWaits) {
    testmachine::pressKeys({'r', key::Enter});
    requestTermination();
    requestTermination();  // only the first counts
    EXPECT_TRUE(terminationRequested());
    EXPECT_FALSE(terminating());  // until its Esc is read
    // One key proves two things: 'r' and Enter are gone, and the second request added no Esc of
    // its own.
    EXPECT_EQ(keysWaiting(), 1);
    EXPECT_EQ(biosReadKey(), key::Esc);
    EXPECT_TRUE(terminating());
    EXPECT_FALSE(takeCloseRequest());  // a termination is no close
    // The test host throws when a read would wait; these come at once.
    EXPECT_EQ(biosReadKey(), key::Esc);
    EXPECT_EQ(biosReadKey(), key::Esc);
    testmachine::pressKeys({'y'});  // keys still come in order
    EXPECT_EQ(biosReadKey(), 'y');
}

TEST_F(CloseAndTermination, ASecondCloseWhileTheFirstWaitsAddsNothing) {
    requestClose();
    requestClose();
    EXPECT_EQ(keysWaiting(), 1);
    EXPECT_EQ(biosReadKey(), key::Esc);
    requestClose();  // the first one's Esc has been read: this one counts
    EXPECT_EQ(keysWaiting(), 1);
}

TEST_F(MouseEvents, AreKeptOnlyWhileTheProgramListens) {
    const MouseEvent click{MouseEvent::Click, 10, 20, 0, false}, wheel{MouseEvent::Wheel, 0, 0, -2, true};
    MouseEvent got{};
    pushMouseEvent(click);  // nobody listens: dropped
    listenToMouse(true);
    EXPECT_FALSE(takeMouseEvent(got));
    pushMouseEvent(click);
    pushMouseEvent(wheel);
    EXPECT_EQ(mouseEventsWaiting(), 2);
    ASSERT_TRUE(takeMouseEvent(got));
    EXPECT_EQ(got.kind, MouseEvent::Click);
    EXPECT_EQ(got.x, 10);
    EXPECT_EQ(got.y, 20);
    // The wheel event is still waiting, so two events are there to be thrown away when listening
    // stops.
    pushMouseEvent(click);
    listenToMouse(false);  // what waits goes with it
    EXPECT_EQ(mouseEventsWaiting(), 0);
    listenToMouse(true);
    for (int i = 0; i < 40; ++i) pushMouseEvent(wheel);
    EXPECT_EQ(mouseEventsWaiting(), 16) << "a few wait; the rest is dropped";
    listenToMouse(false);
}

TEST_F(VideoBios, ModeSetClearsPageAndResetsPalette) {
    // Every pixel starts out non-zero, so the zeros read at the first and last pixel can only come
    // from the mode set.
    fillMemory(displayPage(), 0xFF, kDisplayPageBytes);
    setVideoMode(0x0A);
    EXPECT_EQ(pixelColour(0, 0), 0);
    EXPECT_EQ(pixelColour(639, 199), 0);
    setPaletteRegister(3, 14);
    EXPECT_EQ(paletteRegister(3), 14);
    setVideoMode(0x03);
    EXPECT_EQ(videoMode(), 3);
}

namespace {
// Fills cell row r with colour (r mod 3) + 1 over columns 0-79.
void paintRows() {
    uint8_t* page = hostAddress(displayPage());
    for (int y = 0; y < 200; ++y) {
        // Colours run 1 to 3 and never 0, so a blanked row stands out, and neighbouring rows
        // differ, so a move by one row shows.
        uint8_t c = uint8_t((y / 8) % 3 + 1);
        uint32_t start = uint32_t(y & 3) * 8192 + uint32_t(y >> 2) * 160;
        for (int pair = 0; pair < 80; ++pair) {
            // Eight pixels take a byte pair: the even byte holds bit 0 of their colours, the odd
            // byte bit 1. Colour 2 is therefore 0 followed by 0xFF.
            page[start + pair * 2] = (c & 1) ? 0xFF : 0;
            page[start + pair * 2 + 1] = (c & 2) ? 0xFF : 0;
        }
    }
}
}  // namespace

TEST_F(VideoBios, ScrollUpAndDownMoveCellRowsInsideTheWindow) {
    setVideoMode(0x0A);
    paintRows();
    // The arguments are the number of rows, then top, left, bottom and right of the window, both
    // ends included, and the fill.
    scrollWindowUp(1, 19, 0, 23, 79, 0);
    for (int row = 18; row <= 24; ++row) {
        // Rows 18 and 24 lie just outside and keep their colour. Inside, row 19 shows what row 20
        // had, (20 % 3) + 1 = 3, and row 23 is blank.
        int expected = row < 19 || row > 23 ? (row % 3) + 1 : row == 23 ? 0 : ((row + 1) % 3) + 1;
        for (int line = 0; line < 8; ++line)
            EXPECT_EQ(pixelColour(100, row * 8 + line), expected) << "row " << row << " line " << line;
    }
    // Painted afresh, since the scroll above left shifted colours and a blank row 23.
    paintRows();
    scrollWindowDown(1, 19, 0, 23, 79, 0);
    for (int row = 18; row <= 24; ++row) {
        int expected = row < 19 || row > 23 ? (row % 3) + 1 : row == 19 ? 0 : ((row - 1) % 3) + 1;
        EXPECT_EQ(pixelColour(5, row * 8 + 3), expected) << "row " << row;
    }
    paintRows();
    scrollWindowUp(1, 19, 10, 23, 20, 0);  // columns outside the window stay
    // Columns 10-20 cover pixels 80 to 167, so these four reads sit on either side of both edges.
    // Row 23 is the one blanked by the scroll.
    EXPECT_EQ(pixelColour(79, 23 * 8), (23 % 3) + 1);
    EXPECT_EQ(pixelColour(80, 23 * 8), 0);
    EXPECT_EQ(pixelColour(167, 23 * 8), 0);
    EXPECT_EQ(pixelColour(168, 23 * 8), (23 % 3) + 1);
}
