// Host keys to KeyCodes, and typed UTF-8 text to code page 437.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "desktop/keymap.h"

using pc::KeyCode;
using desktop::cp437FromUnicode;
using desktop::cp437FromUtf8;
using desktop::keyFromSdl;
using desktop::pressSwallowsText;
namespace key = pc::key;

namespace {
// Checks how SDL key presses turn into 16-bit key codes and how typed UTF-8 text turns into code
// page 437 bytes. Rows of sym, scancode and modifiers go through keyFromSdl, while
// pressSwallowsText is asked whether the text that comes with the same press must be dropped. The
// two answers have to fit together: a printable key gives code 0 and keeps its text, a command key
// gives a code and loses it. The text tests then cover what happens to the characters let through,
// including broken UTF-8 and a full output buffer. No state passes from one row or test to the
// next.
struct KeyCase {
    const char* what;
    SDL_Keycode sym;
    SDL_Scancode scancode;
    uint16_t mod;
    KeyCode expected;
};

// EXPECT rather than ASSERT lets the later rows run after a failure, so one run shows each wrong
// mapping with its label. The message is built only on failure, and std::hex stays in force for
// both numbers in it.
void expectKeys(const std::vector<KeyCase>& cases) {
    for (const KeyCase& c : cases) {
        EXPECT_EQ(keyFromSdl(c.sym, c.scancode, c.mod), c.expected)
            << c.what << ": got " << std::hex << keyFromSdl(c.sym, c.scancode, c.mod) << ", want " << c.expected;
    }
}

constexpr SDL_Scancode kNoScan = SDL_SCANCODE_UNKNOWN;
constexpr uint16_t kNum = KMOD_NUM;
}  // namespace

// Codes with a character carry it in the low byte (Enter is 000Dh); the others have a zero low
// byte and the number in the high one (F10 is 4400h). A modifier may select another code, as Alt
// does for F10 (7100h), or be ignored, as Shift is for Right. Num Lock must not disturb keys
// outside the keypad digits.
TEST(HostKeys, CommandKeysGiveTheirBiosCodes) {
    expectKeys({
        {"F1", SDLK_F1, SDL_SCANCODE_F1, 0, key::F1},
        {"F2", SDLK_F2, SDL_SCANCODE_F2, 0, key::F2},
        {"F3", SDLK_F3, SDL_SCANCODE_F3, 0, key::F3},
        {"F4", SDLK_F4, SDL_SCANCODE_F4, 0, key::F4},
        {"F5", SDLK_F5, SDL_SCANCODE_F5, 0, key::F5},
        {"F6", SDLK_F6, SDL_SCANCODE_F6, 0, key::F6},
        {"F7", SDLK_F7, SDL_SCANCODE_F7, 0, key::F7},
        {"F8", SDLK_F8, SDL_SCANCODE_F8, 0, key::F8},
        {"F9", SDLK_F9, SDL_SCANCODE_F9, 0, key::F9},
        {"F10", SDLK_F10, SDL_SCANCODE_F10, 0, 0x4400},
        {"Alt-F10 (left Alt)", SDLK_F10, SDL_SCANCODE_F10, KMOD_LALT, 0x7100},
        {"Alt-F10 (right Alt)", SDLK_F10, SDL_SCANCODE_F10, KMOD_RALT, 0x7100},
        {"Shift-F5 is not F5", SDLK_F5, SDL_SCANCODE_F5, KMOD_LSHIFT, 0x5800},
        {"Ctrl-F1 is not F1", SDLK_F1, SDL_SCANCODE_F1, KMOD_LCTRL, 0x5E00},
        {"Alt-F1 is not F1", SDLK_F1, SDL_SCANCODE_F1, KMOD_LALT, 0x6800},
        {"Up", SDLK_UP, SDL_SCANCODE_UP, 0, 0x4800},
        {"Down", SDLK_DOWN, SDL_SCANCODE_DOWN, 0, 0x5000},
        {"Left", SDLK_LEFT, SDL_SCANCODE_LEFT, 0, 0x4B00},
        {"Right", SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, 0x4D00},
        {"Home", SDLK_HOME, SDL_SCANCODE_HOME, 0, 0x4700},
        {"End", SDLK_END, SDL_SCANCODE_END, 0, 0x4F00},
        {"PgUp", SDLK_PAGEUP, SDL_SCANCODE_PAGEUP, 0, 0x4900},
        {"PgDn", SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, 0, 0x5100},
        {"Shift-Right moves as Right", SDLK_RIGHT, SDL_SCANCODE_RIGHT, KMOD_RSHIFT, 0x4D00},
        {"Ctrl-Left", SDLK_LEFT, SDL_SCANCODE_LEFT, KMOD_LCTRL, 0x7300},
        {"Ctrl-Right", SDLK_RIGHT, SDL_SCANCODE_RIGHT, KMOD_RCTRL, 0x7400},
        {"Ctrl-End", SDLK_END, SDL_SCANCODE_END, KMOD_LCTRL, 0x7500},
        {"Ctrl-Home", SDLK_HOME, SDL_SCANCODE_HOME, KMOD_LCTRL, 0x7700},
        {"Ctrl-Shift-Home is Ctrl-Home", SDLK_HOME, SDL_SCANCODE_HOME, KMOD_LCTRL | KMOD_LSHIFT, 0x7700},
        {"Tab", SDLK_TAB, SDL_SCANCODE_TAB, 0, 0x0009},
        {"Shift-Tab", SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LSHIFT, 0x0F00},
        {"Enter", SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 0x000D},
        {"keypad Enter", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, 0x000D},
        {"keypad Enter with Num Lock", SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, kNum, 0x000D},
        {"Esc", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 0x001B},
        {"Backspace", SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, 0x0008},
        {"with Num Lock on, Up is still Up", SDLK_UP, SDL_SCANCODE_UP, kNum, 0x4800},
    });
}

