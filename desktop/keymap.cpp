// The host key table, as the PC keyboard BIOS reports these keys.
#include "desktop/keymap.h"

#include "pc/cp437.h"

#include <SDL_keyboard.h>

namespace desktop {
namespace key = pc::key;
using pc::KeyCode;

namespace {

// Which modifiers a row stands for; the BIOS ranks Alt over Ctrl over Shift.
enum Mods : uint8_t { Plain = 1, Shift = 2, Ctrl = 4, Alt = 8 };

struct HostKey {
    SDL_Keycode key;
    uint8_t mods;  // a set of Mods
    KeyCode code;
};

constexpr uint8_t PS = Plain | Shift;

constexpr HostKey HostKeys[] = {
    // key            mods         KeyCode
    {SDLK_F1,         Plain,       key::F1},
    {SDLK_F2,         Plain,       key::F2},
    {SDLK_F3,         Plain,       key::F3},
    {SDLK_F4,         Plain,       key::F4},
    {SDLK_F5,         Plain,       key::F5},
    {SDLK_F6,         Plain,       key::F6},
    {SDLK_F7,         Plain,       key::F7},
    {SDLK_F8,         Plain,       key::F8},
    {SDLK_F9,         Plain,       key::F9},
    {SDLK_F10,        Plain,       key::F10},
    {SDLK_F1,         Shift,       0x5400},
    {SDLK_F2,         Shift,       0x5500},
    {SDLK_F3,         Shift,       0x5600},
    {SDLK_F4,         Shift,       0x5700},
    {SDLK_F5,         Shift,       0x5800},
    {SDLK_F6,         Shift,       0x5900},
    {SDLK_F7,         Shift,       0x5A00},
    {SDLK_F8,         Shift,       0x5B00},
    {SDLK_F9,         Shift,       0x5C00},
    {SDLK_F10,        Shift,       0x5D00},
    {SDLK_F1,         Ctrl,        0x5E00},
    {SDLK_F2,         Ctrl,        0x5F00},
    {SDLK_F3,         Ctrl,        0x6000},
    {SDLK_F4,         Ctrl,        0x6100},
    {SDLK_F5,         Ctrl,        0x6200},
    {SDLK_F6,         Ctrl,        0x6300},
    {SDLK_F7,         Ctrl,        0x6400},
    {SDLK_F8,         Ctrl,        0x6500},
    {SDLK_F9,         Ctrl,        0x6600},
    {SDLK_F10,        Ctrl,        0x6700},
    {SDLK_F1,         Alt,         0x6800},
    {SDLK_F2,         Alt,         0x6900},
    {SDLK_F3,         Alt,         0x6A00},
    {SDLK_F4,         Alt,         0x6B00},
    {SDLK_F5,         Alt,         0x6C00},
    {SDLK_F6,         Alt,         0x6D00},
    {SDLK_F7,         Alt,         0x6E00},
    {SDLK_F8,         Alt,         0x6F00},
    {SDLK_F9,         Alt,         0x7000},
    {SDLK_F10,        Alt,         key::AltF10},
    {SDLK_UP,         PS,          key::Up},
    {SDLK_DOWN,       PS,          key::Down},
    {SDLK_LEFT,       PS,          key::Left},
    {SDLK_RIGHT,      PS,          key::Right},
    {SDLK_HOME,       PS,          key::Home},
    {SDLK_END,        PS,          key::End},
    {SDLK_PAGEUP,     PS,          key::PgUp},
    {SDLK_PAGEDOWN,   PS,          key::PgDn},
    {SDLK_INSERT,     PS,          0x5200},
    {SDLK_DELETE,     PS,          0x5300},
    {SDLK_LEFT,       Ctrl,        key::CtrlLeft},
    {SDLK_RIGHT,      Ctrl,        key::CtrlRight},
    {SDLK_END,        Ctrl,        key::CtrlEnd},
    {SDLK_HOME,       Ctrl,        key::CtrlHome},
    {SDLK_PAGEUP,     Ctrl,        0x8400},
    {SDLK_PAGEDOWN,   Ctrl,        0x7600},
    {SDLK_TAB,        Plain,       key::Tab},
    {SDLK_TAB,        Shift,       key::ShiftTab},
    {SDLK_RETURN,     PS,          key::Enter},
    {SDLK_KP_ENTER,   PS,          key::Enter},
    {SDLK_RETURN,     Ctrl,        0x000A},
    {SDLK_KP_ENTER,   Ctrl,        0x000A},
    {SDLK_ESCAPE,     PS | Ctrl,   key::Esc},
    {SDLK_BACKSPACE,  PS,          key::Backspace},
    {SDLK_BACKSPACE,  Ctrl,        0x007F},
};

// The keypad with Num Lock off moves as the cursor keys do; with Num Lock on
// it types digits through the text input.
struct KeypadKey {
    SDL_Keycode keypad;
    SDL_Keycode moves;
};
constexpr KeypadKey KeypadKeys[] = {
    // keypad      acts as
    {SDLK_KP_8,    SDLK_UP},
    {SDLK_KP_2,    SDLK_DOWN},
    {SDLK_KP_4,    SDLK_LEFT},
    {SDLK_KP_6,    SDLK_RIGHT},
    {SDLK_KP_7,    SDLK_HOME},
    {SDLK_KP_1,    SDLK_END},
    {SDLK_KP_9,    SDLK_PAGEUP},
    {SDLK_KP_3,    SDLK_PAGEDOWN},
    {SDLK_KP_0,    SDLK_INSERT},
    {SDLK_KP_PERIOD, SDLK_DELETE},
};

// Letters with Ctrl give 01h-1Ah; with Alt the key's scan code alone. The
// scan code also finds the letter on layouts whose keys carry no Latin ones.
struct LetterKey {
    SDL_Scancode scancode;
    uint8_t biosScan;
};
constexpr LetterKey LetterKeys[26] = {
    // scancode           BIOS scan code
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_Z, 0x2C},
};

uint8_t modsOf(uint16_t mod) {
    if (mod & KMOD_ALT) return Alt;
    if (mod & KMOD_CTRL) return Ctrl;
    if (mod & KMOD_SHIFT) return Shift;
    return Plain;
}

// The letter (0-25) of a press, from its key code on Latin layouts, else
// from where the key sits; -1 for other keys.
int letterOf(SDL_Keycode key, SDL_Scancode scancode) {
    if (key >= SDLK_a && key <= SDLK_z) return int(key - SDLK_a);
    if (key < 0x80) return -1;  // an ASCII key that is no letter ('[' on a letter's place)
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return int(scancode - SDL_SCANCODE_A);
    return -1;
}


// Characters that the keyboard may type for a glyph of the table.
struct Alias {
    uint32_t codePoint;
    uint8_t code;
};
constexpr Alias Aliases[] = {
    // Unicode  code
    {0x03B2,    0xE1},  // Greek beta, drawn as sharp s
    {0x03BC,    0xE6},  // Greek mu, drawn as the micro sign
    {0x2126,    0xEA},  // ohm sign
    {0x2211,    0xE4},  // n-ary summation
    {0x2205,    0xED},  // empty set
    {0x2208,    0xEE},  // element of
    {0x2022,    0xF9},  // bullet
};

}  // namespace

