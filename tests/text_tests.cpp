// Texts, number formatting and the field editors.
#include <cstring>
#include <string>

#include "pc/keyboard.h"
#include "screen/graphics.h"
#include "screen/text.h"
#include "tests/machine.h"

using namespace pc::key;
using testmachine::pressKeys;
using testmachine::textAt;

// Checks number formatting as plain functions, then the field editors and drawText on a simulated
// screen and keyboard. Keys are queued before an editor is called; it takes them until one ends
// the field, and the tests compare the returned text or number, the exit and the cells left on
// screen. Where the keys run out on purpose, runUntilOutOfKeys stops the editor in mid-edit so
// that the field can be seen with its cursor. Byte 0xFA is the fill mark for unused cells.
TEST(Format, RightAlignedAndCut) {
    struct Case {
        int32_t value;
        int16_t width;
        bool wide;
        const char* expected;
    };
    // Too wide a number loses its leading digits: 1234 in 3 places gives "234". The rows for the
    // 16-bit formatter hold values that fit int16_t, so the cast below changes nothing.
    const Case cases[] = {
        {0, 3, false, "  0"},         {1234, 3, false, "234"},  {1777, 4, true, "1777"},
        {5, 9, true, "        5"},    {123456, 4, true, "3456"}, {32767, 7, false, "  32767"},
        {2147483647, 10, true, "2147483647"}, {0, 1, true, "0"},
    };
    for (const Case& c : cases) {
        char out[130];
        // Filled with 'x' so that the formatter must write its own NUL; without it the comparison
        // would run on into the filler.
        std::memset(out, 'x', sizeof out);
        if (c.wide)
            formatDecimal32(c.value, c.width, out);
        else
            formatDecimal16(int16_t(c.value), c.width, out);
        EXPECT_STREQ(out, c.expected) << c.value << " in " << c.width;
    }
    char wide[130];
    formatDecimal32(42, 128, wide);
    EXPECT_EQ(std::strlen(wide), 128u);
    // Width 128 puts 126 blanks in front, so the two digits start at index 126.
    EXPECT_EQ(std::string(wide + 126), "42");
}

namespace {
class Field : public testmachine::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // Attributes 1 to 3 need graphics set up first; the cell checks below tell them apart.
        initGraphics(14, 12, 9, 0);
    }
    // Runs editLine on `initial` with the keys; returns the text handed back.
    std::string edit(const char* initial, int16_t width, std::initializer_list<pc::KeyCode> keys,
                     FieldExit* exit = nullptr) {
        char buffer[130] = {};
        std::strcpy(buffer, initial);
        pressKeys(keys);
        // The field stands at column 0 of row 5 in attribute 2, which the screen checks after
        // edit() rely on.
        FieldExit r = editLine(buffer, width, 0, 5, 2);
        if (exit) *exit = r;
        return buffer;
    }
};
}  // namespace

TEST_F(Field, EmptyFieldShowsFillMarksAndCursor) {
    char buffer[8] = {};
    bool finished = testmachine::runUntilOutOfKeys([&] { editLine(buffer, 5, 10, 3, 2); });
    EXPECT_FALSE(finished);
    // The cursor cell shows the fill mark in attribute 1, the rest in 2.
    EXPECT_EQ(textAt(3, 10, 10, 1), "\xFA");
    EXPECT_EQ(textAt(3, 11, 14, 2), "\xFA\xFA\xFA\xFA");
    // cellAttribute takes the column first, unlike textAt. Column 15 is the first cell behind the
    // five of the field and must stay untouched.
    EXPECT_EQ(testmachine::cellAttribute(15, 3), 0);
}