// The code is the letter's place in the alphabet: R is the 18th, so 12h. The sym decides first,
// which is why AZERTY's A on scancode Q gives 01h and not 11h; the scancode is used when the sym
// is no Latin letter. Left Alt gives a code, but right Alt gives 0, because AltGr is needed to
// type characters.
TEST(HostKeys, CtrlLettersGiveControlCodes) {
    expectKeys({
        {"Ctrl-A", SDLK_a, SDL_SCANCODE_A, KMOD_LCTRL, 0x01},
        {"Ctrl-C", SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, 0x03},
        {"Ctrl-R", SDLK_r, SDL_SCANCODE_R, KMOD_RCTRL, 0x12},
        {"Ctrl-Shift-R", SDLK_r, SDL_SCANCODE_R, KMOD_LCTRL | KMOD_LSHIFT, 0x12},
        {"Ctrl-Z", SDLK_z, SDL_SCANCODE_Z, KMOD_LCTRL, 0x1A},
        // On a French keyboard the key in the place of Q carries A: the
        // letter the user sees counts.
        {"Ctrl-A on AZERTY", SDLK_a, SDL_SCANCODE_Q, KMOD_LCTRL, 0x01},
        // A layout without Latin letters: the key's place decides.
        {"Ctrl-R on a Cyrillic layout", SDL_Keycode(0x043A), SDL_SCANCODE_R, KMOD_LCTRL, 0x12},
        {"Ctrl-[ is no letter", SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, KMOD_LCTRL, 0},
        {"Ctrl-digit gives nothing", SDLK_1, SDL_SCANCODE_1, KMOD_LCTRL, 0},
        {"Alt-X gives its scan code", SDLK_x, SDL_SCANCODE_X, KMOD_LALT, 0x2D00},
        {"AltGr with a letter types text", SDLK_q, SDL_SCANCODE_Q, KMOD_RALT, 0},
    });
}