KeyCode keyFromSdl(SDL_Keycode key, SDL_Scancode scancode, uint16_t mod) {
    uint8_t mods = modsOf(mod);
    if (!(mod & KMOD_NUM)) {
        for (const KeypadKey& k : KeypadKeys)
            if (k.keypad == key) key = k.moves;
    }
    for (const HostKey& row : HostKeys)
        if (row.key == key && (row.mods & mods)) return row.code;

    int letter = letterOf(key, scancode);
    if (letter >= 0 && mods == Ctrl) return KeyCode(letter + 1);
    // Only the left Alt: the right one is AltGr on many layouts and types text.
    if (letter >= 0 && mods == Alt && (mod & KMOD_LALT) && !(mod & KMOD_CTRL))
        return KeyCode(LetterKeys[letter].biosScan << 8);
    return 0;
}

bool pressSwallowsText(SDL_Keycode key, SDL_Scancode scancode, uint16_t mod) {
    if (keyFromSdl(key, scancode, mod)) return true;
    if (mod & KMOD_MODE) return false;
    return (mod & (KMOD_LALT | KMOD_CTRL)) != 0;
}

int cp437FromUnicode(uint32_t c) {
    int code = pc::cp437OfUnicode(c);
    if (code >= 0) return code;
    for (const Alias& a : Aliases)
        if (a.codePoint == c) return a.code;
    return -1;
}

int cp437FromUtf8(const char* text, uint8_t* out, int capacity) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    int n = 0;
    while (*s && n < capacity) {
        uint32_t c;
        if (!pc::nextUtf8(s, c)) continue;  // a stray byte, or a character cut short
        int code = cp437FromUnicode(c);
        if (code >= 0) out[n++] = uint8_t(code);
    }
    return n;
}

}  // namespace desktop