TEST_F(Field, KeysEditInPlace) {
    struct Case {
        const char* initial;
        int16_t width;
        std::initializer_list<pc::KeyCode> keys;
        const char* expected;
        FieldExit exit;
    };
    // Typing overwrites instead of inserting: '5' and '0' turn "3600" into "5000". Text longer
    // than the field is cut to its width.
    const Case cases[] = {
        {"", 5, {Enter}, "", Next},
        {"AB", 5, {End, 'C', Enter}, "ABC", Next},
        {"AB", 5, {Right, Right, Right, Right, 'C', Enter}, "ABC", Next},  // Right stops at the first fill mark
        {"ABCDE", 5, {End, 'X', Enter}, "ABCDE", Next},                    // a character at position 5 is ignored
        {"ABCDE", 5, {End, Backspace, Enter}, "ABCD", Next},
        {"ABCDE", 5, {Right, Backspace, 'Z', Enter}, "ZCDE", Next},        // Backspace on 1: "BCDE", cursor 0
        {"ABCDE", 5, {Right, Backspace, Enter}, "BCDE", Next},
        {"ABC", 5, {Backspace, Enter}, "ABC", Next},                       // at position 0 nothing happens
        {"3600", 7, {'5', '0', Enter}, "5000", Next},
        {"AB", 5, {End, 0xFA, 'C', Enter}, "AB", Next},                    // a typed fill mark ends the text
        {"", 5, {'h', 'i', Esc}, "hi", Leave},
        {"", 5, {'h', F1}, "h", Leave},
        {"abc", 5, {Up}, "abc", Previous},
        {"abc", 5, {Down}, "abc", Next},
        {"123456789", 7, {Enter}, "1234567", Next},
        {"AB", 5, {End, Left, Left, Left, 'x', Enter}, "xB", Next},
        {"ABCD", 5, {End, Home, 'q', Enter}, "qBCD", Next},
        {"A", 5, {ctrl('c'), Tab, PgUp, 'b', Enter}, "b", Next},           // control and other keys ignored
    };
    int row = 0;
    for (const Case& c : cases) {
        FieldExit exit{};
        EXPECT_EQ(edit(c.initial, c.width, c.keys, &exit), c.expected) << "row " << row;
        EXPECT_EQ(exit, c.exit) << "row " << row;
        // An empty queue shows that the field ended on the last key of the row and not on an
        // earlier one.
        EXPECT_EQ(pc::keysWaiting(), 0) << "row " << row;
        ++row;
    }
}

TEST_F(Field, LeavingRedrawsTheTextWithoutCursor) {
    edit("AB", 5, {End, 'C', Enter});
    EXPECT_EQ(textAt(5, 0, 2, 2), "ABC");
    // The cells behind the text keep what they showed, the cursor included;
    // callers overwrite them.
    EXPECT_EQ(textAt(5, 3, 3, 1), "\xFA");
    EXPECT_EQ(textAt(5, 4, 4, 2), "\xFA");
}

TEST_F(Field, NumbersReadDigitsFromTheStart) {
    struct Case {
        int32_t start;
        std::initializer_list<pc::KeyCode> keys;
        int32_t expected16, expected32;
    };
    // Reading stops at the first character that is not a digit, and an empty field gives 0. A
    // number too large for 16 bits leaves the variable as it was, so 5 stays 5 after "59999" is
    // typed.
    const Case cases[] = {
        {1234, {Right, Right, 'a', Enter}, 12, 12},       // '12a4'
        {1234, {End, Backspace, Backspace, Backspace, Backspace, Enter}, 0, 0},
        {5, {End, '9', '9', '9', '9', Enter}, 5, 59999},  // 59999 does not fit 16 bits
        {0, {'0', '0', '0', '1', '5', '0', '0', Enter}, 1500, 1500},
        {3600, {'8', '0', '0', '0', Esc}, 8000, 8000},    // stored on Leave too
    };
    for (const Case& c : cases) {
        int16_t v16 = int16_t(c.start);
        pressKeys(c.keys);
        editNumber16(&v16, 7, 25, 9, 2);
        EXPECT_EQ(v16, c.expected16) << c.start;
        int32_t v32 = c.start;
        // The first editor used up the keys, so they are queued again for the 32-bit one.
        pressKeys(c.keys);
        editNumber32(&v32, 7, 25, 9, 2);
        EXPECT_EQ(v32, c.expected32) << c.start;
    }
}

TEST_F(Field, NumberStandsLeftAlignedWhileEdited) {
    int16_t v = 36;
    bool finished = testmachine::runUntilOutOfKeys([&] { editNumber16(&v, 7, 25, 9, 2); });
    EXPECT_FALSE(finished);
    EXPECT_EQ(textAt(9, 25, 25, 1), "3");
    // Seven cells in all: the cursor on "3", then "6" and five fill marks.
    EXPECT_EQ(textAt(9, 26, 31, 2), "6\xFA\xFA\xFA\xFA\xFA");
}

TEST_F(Field, DrawTextDrawsEveryByteUpToTheNul) {
    drawText(70, 1, 3, "Hello\xFA");
    EXPECT_EQ(textAt(1, 70, 75, 3), "Hello\xFA");
    // The six bytes fill columns 70 to 75, so column 76 shows whether anything was drawn past the
    // NUL.
    EXPECT_EQ(testmachine::cellAttribute(76, 1), 0);
    drawText(0, 0, 2, "");
    EXPECT_EQ(testmachine::cellAttribute(0, 0), 0);
}