// Without Num Lock the digits share the codes of the arrow and paging keys, Ctrl included (Ctrl
// with keypad 4 is 7300h, as Ctrl-Left). Keypad 5 has no movement and gives 0.
TEST(HostKeys, KeypadMovesWithoutNumLockAndTypesWithIt) {
    expectKeys({
        {"keypad 8", SDLK_KP_8, SDL_SCANCODE_KP_8, 0, 0x4800},
        {"keypad 2", SDLK_KP_2, SDL_SCANCODE_KP_2, 0, 0x5000},
        {"keypad 4", SDLK_KP_4, SDL_SCANCODE_KP_4, 0, 0x4B00},
        {"keypad 6", SDLK_KP_6, SDL_SCANCODE_KP_6, 0, 0x4D00},
        {"keypad 7", SDLK_KP_7, SDL_SCANCODE_KP_7, 0, 0x4700},
        {"keypad 1", SDLK_KP_1, SDL_SCANCODE_KP_1, 0, 0x4F00},
        {"keypad 9", SDLK_KP_9, SDL_SCANCODE_KP_9, 0, 0x4900},
        {"keypad 3", SDLK_KP_3, SDL_SCANCODE_KP_3, 0, 0x5100},
        {"Ctrl keypad 4", SDLK_KP_4, SDL_SCANCODE_KP_4, KMOD_LCTRL, 0x7300},
        {"keypad 8 with Num Lock", SDLK_KP_8, SDL_SCANCODE_KP_8, kNum, 0},
        {"keypad 5", SDLK_KP_5, SDL_SCANCODE_KP_5, 0, 0},
    });
    // With Num Lock the press gives 0, so the digit can only arrive as text. If that text were
    // swallowed too, the 8 would be lost.
    EXPECT_FALSE(pressSwallowsText(SDLK_KP_8, SDL_SCANCODE_KP_8, kNum));
}

// A printable key reaches the program once: through its text, never its press.
TEST(HostKeys, PrintableKeysComeOnlyFromText) {
    // No expected field is needed: each row must give the same pair of answers, code 0 and text
    // kept.
    struct Case {
        SDL_Keycode sym;
        SDL_Scancode scancode;
        uint16_t mod;
    };
    const Case cases[] = {
        {SDLK_a, SDL_SCANCODE_A, 0},          {SDLK_a, SDL_SCANCODE_A, KMOD_LSHIFT},
        {SDLK_x, SDL_SCANCODE_X, KMOD_CAPS},  {SDLK_1, SDL_SCANCODE_1, 0},
        {SDLK_SPACE, SDL_SCANCODE_SPACE, 0},  {SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET, 0},
        {SDLK_q, SDL_SCANCODE_Q, KMOD_RALT},  // AltGr-Q types '@' on a German keyboard
        {SDLK_e, SDL_SCANCODE_E, KMOD_MODE},
    };
    // Both checks are needed for each key. A code together with kept text would enter the
    // character twice; no code together with swallowed text would lose it.
    for (const Case& c : cases) {
        EXPECT_EQ(keyFromSdl(c.sym, c.scancode, c.mod), 0) << "key " << c.sym << " mod " << c.mod;
        EXPECT_FALSE(pressSwallowsText(c.sym, c.scancode, c.mod)) << "key " << c.sym << " mod " << c.mod;
    }
}

TEST(HostKeys, PressesThatGiveACodeSwallowTheirText) {
    EXPECT_TRUE(pressSwallowsText(SDLK_x, SDL_SCANCODE_X, KMOD_LALT));    // Alt-X: 2D00h, never 'x'
    EXPECT_TRUE(pressSwallowsText(SDLK_r, SDL_SCANCODE_R, KMOD_LCTRL));   // Ctrl-R: 12h, never 'r'
    // This row shows that swallowing is not the same as having a nonzero code, so one function
    // cannot be replaced by a test on the other's result.
    EXPECT_TRUE(pressSwallowsText(SDLK_1, SDL_SCANCODE_1, KMOD_LALT));    // no code, and no '1' either
    EXPECT_TRUE(pressSwallowsText(SDLK_RETURN, SDL_SCANCODE_RETURN, 0));
    // A bare Shift press arrives with its own modifier bit already set, and must still not cause
    // any text to be dropped.
    EXPECT_FALSE(pressSwallowsText(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
}

TEST(TypedText, Utf8BecomesCodePage437) {
    struct Case {
        const char* utf8;
        // Empty means that the whole text is dropped.
        std::vector<uint8_t> expected;
    };
    // In malformed text only the bad bytes go. In "a\xE9z" the E9h announces continuation bytes,
    // but z is none, so E9h is dropped and z must survive as a character of its own.
    const Case cases[] = {
        {"Abc 9[]", {'A', 'b', 'c', ' ', '9', '[', ']'}},
        {"\xC3\xA9", {0x82}},                      // é
        {"\xC3\x87\xC3\xBC", {0x80, 0x81}},        // Çü
        {"\xC3\xB1\xC3\x91", {0xA4, 0xA5}},        // ñÑ
        {"\xC3\x9F", {0xE1}},                      // ß
        {"\xCE\xB2", {0xE1}},                      // Greek beta, the same glyph
        {"\xC2\xBD\xC2\xB0", {0xAB, 0xF8}},        // ½°
        {"\xC2\xB7", {0xFA}},                      // middle dot
        {"\xC2\xA0", {0xFF}},                      // no-break space
        {"\xE2\x94\x80\xE2\x95\xAC", {0xC4, 0xCE}},// ─╬
        {"\xE2\x82\xAC", {}},                      // € has no code
        {"\xF0\x9F\x8E\xB5x", {'x'}},              // an emoji is dropped, the rest stays
        {"\xE2\x98\xBA", {}},                      // ☺ would be Ctrl-A: dropped
        {"\x7F\x01\t", {}},                        // control codes never come from text
        {"\xC2\x85", {}},                          // a Latin-1 control code
        {"a\xE9z", {'a', 'z'}},                    // Latin-1 byte, not UTF-8
        {"\xC3", {}},                              // cut short
        {"\x80\xBFq", {'q'}},                      // stray continuation bytes
    };
    for (const Case& c : cases) {
        // The buffer is not initialised, so only the first n bytes may be compared; n = 0 gives an
        // empty vector. The longest row yields 7 bytes, well below 32.
        uint8_t out[32];
        int n = cp437FromUtf8(c.utf8, out, 32);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.expected) << "text \"" << c.utf8 << "\"";
    }
}

TEST(TypedText, StopsAtCapacity) {
    // The third byte lies behind the capacity passed below and must keep its zero.
    uint8_t out[3] = {0, 0, 0};
    // The result is the number of bytes written, 2, not the 6 the whole text would need.
    EXPECT_EQ(cp437FromUtf8("abcdef", out, 2), 2);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 'b');
    EXPECT_EQ(out[2], 0);
}

// Every code 80h-FFh is reachable from exactly one character of the table.
TEST(TypedText, EveryUpperCodeHasItsOwnCharacter) {
    // A set, because two characters may share a code: sharp s and Greek beta both become E1h in
    // the table above. Its size therefore counts codes, and 80h to FFh are 128 of them.
    std::set<int> reached;
    // The range starts behind the Latin-1 control codes and ends at 25FFh, just past the block
    // graphics such as 25A0h checked below.
    for (uint32_t c = 0xA0; c < 0x2600; ++c) {
        int code = cp437FromUnicode(c);
        if (code >= 0x80) reached.insert(code);
    }
    EXPECT_EQ(reached.size(), 128u);
    EXPECT_EQ(cp437FromUnicode(0x2591), 0xB0);
    EXPECT_EQ(cp437FromUnicode(0x25A0), 0xFE);
    EXPECT_EQ(cp437FromUnicode(0x0041), 0x41);
    // -1 means no code; it lies outside 0 to 255 and so cannot be mistaken for a byte.
    EXPECT_EQ(cp437FromUnicode(0x0000), -1);
}
